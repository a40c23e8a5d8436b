// Video memory and the BIOS video services over it.
#include "platform/video.h"

#include "platform/machine_state.h"

namespace plat {

std::recursive_mutex& screen_lock() {
    return ms().screen;
}
uint8_t* video_memory() {
    return ms().video.data();
}
void video_touched() {
    ms().video_gen.fetch_add(1, std::memory_order_relaxed);
}

int bios_video_mode() {
    Terminal& t = *ms().terminal;
    if (t.columns() < SCREEN_COLS || t.rows() < SCREEN_ROWS) return 1;  // 40-column text
    return ms().mono || !t.has_colour() ? 7 : 3;
}

void bios_set_cursor(int col, int row) {
    std::lock_guard lk(ms().screen);
    ms().cursor_col = col;
    ms().cursor_row = row;
    video_touched();
}

void bios_get_cursor(int& col, int& row) {
    std::lock_guard lk(ms().screen);
    col = ms().cursor_col;
    row = ms().cursor_row;
}

void bios_clear(int left, int top, int right, int bottom, uint8_t attr) {
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right >= SCREEN_COLS) right = SCREEN_COLS - 1;
    if (bottom >= SCREEN_ROWS) bottom = SCREEN_ROWS - 1;
    std::lock_guard lk(ms().screen);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            uint8_t* p = cell(c, r);
            p[0] = ' ';
            p[1] = attr;
        }
    video_touched();
}

}  // namespace plat
