// The first parallel printer as the BIOS printer services show it: a status byte and a send
// that answers with the status. QV_PRINTER says what stands behind it: a parallel port device
// (its status from the lp driver), a plain file (appended), or "|command" fed through a pipe.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace plat {

// BIOS printer status bits.
enum : uint8_t {
    PRN_NOT_BUSY = 0x80,
    PRN_ACK = 0x40,
    PRN_PAPER_OUT = 0x20,
    PRN_SELECTED = 0x10,
    PRN_IO_ERROR = 0x08,
    PRN_TIME_OUT = 0x01,
};
// What a port answers when no printer is attached (QV_PRINTER unset or unusable).
constexpr uint8_t PRN_ABSENT = 0x00;
// What a file or a spooler answers while it takes bytes, and once it stopped taking them.
constexpr uint8_t PRN_READY = PRN_NOT_BUSY | PRN_SELECTED;
constexpr uint8_t PRN_FAILED = PRN_IO_ERROR | PRN_TIME_OUT;

// The lp driver's status register (LPGETSTATUS) as the BIOS reports it: the BIOS inverts the
// acknowledge and error lines, and the low bits carry no line.
constexpr uint8_t bios_status_from_lp(int lp) {
    return uint8_t((lp ^ 0x48) & 0xF8);
}

// BIOS printer service 02h: the status. The first call of a print job opens what QV_PRINTER
// names (the command starts at the first byte sent).
uint8_t printer_status();
// BIOS printer service 00h: sends one byte and answers the status after it.
uint8_t printer_send(uint8_t ch);
// True when bytes go to a real port, which wants them paced; a file or a spooler takes a page
// at once.
bool printer_paced();
// The print job is over: a file is closed, a command gets the end of its input and is waited
// for, at most spooler_wait_ms; a command still running then is ended (TERM, then KILL, to
// its whole process group). True when the job reached the printer: every byte was taken and
// a command ended by itself with exit status 0.
bool printer_end_job();
constexpr unsigned SPOOLER_WAIT_MS = 5000;
// Ends a command that is still running (TERM, then KILL, to its process group): the program
// is ending.
void printer_abandon();

// Sets what stands behind the port, as QV_PRINTER does (read at start-up, or at the first use);
// "" is no printer. A path that names neither a file nor a character device (a directory, a
// FIFO) is reported on the error stream and is no printer.
void printer_configure(const std::string& setting);

// The port's own state (kept in the machine state).
struct PrinterState {
    enum class Kind { Unread, None, Device, File, Command };
    Kind kind = Kind::Unread;
    std::string target;  // device path, file name or command
    int fd = -1;         // open while a job runs
    pid_t pid = -1;      // the command of the job, leader of its own process group
    unsigned spooler_wait_ms = SPOOLER_WAIT_MS;
    bool failed = false;
    bool reported = false;  // an unusable setting is reported once a run
    PrinterState() = default;
    PrinterState(const PrinterState&) = delete;
    PrinterState& operator=(const PrinterState&) = delete;
    ~PrinterState();
};

}  // namespace plat
