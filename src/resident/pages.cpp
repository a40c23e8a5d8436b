// The help and reference pages. Both run with the foreground paused and give the screen and
// the cursor back as they found them.
#include "resident/pages.h"

#include <cctype>
#include <cstring>

#include "platform/console.h"
#include "platform/datafiles.h"
#include "platform/textfile.h"
#include "platform/video.h"
#include "ui/line_input.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr int HELP_BEYOND_COLS = 79 - 71;

// The beginning of a line read as a formatted "%x" read takes it: blanks skipped, an optional
// 0x, hex digits in either case. A number of more than 32 bits is a number that equals nothing.
struct HexNumber {
    bool present = false;
    bool fits = false;
    uint32_t value = 0;
    bool equals(const HexNumber& o) const {
        return present && fits && o.present && o.fits && value == o.value;
    }
};

HexNumber read_hex(const char* s) {
    HexNumber n;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(s[2])))
        s += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*s))) return n;
    n.present = true;
    n.fits = true;
    while (*s == '0') ++s;
    for (int digits = 0; std::isxdigit(static_cast<unsigned char>(*s)); ++s, ++digits) {
        if (digits == 8) n.fits = false;
        unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(*s)));
        n.value = n.value << 4 | uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return n;
}

// The line of a help topic on one window row: characters 20h-7Eh from column 10 on, over the
// frame when the line is longer than the window; a line feed, a byte FFh or the end of the
// file ends it.
void show_help_line(plat::TextFile& f, int row) {
    set_cursor(10, row);
    for (int col = 10;;) {
        int c = f.get();
        if (c < 0 || c == 0xFF || c == '\n') return;
        // Past the screen's edge nothing shows; the column stops counting there.
        if (c >= 0x20 && c <= 0x7E && col < plat::SCREEN_COLS)
            put_char(col++, row, uint8_t(c), ATTR_BOX);
    }
}

// Searches sense.dat from the start for the marker of the page asked and shows the page.
void find_page(plat::TextFile& f, const char* entry) {
    HexNumber asked = read_hex(entry);
    char line[SENSE_LINE_CHARS + 1];
    HexNumber current;
    if (asked.present && f.rewind()) {
        f.bound(SENSE_SEARCH_BYTES);
        while (f.gets(line, sizeof line)) {
            HexNumber n = read_hex(line);
            if (n.present) current = n;
            if (!current.equals(asked)) continue;
            plat::con_clrscr();
            int shown = 0;
            for (; shown < SENSE_PAGE_ROWS && f.gets(line, sizeof line); ++shown)
                plat::dos_puts(line);
            if (shown == SENSE_PAGE_ROWS) wait_key();
            return;
        }
    }
    message_box("Cannot locate that page");
}

}  // namespace

void save_cursor() {
    int col = 0, row = 0;
    plat::bios_get_cursor(col, row);
    g.pages.saved_cursor[0] = int16_t(col);
    g.pages.saved_cursor[1] = int16_t(row);
}

void restore_cursor() {
    set_cursor(g.pages.saved_cursor[0], g.pages.saved_cursor[1]);
}

void show_help() {
    save_cursor();
    plat::TextFile f;
    if (!f.open(plat::data_file_path("help.dat").c_str(), plat::TextFile::Mode::Read)) {
        message_box("help: Unable to open data file");
        restore_cursor();
        return;
    }
    plat::DosBlock window = pop_window(9, 2, 71, 23);
    if (!window) {
        plat::error_report("get_buf_pos: malloc fails");
        restore_cursor();
        return;
    }
    // A line longer than the window runs over its frame up to the screen's edge: the cells
    // right of the window are kept here and put back with it.
    uint8_t beyond[HELP_BEYOND_COLS * 20 * 2];
    save_area(72, 79, 3, 22, beyond);
    restore_area(72, 79, 3, 22, beyond);  // saving blanks them; they stay as they are
    if (!f.seek(int32_t(g.ui.help_context) * HELP_RECORD_SIZE)) {
        message_box("Internal help level error");
    } else {
        f.bound(HELP_RECORD_SIZE);
        f.gets(g.ui.msg_buf, HELP_HEADER_CHARS + 1);  // the header is not shown
        for (int row = 3; row <= 22; ++row) show_help_line(f, row);
        read_key();
    }
    restore_area(72, 79, 3, 22, beyond);
    restore_area(9, 71, 2, 23, window.data());
    restore_cursor();
}

void show_sense_page() {
    save_cursor();
    plat::TextFile f;
    // Only read, so opened read-only: the installed copy belongs to root.
    if (!f.open(plat::data_file_path("sense.dat").c_str(), plat::TextFile::Mode::Read)) {
        message_box("mode sense: Unable to open data file");
        restore_cursor();
        return;
    }
    plat::DosBlock window = pop_window(0, 0, 79, 23);
    if (!window) {
        plat::error_report("get_buf_pos: malloc fails");
        restore_cursor();
        return;
    }
    // The console clears all 25 rows; the status line below the window is kept here.
    uint8_t status_row[plat::SCREEN_COLS * 2];
    std::memcpy(status_row, plat::cell(0, 24), sizeof status_row);

    plat::con_clrscr();
    plat::con_gotoxy(35, 10);
    plat::con_puts("Page Help");
    plat::con_gotoxy(35, 11);
    plat::con_puts("---------");
    plat::con_gotoxy(25, 13);
    plat::con_puts("Enter Page (hex) - ");
    char entry[80] = {};
    if (read_line(entry, sizeof entry) == 0) find_page(f, entry);

    plat::con_clrscr();
    restore_area(0, 79, 0, 23, window.data());
    {
        std::lock_guard lk(plat::screen_lock());
        std::memcpy(plat::cell(0, 24), status_row, sizeof status_row);
        plat::video_touched();
    }
    restore_cursor();
}
