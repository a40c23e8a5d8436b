// The program's start-up in its fixed order, the main bar loop, the signal handlers and the
// tear-down.
#include "shell/startup.h"

#include <signal.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "resident/hooks.h"
#include "scsi/scan.h"
#include "shell/pulldowns.h"
#include "shell/state.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/status_line.h"

namespace {

constexpr const char* MAIN_ITEMS[] = {"Device", "Options", "Test", "Command", "Buffer", "Exit"};
constexpr const char* OPTION_ITEMS[] = {"Destructive       ", "Lock SCSI 0       "};
constexpr const char* TARGET_ITEMS[] = {"Target 0:", "Target 1:", "Target 2:", "Target 3:",
                                        "Target 4:", "Target 5:", "Target 6:", "Target 7:"};
constexpr const char* DISK_TEST_ITEMS[] = {
    "1. Random Read",          "2. Sequential Read",       "3. Verify",
    "4. Random Write/Read",    "5. Sequential Write/Read", "6. Quick QC Test",
    "7. Confirm Drive",        "8. Butterfly Seek",        "9. Seek Performance",
    "A. Transfer Performance", "B. Disk Confidence Test"};
constexpr const char* TAPE_TEST_ITEMS[] = {
    "1. Sequential Read", "2. Sequential Write",    "3. Quick QC Test",       "4. Confirm Drive",
    "5. Certify Tape",    "6. Reset Exabyte Tapes", "7. Tape Confidence Test"};
constexpr const char* COMMAND_ITEMS[] = {"1. User Defined Command", "2. View Request Sense Data"};
constexpr const char* BUFFER_ITEMS[] = {"Read from Device", "Set Buffer Value", "Edit Buffer",
                                        "Save to file",     "Load from file",   "Write to Device"};

// The product name in block letters, five rows high.
constexpr const char* BANNER[] = {
    "*****  *****   ****  *   *  *****  ****    ***  ",
    "  *    *      *      ** **    *    *   *  *   * ",
    "  *    ****    ***   * * *    *    ****   ***** ",
    "  *    *          *  *   *    *    *  *   *   * ",
    "  *    *****  ****   *   *  *****  *   *  *   * ",
};

[[noreturn]] void abort_with(const char* text) {
    remove_hooks();
    message_box(text);
    clear_screen();
    plat::exit_program(0);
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
    int fa = mono ? 0x07 : 0x70, ta = mono ? 0x07 : 0x70, ha = mono ? 0x70 : 0x07;
    define_menu(MENU_MAIN, MAIN_ITEMS, "dotcbe", 6, 0, 0, 1, 0, 12, 79, fa, ta, ha);
    define_check_menu(MENU_OPTIONS, OPTION_ITEMS, "dl", &g.option_flags, 2, 10, 3, 1, 1, 1, 20, fa,
                      ta, ha);
    define_menu(MENU_TARGETS, TARGET_ITEMS, "01234567", 8, 5, 4, 0, 1, 2, 45, fa, ta, ha);
    define_menu(MENU_DISK_TESTS, DISK_TEST_ITEMS, "123456789ab", 11, 14, 2, 1, 1, 1, 26, fa, ta,
                ha);
    define_menu(MENU_TAPE_TESTS, TAPE_TEST_ITEMS, "1234567", 7, 14, 2, 1, 1, 1, 26, fa, ta, ha);
    define_menu(MENU_DISK_COMMAND, COMMAND_ITEMS, "12", 2, 24, 2, 1, 1, 1, 28, fa, ta, ha);
    define_menu(MENU_TAPE_COMMAND, COMMAND_ITEMS, "12", 2, 24, 2, 1, 1, 1, 28, fa, ta, ha);
    define_menu(MENU_BUFFER, BUFFER_ITEMS, "rzeslw", 6, 40, 2, 1, 1, 1, 16, fa, ta, ha);
}

int qvtest_main() {
    // 1-3: colours, banner.
    if (get_video_mode() != 7) {
        plat::con_textcolor(15);
        plat::con_textbackground(1);
    }
    clear_screen();
    show_banner();
    clear_screen();

    // 4: signal handlers.
    static constexpr struct {
        int sig;
        void (*fn)(int);
        const char* failure;
    } HANDLERS[] = {{SIGINT, on_break, "signal (^C) failed"},
                    {SIGABRT, on_abort, "signal (abnormal) failed"},
                    {SIGFPE, on_fpe, "signal (fpe) failed"}};
    for (auto& h : HANDLERS)
        if (!plat::install_signal(h.sig, h.fn)) {
            plat::error_report(h.failure);
            return 0;
        }

    // 5: the transfer buffer.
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
    if (!g.xfer_buf.allocate(size)) {
        plat::dos_printf("ERROR: unable to allocate buffer %s- program exiting", "0000:0000");
        read_key();
        return 1;
    }
    g.xfer_buf_size = size;

    // 6-10.
    check_video_mode();
    install_hooks();
    g.error_count = 0;
    clear_screen();
    set_cursor(0, 0);
    define_menus();
    g.last_lba = 0;
    g.block_size = 0;
    g.last_status = -1;
    g.inq_vendor[0] = 0;
    g.inq_product[0] = 0;
    g.cur_target = -1;
    g.cur_adapter = 0;
    g.cur_lun = 0;
    plat::dos_srand(static_cast<uint32_t>(plat::clock().wall_seconds()));

    main_menu_loop();

    clear_screen();
    set_cursor(0, 0);
    remove_hooks();
    g.xfer_buf.release();
    return 0;
}

void main_menu_loop() {
    for (;;) {
        int r = open_menu(MENU_MAIN);
        if (r == 5) break;
        g.help_context = 0;
        switch (r) {
            case 0:
                g.help_context = 1;
                select_device();
                close_menu(MENU_TARGETS);
                break;
            case 1:
                g.help_context = 2;
                run_check_menu(MENU_OPTIONS);
                close_menu(MENU_OPTIONS);
                draw_status_line();
                break;
            case 2:
                g.help_context = 3;
                if (g.cur_target < 0) {
                    error_msg("Must select device first", 1);
                    break;
                }
                test_menu();
                clear_rows(3, 22);
                break;
            case 3:
                g.help_context = 10;
                if (g.cur_target < 0) {
                    error_msg("Must select device first", 1);
                    break;
                }
                command_menu();
                clear_rows(3, 22);
                break;
            case 4:
                g.help_context = 17;
                buffer_menu();
                clear_rows(3, 22);
                break;
            default:
                break;
        }
    }
    close_menu(MENU_MAIN);
}
