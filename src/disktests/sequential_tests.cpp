// Sequential Write/Read, Sequential Read and Verify, with the block map beside them.
#include "disktests/sequential_tests.h"

#include <cstdio>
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
#include "ui/prompt.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr uint8_t ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr int32_t RATE_BYTES = 5000000;  // counted as 5000 KB
constexpr uint64_t NS_PER_S = 1000000000u;

// The status row at (13, 7) has 67 columns, up to the frame. Block numbers of ten digits and
// more do not leave room for the whole wording: a shorter one keeps every figure. The row is
// filled to its end and cut there, so nothing runs onto the next row or stays behind.
void write_read_status(int64_t begin, int64_t end, int pattern, int pass, int passes) {
    constexpr int ROOM = 67;
    char line[160];
    const long long b = begin, e = end;
    int n = std::snprintf(line, sizeof line,
                          "Startblock = %lld  Endblock = %lld Data = %X (Pass %d of %d)", b, e,
                          pattern, pass, passes);
    if (n > ROOM)
        std::snprintf(line, sizeof line, "Blocks %lld - %lld Data = %X (Pass %d of %d)", b, e,
                      pattern, pass, passes);
    print_at(13, 7, "%-*.*s", ROOM, ROOM, line);
}

// The running average of Sequential Read and what it shows on row 23.
struct RateMeter {
    int32_t avg = 0;      // seconds per 5,000,000 bytes, whole seconds
    uint64_t avg_ns = 0;  // the same on the clock's finer reading
    Interval interval;

    // Shows the rate and the estimate for the blocks after current; false when the clock
    // has not moved since the interval began, which leaves the interval open.
    bool update(int64_t current, int64_t last) {
        uint64_t ns = interval.ns();
        if (ns == 0) return false;
        int32_t elapsed = int32_t(ns / NS_PER_S);
        if (avg == 0) avg = elapsed;
        avg = (elapsed + avg) / 2;
        if (avg_ns == 0) avg_ns = ns;
        avg_ns = (ns + avg_ns) / 2;

        // Kilobytes still to read.
        int64_t remaining = last > 0 ? (last + 1 - current) * g.device.block_size / 1024 : 1;
        if (remaining < 0) remaining = 0;
        int64_t rate, seconds;
        if (avg > 0 && 5000 / avg > 0) {
            rate = 5000 / avg;
            seconds = remaining / rate;
        } else {
            // Under a second per interval (or so slow that the whole-second rate is 0):
            // the rate and the estimate from the nanoseconds.
            rate = int64_t(5000 * NS_PER_S / avg_ns);
            seconds = int64_t(double(remaining) * double(avg_ns) / (5000.0 * NS_PER_S));
        }
        int32_t s = seconds > INT32_MAX ? INT32_MAX : int32_t(seconds);
        int32_t minutes = s > 60 ? s / 60 : 0;
        int32_t hours = minutes > 60 ? minutes / 60 : 0;
        if (hours > 0) minutes -= 60 * hours;
        blanks_at(10, 23, 58);
        print_at(10, 23, "Average Transfer Rate = %lld KB/sec   ", static_cast<long long>(rate));
        plat::con_printf(" Time to complete = %d:%d:00  ", int(hours), int(minutes));
        interval.restart();
        return true;
    }
};

// The walk of Sequential Read and Verify from block 0 to the end of the disk. Each turn: the
// quit question (a yes lets the turn's step finish, then the walk ends), then past the last
// block the end (a mark, the final text at column 15, a key), otherwise one step, which moves
// current on and returns false to end the walk at once.
struct SweepEnd {
    int row;
    const char* text;
    bool mark_at_last;  // the end mark at the last block rather than at the block after it
};

template <typename Step>
void sweep(const SweepEnd& end, Step step) {
    int64_t current = 0;
    bool quit = false;
    while (!quit) {
        if (quit_requested()) {
            print_at(25, 20, "(Press Any Key to Continue)");
            quit = true;
        }
        const int64_t last = disk_last_block();
        if (current > last) {
            // The last block's own place too: the fill stops short of the block it names.
            progress_map_mark(last, 1);
            progress_map_mark(end.mark_at_last ? last : current, 0);
            // The run's figure is a count whatever the map's mark shows: every block, 0 to last.
            g.run.blocks_done = last + 1;
            print_at(15, end.row, "%s", end.text);
            read_key(PromptId::TestEnd);
            return;
        }
        if (!step(current, last)) return;
    }
}

}  // namespace

