// The program's start-up in its fixed order, the main bar loop, the signal handlers and the
// tear-down.
#include "shell/startup.h"

#include <signal.h>

#include <cstdio>

#include "outcome/exit_code.h"
#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "resident/hooks.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/scan.h"
#include "shell/menu_rows.h"
#include "shell/pulldowns.h"
#include "ui/menu.h"
#include "ui/report.h"
#include "ui/screen.h"
#include "ui/status_line.h"
#include "ui/ui_state.h"

namespace {

Outcome choose_device() {
    select_device();
    close_menu(MENU_TARGETS);
    return {};
}

Outcome set_options() {
    run_check_menu(MENU_OPTIONS);
    close_menu(MENU_OPTIONS);
    // The lock turned on over a selected target 0 refuses it as a choice under the lock would.
    if (target_locked()) {
        settle_selection();
    } else {
        inquiry_selected_device();
        draw_status_line(status_line_now());
    }
    return {};
}

constexpr MenuEntry MAIN_BAR[] = {
    {"Device", 'd', 1, {}, choose_device},
    {"Options", 'o', 2, {}, set_options},
    {"Test", 't', 3, {DEVICE}, test_menu, PULL_DOWN},
    {"Command", 'c', 10, {DEVICE}, command_menu, PULL_DOWN},
    {"Buffer", 'b', 17, {}, buffer_menu, PULL_DOWN},
    {"Exit", 'e', 24, {}, nullptr, LEAVES},
};

// Bit k of option_flags belongs to the k-th entry.
constexpr MenuEntry OPTIONS[] = {
    {"Destructive       ", 'd', 2},
    {"Lock SCSI 0       ", 'l', 2},
};

// The scan of select_device writes each target's description beside its text.
constexpr MenuEntry TARGETS[] = {
    {"Target 0:", '0', 1}, {"Target 1:", '1', 1}, {"Target 2:", '2', 1}, {"Target 3:", '3', 1},
    {"Target 4:", '4', 1}, {"Target 5:", '5', 1}, {"Target 6:", '6', 1}, {"Target 7:", '7', 1},
};

constexpr auto MAIN_ITEMS = menu_items(MAIN_BAR);
constexpr auto OPTION_ITEMS = menu_items(OPTIONS);
constexpr auto TARGET_ITEMS = menu_items(TARGETS);

// The product name in block letters, five rows high.
constexpr const char* BANNER[] = {
    "*****  *****   ****  *   *  *****  ****    ***  ",
    "  *    *      *      ** **    *    *   *  *   * ",
    "  *    ****    ***   * * *    *    ****   ***** ",
    "  *    *          *  *   *    *    *  *   *   * ",
    "  *    *****  ****   *   *  *****  *   *  *   * ",
};

bool command_line_run = false;

[[noreturn]] void abort_with(const char* text) {
    // The open run ends as it stands: cut short, or failed by the errors it counted.
    g.run.aborted = true;
    Outcome o = current_outcome();
    report_test_end(o);
    remove_hooks();
    message_box(text);
    clear_screen();
    plat::exit_program(command_line_run ? exit_code_of(o.verdict) : 0);
}

}  // namespace

void on_break(int) {
    abort_with("Program Aborted on ^C");
}
void on_abort(int) {
    abort_with("Program Abnormally Terminated");
}
void on_fpe(int) {
    abort_with("Program Aborted on fpe");
}
// Asked to end from outside (SIGTERM, a hang-up, the terminal gone): the open run is written
// as it stands, as Ctrl-C writes it, and the program ends at once: nobody is there to answer
// a box. The status says which signal it was, as the signal's own end would.
void on_end(int sig) {
    g.run.aborted = true;
    report_test_end(current_outcome());
    remove_hooks();
    clear_screen();
    plat::exit_program(128 + sig);
}

void show_banner() {
    plat::con_clrscr();
    plat::con_gotoxy(1, 10);
    for (const char* line : BANNER) plat::con_printf("                %s\r\n", line);
    plat::con_printf("\r\n%33sVersion %s\r\n", "", VERSION);
    plat::con_printf("\r\n%28sPRESS ANY KEY TO CONTINUE%26s", "", "");
    read_key();
}

