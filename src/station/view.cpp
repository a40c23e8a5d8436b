// The live view on ncurses.
#include "station/view.h"

#include <ncurses.h>
#include <unistd.h>

#include <cstdio>

namespace station {

namespace {

std::string clock_text(uint64_t ms) {
    unsigned long s = (unsigned long)(ms / 1000);
    char t[24];
    std::snprintf(t, sizeof t, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    return t;
}

}  // namespace

std::string drive_row(const Drive& d, uint64_t now, int width) {
    const bool over = d.done || !d.refused.empty();
    std::string test = over ? "" : d.current.empty() ? (d.started ? "starting" : "") : d.current;
    // The bar of the test running: 20 cells.
    std::string bar(20, ' ');
    int pct = 0;
    if (!over && d.total_blocks > 0) {
        pct = int(d.done_blocks * 100 / d.total_blocks);
        if (pct > 100) pct = 100;
        for (int i = 0; i < pct / 5; ++i) bar[size_t(i)] = '#';
    }
    uint64_t end = d.done ? d.end_ms : now;
    uint64_t elapsed = d.start_ms && end >= d.start_ms ? end - d.start_ms : 0;
    std::string left = "-";
    if (!over && d.done_blocks > 0 && d.total_blocks > d.done_blocks && now > d.test_start_ms) {
        double per = double(now - d.test_start_ms) / double(d.done_blocks);
        left = clock_text(uint64_t(per * double(d.total_blocks - d.done_blocks)));
    }
    std::string rate = "-";
    if (!over && d.rate > 0 && d.block_size > 0) {
        char r[24];
        std::snprintf(r, sizeof r, "%.0f KB/s", d.rate * d.block_size / 1024.0);
        rate = r;
    }
    std::string verdict = over ? drive_verdict(d) : d.stopping ? "stopping" : "";
    char line[400];
    std::snprintf(
        line, sizeof line, "%-7s %-22.22s %-14.14s %-22.22s [%s] %3d%% %11s %5lld %8s %8s %s",
        d.at.adapter < 0 ? "-" : address_text(d.at).c_str(), model(d).c_str(), d.serial.c_str(),
        test.c_str(), bar.c_str(), pct, rate.c_str(), static_cast<long long>(d.errors),
        clock_text(elapsed).c_str(), left.c_str(), verdict.c_str());
    std::string s = line;
    if (width > 0 && int(s.size()) > width) s.resize(size_t(width));
    return s;
}

void view_start(View& v) {
    v.curses = ::isatty(0) && ::isatty(1) && std::getenv("TERM");
    if (!v.curses) return;
    if (!initscr()) {
        v.curses = false;
        return;
    }
    cbreak();
    noecho();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    curs_set(0);
}

void view_draw(View& v, const std::vector<Drive>& drives, uint64_t now) {
    if (!v.curses) {
        // One line whenever a drive's test or verdict changes.
        v.last_lines.resize(drives.size());
        for (size_t i = 0; i < drives.size(); ++i) {
            const Drive& d = drives[i];
            std::string state = address_text(d.at) + " " + model(d) + ": " +
                                (d.done || !d.refused.empty() ? drive_verdict(d)
                                 : d.current.empty()          ? std::string("running")
                                                              : d.current);
            if (state != v.last_lines[i]) {
                std::printf("%s\n", state.c_str());
                std::fflush(stdout);
                v.last_lines[i] = state;
            }
        }
        return;
    }
    erase();
    int w = COLS;
    mvprintw(0, 0, "%.*s", w, "qvtest-station   Up/Down choose a drive   s stop it   a stop all");
    char head[300];
    std::snprintf(head, sizeof head, "%-7s %-22s %-14s %-22s %-22s %4s %11s %5s %8s %8s %s",
                  "Drive", "Model", "Serial", "Test", "Progress", "", "Rate", "Errs", "Elapsed",
                  "Left", "Verdict");
    attron(A_BOLD);
    mvprintw(2, 0, "%.*s", w, head);
    attroff(A_BOLD);
    for (size_t i = 0; i < drives.size() && int(i) + 3 < LINES - 1; ++i) {
        if (int(i) == v.selected) attron(A_REVERSE);
        mvprintw(int(i) + 3, 0, "%s", drive_row(drives[i], now, w).c_str());
        if (int(i) == v.selected) attroff(A_REVERSE);
    }
    if (!v.question.empty()) mvprintw(LINES - 1, 0, "%.*s", w, v.question.c_str());
    refresh();
}

int view_key(View& v) {
    if (!v.curses) return -1;
    int k = getch();
    if (k == KEY_UP) return VIEW_UP;
    if (k == KEY_DOWN) return VIEW_DOWN;
    return k == ERR ? -1 : k;
}

void view_end(View& v) {
    if (v.curses) endwin();
    v.curses = false;
}

}  // namespace station