Outcome sequential_write_read_test() {
    int t = g.device.cur_target;
    // The ending block offered is the selected disk's last block, not that of the last disk
    // the device scan listed.
    read_capacity(t);
    RangeAnswers r;
    if (!ask_range(4, r)) return refused(LEFT_AT_A_QUESTION);
    char answer[12];
    print_at(15, 7, "Enter Data Pattern (A5) - ");
    if (!ask_field(PromptId::Pattern, answer)) return refused(LEFT_AT_A_QUESTION);
    unsigned pattern = 0xA5, typed;
    if (answer[0] && std::sscanf(answer, "%x", &typed) == 1) pattern = typed & 0xFFFF;
    const uint8_t byte = uint8_t(pattern);
    for (int row : {7, 4, 5, 6}) blanks_at(15, row, 45);
    print_at(7, 4, "Sequential Disk Write/Read Test . . . Press Any Key to Interrupt");
    rule_at(7, 6, 0, 64);
    int64_t begin = r.begin, end = r.end, current = begin;
    int16_t passes = r.passes, reads = 0;
    int32_t pass = 1;  // wider than passes: the count after a last pass of 32767 does not wrap

    if (!disk_device_checks(false)) return refused(g.ui.msg_buf);
    test_unit_ready(t);
    blanks_at(13, 7, 48);
    blanks_at(13, 7, 67);
    write_read_status(begin, end, byte, pass, passes);
    if (!disk_ready_check()) return refused(g.ui.msg_buf);
    read_capacity(t);
    if (blocks_per_transfer(g.device.block_size) == 0) return refused(g.ui.msg_buf);
    read_capacity(t);  // the map's scale
    progress_map_init(disk_last_block());
    // The capacity was read again: its block length is checked anew before a fill.
    if (blocks_per_transfer(g.device.block_size) == 0) return refused(g.ui.msg_buf);

    uint8_t* buf = g.request.xfer_buf.data();
    const size_t n = size_t(g.device.block_size);
    while (pass <= passes) {
        if (quit_requested()) {
            pass = passes;
            current = end;
        }
        if (current > end) {
            // The map shows the whole pass before the next one starts.
            progress_map_mark(end, 1);
            progress_map_mark(current, 0);
            ++pass;
            current = begin;
            progress_map_mark(current, 0);
            blanks_at(13, 7, 48);
            write_read_status(begin, end, byte, pass, passes);
            continue;
        }
        // Esc at a failed write: the read-back that follows, and the end of the passes,
        // concern the ending block.
        std::memset(buf, byte, n);
        if (write_blocks(t, uint64_t(current), 1) != 0) {
            show_failure("Write Command Failed at Block %lld", static_cast<long long>(current));
            if (report_scsi_error() == -1) {
                pass = passes;
                current = end;
            }
        }
        std::memset(buf, 0, n);
        int16_t read_status = read_blocks(t, uint64_t(current), 1);
        ++reads;
        int64_t block = current++;
        // A failed READ is explained from its own sense; its stale buffer is not compared.
        if (read_status != 0 || test_unit_ready(t) != 0 || g.request.last_status != 0) {
            int code = report_scsi_error();
            progress_map_error(block);
            // Esc at a failed read-back ends the test here: going on to the ending block would
            // only fail again when the ending block is the one that failed.
            if (code == -1) break;
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] == byte) continue;
            count_compare_error(g.ui.error_count);  // a block unlike what was written
            print_at(10, 20, "Data Compare Error at Block %lld Byte %d Data = %d (should be %d)",
                     static_cast<long long>(block), int(i), int(buf[i]), int(byte));
            progress_map_error(block);
            prompt_getch(PromptId::CompareError);
            blanks_at(10, 20, 68);
            break;
        }
        if (reads % 25 == 0) progress_map_mark(current, 0);
    }
    print_at(15, 22, "Final Block Written/Read   . . . Press any Key to Continue");
    read_key(PromptId::TestEnd);
    return current_outcome();
}

