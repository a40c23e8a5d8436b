// The Test, Command and Buffer pull-down menus of the main bar: each entry's guard, its help
// topic, test_active around the operation it runs, and the raw save and load of the buffer.
#include "shell/pulldowns.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "buffer/editor.h"
#include "buffer/transfer.h"
#include "buffer/user_command.h"
#include "disktests/confidence.h"
#include "disktests/health.h"
#include "disktests/perf_tests.h"
#include "disktests/qc_test.h"
#include "disktests/random_tests.h"
#include "disktests/sequential_tests.h"
#include "disktests/surface_scan.h"
#include "identify/confirm_drive.h"
#include "outcome/outcome.h"
#include "platform/dos.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi/watchdog.h"
#include "scsiui/errors.h"
#include "scsiui/scan.h"
#include "shell/menu_rows.h"
#include "shell/startup.h"
#include "tapetests/tape_tests.h"
#include "ui/line_input.h"
#include "ui/menu.h"
#include "ui/preset.h"
#include "ui/report.h"
#include "ui/screen.h"
#include "ui/status_line.h"
#include "ui/ui_state.h"

namespace {

// The rows come from the catalog in its order; each table is the operations of one menu.
constexpr MenuEntry DISK_TESTS[] = {
    menu_row(TestId::RandomRead, random_read_test, MARKED),
    menu_row(TestId::SequentialRead, sequential_read_test, MARKED),
    menu_row(TestId::Verify, verify_media_test, MARKED),
    menu_row(TestId::RandomWriteRead, random_write_read_test, MARKED),
    menu_row(TestId::SequentialWriteRead, sequential_write_read_test, MARKED),
    menu_row(TestId::QuickQc, qc_test, MARKED | STATUS_LINE),
    menu_row(TestId::ConfirmDrive, confirm_drive, MARKED),
    menu_row(TestId::ButterflySeek, butterfly_seek_test, MARKED),
    menu_row(TestId::SeekPerformance, seek_performance_test, MARKED),
    menu_row(TestId::TransferPerformance, transfer_rate_test, MARKED),
    menu_row(TestId::DiskConfidence, disk_confidence_test, MARKED),
    menu_row(TestId::SurfaceScan, surface_scan, MARKED),
};

constexpr MenuEntry TAPE_TESTS[] = {
    menu_row(TestId::TapeRead, tape_read_test, MARKED),
    menu_row(TestId::TapeWrite, tape_write_test, MARKED),
    menu_row(TestId::TapeQuickQc, qc_test, MARKED),
    menu_row(TestId::TapeConfirmDrive, confirm_drive, MARKED),
    menu_row(TestId::CertifyTape, certify_tape, MARKED | KEEP_TOPIC),
    menu_row(TestId::ResetExabyte, reset_exabyte_tapes, MARKED | KEEP_TOPIC),
    menu_row(TestId::TapeConfidence, tape_confidence_test, MARKED | KEEP_TOPIC),
};

// The last sense shown: a look at what the program holds, nothing sent.
Outcome view_sense_data() {
    show_last_sense();
    return current_outcome();
}

// Menus 4 (disk) and 5 (tape); on the tape's menu the command leaves the main bar alone.
constexpr MenuEntry COMMANDS[] = {
    menu_row(TestId::UserCommand, user_defined_command, WHOLE_SCREEN),
    menu_row(TestId::ViewSense, view_sense_data),
};

// The rows of no menu: the command line runs them (and the station through it).
constexpr MenuEntry COMMAND_LINE_ROWS[] = {
    menu_row(TestId::Health, drive_health, MARKED),
    menu_row(TestId::SelfTest, drive_self_test, MARKED),
};

Outcome save_buffer();
Outcome load_buffer();

constexpr MenuEntry BUFFER_ENTRIES[] = {
    menu_row(TestId::ReadDevice, read_device, MARKED),
    menu_row(TestId::SetBuffer, set_buffer),
    menu_row(TestId::EditBuffer, edit_buffer_from_menu, MARKED),
    menu_row(TestId::SaveBuffer, save_buffer, MARKED),
    menu_row(TestId::LoadBuffer, load_buffer, MARKED),
    menu_row(TestId::WriteDevice, write_device, MARKED),
};

// Each table holds its menu's rows of the catalog, in the catalog's order: the menus show
// what the catalog says, and a row added there is missed here only at compile time.
template <size_t N>
constexpr bool rows_of(const MenuEntry (&table)[N], Menu menu) {
    size_t at = 0;
    for (const TestRow& t : TESTS) {
        if (t.menu != menu) continue;
        if (at == N || table[at].test != t.id) return false;
        ++at;
    }
    return at == N;
}
static_assert(rows_of(DISK_TESTS, Menu::DiskTests));
static_assert(rows_of(TAPE_TESTS, Menu::TapeTests));
static_assert(rows_of(COMMANDS, Menu::Command));
static_assert(rows_of(BUFFER_ENTRIES, Menu::Buffer));
static_assert(rows_of(COMMAND_LINE_ROWS, Menu::None));

constexpr auto DISK_TEST_ITEMS = menu_items(DISK_TESTS);
constexpr auto TAPE_TEST_ITEMS = menu_items(TAPE_TESTS);
constexpr auto COMMAND_ITEMS = menu_items(COMMANDS);
constexpr auto BUFFER_ITEMS = menu_items(BUFFER_ENTRIES);

bool left_or_right() {
    return g.ui.key_left || g.ui.key_right;
}

bool met(Need need) {
    switch (need) {
        case Need::None:
            return true;
        case Need::Device:
            return g.device.cur_target >= 0;
        case Need::NotCdrom:
            return g.device.dev_type != cdb::TYPE_CDROM;
        case Need::Destructive:
            return test_bit(g.ui.option_flags, OPTION_DESTRUCTIVE);
        case Need::Ready:
            return test_unit_ready(g.device.cur_target) == 0;  // the TEST UNIT READY result
    }
    return false;
}

// The buffer image: the first 32768 bytes of xfer_buf, raw. A buffer that start-up had to
// make smaller gives an image of its own size.
size_t image_size() {
    return g.request.xfer_buf_size < BUFFER_FILE_BLOCK ? g.request.xfer_buf_size
                                                       : BUFFER_FILE_BLOCK;
}

// The name typed at the file prompt (still in msg_buf after a successful open).
void failure_with_name(const char* fmt) {
    char name[20] = {};
    std::memcpy(name, g.ui.msg_buf, strnlen(g.ui.msg_buf, sizeof name - 1));
    std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, fmt, name);
    error_msg(g.ui.msg_buf, 2);
}

