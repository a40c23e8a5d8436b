// The run-time library's text console over video memory: the cursor advances, wraps at
// column 80 and scrolls the screen at the bottom, as conio's direct video output does.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/machine_state.h"

namespace plat {
namespace {

void scroll_up(uint8_t attr) {
    uint8_t* v = video_memory();
    std::memmove(v, v + 160, SCREEN_BYTES - 160);
    for (int c = 0; c < SCREEN_COLS; ++c) {
        v[24 * 160 + c * 2] = ' ';
        v[24 * 160 + c * 2 + 1] = attr;
    }
}

// One character at the cursor. keep_attr: the operating system's output leaves the cell's
// attribute; conio writes the console colours. changed is set when a cell (or the screen,
// by a scroll) changed.
void emit(char ch, bool keep_attr, bool crlf, bool& changed) {
    MachineState& m = ms();
    int& c = m.cursor_col;
    int& r = m.cursor_row;
    switch (ch) {
        case '\r':
            c = 0;
            return;
        case '\n':
            if (crlf) c = 0;
            if (++r >= SCREEN_ROWS) {
                r = SCREEN_ROWS - 1;
                scroll_up(keep_attr ? 0x07 : m.con_attr);
                changed = true;
            }
            return;
        case '\b':
            if (c > 0) --c;
            return;
        case '\a':
            return;
        default:
            break;
    }
    uint8_t* p = cell(c, r);
    if (p[0] != static_cast<uint8_t>(ch) || (!keep_attr && p[1] != m.con_attr)) changed = true;
    p[0] = static_cast<uint8_t>(ch);
    if (!keep_attr) p[1] = m.con_attr;
    if (++c >= SCREEN_COLS) {
        c = 0;
        if (++r >= SCREEN_ROWS) {
            r = SCREEN_ROWS - 1;
            scroll_up(keep_attr ? 0x07 : m.con_attr);
            changed = true;
        }
    }
}

// Text that leaves every cell as it was is no new frame for the renderer.
void emit_all(const char* s, bool keep_attr, bool crlf) {
    std::lock_guard lk(ms().screen);
    bool changed = false;
    for (; *s; ++s) emit(*s, keep_attr, crlf, changed);
    if (changed) video_touched();
}

}  // namespace

void con_gotoxy(int col, int row) {
    if (col < 1 || col > SCREEN_COLS || row < 1 || row > SCREEN_ROWS) return;
    bios_set_cursor(col - 1, row - 1);
}
int con_wherex() {
    return ms().cursor_col + 1;
}
int con_wherey() {
    return ms().cursor_row + 1;
}
void con_textcolor(int fg) {
    ms().con_attr = uint8_t((ms().con_attr & 0xF0) | (fg & 0x0F));
}
void con_textbackground(int bg) {
    ms().con_attr = uint8_t((ms().con_attr & 0x0F) | (bg & 7) << 4);
}
uint8_t con_attr() {
    return ms().con_attr;
}

void con_clrscr() {
    std::lock_guard lk(ms().screen);
    bios_clear(0, 0, SCREEN_COLS - 1, SCREEN_ROWS - 1, ms().con_attr);
    bios_set_cursor(0, 0);
}

void con_putch(char c) {
    char s[2] = {c, 0};
    emit_all(s, false, false);
}
void con_puts(const char* s) {
    emit_all(s, false, false);
}

int con_printf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    emit_all(buf, false, false);
    return n;
}

int dos_printf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    dos_puts(buf);
    return n;
}

void dos_puts(const char* s) {
    // Outside a text mode nothing shows video memory: the text goes straight to the terminal.
    if (bios_video_mode() != 3 && bios_video_mode() != 7 && bios_video_mode() != 2) {
        late_output(s, false);
        return;
    }
    emit_all(s, true, true);
}

int con_getch() {
    MachineState& m = ms();
    if (m.getch_scan >= 0) {
        int s = m.getch_scan;
        m.getch_scan = -1;
        return s;
    }
    uint16_t k = bios_read_key();
    int ch = k & 0xFF;
    if (ch == 0 || ch == 0xE0) {
        m.getch_scan = k >> 8;
        return 0;
    }
    return ch;
}

bool con_kbhit() {
    return ms().getch_scan >= 0 || bios_key_waiting();
}

void con_gettext(uint8_t* dest) {
    std::lock_guard lk(ms().screen);
    std::memcpy(dest, video_memory(), SCREEN_BYTES);
}

}  // namespace plat
