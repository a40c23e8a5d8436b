// The Test, Command and Buffer pull-down menus of the main bar: each entry's guard, its help
// topic, test_active around the operation it runs, and the raw save and load of the buffer.
#include "shell/pulldowns.h"

#include <cstdio>
#include <cstring>

#include "disktests/confidence.h"
#include "disktests/perf_tests.h"
#include "disktests/random_tests.h"
#include "disktests/sequential_tests.h"
#include "identify/confirm_drive.h"
#include "platform/dos.h"
#include "scsi/errors.h"
#include "scsi/helpers.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "ui/line_input.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/status_line.h"

namespace {

using Operation = void (*)();

// Guards of a test entry, tested in the order of the bits.
enum : uint8_t {
    NOT_CDROM = 1,    // refused for a CD-ROM
    DESTRUCTIVE = 2,  // needs the Destructive option; refused with the entry's own text
    READY = 4,        // needs TEST UNIT READY to succeed
    STATUS_LINE = 8,  // the status line is redrawn after the test or its later refusals
};

constexpr const char* MODE_CAPS = "Function Not Available in This Mode";
constexpr const char* MODE_SMALL = "Function Not Available in this mode";
constexpr const char* MODE_SHORT = "Not Available in this mode";
constexpr int16_t KEEP_TOPIC = -1;  // the topic the menu highlight gave

struct TestEntry {
    int16_t help;
    uint8_t guards;
    const char* mode_text;  // with DESTRUCTIVE
    Operation run;          // null: the operation is not part of the program yet
};

constexpr TestEntry DISK_TESTS[] = {
    {4, 0, nullptr, random_read_test},
    {5, 0, nullptr, sequential_read_test},
    {6, 0, nullptr, verify_media_test},
    {7, NOT_CDROM | DESTRUCTIVE, MODE_CAPS, random_write_read_test},
    {8, NOT_CDROM | DESTRUCTIVE, MODE_CAPS, sequential_write_read_test},
    {9, NOT_CDROM | DESTRUCTIVE | READY | STATUS_LINE, MODE_CAPS, nullptr},  // Quick QC Test
    {15, 0, nullptr, confirm_drive},
    {25, 0, nullptr, butterfly_seek_test},
    {26, 0, nullptr, seek_performance_test},
    {27, 0, nullptr, transfer_rate_test},
    {28, NOT_CDROM | DESTRUCTIVE, MODE_CAPS, disk_confidence_test},
};

constexpr TestEntry TAPE_TESTS[] = {
    {12, 0, nullptr, nullptr},                      // Sequential Read
    {13, DESTRUCTIVE, MODE_SHORT, nullptr},         // Sequential Write
    {14, DESTRUCTIVE | READY, MODE_CAPS, nullptr},  // Quick QC Test
    {15, 0, nullptr, confirm_drive},
    {KEEP_TOPIC, DESTRUCTIVE, MODE_SMALL, nullptr},  // Certify Tape
    {KEEP_TOPIC, DESTRUCTIVE, MODE_SMALL, nullptr},  // Reset Exabyte Tapes
    {KEEP_TOPIC, DESTRUCTIVE, MODE_CAPS, nullptr},   // Tape Confidence Test
};

struct BufferEntry {
    int16_t help;
    bool needs_device;
    bool marks_active;  // test_active is set around the operation
    Operation run;
};

void save_buffer();
void load_buffer();

constexpr BufferEntry BUFFER_ENTRIES[] = {
    {18, true, true, nullptr},    // Read from Device
    {19, false, false, nullptr},  // Set Buffer Value
    {20, false, true, nullptr},   // Edit Buffer (from buffer position 0, row 10)
    {21, false, true, save_buffer}, {22, false, true, load_buffer},
    {23, true, true, nullptr},  // Write to Device
};

// The user-defined SCSI command; null until it is part of the program.
constexpr Operation USER_DEFINED_COMMAND = nullptr;

bool left_or_right() {
    return g.key_left || g.key_right;
}

void run_marked(Operation op) {
    g.test_active = 1;
    op();
    g.test_active = 0;
}

void run_test_entry(const TestEntry& e) {
    if (e.help != KEEP_TOPIC) g.help_context = e.help;
    if ((e.guards & NOT_CDROM) && g.dev_type == 5) {
        error_msg("CD-ROM's CANNOT be written", 1);
        return;
    }
    bool status_line = e.guards & STATUS_LINE;
    if ((e.guards & DESTRUCTIVE) && !test_bit(g.option_flags, 0)) {
        error_msg(e.mode_text, 1);
        if (status_line) draw_status_line();
        return;
    }
    if (e.guards & READY) {
        int16_t tur_status = test_unit_ready(g.cur_target);
        if (tur_status != 0) {
            error_msg("Drive not Ready", 2);
            if (status_line) draw_status_line();
            return;
        }
    }
    if (e.run) run_marked(e.run);
    if (status_line) draw_status_line();
}

// The buffer image: the first 32768 bytes of xfer_buf, raw. A buffer that start-up had to
// make smaller gives an image of its own size.
size_t image_size() {
    return g.xfer_buf_size < BUFFER_FILE_BLOCK ? g.xfer_buf_size : BUFFER_FILE_BLOCK;
}

// The name typed at the file prompt (still in msg_buf after a successful open).
void failure_with_name(const char* fmt) {
    char name[20] = {};
    std::memcpy(name, g.msg_buf, strnlen(g.msg_buf, sizeof name - 1));
    std::snprintf(g.msg_buf, sizeof g.msg_buf, fmt, name);
    error_msg(g.msg_buf, 2);
}

void close_buffer_file() {
    plat::dos_close(g.buffer_fd);
    g.buffer_fd = -1;
}

void save_buffer() {
    save_file();
    if (g.buffer_fd < 0) return;
    size_t n = image_size();
    long written = plat::dos_write(g.buffer_fd, g.xfer_buf.data(), n);
    close_buffer_file();
    if (written != long(n)) failure_with_name("Error writing file %s");
}

void load_buffer() {
    read_file();
    if (g.buffer_fd < 0) return;
    long got = plat::dos_read(g.buffer_fd, g.xfer_buf.data(), image_size());
    close_buffer_file();
    if (got < 0) failure_with_name("Error reading file %s");
}

// Before the Buffer menu opens: the block length its operations count in.
void refresh_block_size() {
    if (g.dev_type == 0) {
        if (g.cur_target >= 0) read_capacity(g.cur_target);  // no device: nothing to ask
    } else {
        g.block_size = 1024;
    }
}

}  // namespace

