// Certify Tape: the write test from the beginning of the tape to its end, with every change
// of the drive's error figure and the remaining tape at that moment appended to tape.dat.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "outcome/outcome.h"
#include "platform/console.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "tape/common.h"
#include "tapetests/tape_tests.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr const char* TAPE_DAT = "tape.dat";

void message(const char* text) {
    message_box(text);
}

// The log: a line that cannot be written is said once a run, and the test goes on.
struct CertifyLog {
    bool failed = false;
    void check(bool written) {
        if (written || failed) return;
        failed = true;
        message_box("Error writing file tape.dat");
    }
};

// A report's screen lines; the error figure that goes to the log. Each line is cleared to
// the frame, and the blocks written of families 2 to 4 go below their row, which has no room
// for them when the figures run long.
int32_t show_report(int family, const TapeFigures& f, FigureHistory& h) {
    const long e = f.errors;
    int32_t figure = family == FAMILY_HP ? f.errors + f.hard : f.errors;
    bool first = !h.reported;
    int32_t moved = f.remaining_ok ? h.blocks_moved(f.remaining) : 0;
    const long rem = f.remaining, blocks = moved;
    if (family == FAMILY_EXABYTE) {
        if (f.ok) field_at(15, 20, 0, "Error Count = %ld   ", e);
        if (!f.remaining_ok) return figure;
        if (first)
            field_at(10, 21, 0, "Remaining Tape =  %ld blocks ", rem);
        else
            field_at(10, 21, 0, "Remaining Tape =  %ld blocks  (%ld Blocks Written)", rem, blocks);
        return figure;
    }
    const int col = family == FAMILY_HP ? 5 : 15;
    char line[96] = "";
    if (f.ok && family == FAMILY_HP)
        std::snprintf(line, sizeof line, "Soft Errors =  %ld Hard Errors =  %ld ", e, long(f.hard));
    else if (f.ok)
        std::snprintf(line, sizeof line,
                      family == FAMILY_WANGDAT2 ? "Write Errors =  %ld " : "Error Count = %ld   ",
                      e);
    if (f.remaining_ok) {
        size_t n = std::strlen(line);
        std::snprintf(line + n, sizeof line - n, "Remaining Tape =  %ld blocks ", rem);
    }
    field_at(col, 20, 0, "%s", line);
    if (f.remaining_ok) field_at(col, 21, 0, "%ld Blocks Written", blocks);
    return figure;
}

// The run's last line in tape.dat: its verdict, the writes and the failed ones, and the
// drive's final figures where its family has them. Every run that logged a heading closes
// with one, however short: a run of fewer than 400 writes has no report of its own.
Outcome close_run(int family, uint32_t commands, uint32_t failed, CertifyLog& log) {
    TapeFigures f;
    f.ok = f.remaining_ok = false;
    if (family >= FAMILY_EXABYTE && family <= FAMILY_WANGDAT1)
        f = take_figures(family, false, false);
    Outcome o = current_outcome();
    char figures[96] = "";
    if (f.ok && f.remaining_ok)
        std::snprintf(figures, sizeof figures, ": Error Count = %ld, Remaining Tape = %ld",
                      long(family == FAMILY_HP ? f.errors + f.hard : f.errors), long(f.remaining));
    else if (f.ok)
        std::snprintf(figures, sizeof figures, ": Error Count = %ld",
                      long(family == FAMILY_HP ? f.errors + f.hard : f.errors));
    log.check(append_log(TAPE_DAT, "Run %s after %lu writes, %lu failed%s\n",
                         verdict_text(o.verdict), static_cast<unsigned long>(commands),
                         static_cast<unsigned long>(failed), figures));
    return o;
}

}  // namespace

Outcome certify_tape() {
    const int t = g.device.cur_target;
    clear_rows(3, 22);
    draw_box(0, 3, 79, 22);
    int family = inquire_tape_family();
    print_at(17, 5, "Certify Tape Test . . . Press Any Key to Interrupt");
    rule_at(17, 6, 0, 50);
    if (!tape_device_checks(message)) return current_outcome();
    if (test_unit_ready(t) != 0) {
        show_message("Target number %d is not available.", t);
        return refused(g.ui.msg_buf);
    }
    if (tape_mode_select(exabyte_pf(family), 0x10, 0, 1024) != 0) report_scsi_error();
    // Settled before the log is touched: a heading alone would read as a clean run.
    get_tape_block_size();
    if (!ensure_fixed_blocks(family, true, message)) return current_outcome();
    fill_write_pattern();
    CertifyLog log;
    log.check(append_log(TAPE_DAT, "\n%s %s\n", g.device.inq_vendor, g.device.inq_product));

    print_at(30, 15, "Rewinding Unit");
    tape_rewind();
    blanks_at(30, 15, 16);
    get_tape_block_size();
    if (!fixed_block_length(message)) return close_run(family, 0, 0, log);
    print_at(30, 15, "Writing To Tape . . .");

    TapeRate rate(100);
    rate.restart();
    FigureHistory history;
    Spinner spinner;
    uint32_t commands = 0, failed = 0;
    bool stop = false;
    while (!stop) {
        stop = quit_answer(stop);
        spinner.step(52, 15);
        tape_write(t);
        ++commands;
        if (g.request.last_status != 0) {
            // The end of the medium: qualifier 02h, or the EOM bit alone.
            bool eom = sense_eom();
            if (report_scsi_error() == -1) stop = true;
            if (unit_gone()) break;
            const uint8_t ascq = g.request.last_result.sense.ascq;
            if (ascq == 0x02 || (eom && ascq == 0)) {
                stop = true;
                message_box("End of data");
            } else {
                ++failed;
            }
            continue;
        }
        show_average_rate(rate, 22);  // row 23 is the frame
        if (!figures_due(family, commands, 400)) continue;
        TapeFigures f = take_figures(family, false, false);
        int32_t figure = show_report(family, f, history);
        if (!f.ok || figure == history.last_errors) continue;
        const long rem = f.remaining;
        if (family == FAMILY_HP)
            log.check(append_log(TAPE_DAT, "Error Count = %ld, Remaining Tape = %ld\n",
                                 long(figure), rem));
        else
            log.check(append_log(TAPE_DAT,
                                 "Total Error Count = %ld, Errors Since Last Error = %ld, "
                                 "Remaining Tape = %ld\n",
                                 long(figure), long(figure - history.last_errors), rem));
        history.last_errors = figure;
    }
    return close_run(family, commands, failed, log);
}
