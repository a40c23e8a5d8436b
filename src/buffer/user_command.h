// User-defined SCSI commands: one of the first ten lines of commands.dat, or one typed in
// byte by byte, sent to the selected target with its data in the transfer buffer.
#pragma once
#include <cstdint>

#include "outcome/outcome.h"

constexpr int COMMAND_LINE = 80;  // a line of commands.dat is read 79 characters at a time
constexpr int STORED_COMMANDS = 10;
constexpr int CDB_MIN = 6, CDB_MAX = 12;

// Line k of commands.dat (k of 0 or less: line 1) without its line end; a line past the end
// of the file is empty. A line longer than 79 characters counts as two or more lines. False
// when the file cannot be opened (line is then empty).
bool read_command(char (&line)[COMMAND_LINE], int k);

// A command as a line of commands.dat gives it: "length,direction,data length,bytes..."
// (decimal, decimal, hex, one hex field per byte); what follows the bytes is its description.
struct UserCommand {
    uint8_t cdb[CDB_MAX] = {};
    int16_t len = 0;
    int16_t dir = 0;  // 1 data in, anything else data out
    uint16_t data_len = 0;
};
enum class CommandFault : uint8_t {
    None,
    Empty,       // no command on that line
    Short,       // fewer fields than the length needs, or a field that is no number
    Length,      // a CDB length outside 6 to 12
    DataLength,  // more data than one transfer of the buffer holds
};
CommandFault parse_command(const char* line, UserCommand& out);

Outcome user_defined_command();
