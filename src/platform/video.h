// The text screen: 80 x 25 cells of (code page 437 character, attribute) in the BIOS layout,
// the BIOS cursor and video mode. Every drawing of the program lands here; the terminal only
// shows it.
#pragma once
#include <cstdint>
#include <mutex>

namespace plat {

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int CELL_BYTES = 2;  // character, then attribute
constexpr int ROW_BYTES = SCREEN_COLS * CELL_BYTES;
constexpr int SCREEN_BYTES = ROW_BYTES * SCREEN_ROWS;

// Held while a routine changes the screen, and while the terminal copies it out, so that a
// frame never shows half a box and the watchdog's boxes do not interleave with the foreground.
std::recursive_mutex& screen_lock();

uint8_t* video_memory();  // SCREEN_BYTES bytes
inline uint8_t* cell(int col, int row) {
    return video_memory() + row * ROW_BYTES + col * CELL_BYTES;
}
void video_touched();  // marks the screen as changed for the renderer

// BIOS video services.
int bios_video_mode();  // 3 colour, 7 monochrome, 1 when the terminal is no 80-column screen
void bios_set_cursor(int col, int row);  // 0-based
void bios_get_cursor(int& col, int& row);
// Scroll-up with line count 0: fills the rectangle with blanks of the attribute.
void bios_clear(int left, int top, int right, int bottom, uint8_t attr);

}  // namespace plat
