// Tape Confidence Test: passes of a 100 MB write phase, a filemark and 25 cycles of rewind
// and space forward, each pass recorded in tapetest.log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "tape/common.h"
#include "tapetests/tape_tests.h"
#include "ui/line_input.h"
#include "ui/screen.h"
#include "ui/time_stamp.h"
#include "ui/ui_state.h"

namespace {

constexpr const char* LOG = "tapetest.log";
constexpr const char* STARS = "******************************************************";
constexpr uint16_t PHASE_WRITES = 10000;
constexpr int CYCLES = 25;
constexpr unsigned PAUSE_MS = 4000;
constexpr uint8_t KEY_NO_SENSE = 0x0, KEY_RECOVERED_ERROR = 0x1;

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
    if (test_unit_ready(g.device.cur_target) == 0) return true;
    show_message("Target number %d is not available.", int(g.device.cur_target));
    return false;
}

// The Exabyte's error percentage: errors per block written, in percent.
float error_percentage(int32_t errors, int32_t written) {
    return float(errors) / float(written > 0 ? written : 1) * 100.0f;
}

// The Exabyte's figure in the columns before the rate at (36, 22): one too long for them
// keeps its whole part and gives up decimals, so that the rate never cuts a digit off it.
void show_error_percent(float pct) {
    constexpr int WIDTH = 36 - 15;
    static constexpr const char* FORMS[] = {"Error Percent = %2.2f", "Error Percent = %.1f",
                                            "Error Percent = %.0f", "Error Percent = %.0e"};
    char text[64] = "";
    for (const char* form : FORMS) {
        std::snprintf(text, sizeof text, form, double(pct));
        if (std::strlen(text) <= size_t(WIDTH)) break;
    }
    field_at(15, 22, WIDTH, "%s", text);
}

// Stopped: the user quit, or pressed Esc at a failed write; the pass goes on, but neither it
// nor the phase is said to be complete. Failed: it ran to its end, but writes failed.
// Gone: the unit stopped answering (it was said and counted): nothing more is sent to it.
enum class Phase { Ran, Failed, Stopped, Refused, Gone };

// The last command did its work: GOOD, or a check condition that only warns (the early
// warning of the end of the medium, a recovered error).
bool only_warns() {
    if (g.request.last_status == 0) return true;
    const uint8_t key = g.request.last_result.sense.key;
    return g.request.last_status == cdb::STATUS_CHECK_CONDITION &&
           (key == KEY_NO_SENSE || key == KEY_RECOVERED_ERROR);
}

// A refusal ends the test: the pass record is closed by saying so, and nothing is written.
Phase write_phase(PassLog& log) {
    const int t = g.device.cur_target;
    int family = inquire_tape_family();
    print_at(2, 7, "Tape Write Test ");
    bool ready = phase_checks();
    if (ready) {
        const bool selected = !vendor_keeps_mode() && exabyte_pf(family);
        if (selected && tape_mode_select(0x10, 0x10, 0, 1024) != 0) report_scsi_error();
        get_tape_block_size();
        ready = ensure_fixed_blocks(family, selected, message);
    }
    if (!ready) {
        log.line(append_log(LOG, "*** Tape Write Test Not Run ***\n"));
        return Phase::Refused;
    }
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
    int failed = 0;
    bool stop = false, cut = false;
    while (writes < PHASE_WRITES && !stop) {
        if (quit_answer(false)) {
            cut = true;
            break;
        }
        spinner.step(35, 7);
        tape_write(t);
        ++writes;
        ++commands;
        if (g.request.last_status != 0) {
            if (!only_warns()) ++failed;
            bool eom = sense_eom();
            if (report_scsi_error() == -1) stop = cut = true;
            if (unit_gone()) {
                log.line(append_log(LOG, "*** Tape Write Test Ended, Unit Offline ***\n"));
                return Phase::Gone;
            }
            if (end_of_medium_boxes(0, eom)) stop = true;
            continue;
        }
        int64_t kb;
        if (count_tape_transfer(rate, kb))
            field_at(36, 22, 0, " Transfer Rate = %lld KB/sec   ", static_cast<long long>(kb));
        if (!figures_due(family, commands, 100)) continue;
        TapeFigures f = take_figures(family, false, false);
        show_figures(family, f, history, false);
        if (family != FAMILY_EXABYTE || !f.ok) continue;
        int32_t written = history.first_remaining - f.remaining;
        float pct = error_percentage(f.errors, written);
        show_error_percent(pct);
        if (commands % 200 == 0)
            log.line(append_log(LOG, "*** Blocks Written = %ld, Error percentage = %2.2f ***\n",
                                long(written), double(pct)));
    }
    if (cut)
        log.line(append_log(LOG, "*** Tape Write Test Stopped ***\n"));
    else if (failed)
        log.line(append_log(LOG, "*** Tape Write Test Ended with Errors, Failed Writes = %d ***\n",
                            failed));
    else
        log.line(append_log(LOG, "*** Tape Write Test Complete ***\n"));
    return cut ? Phase::Stopped : failed ? Phase::Failed : Phase::Ran;
}