void test_menu() {
    for (;;) {
        bool tape = g.dev_type == 1;
        g.error_count = 0;
        if (tape) g.help_context = 11;
        int slot = tape ? MENU_TAPE_TESTS : MENU_DISK_TESTS;
        int choice = open_menu(slot);
        if (left_or_right()) continue;
        close_menu(slot);
        if (choice < 0) return;
        run_test_entry(tape ? TAPE_TESTS[choice] : DISK_TESTS[choice]);
        return;
    }
}

void command_menu() {
    g.help_context = 10;
    int choice;
    bool tape = g.dev_type == 1;
    if (!tape) {
        do {
            choice = open_menu(MENU_DISK_COMMAND);
            close_menu(MENU_DISK_COMMAND);
        } while (left_or_right());
    } else {
        do choice = open_menu(MENU_TAPE_COMMAND);
        while (left_or_right());
        close_menu(MENU_TAPE_COMMAND);
    }
    g.help_context = 10;
    if (choice == 0 && USER_DEFINED_COMMAND) {
        // The disk command uses the whole screen: the main bar gives its area back first
        // and shows only its item texts again afterwards.
        if (!tape) close_menu(MENU_MAIN);
        USER_DEFINED_COMMAND();
        if (!tape) draw_menu_items(MENU_MAIN);
    } else if (choice == 1) {
        show_last_sense();
    }
}

void buffer_menu() {
    refresh_block_size();
    for (;;) {
        int choice = open_menu(MENU_BUFFER);
        if (choice == -1) {
            close_menu(MENU_BUFFER);
            return;
        }
        if (left_or_right()) {
            refresh_block_size();
            continue;
        }
        const BufferEntry& e = BUFFER_ENTRIES[choice];
        g.help_context = e.help;
        if (e.needs_device && g.cur_target < 0) {
            error_msg("Must select device first", 1);
            continue;
        }
        if (!e.run) continue;
        if (e.marks_active)
            run_marked(e.run);
        else
            e.run();
    }
}
