// Reset Exabyte Tapes: rewind, one of the four recording formats by MODE SELECT, and a
// filemark at the beginning of the tape so that the drive writes the new format.
#include <cstdint>
#include <iterator>

#include "outcome/outcome.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsiui/errors.h"
#include "tape/common.h"
#include "tapetests/tape_tests.h"
#include "ui/line_input.h"
#include "ui/screen.h"

namespace {

struct Format {
    const char* text;
    uint8_t density;
};
constexpr Format FORMATS[] = {
    {"1. 8200  Format", 0x14},
    {"2. 8500  Format", 0x15},
    {"3. 8200C Format", 0x90},
    {"4. 8500C Format", 0x8C},
};

}  // namespace

Outcome reset_exabyte_tapes() {
    clear_rows(4, 22);
    draw_box(0, 3, 79, 22);
    print_at(25, 5, "Reset EXABYTE Tapes");
    rule_at(25, 6, 0, 19);
    int row = 8;
    for (const Format& f : FORMATS) print_at(25, row++, "%s", f.text);
    print_at(25, row, "5. Return to Main Menu");
    print_at(15, 14, "Enter Format to set tape to (1-4) or 5 to Return - ");
    char answer[4];
    prompt_begin(PromptId::TapeFormat);
    if (read_line(answer, sizeof answer) != 0) return refused(LEFT_AT_A_QUESTION);
    print_at(15, 16, "      Please wait while tape is reset . . .");
    if (tape_rewind() != 0) {
        message_box("Rewind Failed");
        tally_failed(g.run, g.request.last_result, {}, true);
        return current_outcome();
    }
    int choice = answer[0] - '1';
    if (choice < 0 || choice >= int(std::size(FORMATS))) return refused(LEFT_AT_A_QUESTION);
    if (tape_mode_select(0x00, 0x10, FORMATS[choice].density, 1024) != 0) {
        message_box("Error During Reset Tape");
        report_scsi_error();
        return current_outcome();
    }
    // The new format takes effect only with the filemark written: a refused one is said.
    if (write_filemark(g.device.cur_target) != 0) {
        message_box("Error During Reset Tape");
        report_scsi_error();
        return current_outcome();
    }
    message_box("Reset Tape Completed");
    return current_outcome();
}
