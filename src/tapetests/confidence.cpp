// Tape Confidence Test: passes of a 100 MB write phase, a filemark and 25 cycles of rewind
// and space forward, each pass recorded in tapetest.log.
#include <cstdint>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "resident/time_stamp.h"
#include "scsi/aspi.h"
#include "scsi/errors.h"
#include "scsi/helpers.h"
#include "shell/state.h"
#include "tapetests/tape_common.h"
#include "tapetests/tape_tests.h"
#include "ui/line_input.h"
#include "ui/screen.h"

namespace {

constexpr const char* LOG = "tapetest.log";
constexpr const char* STARS = "******************************************************";
constexpr uint16_t PHASE_WRITES = 10000;
constexpr int CYCLES = 25;
constexpr unsigned PAUSE_MS = 4000;

void message(const char* text) {
    message_box(text);
}

void frame(int pass, int dashes) {
    clear_rows(3, 22);
    draw_box(0, 3, 79, 22);
    print_at(25, 5, "Tape Confidence Test - Pass %d", pass);
    rule_at(25, 6, 0, dashes);
}

// Every line of a pass goes through here; false once one could not be written.
struct PassLog {
    bool ok = true;
    void line(bool written) { ok = ok && written; }
};

// The write phase's refusals at the start; shown when false.
bool phase_checks() {
    if (!tape_device_checks(message)) return false;
    if (test_unit_ready(g.cur_target) == 0) return true;
    show_message("Target number %d is not available.", int(g.cur_target));
    return false;
}

// The Exabyte's error percentage: errors per block written, in percent.
float error_percentage(int32_t errors, int32_t written) {
    return float(errors) / float(written > 0 ? written : 1) * 100.0f;
}

bool write_phase() {
    const int t = g.cur_target;
    PassLog log;
    int family = inquire_tape_family();
    print_at(2, 7, "Tape Write Test ");
    bool ready = phase_checks();
    if (ready) {
        if (!vendor_keeps_mode() && exabyte_pf(family) &&
            tape_mode_select(0x10, 0x10, 0, 1024) != 0)
            report_scsi_error();
        get_tape_block_size();
        ready = fixed_block_length(message);
    }
    if (ready) {
        print_at(30, 15, "Rewinding Unit");
        tape_rewind();
        plat::delay_ms(PAUSE_MS);
        blanks_at(30, 15, 16);
        print_at(30, 15, "Writing 100 Megabytes to Tape . . .");
        TapeRate rate(100);
        rate.restart();
        fill_write_pattern();

        FigureHistory history;
        Spinner spinner;
        uint16_t writes = 0;
        uint32_t commands = 0;
        bool stop = false;
        while (writes < PHASE_WRITES && !stop) {
            if (quit_answer(false)) break;
            spinner.step(35, 7);
            tape_write(t);
            ++writes;
            ++commands;
            if (g.last_status != 0) {
                bool eom = sense_eom();
                if (report_scsi_error() == -1) stop = true;
                if (end_of_medium_boxes(0, eom)) stop = true;
                continue;
            }
            int64_t kb;
            if (count_tape_transfer(rate, kb))
                print_at(36, 22, " Transfer Rate = %lld KB/sec   ", static_cast<long long>(kb));
            if (!figures_due(family, commands, 100)) continue;
            TapeFigures f = take_figures(family, false, false);
            show_figures(family, f, history, false);
            if (family != FAMILY_EXABYTE || !f.ok) continue;
            int32_t written = history.first_remaining - f.remaining;
            float pct = error_percentage(f.errors, written);
            print_at(15, 22, "Error Percent = %2.2f", double(pct));
            if (commands % 200 == 0)
                log.line(append_log(LOG, "*** Blocks Written = %ld, Error percentage = %2.2f ***\n",
                                    long(written), double(pct)));
        }
    }
    log.line(append_log(LOG, "*** Tape Write Test Complete ***\n"));
    return log.ok;
}

bool positioning() {
    PassLog log;
    for (int cycle = 1; cycle <= CYCLES; ++cycle) {
        if (quit_answer(false)) {
            log.line(append_log(LOG, "Positioning Test Aborted by Keypress\n"));
            break;
        }
        print_at(35, 10, "Pass %d of 25 Reverse", cycle);
        plat::delay_ms(PAUSE_MS);
        tape_rewind();
        plat::delay_ms(PAUSE_MS);
        if (g.last_status != 0) {
            message_box("Rewind Error");
            log.line(append_log(LOG, "Rewind Error\n"));
        }
        print_at(35, 10, "Pass %d of 25 Forward", cycle);
        space_forward(g.cur_target);
        plat::delay_ms(PAUSE_MS);
        if (g.last_status != 0) {
            message_box("File Space Forward Error");
            log.line(append_log(LOG, "File Space Forward Error\n"));
        }
    }
    log.line(append_log(LOG, "Positioning Test Complete\n"));
    return log.ok;
}

bool pass_heading() {
    PassLog log;
    log.line(append_log(LOG, "\n%s\n", STARS));
    log.line(append_log(LOG, "%s\n", STARS));
    log.line(append_log(LOG, "Tape Confidence Test - Write Test \n"));
    log.line(append_log(LOG, "Device ID = %d\n", int(g.cur_target)));
    log.line(append_log(LOG, "Time tested = %s\n", g.time_stamp));
    return log.ok;
}

}  // namespace

void tape_write_phase() {
    write_phase();
}

void positioning_test() {
    positioning();
}

void tape_confidence_test() {
    clear_rows(3, 22);
    draw_box(0, 3, 79, 22);
    print_at(25, 5, "Tape Confidence Test");
    rule_at(25, 6, 0, 20);
    char answer[12];
    print_at(20, 8, "Enter  Y to begin test, any other key to return - ");
    if (!ask_field(answer) || (answer[0] != 'Y' && answer[0] != 'y')) return;
    print_at(20, 9, "Enter Number of Passes (1)  - ");
    if (!ask_field(answer)) return;
    int16_t passes = answer[0] ? int16_t(std::strtol(answer, nullptr, 10)) : int16_t(1);
    make_time_stamp();
    for (int pass = 1; pass <= passes; ++pass) {
        PassLog log;
        log.line(pass_heading());
        frame(pass, 20);
        log.line(write_phase());
        frame(pass, 30);
        print_at(2, 7, "Write Test Complete");
        print_at(2, 9, "Writing File Mark");
        write_filemark(g.cur_target);
        print_at(2, 8, "File Mark Written");
        blanks_at(2, 9, 23);
        print_at(2, 10, "Beginning Positioning Test");
        log.line(positioning());
        // Only a log that took every line of the pass is said to have been written.
        print_at(2, 15,
                 log.ok ? "Tape Confidence Test Complete - Test log has been written "
                          "to TAPETEST.LOG "
                        : "Tape Confidence Test Complete - Test log could not be "
                          "written to TAPETEST.LOG");
        print_at(2, 17, "Press any key to continue . . .");
        ask_field(answer);
    }
}
