// Butterfly Seek, Seek Performance and Transfer Performance, on the capacity of the selected
// device. Times come from the program's clock: whole
// seconds as the results have always been given, the nanoseconds where a phase ends within
// its first second.
#include "disktests/perf_tests.h"

#include <algorithm>
#include <cstdio>

#include "disktests/common.h"
#include "outcome/outcome.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "ui/report.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr int32_t COMMANDS = 5000;
constexpr int64_t TRANSFER_BYTES = 10240000;
constexpr double NS_PER_MS = 1e6;

// SEEK(10) to a block: no data, the status into last_status.
void seek_to(int64_t lba) {
    run_command(g.device.cur_target,
                xfer_command(cdb::cdb10(cdb::OP_SEEK10, uint32_t(lba), 0), Dir::None, 0));
}

// The device scan leaves the capacity of the last disk it listed in last_lba and
// block_size; the measurements need the selected one's.
void common_start() {
    clear_rows(3, 22);
    draw_box(0, 3, 79, 22);
    read_capacity(g.device.cur_target);
}

// The screen of a measurement that a key press spoilt.
void invalid_results() {
    blanks_at(20, 12, 41);
    blanks_at(20, 13, 41);
    print_at(20, 14, "Test Results are invalid due to key press");
    print_at(25, 16, "Press Any Key to Continue");
    read_key(PromptId::TestEnd);
}

// Milliseconds per command of count commands over ns: whole seconds as always, the
// nanoseconds when the phase took less than a second.
float ms_per_command(int32_t count, uint64_t ns) {
    int32_t s = int32_t(ns / 1000000000u);
    if (s >= 1) return 1000.0f / (float(count) / float(s));
    return float(double(ns) / NS_PER_MS / count);
}

// A seek address of Seek Performance: the multiplier is the low word of last_lba taken
// unsigned before every seek. A disk of one block (or of unknown size) still yields one.
int32_t seek_address() {
    int32_t m = int32_t(uint32_t(g.device.last_lba) & 0xFFFF);
    if (m == 0) m = 25595;
    int64_t limit = g.device.last_lba == 0 ? 1 : disk_last_block();
    return random_address(m, limit);
}

constexpr const char* SEEK_UNSUPPORTED = "SEEK is not supported by this drive";

// A failed SEEK: true when the test stops, at Esc in the error window or at a drive that does
// not have the command (said once, and no error of the drive).
bool seek_failed() {
    const bool said = !g.run.unsupported.empty();
    if (note_unsupported("SEEK")) {
        if (!said) message_box(SEEK_UNSUPPORTED);
        return true;
    }
    return report_scsi_error() == -1;
}

}  // namespace

Outcome butterfly_seek_test() {
    common_start();
    print_at(29, 5, "Butterfly Seek Test");
    rule_at(29, 6, 0, 19);
    RangeAnswers r;
    if (!ask_range(8, r)) return refused(LEFT_AT_A_QUESTION);
    // SEEK(10) names a block in 32 bits: a range beyond is refused, not wrapped.
    if (r.end > int64_t(UINT32_MAX) || r.begin > int64_t(UINT32_MAX)) {
        show_failure("Block %lld is beyond what SEEK can name",
                     static_cast<long long>(std::max(r.begin, r.end)));
        return refused(g.ui.msg_buf);
    }
    blanks_at(15, 8, 40);
    blanks_at(15, 9, 49);
    blanks_at(15, 10, 39);
    int64_t begin = r.begin, end = r.end;
    int16_t passes = r.passes;
    bool stopped = false;
    for (int32_t pass = 0; pass < passes; ++pass) {  // wider: a count of 32767 ends
        int64_t low = begin, high = end;
        while (begin < high) {
            seek_to(low++);
            if (g.request.last_status != 0 && seek_failed()) {
                stopped = true;
                begin = end + 1;
                pass = passes;
            }
            seek_to(high--);
            if (g.request.last_status != 0 && seek_failed()) {
                stopped = true;
                begin = end + 1;
                pass = passes;
            }
            if (quit_requested()) {
                stopped = true;
                begin = end + 1;
                pass = passes;
            }
            if (low % 100 == 0) {
                g.run.blocks_done = int64_t(pass) * (end - r.begin + 1) / 2 + (low - r.begin);
                report_progress(int64_t(pass) * (end - r.begin + 1) / 2 + (low - r.begin),
                                int64_t(passes) * (end - r.begin + 1) / 2);
                blanks_at(25, 18, 42);
                print_at(25, 18, "Pass %d of %d - %lld   %lld", int(pass + 1), int(passes),
                         static_cast<long long>(low), static_cast<long long>(high));
            }
        }
    }
    // Only a run that went through every pass without an error is complete.
    // The closing box says what the run's outcome says: the screen's 16-bit count stops at
    // 32767 and cannot tell.
    const Outcome o = current_outcome();
    if (!g.run.unsupported.empty()) return o;  // said already
    message_box(stopped                            ? "Test Stopped"
                : o.verdict == TestVerdict::Failed ? "Test Ended with Errors"
                                                   : "Test Complete");
    return o;
}

