// Random Read and Random Write/Read: one block per command at random addresses until the
// user stops the test, progress and errors on the block map.
#include "disktests/random_tests.h"

#include <algorithm>
#include <cstring>

#include "disktests/common.h"
#include "outcome/outcome.h"
#include "platform/console.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "ui/block_map.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr uint8_t PATTERN = 0xA5;

// The checks before the map is drawn; false when the test must go to its exit step.
bool preamble_checks() {
    int t = g.device.cur_target;
    if (get_device_type(t, g.device.dev_type) != 1) {
        show_failure("Target number %d is not available.", t);
        return false;
    }
    if (g.device.dev_type == cdb::TYPE_CHANGER) {
        show_failure("Target number %d is not a disk.", t);
        return false;
    }
    test_unit_ready(t);
    if (g.request.last_status != 0) {
        show_failure("Target number %d is not available.", t);
        return false;
    }
    return blocks_per_transfer(g.device.block_size) == 1;
}

}  // namespace

uint64_t draw_random_block(BlockDraw& draw) {
    if (g.device.last_lba == 0) g.device.last_lba = 10000;
    return draw.next(uint64_t(disk_last_block()));
}

Outcome random_read_test() {
    int t = g.device.cur_target;
    int16_t quit = 0, reads = 0;
    read_capacity(t);
    print_at(5, 4, "\t   Random Disk Read Test . . . Press Any Key to Interrupt");
    rule_at(5, 6, 11, 54);
    bool checked = preamble_checks();
    if (checked) {
        read_capacity(t);  // the map's scale
        progress_map_init(disk_last_block());
        // The capacity was read again: its block length is checked anew.
        if (blocks_per_transfer(g.device.block_size) != 1) quit = -1, g.run.refusal = g.ui.msg_buf;
        BlockDraw draw;
        while (quit == 0) {
            if (quit_requested()) quit = -1;
            const int64_t l = int64_t(draw_random_block(draw));
            read_blocks(t, uint64_t(l), 1);
            ++reads;
            if (g.request.last_status == 0) {
                if (reads % 5 == 0) progress_map_mark(l, 1);
            } else {
                show_failure("Error on Drive %d", t);
                if (report_scsi_error() == -1) quit = -1;
                progress_map_error(l);
            }
        }
    }
    read_capacity(t);
    return checked ? current_outcome() : refused(g.ui.msg_buf);
}

Outcome random_write_read_test() {
    int t = g.device.cur_target;
    int16_t quit = 0, reads = 0;
    read_capacity(t);
    print_at(15, 4, "Random Disk Write/Read Test . . . Press Any Key to Interrupt");
    rule_at(15, 6, 0, 60);
    bool checked = preamble_checks();
    if (checked) {
        read_capacity(t);  // the map's scale
        progress_map_init(disk_last_block());
        // The capacity was read again: its block length is checked anew before a fill.
        if (blocks_per_transfer(g.device.block_size) != 1) quit = -1, g.run.refusal = g.ui.msg_buf;
        uint8_t* buf = g.request.xfer_buf.data();
        BlockDraw draw;
        while (quit == 0) {
            if (quit_requested()) {
                quit = -1;
                print_at(25, 20, "(Press Any Key to Continue)");
            }
            const int64_t l = int64_t(draw_random_block(draw));
            size_t n = size_t(g.device.block_size);
            std::memset(buf, PATTERN, n);
            if (write_blocks(t, uint64_t(l), 1) != 0) {
                show_failure("Write Command Failed at Block %lld, Drive %d",
                             static_cast<long long>(l), t);
                if (report_scsi_error() == -1) quit = -1;
            }
            std::memset(buf, 0, n);
            int16_t read_status = read_blocks(t, uint64_t(l), 1);
            ++reads;
            // A failed READ is explained from its own sense; its stale buffer is not compared.
            if (read_status != 0 || test_unit_ready(t) != 0 || g.request.last_status != 0) {
                if (report_scsi_error() == -1) quit = -1;
                progress_map_error(l);
                continue;
            }
            if (reads % 10 == 0) progress_map_mark(l, 1);
            // A block that does not read back as written is an error of the run, counted once.
            if (std::find_if(buf, buf + n, [](uint8_t b) { return b != PATTERN; }) != buf + n)
                count_compare_error(g.ui.error_count);
            for (size_t i = 0; i < n; ++i) {
                if (buf[i] == PATTERN) continue;
                print_at(10, 20, "Data Compare ERROR at Block %lld byte %d, Drive %d",
                         static_cast<long long>(l), int(i), t);
                prompt_getch(PromptId::CompareError);
                blanks_at(10, 20, 57);
                progress_map_error(l);
            }
        }
    }
    read_capacity(t);
    return checked ? current_outcome() : refused(g.ui.msg_buf);
}
