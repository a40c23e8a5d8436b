// The live view: one row per drive on the terminal (ncurses; two lines a drive below 147
// columns), or one line per change of a drive's test or verdict when the output is no terminal.
#pragma once
#include <string>
#include <vector>

#include "station/station.h"

namespace station {

// The keys view_key gives besides characters.
constexpr int VIEW_UP = 0x1001, VIEW_DOWN = 0x1002;

struct View {
    bool curses = false;
    int selected = 0;
    std::string question;                 // asked on the last row, answered by the next key
    int asking_for = -2;                  // the drive a stop question is about, -1 all of them
    std::vector<std::string> last_lines;  // the plain view's last line per drive
};

void view_start(View& v);
void view_draw(View& v, const std::vector<Drive>& drives, uint64_t now);
// A key typed in the view, or -1 (never waits).
int view_key(View& v);
void view_end(View& v);

// A terminal this wide shows a drive on one line; a narrower one (80 columns) on two, the
// drive's names on the first and how its test goes on the second.
constexpr int WIDE_VIEW = 147;
// The lines of one drive's row in a terminal of this width.
std::vector<std::string> drive_lines(const Drive& d, uint64_t now, int width);

}  // namespace station
