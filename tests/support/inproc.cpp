// The in-process scripted machine for unit tests.
#include "support/inproc.h"

#include "platform/machine.h"
#include "platform/video.h"
#include "scsi/aspi.h"
#include "state/state.h"
#include "ui/report.h"
#include "ui/screen.h"

namespace qvt {

void fresh_machine(const std::string& script, int cols, int rows) {
    reset_program_state();
    plat::machine_start_scripted(script, cols, rows);
    get_video_mode();
    set_wait_notice(message_box);
    set_request_notice(report_request);
}

plat::ScriptedTerminal& scripted() {
    return static_cast<plat::ScriptedTerminal&>(plat::terminal());
}

uint8_t screen_char(int col, int row) {
    return plat::cell(col, row)[0];
}
uint8_t screen_attr(int col, int row) {
    return plat::cell(col, row)[1];
}
std::string screen_text(int col, int row, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += char(screen_char(col + i, row));
    return s;
}
bool script_done() {
    return scripted().finished();
}

}  // namespace qvt