Outcome seek_performance_test() {
    common_start();
    print_at(29, 5, "Seek Performance Test");
    rule_at(29, 6, 0, 21);
    print_at(20, 10, "Measuring SCSI Command Response Time . . .");
    const Command tur = xfer_command(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), Dir::None, 0);
    Interval phase;
    for (int32_t i = 0; i < COMMANDS; ++i) run_command(g.device.cur_target, tur);
    uint64_t ns = phase.ns();
    int64_t rate = per_second(COMMANDS, ns);
    if (rate >= 0) {
        print_at(25, 11, "SCSI Commands per second = %lld ", static_cast<long long>(rate));
        print_at(25, 12, "SCSI Command overhead = %2.1f ms", double(ms_per_command(COMMANDS, ns)));
    }

    print_at(20, 14, "Performing 5,000 Random Seek Operations . . .");
    phase.restart();
    test_unit_ready(g.device.cur_target);
    if (g.request.last_status != 0) {
        show_failure("Drive is offline");
        return refused(g.ui.msg_buf);
    }
    for (int32_t i = 0; i < COMMANDS; ++i) {
        if (plat::con_kbhit()) {
            error_msg("Test Interrupted", 1);
            invalid_results();
            g.run.quit = true;
            return current_outcome();
        }
        seek_to(seek_address());
        if (note_unsupported("SEEK")) {  // a drive without SEEK is no worse for it
            print_at(25, 15, "%s", SEEK_UNSUPPORTED);
            print_at(25, 19, "Press Any Key to Continue");
            read_key(PromptId::TestEnd);
            return current_outcome();
        }
    }
    ns = phase.ns();
    print_at(25, 15, "Elapsed Seek Time = %ld seconds", long(ns / 1000000000u));
    rate = per_second(COMMANDS, ns);
    if (rate >= 0) {
        print_at(25, 16, "Seeks per Second = %lld", static_cast<long long>(rate));
        print_at(25, 17, "Average Seek Time = %2.1f ms", double(ms_per_command(COMMANDS, ns)));
    }
    print_at(25, 19, "Press Any Key to Continue");
    read_key(PromptId::TestEnd);
    return current_outcome();
}

Outcome transfer_rate_test() {
    common_start();
    print_at(25, 5, "Transfer Rate Performance Test");
    rule_at(25, 6, 0, 30);
    print_at(20, 10, "Reading 10 Mbytes from Target %d Host Adapter %d", int(g.device.cur_target),
             int(g.device.cur_adapter));
    const uint16_t n = blocks_per_transfer(65536);
    if (n == 0) return refused(g.ui.msg_buf);
    const int32_t reads = int32_t(TRANSFER_BYTES / (int64_t(n) * g.device.block_size));
    print_at(20, 11, "(%d Reads of %d Blocks using %ld byte blocks)", int(reads), int(n),
             long(g.device.block_size));
    int32_t address = 0;
    Interval phase;
    for (int32_t i = 0; i < reads; ++i) {
        if (plat::con_kbhit()) {
            error_msg("Test Interrupted", 2);
            invalid_results();
            g.run.quit = true;
            return current_outcome();
        }
        read_blocks(g.device.cur_target, uint64_t(address), n);
        if (g.request.last_status != 0) {
            report_scsi_error();
            return current_outcome();
        }
        address += n;
    }
    uint64_t ns = phase.ns();
    print_at(20, 14, "Elapsed Transfer Time = %ld seconds", long(ns / 1000000000u));
    int64_t rate = per_second(TRANSFER_BYTES, ns);
    if (rate >= 0)
        print_at(20, 15, "Sustained Average Transfer Rate = %lld KB/sec",
                 static_cast<long long>(rate / 1000));
    print_at(25, 17, "Press Any Key to Continue");
    read_key(PromptId::TestEnd);
    return current_outcome();
}
