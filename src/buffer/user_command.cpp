// The User Defined Command screen: the commands of commands.dat listed and chosen by number,
// or a command typed in field by field; either is shown before it is sent, and sent once.
//
// commands.dat is only read, so it is opened read-only (a write-protected file still lists).
// A line that gives no usable command is refused with the reason instead of being sent.
#include "buffer/user_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "buffer/entry.h"
#include "buffer/transfer.h"
#include "outcome/outcome.h"
#include "platform/datafiles.h"
#include "platform/textfile.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "ui/fields.h"
#include "ui/line_input.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr const char* COMMAND_FILE = "commands.dat";
constexpr int DEFINE_ROW = 11;    // the define choice's row while it is below the commands
constexpr int LISTED_CHARS = 69;  // what of a line fits the box after its number

// The next line of f without its line end, 79 characters at most; false at the end of the
// file. A line end right after 79 characters ends that line, not a second, empty one; any
// other character there begins the next line (pending).
bool next_line(plat::TextFile& f, char (&line)[COMMAND_LINE], int& pending) {
    size_t n = 0;
    bool any = false;
    for (;;) {
        if (n + 1 == sizeof line) {
            int c = f.get();
            if (c != '\n') pending = c;
            break;
        }
        int c = pending >= 0 ? pending : f.get();
        pending = -1;
        if (c < 0) break;
        any = true;
        if (c == '\n') break;
        line[n++] = char(c);
    }
    line[n] = 0;
    return any;
}

void title(int row) {
    draw_box(0, 1, 78, 22);
    print_at(30, row, "User Defined SCSI Command");
    rule_at(30, row + 1, 0, 25);
}

// Asks whether to send the command of len bytes at the console row.
bool confirmed(int row, int len) {
    print_at(20, row, "Enter 'Y' to send the above %d byte CDB - ", len);
    char answer[ENTRY_CHARS + 1];
    prompt_begin(PromptId::SendConfirm);
    return read_entry(answer) && (answer[0] == 'Y' || answer[0] == 'y');
}

void send(const UserCommand& c) {
    std::memcpy(g.request.user_cdb, c.cdb, sizeof g.request.user_cdb);
    g.request.user_cdb_len = c.len;
    g.request.user_data_len = c.data_len;
    int16_t status =
        c.dir == 1 ? user_cmd_in(g.device.cur_target) : user_cmd_out(g.device.cur_target);
    if (status != 0)
        report_scsi_error();
    else
        message_box("Command Executed OK");
}

// An entry typed after its prompt; false on Esc.
bool ask(PromptId id, int col, int row, const char* prompt, char (&entry)[ENTRY_CHARS + 1]) {
    print_at(col, row, "%s", prompt);
    prompt_begin(id);
    return read_entry(entry);
}

void define_command() {
    title(3);
    char entry[ENTRY_CHARS + 1];
    UserCommand c;
    int64_t v;
    if (!ask(PromptId::CdbLength, 20, 5, "Enter CDB Length in Bytes (decimal) - ", entry)) return;
    if (!entry_number(entry, 10, CDB_MIN, CDB_MAX, v)) {
        message_box("CDB Length must be 6 to 12");
        return;
    }
    c.len = int16_t(v);
    if (!ask(PromptId::DataDirection, 20, 6, "Enter Data Direction ( 0 or 1 ) - ", entry)) return;
    c.dir = entry[0] == '0' ? 0 : 1;
    if (!ask(PromptId::DataLength, 20, 7, "Enter Data Length (decimal) - ", entry)) return;
    if (!entry_number(entry, 10, 0, transfer_limit(), v)) {
        std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, "Data Length must be 0 to %lu",
                      static_cast<unsigned long>(transfer_limit()));
        message_box(g.ui.msg_buf);
        return;
    }
    c.data_len = uint16_t(v);
    for (int i = 0; i < c.len; ++i) {
        print_at(20, 8 + i, "Enter CDB byte %d (hex) - ", i);
        prompt_begin(PromptId::CdbByte);
        if (!read_entry(entry)) return;
        c.cdb[i] = entry_number(entry, 16, INT64_MIN, INT64_MAX, v) ? uint8_t(v) : 0;
    }
    char echo[3 * CDB_MAX + 1] = {};
    for (int i = 0; i < c.len; ++i) {
        size_t at = std::strlen(echo);
        std::snprintf(echo + at, sizeof echo - at, "%X ", c.cdb[i]);
    }
    print_at(20, 8 + c.len + 1, "%s", echo);
    if (!confirmed(8 + c.len + 2, c.len)) return;
    send(c);  // the buffer keeps what it held: a short reply leaves the rest as it was
}

