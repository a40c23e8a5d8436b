// Quick QC Test: after a confirmation, 1000 blocks written, read back and compared in three
// zones of a disk, or on a tape 1000 blocks written and read back around a filemark with
// rewinds and spaces, each step on its own line.
#include "disktests/qc_test.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "disktests/common.h"
#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/video.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "tape/common.h"
#include "ui/block_map.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr int64_t ZONE_BLOCKS = 1000;
constexpr int64_t GROUP_BLOCKS = 5;
constexpr uint8_t DISK_PATTERN = 0x5A;
constexpr uint32_t FILL_BYTES = 65535;
constexpr int STEP_COL = 6;

// ---- Disk ----

// A data miscompare at byte `at` of a group that starts at `first`: the map, the box, the
// error count. The wait_key code of the key that closed the box.
int compare_error(int64_t first, size_t at) {
    int64_t block = first + int64_t(at / size_t(g.device.block_size));
    progress_map_error(block);
    count_compare_error(g.ui.error_count);
    std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf,
                  "Data Compare Error at Block %ld Byte %d (data = %d)", long(block),
                  int(at % size_t(g.device.block_size)), int(g.request.xfer_buf.data()[at]));
    return error_msg(g.ui.msg_buf, 2);
}

void press_any_key() {
    print_at(25, 20, "(Press Any Key to Continue)");
}

// A failed WRITE or READ of the group at `group`: the box, the decoded error (counted), the
// mark. False when the user aborted at the decoded error.
// The mark comes first, so that the counter names the block the windows speak of.
bool command_failed(const char* what, int64_t group) {
    progress_map_error(group);
    show_failure("%s Command Failed at Block %ld", what, long(group));
    return report_scsi_error() != -1;
}

// A mark at the block where the test stands; the blocks done are those it touched, not the
// block's number (the zones lie far apart).
void mark_done(int64_t block, int64_t touched) {
    progress_map_mark(block, 1);
    g.run.blocks_done = touched;
}

void disk_procedure() {
    const int t = g.device.cur_target;
    test_unit_ready(t);
    if (g.request.last_status != 0) {
        discard_waiting_keys();
        show_failure("Target number %d is not available.", t);
        g.run.refusal = g.ui.msg_buf;
        return;
    }
    read_capacity(t);
    // Zones of 1000 blocks at the start, the middle and near the end; a disk of fewer blocks
    // gets zones of its own size, all inside the disk.
    const int64_t last = disk_last_block(), blocks = last + 1;
    const int64_t size = std::min(ZONE_BLOCKS, blocks);
    const int64_t starts[3] = {0, std::min(last > 0 ? last / 2 : 0, blocks - size),
                               std::max<int64_t>(last > ZONE_BLOCKS ? last - 1001 : 0, 0)};
    uint16_t per_command = blocks_per_transfer(int32_t(GROUP_BLOCKS * g.device.block_size));
    if (per_command == 0) {
        g.run.refusal = g.ui.msg_buf;
        return;
    }
    per_command = std::min<uint16_t>(per_command, GROUP_BLOCKS);
    // The map's scale goes where the title was: a short one must not leave the title's end.
    blanks_at(30, 5, 22);
    read_capacity(t);  // the map's scale
    progress_map_init(disk_last_block());
    if (quit_requested()) return press_any_key();

    const size_t fill = std::min<size_t>(FILL_BYTES, g.request.xfer_buf_size);
    int64_t current = 0, touched = 0;
    bool stopped = false;
    for (int zone = 0; zone < 3 && !stopped; ++zone) {
        const int64_t end = std::min(starts[zone] + size, blocks);
        int32_t zone_count = 0;
        for (current = starts[zone]; current < end;) {
            if (quit_requested()) {
                press_any_key();
                stopped = true;
                break;
            }
            const uint16_t n = uint16_t(std::min<int64_t>(per_command, end - current));
            const int64_t group = current;
            std::memset(g.request.xfer_buf.data(), DISK_PATTERN, fill);
            bool failed = write_blocks(t, uint64_t(group), n) != 0;
            if (failed && !command_failed("Write", group)) return;
            // Read back even after a failed write: whether the blocks still read is news too.
            std::memset(g.request.xfer_buf.data(), 0, fill);
            const int16_t read_status = read_blocks(t, uint64_t(group), n);
            zone_count += n;
            current += n;
            touched += n;
            g.run.blocks_done = touched;
            if (read_status != 0) {
                if (!command_failed("Read", group)) return;
                failed = true;
            } else if (test_unit_ready(t) != 0 || g.request.last_status != 0) {
                progress_map_error(group);
                if (report_scsi_error() == -1) return;
                failed = true;
            }
            // What a failed command left in the buffer is not data to compare.
            if (!failed) {
                // Every block of the group, not only its first.
                const uint8_t* d = g.request.xfer_buf.data();
                const size_t bytes = size_t(n) * size_t(g.device.block_size);
                const uint8_t* bad =
                    std::find_if(d, d + bytes, [](uint8_t b) { return b != DISK_PATTERN; });
                // Esc at a miscompare ends the test where it stands; Enter goes on.
                if (bad != d + bytes && compare_error(group, size_t(bad - d)) == KEY_CODE_ESC) {
                    stopped = true;
                    break;
                }
            }
            if (zone_count % 50 == 0) mark_done(current, touched);
        }
    }
    mark_done(current, touched);
    error_msg("Final Block Written/Read", 1);
}