void define_menus() {
    bool mono = get_video_mode() == 7;
    MenuColours c{mono ? 0x07 : 0x70, mono ? 0x07 : 0x70, mono ? 0x70 : 0x07};
    define_menu(MENU_MAIN, MAIN_ITEMS, {0, 0, 1, 0, 12, 79}, c);
    define_check_menu(MENU_OPTIONS, OPTION_ITEMS, &g.ui.option_flags, {10, 3, 1, 1, 1, 20}, c);
    define_menu(MENU_TARGETS, TARGET_ITEMS, {5, 4, 0, 1, 2, 45}, c);
    define_pulldown_menus(c);
}

int qvtest_main() {
    int code = 0;
    if (!program_start(true, code)) return code;
    main_menu_loop();
    program_end();
    return 0;
}

void set_command_line_run(bool on) {
    command_line_run = on;
}

bool program_start(bool banner, int& code) {
    code = 0;
    // The console colours and the banner come before anything can fail.
    if (get_video_mode() != 7) {
        plat::con_textcolor(15);
        plat::con_textbackground(1);
    }
    clear_screen();
    if (banner) {
        show_banner();
        clear_screen();
    }
    set_cursor(0, 0);  // what start-up prints next starts at the top left, not after the banner

    // Ctrl-C, abort, a floating-point fault, SIGTERM and a hang-up end the program through its
    // tear-down.
    static constexpr struct {
        int sig;
        void (*fn)(int);
        const char* failure;
    } HANDLERS[] = {{SIGINT, on_break, "signal (^C) failed"},
                    {SIGABRT, on_abort, "signal (abnormal) failed"},
                    {SIGFPE, on_fpe, "signal (fpe) failed"},
                    {SIGTERM, on_end, "signal (term) failed"},
                    {SIGHUP, on_end, "signal (hangup) failed"}};
    for (auto& h : HANDLERS)
        if (!plat::install_signal(h.sig, h.fn)) {
            plat::error_report(h.failure);
            return false;
        }

    // The transfer buffer: 64 KB, or what memory allows (said on the console).
    uint32_t size = plat::dos_free_memory() - BUFFER_RESERVE;
    if (size > BUFFER_CAP) {
        size = BUFFER_CAP;
    } else {
        plat::con_clrscr();  // the console clear: the notice starts at the top left
        plat::dos_printf("ONLY %lu Kbytes memory available for buffer\n",
                         static_cast<unsigned long>(size / 1024));
        plat::dos_printf("Press a key to continue");
        read_key();
    }
    // No memory at all is a failed allocation too, not a buffer of 0 bytes.
    if (size == 0 || !g.request.xfer_buf.allocate(size)) {
        plat::dos_printf("ERROR: unable to allocate buffer %s- program exiting", "0000:0000");
        read_key();
        code = 1;
        return false;
    }
    g.request.xfer_buf_size = size;

    // The screen, the hooks, the menus and the initial device state; nothing selected yet.
    check_video_mode();
    set_wait_notice(message_box);
    set_request_notice(report_request);
    install_hooks();
    g.ui.error_count = 0;
    clear_screen();
    set_cursor(0, 0);
    define_menus();
    g.device.last_lba = 0;
    g.device.block_size = 0;
    g.request.last_status = -1;
    g.device.inq_vendor[0] = 0;
    g.device.inq_product[0] = 0;
    g.device.cur_target = -1;
    g.device.cur_adapter = 0;
    g.device.cur_lun = 0;
    plat::dos_srand(static_cast<uint32_t>(plat::clock().wall_seconds()));
    return true;
}

void program_end() {
    clear_screen();
    set_cursor(0, 0);
    remove_hooks();
    g.request.xfer_buf.release();
}

void main_menu_loop() {
    for (;;) {
        int r = open_menu(MENU_MAIN);
        if (r >= 0 && (MAIN_BAR[r].flags & LEAVES)) break;
        g.ui.help_context = 0;
        if (r < 0) continue;
        bool ran = false;
        run_entry(MAIN_BAR[r], &ran);
        if (ran && (MAIN_BAR[r].flags & PULL_DOWN)) clear_rows(3, 22);
    }
    close_menu(MENU_MAIN);
}
