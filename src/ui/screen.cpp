// Screen routines over video memory, boxes and the message boxes.
#include "ui/screen.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "ui/preset.h"
#include "ui/ui_state.h"

namespace {
bool mono() {
    return g.ui.video_mode == 7;
}
uint8_t shown(uint8_t attr) {
    return mono() ? uint8_t(ATTR_PLAIN) : attr;
}
}  // namespace

int get_video_mode() {
    g.ui.video_mode = static_cast<uint16_t>(plat::bios_video_mode());
    return g.ui.video_mode;
}

void check_video_mode() {
    int mode = get_video_mode();
    if (mode != 2 && mode != 3 && mode != 7) {
        plat::dos_puts("video must be in 80 column text mode");
        plat::exit_program(1);
    }
}

void set_cursor(int col, int row) {
    plat::bios_set_cursor(col, row);
}
uint16_t read_key() {
    prompt_wait();  // a prompt with a preset answer finds it typed
    return plat::bios_read_key();
}
uint16_t read_key(PromptId id) {
    prompt_begin(id);
    return read_key();
}

void clear_screen() {
    clear_rect(0, 0, 79, 24, ATTR_SCREEN);
}
void clear_rows(int top, int bottom) {
    clear_rect(0, top, 79, bottom, ATTR_SCREEN);
}
void clear_rect(int left, int top, int right, int bottom, uint8_t attr) {
    get_video_mode();
    plat::bios_clear(left, top, right, bottom, shown(attr));
}

// Direct writes run on through the following rows and stop at the end of the screen.
void put_text(int col, int row, const char* text, uint8_t attr) {
    uint8_t a = shown(attr);
    std::lock_guard lk(plat::screen_lock());
    int pos = row * 80 + col;
    for (; *text && pos < 80 * 25; ++text, ++pos) {
        if (pos < 0) continue;
        uint8_t* c = plat::video_memory() + pos * 2;
        c[0] = static_cast<uint8_t>(*text);
        c[1] = a;
    }
    plat::video_touched();
}

int put_text_padded(int col, int row, const char* text, uint8_t attr, int width) {
    int n = static_cast<int>(std::strlen(text));
    put_text(col, row, text, attr);
    int pos = row * 80 + col + n;
    for (int i = n; i < width; ++i) put_char(pos % 80, pos / 80, ' ', attr), ++pos;
    return n > width ? n : width;
}

void put_char(int col, int row, uint8_t ch, uint8_t attr) {
    put_cell_raw(col, row, ch, shown(attr));
}

void put_cell_raw(int col, int row, uint8_t ch, uint8_t attr) {
    if (col < 0 || col > 79 || row < 0 || row > 24) return;
    std::lock_guard lk(plat::screen_lock());
    uint8_t* c = plat::cell(col, row);
    c[0] = ch;
    c[1] = attr;
    plat::video_touched();
}

void draw_box_styled(int left, int top, int right, int bottom, int style) {
    static constexpr struct { int fg, bg; } STYLES[] = {{0, 7}, {0, 3}, {15, 4}};
    if (style >= 0 && style <= 2) {
        plat::con_textcolor(STYLES[style].fg);
        plat::con_textbackground(STYLES[style].bg);
    }
    std::lock_guard lk(plat::screen_lock());
    auto at = [](int c, int r, char ch) {
        plat::con_gotoxy(c + 1, r + 1);
        plat::con_putch(ch);
    };
    // A run of one character from column left + 1 to right - 1 of a row: the console writes
    // it cell by cell as single characters would, and never reaches the last column.
    char run[plat::SCREEN_COLS + 1];
    int width = std::clamp(right - left - 1, 0, plat::SCREEN_COLS - 1);
    auto row_run = [&](int r, char ch) {
        if (width == 0) return;
        std::memset(run, ch, size_t(width));
        run[width] = 0;
        plat::con_gotoxy(left + 2, r + 1);
        plat::con_puts(run);
    };
    for (int r = top + 1; r < bottom; ++r) row_run(r, ' ');
    for (int r = top + 1; r < bottom; ++r) {
        at(left, r, char(LINE_V));
        at(right, r, char(LINE_V));
    }
    row_run(top, char(LINE_H));
    row_run(bottom, char(LINE_H));
    at(left, top, char(CORNER_UL));
    at(left, bottom, char(CORNER_LL));
    at(right, top, char(CORNER_UR));
    at(right, bottom, char(CORNER_LR));
    plat::con_textcolor(15);
    plat::con_textbackground(1);
}