Outcome sequential_read_test() {
    int t = g.device.cur_target;
    int16_t reads = 0;
    print_at(5, 4, "\t   Sequential Disk Read Test . . . Press Any Key to Interrupt");
    rule_at(5, 6, 11, 58);
    RateMeter meter;
    read_capacity(t);
    if (!disk_device_checks(false)) return refused(g.ui.msg_buf);
    test_unit_ready(t);
    if (!disk_ready_check()) return refused(g.ui.msg_buf);
    uint16_t n = blocks_per_transfer(65535);
    if (n == 0) return refused(g.ui.msg_buf);
    read_capacity(t);  // the map's scale
    progress_map_init(disk_last_block());
    if ((n = blocks_per_transfer(65535)) == 0)
        return refused(g.ui.msg_buf);  // the capacity was read again

    int64_t bytes = 0;
    // read_key at the end, as the text asks: the menu would clear the result at once.
    sweep({22, "Final Block Read   . . . Press any Key to Continue", false},
          [&](int64_t& current, int64_t last) {
              // The last command reads only up to the last block: a healthy disk ends
              // without an error.
              uint16_t count = n;
              if (current + count - 1 > last) count = uint16_t(last - current + 1);
              read_blocks(t, uint64_t(current), count);
              const int64_t first = current;
              ++reads;
              current += count;
              bytes += int64_t(count) * g.device.block_size;
              int16_t status = g.request.last_status;
              if (bytes >= RATE_BYTES && meter.update(current, last)) bytes = 0;
              if (status == 0) {
                  if (reads % 100 == 0) progress_map_mark(current, 0);
                  return true;
              }
              // The mark goes where the READ failed: the block its sense names, else its first.
              const Sense& sense = g.request.last_result.sense;
              const bool named = sense.info_valid && sense.info >= uint64_t(first) &&
                                 sense.info < uint64_t(first + count);
              bool go_on = report_scsi_error() != -1;
              progress_map_error(named ? int64_t(sense.info) : first);
              return go_on;
          });
    return current_outcome();
}

Outcome verify_media_test() {
    int t = g.device.cur_target;
    print_at(5, 4, "       Verify Media Test . . . Press Any Key to Interrupt");
    rule_at(5, 6, 7, 50);
    if (!disk_device_checks(true)) return refused(g.ui.msg_buf);
    test_unit_ready(t);
    if (!disk_ready_check()) return refused(g.ui.msg_buf);
    // VERIFY moves no data: the step is bounded by its 16-bit count alone, and is one block
    // at least.
    if (g.device.block_size <= 0) {
        show_failure("Target number %d is not a disk.", t);
        return refused(g.ui.msg_buf);
    }
    const uint16_t n =
        g.device.block_size < 65535 ? uint16_t(65535 / g.device.block_size) : uint16_t(1);
    read_capacity(t);  // the map's scale
    progress_map_init(disk_last_block());

    const uint16_t mark_step = uint16_t(50 * n);
    sweep({23, "Final Block Verified . . . Press any Key to Continue", true}, [&](int64_t& current,
                                                                                  int64_t last) {
        verify_blocks(t, uint64_t(current), n);
        if (g.request.last_status == 0) {
            if (mark_step != 0 && current % mark_step == 0) progress_map_mark(current, 0);
            current += n;
            return true;
        }
        // The failed step block by block; a quit or an Esc here ends the test at once.
        for (int64_t b = current; b < current + n && b <= last; ++b) {
            verify_blocks(t, uint64_t(b), 1);
            if (quit_requested()) return false;
            if (g.request.last_status == 0) continue;
            // A block beyond the disk is no place on the map; every other one that failed is
            // marked before its error is explained.
            const bool beyond = g.request.last_result.sense.asc == ASC_LBA_OUT_OF_RANGE;
            if (!beyond) progress_map_error(b);
            if (report_scsi_error() == -1) return false;
            if (beyond) continue;
            show_failure("Error at Block # %lld", static_cast<long long>(b));
            if (pop_yes_no(PromptId::FlawList, "Do you want to add this block to the flaw list?"))
                reassign_range(1, b);
        }
        current += n;
        return true;
    });
    return current_outcome();
}

void reassign_range(int16_t count, int64_t start) {
    int t = g.device.cur_target;
    const int64_t last = disk_last_block();
    for (int64_t b = start; b < start + count && b <= last; ++b) {
        verify_blocks(t, uint64_t(b), 1);
        // REASSIGN BLOCKS names a block in 32 bits: one beyond is refused, not wrapped.
        if (b > int64_t(UINT32_MAX)) {
            show_failure("Block %lld is beyond what REASSIGN BLOCKS can name",
                         static_cast<long long>(b));
            continue;
        }
        // A refused reassignment is explained, never announced as done.
        if (reassign_block(t, uint32_t(b)) != 0) {
            report_scsi_error();
            continue;
        }
        ++g.run.reassigned;
        std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, "Block %lld Reassigned",
                      static_cast<long long>(b));
        error_msg(g.ui.msg_buf, 1);
    }
}