void close_buffer_file() {
    plat::dos_close(g.ui.buffer_fd);
    g.ui.buffer_fd = -1;
}

Outcome save_buffer() {
    save_file();
    if (g.ui.buffer_fd < 0) return current_outcome();
    size_t n = image_size();
    long written = plat::dos_write(g.ui.buffer_fd, g.request.xfer_buf.data(), n);
    close_buffer_file();
    if (written != long(n)) {
        // A part of an image is no image, and its name would be refused next time.
        char name[20] = {};
        std::memcpy(name, g.ui.msg_buf, strnlen(g.ui.msg_buf, sizeof name - 1));
        plat::dos_delete(name);
        failure_with_name("Error writing file %s");
    }
    return current_outcome();
}

Outcome load_buffer() {
    read_file();
    if (g.ui.buffer_fd < 0) return current_outcome();
    long got = plat::dos_read(g.ui.buffer_fd, g.request.xfer_buf.data(), image_size());
    close_buffer_file();
    if (got < 0) failure_with_name("Error reading file %s");
    return current_outcome();
}

// Before the Buffer menu opens: the block length its operations count in, the capacity's
// for a device read by block (a CD-ROM's 2048 bytes too), 1024 for the others.
void refresh_block_size() {
    if (cdb::random_access(g.device.dev_type)) {
        if (g.device.cur_target >= 0)
            read_capacity(g.device.cur_target);  // no device: nothing to ask
    } else {
        g.device.block_size = 1024;
    }
}

}  // namespace

