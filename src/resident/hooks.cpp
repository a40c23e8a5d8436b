// Hooks on the machine's vectors. The keyboard hook runs wherever keys are pumped, the timer
// hook on the timer thread (or the virtual clock's caller), the idle hook at every key wait
// of the foreground: hot-key pages therefore always run with the foreground paused.
#include "resident/hooks.h"

#include <cstdio>

#include "outcome/exit_code.h"
#include "outcome/outcome.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "resident/pages.h"
#include "resident/print.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/watchdog.h"
#include "ui/report.h"
#include "ui/screen.h"

namespace {
// Pages of F1..F5; an empty entry consumes the key and shows nothing.
using Page = void (*)();
constexpr Page HOT_KEY_PAGES[5] = {show_help, save_screen, print_screen, show_sense_page, nullptr};
}  // namespace

int install_hooks() {
    if (plat::marker_vector()) return -1;
    plat::set_marker_vector(timer_hook);
    plat::set_keyboard_vector(keyboard_hook);
    plat::set_idle_vector(idle_hook);
    plat::set_timer_vector(timer_hook);
    g.watchdog.hotkey_pending = 0;
    return 0;
}

void remove_hooks() {
    if (!plat::marker_vector()) return;
    plat::set_timer_vector(nullptr);
    plat::set_keyboard_vector(nullptr);
    plat::set_idle_vector(nullptr);
    plat::set_marker_vector(nullptr);
}

void keyboard_hook() {
    plat::TypeAhead& t = plat::type_ahead();
    if (t.empty()) return;
    uint8_t scan = plat::scan_of(t.words[t.head]);
    constexpr uint8_t F1 = plat::scan_of(plat::key_f(1)), F5 = plat::scan_of(plat::key_f(5));
    if (scan >= F1 && scan <= F5 && g.watchdog.test_active == 0) {
        g.watchdog.hotkey_pending = uint16_t(scan - F1 + 1);
        t.tail = t.head;
    }
}

void timer_hook() {
    uint32_t limit = g.device.dev_type == cdb::TYPE_TAPE ? HANG_TICKS_TAPE : HANG_TICKS_DISK;
    uint32_t ticks = g.watchdog.cmd_ticks.fetch_add(1) + 1;
    if (ticks >= limit) g.watchdog.cmd_timed_out = 1;
    if (g.watchdog.cmd_in_flight && g.watchdog.cmd_timed_out) {
        g.watchdog.cmd_in_flight = 0;
        g.watchdog.cmd_timed_out = 0;
        // The program ends here: the open run's end is written first, as failed. The
        // foreground is stuck in the wait and touches neither the tally nor the stream.
        if (g.run.open) {
            g.run.hung = true;
            report_test_end(current_outcome());
        }
        char text[98];
        std::snprintf(text, sizeof text, "SCSI Command 0x%X to Target %d has not returned",
                      unsigned(g.watchdog.cur_opcode.load()), int(g.device.cur_target.load()));
        message_box(text);
        message_box("The SCSI Bus needs to be reset - Please Reboot");
        remove_hooks();
        clear_screen();
        plat::exit_program(EXIT_HUNG);
    }
}

void idle_hook() {
    if (g.watchdog.hotkey_busy == 0 && g.watchdog.hotkey_pending != 0) service_hot_key();
}

void service_hot_key() {
    int mode = get_video_mode();
    if (g.watchdog.hotkey_busy) return;
    if (mode != 7 && mode != 3 && mode != 2) return;
    g.watchdog.hotkey_busy = 1;
    int key = g.watchdog.hotkey_pending;
    if (key >= 1 && key <= 5 && HOT_KEY_PAGES[key - 1]) HOT_KEY_PAGES[key - 1]();
    g.watchdog.hotkey_busy = 0;
    g.watchdog.hotkey_pending = 0;
}
