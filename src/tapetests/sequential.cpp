// Sequential Read and Sequential Write of the tape Test menu: ten blocks a command from the
// beginning of the tape, the indicator, the average rate and the drive's own counters.
#include <cstdint>

#include "outcome/outcome.h"
#include "platform/clock.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "tape/common.h"
#include "tapetests/tape_tests.h"
#include "ui/prompt.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr uint8_t KEY_BLANK_CHECK = 0x8;
constexpr unsigned REWIND_PAUSE_MS = 5000;

void error_box(const char* text) {
    error_msg(text, 2);
}

// Rewinds with the running text at (30, 15) and then shows what the test is doing.
// A fixed-block READ or WRITE that failed moved the blocks its sense does not count as
// residue (none when it gives no count): the run's blocks are those the drive moved.
void count_partial_transfer() {
    const Sense& s = g.request.last_result.sense;
    if (g.request.last_result.check() && s.info_valid && s.info < 10)
        g.run.blocks_moved += int64_t(10 - s.info);
}

// The blocks done of a read or write run: the blocks moved, not the drive's remaining-tape
// difference since its first report (which counts from the 40th block, in the drive's units).
Outcome tape_outcome() {
    g.run.blocks_done = g.run.blocks_moved;
    return current_outcome();
}

void rewind_then(const char* doing) {
    print_at(30, 15, "Rewinding Unit");
    tape_rewind();
    blanks_at(30, 15, 16);
    plat::delay_ms(REWIND_PAUSE_MS);
    print_at(30, 15, "%s", doing);
}

}  // namespace

Outcome tape_read_test() {
    const int t = g.device.cur_target;
    int family = inquire_tape_family();
    print_at(10, 4, "Sequential Tape Read Test . . . Press Any Key to Interrupt");
    rule_at(10, 5, 0, 58);
    if (!tape_device_checks(error_box)) return current_outcome();
    test_unit_ready(t);
    get_tape_block_size();
    if (g.request.last_status != 0) {
        show_failure("Target number %d is not available.", t);
        return refused(g.ui.msg_buf);
    }
    if (!ensure_fixed_blocks(family, false, error_box)) return current_outcome();
    rewind_then("Reading Tape . . .");

    TapeRate rate(50);
    rate.restart();
    FigureHistory history;
    Spinner spinner;
    uint32_t commands = 0;
    bool stop = false;
    while (!stop) {
        if (test_unit_ready(t) == -1) {
            unit_offline();
            break;  // nothing more is sent to a unit that does not answer
        }
        stop = quit_answer(stop);
        spinner.step(49, 15);
        tape_read(t);
        ++commands;
        if (g.request.last_status != 0) {
            count_partial_transfer();
            if (report_scsi_error() == -1) stop = true;
            if (g.request.last_result.sense.key == KEY_BLANK_CHECK) {
                stop = true;
                error_msg("End of data", 1);
            }
            continue;
        }
        show_average_rate(rate, 23);
        if (figures_due(family, commands, 4))
            show_figures(family, take_figures(family, true, true), history, true);
    }
    return tape_outcome();
}

Outcome tape_write_test() {
    const int t = g.device.cur_target;
    int family = inquire_tape_family();
    print_at(10, 4, "Sequential Tape Write Test . . . Press Any Key to Interrupt");
    rule_at(10, 5, 0, 59);
    if (!tape_device_checks(error_box)) return current_outcome();
    if (test_unit_ready(t) != 0) {
        show_failure("Target number %d is not available.", t);
        return refused(g.ui.msg_buf);
    }
    const bool selected = !vendor_keeps_mode();
    if (selected && tape_mode_select(exabyte_pf(family), 0x10, 0, 1024) != 0) report_scsi_error();
    get_tape_block_size();
    if (!ensure_fixed_blocks(family, selected, error_box)) return current_outcome();
    fill_write_pattern();
    rewind_then("Writing To Tape . . .");

    TapeRate rate(100);
    rate.restart();
    FigureHistory history;
    Spinner spinner;
    uint32_t commands = 0;
    bool stop = false;
    while (!stop) {
        stop = quit_answer(stop);
        spinner.step(52, 15);
        tape_write(t);
        ++commands;
        if (g.request.last_status != 0) {
            bool eom = sense_eom();
            count_partial_transfer();
            if (report_scsi_error() == -1) stop = true;
            if (unit_gone()) break;
            if (end_of_medium_boxes(1, eom)) stop = true;
            continue;
        }
        show_average_rate(rate, 23);
        if (figures_due(family, commands, 4))
            show_figures(family, take_figures(family, false, false), history, false);
    }
    return tape_outcome();
}