// Stopped when the user quit before the last cycle, Failed when a cycle's rewind or space
// failed.
Phase positioning(PassLog& log) {
    bool all = true, failed = false;
    for (int cycle = 1; cycle <= CYCLES; ++cycle) {
        if (quit_answer(false)) {
            log.line(append_log(LOG, "Positioning Test Aborted by Keypress\n"));
            all = false;
            break;
        }
        print_at(35, 10, "Pass %d of 25 Reverse", cycle);
        plat::delay_ms(PAUSE_MS);
        tape_rewind();
        plat::delay_ms(PAUSE_MS);
        if (g.request.last_status != 0) {
            failed = true;
            message_box("Rewind Error");
            log.line(append_log(LOG, "Rewind Error\n"));
        }
        print_at(35, 10, "Pass %d of 25 Forward", cycle);
        space_forward(g.device.cur_target);
        plat::delay_ms(PAUSE_MS);
        if (g.request.last_status != 0) {
            failed = true;
            message_box("File Space Forward Error");
            log.line(append_log(LOG, "File Space Forward Error\n"));
        }
    }
    log.line(append_log(
        LOG, failed ? "Positioning Test Ended with Errors\n" : "Positioning Test Complete\n"));
    return !all ? Phase::Stopped : failed ? Phase::Failed : Phase::Ran;
}

bool pass_heading() {
    PassLog log;
    log.line(append_log(LOG, "\n%s\n", STARS));
    log.line(append_log(LOG, "%s\n", STARS));
    log.line(append_log(LOG, "Tape Confidence Test - Write Test \n"));
    log.line(append_log(LOG, "Device ID = %d\n", int(g.device.cur_target)));
    log.line(append_log(LOG, "Time tested = %s\n", g.ui.time_stamp));
    return log.ok;
}

}  // namespace

Outcome tape_confidence_test() {
    clear_rows(3, 22);
    draw_box(0, 3, 79, 22);
    print_at(25, 5, "Tape Confidence Test");
    rule_at(25, 6, 0, 20);
    char answer[12];
    print_at(20, 8, "Enter  Y to begin test, any other key to return - ");
    if (!ask_field(PromptId::BeginTest, answer) || (answer[0] != 'Y' && answer[0] != 'y'))
        return refused(LEFT_AT_A_QUESTION);
    print_at(20, 9, "Enter Number of Passes (1)  - ");
    if (!ask_field(PromptId::Passes, answer)) return refused(LEFT_AT_A_QUESTION);
    int16_t passes = answer[0] ? int16_t(std::strtol(answer, nullptr, 10)) : int16_t(1);
    make_time_stamp();
    for (int pass = 1; pass <= passes; ++pass) {
        PassLog log;
        log.line(pass_heading());
        frame(pass, 20);
        Phase phase = write_phase(log);
        if (phase == Phase::Refused)
            return g.run.refusal.empty() ? refused(g.ui.msg_buf) : current_outcome();
        if (phase == Phase::Gone) return current_outcome();
        frame(pass, 30);
        print_at(2, 7, "%s",
                 phase == Phase::Ran      ? "Write Test Complete"
                 : phase == Phase::Failed ? "Write Test Ended with Failed Writes"
                                          : "Write Test Stopped");
        print_at(2, 9, "Writing File Mark");
        write_filemark(g.device.cur_target);
        if (!only_warns()) {
            // Without the mark the positioning cycles have nothing to find: the test ends.
            report_scsi_error();
            blanks_at(2, 9, 23);
            log.line(append_log(LOG, "File Mark Write Error\n"));
            message_box("File Mark Write Error");
            return current_outcome();
        }
        print_at(2, 8, "File Mark Written");
        blanks_at(2, 9, 23);
        print_at(2, 10, "Beginning Positioning Test");
        const Phase positioned = positioning(log);
        // Only a pass that ran to its end without an error is complete, and only a log that
        // took every line of the pass is said to have been written.
        const char* verdict = "Tape Confidence Test Complete";
        if (phase == Phase::Stopped || positioned == Phase::Stopped)
            verdict = "Tape Confidence Test Stopped";
        else if (phase == Phase::Failed || positioned == Phase::Failed)
            verdict = "Tape Confidence Test Failed";
        print_at(2, 15, "%s - %s", verdict,
                 log.ok ? "Test log has been written to TAPETEST.LOG "
                        : "Test log could not be written to TAPETEST.LOG");
        print_at(2, 17, "Press any key to continue . . .");
        ask_field(PromptId::TapePassEnd, answer);
    }
    return current_outcome();
}