Outcome run_entry(const MenuEntry& e, bool* ran) {
    if (ran) *ran = false;
    if (!(e.flags & KEEP_TOPIC)) g.ui.help_context = e.help;
    bool status_line = e.flags & STATUS_LINE;
    for (const Guard& guard : e.guards) {
        if (met(guard.need)) continue;
        error_msg(guard.text, guard.style);
        if (status_line && guard.need != Need::NotCdrom) {
            inquiry_selected_device();
            draw_status_line(status_line_now());
        }
        Outcome refusal;
        refusal.reason = guard.text;
        return refusal;
    }
    if (ran) *ran = true;
    // What the device scan left is the last device it listed: the test runs on this one's
    // type, capacity and block length.
    for (const Guard& guard : e.guards)
        if (guard.need == Need::Device) refresh_selected_device();
    begin_run();
    Outcome o;
    if (e.run) {
        if (e.flags & WHOLE_SCREEN) close_menu(MENU_MAIN);
        if (e.flags & MARKED) g.watchdog.test_active = 1;
        o = e.run();
        if (e.flags & MARKED) g.watchdog.test_active = 0;
        if (e.flags & WHOLE_SCREEN) draw_menu_items(MENU_MAIN);
    }
    g.run.open = false;
    if (status_line) inquiry_selected_device();
    // After every test the status line's count is the test's own, the figure of its record:
    // a run that found errors never ends under "Errors = 0". Nothing is sent for it, so the
    // transfer buffer and the last sense stay as the test left them.
    const bool test = e.test != TestId::None && (test_row(e.test).menu == Menu::DiskTests ||
                                                 test_row(e.test).menu == Menu::TapeTests);
    if (status_line || test) {
        StatusLine s = status_line_now();
        s.errors = o.errors;
        draw_status_line(s);
    }
    return o;
}

void define_pulldown_menus(const MenuColours& c) {
    define_menu(MENU_DISK_TESTS, DISK_TEST_ITEMS, {14, 2, 1, 1, 1, 26}, c);
    define_menu(MENU_TAPE_TESTS, TAPE_TEST_ITEMS, {14, 2, 1, 1, 1, 26}, c);
    define_menu(MENU_DISK_COMMAND, COMMAND_ITEMS, {24, 2, 1, 1, 1, 28}, c);
    define_menu(MENU_TAPE_COMMAND, COMMAND_ITEMS, {24, 2, 1, 1, 1, 28}, c);
    define_menu(MENU_BUFFER, BUFFER_ITEMS, {40, 2, 1, 1, 1, 16}, c);
}

Outcome test_menu() {
    for (;;) {
        bool tape = g.device.dev_type == cdb::TYPE_TAPE;
        g.ui.error_count = 0;
        if (tape) g.ui.help_context = 11;
        int slot = tape ? MENU_TAPE_TESTS : MENU_DISK_TESTS;
        int choice = open_menu(slot);
        if (left_or_right()) continue;
        close_menu(slot);
        if (choice < 0) return {};
        const MenuEntry& e = tape ? TAPE_TESTS[choice] : DISK_TESTS[choice];
        report_test_start(e.test);
        Outcome o = run_entry(e);
        report_test_end(o);
        return o;
    }
}

Outcome command_menu() {
    g.ui.help_context = 10;
    int choice;
    bool tape = g.device.dev_type == cdb::TYPE_TAPE;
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
    if (choice < 0) return {};
    MenuEntry e = COMMANDS[choice];
    if (tape) e.flags &= uint8_t(~WHOLE_SCREEN);
    report_test_start(e.test);
    Outcome o = run_entry(e);
    report_test_end(o);
    return o;
}

Outcome run_test_row(TestId id) {
    bool tape = g.device.dev_type == cdb::TYPE_TAPE;
    g.ui.error_count = 0;
    if (tape) g.ui.help_context = 11;
    auto find = [id](std::span<const MenuEntry> rows) -> const MenuEntry* {
        for (const MenuEntry& e : rows)
            if (e.test == id) return &e;
        return nullptr;
    };
    const MenuEntry* e = find(tape ? std::span<const MenuEntry>(TAPE_TESTS) : DISK_TESTS);
    if (!e) e = find(COMMANDS);
    if (!e) e = find(COMMAND_LINE_ROWS);
    if (e) {
        MenuEntry row = *e;
        if (tape) row.flags &= uint8_t(~WHOLE_SCREEN);
        report_test_start(id);
        Outcome o = run_entry(row);
        report_test_end(o);
        return o;
    }
    e = find(BUFFER_ENTRIES);
    if (!e) {
        Outcome o;
        o.reason = tape ? "not a test of a tape" : "not a test of a disk";
        return o;
    }
    refresh_block_size();
    preset_test(id);
    return run_entry(*e);
}

Outcome buffer_menu() {
    refresh_block_size();
    for (;;) {
        int choice = open_menu(MENU_BUFFER);
        if (choice == -1) {
            close_menu(MENU_BUFFER);
            return {};
        }
        if (left_or_right()) {
            refresh_block_size();
            continue;
        }
        run_entry(BUFFER_ENTRIES[choice]);
    }
}