// ---- Tape ----

// The step lines of the tape procedure, one row each from row 7. Each piece of a line goes
// after the one before it whatever a pop-up did with the cursor meanwhile, and a line is cut
// at the screen's last column instead of running onto the next row.
struct Steps {
    int row = 7;
    int col = STEP_COL;
    bool failed = false;  // a step or a transfer failed: the test is not complete
    void begin(const char* text) {
        col = STEP_COL;
        put(text);
    }
    void put(const char* text) {
        const int len = int(std::strlen(text)), room = plat::SCREEN_COLS + 1 - col;
        if (room > 0) print_at(col, row, "%.*s", std::min(len, room), text);
        col += len;
    }
    void next() { ++row; }
};

// A unit gone off line: before the transfers the test was not run, after them it failed.
bool offline(bool started = true) {
    if (test_unit_ready(g.device.cur_target) != -1) return false;
    error_msg("Unit is Offline", 2);
    if (started)
        tally_error(g.run);
    else
        g.run.refusal = "Unit is Offline";
    return true;
}

// " passed" or " failed" after a step's command; false when the user aborted its error.
bool step_result(Steps& s) {
    if (g.request.last_status == 0) {
        s.put(" passed");
        return true;
    }
    s.put(" failed");
    s.failed = true;
    return report_scsi_error() != -1;
}

// A rewind step: its line, the result, the offline check. False ends the test.
bool rewind_step(Steps& s) {
    s.begin("Rewinding . . .");
    tape_rewind();
    bool go = step_result(s) && !offline();
    s.next();
    return go;
}

uint32_t tape_transfer() {
    uint32_t n = uint32_t(10 * int32_t(g.device.tape_block_size));
    return std::min<uint32_t>(n, uint32_t(g.request.xfer_buf_size));
}

void fill_tape_pattern() {
    uint8_t* d = g.request.xfer_buf.data();
    for (uint32_t i = 0, n = tape_transfer(); i < n; ++i) d[i] = pattern_byte(i);
}

// Two lines of 50 writes (write) or reads of ten blocks; false ends the test.
bool transfer_lines(Steps& s, bool write) {
    for (int line = 0; line < 2; ++line) {
        s.begin(write ? "Writing 500 Blocks . . ." : "Reading 500 blocks . . .");
        bool told = false;
        for (int cycle = 0; cycle < 50; ++cycle) {
            if (write && offline()) return false;
            if (plat::con_kbhit()) {
                error_msg("Test Interrupted", write ? 2 : 1);
                g.run.quit = true;
                return false;
            }
            if (!write && offline()) return false;
            s.put("*");
            if (write) {
                tape_write(g.device.cur_target);
            } else {
                std::memset(g.request.xfer_buf.data(), 0, tape_transfer());
                tape_read(g.device.cur_target);
            }
            if (g.request.last_status != 0) {
                s.put(" failed");
                s.failed = true;
                if (report_scsi_error() == -1) return false;
                fill_tape_pattern();  // the error window left the sense bytes in the buffer
                continue;
            }
            g.run.blocks_moved += 10;  // ten blocks a command
            if (write) continue;
            // What was read must be what was written.
            const uint8_t* d = g.request.xfer_buf.data();
            for (uint32_t i = 0, n = tape_transfer(); i < n && !told; ++i) {
                if (d[i] == pattern_byte(i)) continue;
                told = true;
                s.put(" failed");
                s.failed = true;
                count_compare_error(g.ui.error_count);
                int block = (line * 50 + cycle) * 10 + int(i / uint32_t(g.device.tape_block_size));
                std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf,
                              "Data Compare Error at Block %d Byte %d (data = %d)", block,
                              int(i % uint32_t(g.device.tape_block_size)), int(d[i]));
                if (error_msg(g.ui.msg_buf, 2) == KEY_CODE_ESC) return false;
            }
            if (!write) fill_tape_pattern();
        }
        s.next();  // the stars fill the line: no room for a result
    }
    return true;
}