void draw_box(int left, int top, int right, int bottom) {
    draw_box_styled(left, top, right, bottom, 0);
}

// Saved areas run column by column: for each column, its rows from top to bottom.
void save_area(int left, int right, int top, int bottom, uint8_t* buffer) {
    std::lock_guard lk(plat::screen_lock());
    for (int c = left; c <= right; ++c)
        for (int r = top; r <= bottom; ++r) {
            uint8_t* cell = plat::cell(c, r);
            *buffer++ = cell[0];
            *buffer++ = cell[1];
            cell[0] = ' ';
        }
    plat::video_touched();
}

void restore_area(int left, int right, int top, int bottom, const uint8_t* buffer) {
    std::lock_guard lk(plat::screen_lock());
    for (int c = left; c <= right; ++c)
        for (int r = top; r <= bottom; ++r) {
            uint8_t* cell = plat::cell(c, r);
            cell[0] = *buffer++;
            cell[1] = *buffer++;
        }
    plat::video_touched();
}

plat::DosBlock pop_window(int left, int top, int right, int bottom) {
    plat::DosBlock b;
    if (!b.allocate(size_t(2) * (right - left + 1) * (bottom - top + 1))) {
        plat::error_report("pop_window: malloc failed ");
        return b;
    }
    save_area(left, right, top, bottom, b.data());
    draw_box(left, top, right, bottom);
    return b;
}

BoxGeometry box_geometry(const char* text) {
    int w = static_cast<int>(std::strlen(text)) + 5;
    if (w < 35) w = 35;
    int left = (78 - w) / 2;
    int right = left + w + 2;
    return {w, left, right, right + 1 <= 79};
}

void discard_waiting_keys() {
    plat::discard_keys();
}

int wait_key() {
    uint16_t k = read_key();
    uint8_t ch = k & 0xFF;
    if (ch) {
        g.ui.last_key = ch;
        if (ch == 0x0D || ch == 0x20) return KEY_CODE_ENTER;
        if (ch == 0x1B) return KEY_CODE_ESC;
        return KEY_CODE_CHAR;
    }
    static constexpr struct {
        uint8_t scan;
        int code;
    } EXTENDED[] = {{0x48, KEY_CODE_UP},    {0x50, KEY_CODE_DOWN}, {0x4B, KEY_CODE_LEFT},
                    {0x4D, KEY_CODE_RIGHT}, {0x49, KEY_CODE_PGUP}, {0x51, KEY_CODE_PGDN},
                    {0x47, KEY_CODE_HOME},  {0x4F, KEY_CODE_END}};
    for (auto& e : EXTENDED)
        if (e.scan == k >> 8) return e.code;
    return KEY_CODE_ESC;
}
int wait_key(PromptId id) {
    prompt_begin(id);
    return wait_key();
}

namespace {
// The save buffer of a five-row box, or the end of the program when memory is out.
plat::DosBlock box_buffer(const BoxGeometry& geo) {
    plat::DosBlock b;
    if (!b.allocate(size_t(2) * (geo.width + 3) * 5)) {
        discard_waiting_keys();
        plat::error_report("error_msg: malloc failure");
        read_key();
        plat::exit_program(1);
    }
    return b;
}

int show_box(const char* text, int style, bool plain) {
    BoxGeometry geo = box_geometry(text);
    if (!geo.fits) {
        plat::con_puts("message won't fit");
        return 0;
    }
    plat::DosBlock buf = box_buffer(geo);
    save_area(geo.left, geo.right, BOX_TOP, BOX_BOTTOM, buf.data());
    if (plain)
        draw_box(geo.left, BOX_TOP, geo.right, BOX_BOTTOM);
    else
        draw_box_styled(geo.left, BOX_TOP, geo.right, BOX_BOTTOM, style);
    set_cursor(geo.left + 1, 11);
    discard_waiting_keys();
    uint8_t attr;
    if (plain)
        attr = ATTR_PLAIN;
    else
        attr = mono() ? ATTR_PLAIN : style == 2 ? ATTR_ERROR : ATTR_NOTICE;
    put_text(geo.left + 1, 11, text, attr);
    put_text(geo.left + 1, 13, "Press RETURN to continue", attr);
    set_cursor(geo.left + 26, 13);
    prompt_default(PromptId::MessageBox);
    int code = wait_key();
    restore_area(geo.left, geo.right, BOX_TOP, BOX_BOTTOM, buf.data());
    return code;
}
}  // namespace

int error_msg(const char* text, int style) {
    return show_box(text, style, false);
}
int message_box(const char* text) {
    return show_box(text, 0, true);
}