// The refusal of a stored command, by its fault.
constexpr const char* FAULT_TEXTS[] = {
    "",
    "No command %d in commands.dat",
    "Command %d has fewer fields than it needs",
    "Command %d: CDB length must be 6 to 12",
    "Command %d: data length beyond the buffer",
};
static_assert(std::size(FAULT_TEXTS) == size_t(CommandFault::DataLength) + 1);

void stored_command(int k) {
    char line[COMMAND_LINE];
    read_command(line, k);
    UserCommand c;
    CommandFault f = parse_command(line, c);
    if (f != CommandFault::None) {
        std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, FAULT_TEXTS[size_t(f)], k);
        message_box(g.ui.msg_buf);
        return;
    }
    print_at(20, 17, "Command Length = %d ", c.len);
    print_at(20, 18, "Data Direction = %d", c.dir);
    print_at(20, 19, "Data Length = %X", c.data_len);
    char bytes[3 * CDB_MAX + 1] = {};
    for (int i = 0; i < c.len; ++i) std::snprintf(bytes + 3 * i, 4, "%2.2X ", c.cdb[i]);
    print_at(20, 20, "CDB = %s", bytes);
    if (!confirmed(22, c.len)) return;
    // A stored read starts from a clear buffer: what the device does not send stays zero.
    if (c.dir == 1 && g.request.xfer_buf)
        std::memset(g.request.xfer_buf.data(), 0, buffer_extent());
    send(c);
}

}  // namespace

bool read_command(char (&line)[COMMAND_LINE], int k) {
    line[0] = 0;
    plat::TextFile f;
    if (!f.open(plat::data_file_path(COMMAND_FILE).c_str(), plat::TextFile::Mode::Read))
        return false;
    int pending = -1;
    for (int i = 1; i <= std::max(k, 1); ++i)
        if (!next_line(f, line, pending)) {
            line[0] = 0;
            break;
        }
    return true;
}

CommandFault parse_command(const char* line, UserCommand& out) {
    out = UserCommand{};
    if (!line[0]) return CommandFault::Empty;
    // The fields in order; a missing one reads as no number.
    const char* field = line;
    auto next = [&field](int base, int64_t& v) {
        bool ok = field && entry_number(field, base, INT64_MIN, INT64_MAX, v);
        field = field ? std::strchr(field, ',') : nullptr;
        if (field) ++field;
        return ok;
    };
    int64_t len, dir, data_len;
    if (!next(10, len) || !next(10, dir) || !next(16, data_len)) return CommandFault::Short;
    if (len < CDB_MIN || len > CDB_MAX) return CommandFault::Length;
    for (int i = 0; i < len; ++i) {
        int64_t b;
        if (!next(16, b)) return CommandFault::Short;
        out.cdb[i] = uint8_t(b);
    }
    if (data_len < 0 || data_len > int64_t(transfer_limit())) return CommandFault::DataLength;
    out.len = int16_t(len);
    out.dir = int16_t(std::clamp<int64_t>(dir, INT16_MIN, INT16_MAX));
    out.data_len = uint16_t(data_len);
    return CommandFault::None;
}

Outcome user_defined_command() {
    title(2);
    char line[COMMAND_LINE];
    int highest = 1;
    for (int k = 1; k <= STORED_COMMANDS; ++k) {
        if (!read_command(line, k)) {
            print_at(10, 5, "%s cannot be read", COMMAND_FILE);
            break;
        }
        if (!line[0]) continue;
        print_at(4, k + 4, " %2d - %.*s", k, LISTED_CHARS, line);
        highest = k;
    }
    // Seven or more commands: the define choice follows the last one instead of covering it.
    int define = highest + 1;
    print_at(4, std::max(DEFINE_ROW, highest + 5), " %2d - Define Command", define);
    print_at(30, 16, "Enter Choice - ");
    char entry[ENTRY_CHARS + 1];
    prompt_begin(PromptId::CommandChoice);
    if (!read_entry(entry)) return current_outcome();
    int64_t choice;
    if (!entry_number(entry, 10, 0, define, choice)) return current_outcome();
    if (choice == define)
        define_command();
    else
        stored_command(int(choice));
    return current_outcome();
}