void tape_procedure() {
    const int t = g.device.cur_target;
    if (!vendor_keeps_mode()) {
        bool exabyte = std::strncmp(g.device.inq_vendor, "EX", 2) == 0;
        uint8_t pf = exabyte && g.device.inq_product[5] == '5' ? 0x10 : 0x00;
        if (tape_mode_select(pf, exabyte ? 0x10 : 0x00, 0, 1024) != 0) {
            error_msg("Mode Select (set block 1024 fixed) Failed", 2);
            std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, "CDB = %X %X %X %X %X %X", 0x15, pf, 0,
                          0, 0x0C, 0);
            error_msg(g.ui.msg_buf, 2);
            if (report_scsi_error() == -1) return;
        }
    }
    Steps s;
    test_unit_ready(t);
    if (g.request.last_status != 0 && report_scsi_error() == -1) return;
    if (offline(false)) return;
    if (!rewind_step(s)) return;
    plat::delay_ms(3000);
    get_tape_block_size();
    // Only the Exabyte matters to the MODE SELECT (its PF bit): the version is not needed.
    if (!ensure_fixed_blocks(tape_family_of(g.device.inq_vendor, 0), !vendor_keeps_mode(),
                             [](const char* text) {
                                 error_msg(text, 2);
                                 g.run.refusal = text;
                             }))
        return;
    fill_tape_pattern();
    if (!transfer_lines(s, true)) return;

    s.begin("Writing File Mark  . . .");
    write_filemark(t);
    bool go = step_result(s) && !offline();
    s.next();
    if (!go) return;
    plat::delay_ms(4000);
    if (!rewind_step(s)) return;
    plat::delay_ms(4000);
    if (!transfer_lines(s, false)) return;
    plat::delay_ms(4000);
    if (!rewind_step(s)) return;
    plat::delay_ms(4000);

    s.begin("Space Forward . . .");
    space_forward(t);
    go = step_result(s) && !offline();
    s.next();
    if (!go) return;
    plat::delay_ms(4000);
    s.begin("Space Reverse . . .");
    space_reverse(t);
    go = step_result(s) && !offline();
    s.next();
    if (!go) return;

    tape_rewind();
    print_at(25, s.row + 1,
             s.failed ? "Test Failed - Press any key" : "Test Complete - Press any key");
    read_key(PromptId::TapeQcEnd);
}

}  // namespace

Outcome qc_test() {
    const int t = g.device.cur_target;
    print_at(30, 5, "QC Test (Destructive) ");
    rule_at(30, 6, 0, 21);
    print_at(20, 7, "This test will DESTROY DATA on Target %d !", t);
    print_at(10, 8, "Enter Y to continue, any other key to return to Main Menu ");
    int key = std::toupper(prompt_getch(PromptId::QcConfirm) & 0xFF);
    blanks_at(20, 7, 47);
    blanks_at(10, 8, 59);
    if (key != 'Y') return refused(LEFT_AT_A_QUESTION);
    if (get_device_type(t, g.device.dev_type) != 1) {
        discard_waiting_keys();
        show_failure("Target number %d is not available.", t);
        return refused(g.ui.msg_buf);
    }
    if (g.device.dev_type == cdb::TYPE_TAPE)
        tape_procedure();
    else
        disk_procedure();
    return current_outcome();
}
