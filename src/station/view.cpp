// The live view on ncurses.
#include "station/view.h"

#include <ncurses.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// What a drive's row shows, each part as text.
struct RowParts {
    std::string at, test, rate, left, verdict, elapsed;
    int pct = 0;
    int64_t errors = 0;
};

RowParts row_parts(const Drive& d, uint64_t now) {
    RowParts p;
    const bool over = d.done || !d.refused.empty();
    p.at = d.at.adapter < 0 ? "-" : address_text(d.at);
    p.test = over ? "" : d.current.empty() ? (d.started ? "starting" : "") : d.current;
    if (!over && d.total_blocks > 0)
        p.pct = int(std::min<int64_t>(100, d.done_blocks * 100 / d.total_blocks));
    uint64_t end = d.done ? d.end_ms : now;
    p.elapsed = clock_text(d.start_ms && end >= d.start_ms ? end - d.start_ms : 0);
    p.left = "-";
    if (!over && d.done_blocks > 0 && d.total_blocks > d.done_blocks && now > d.test_start_ms) {
        double per = double(now - d.test_start_ms) / double(d.done_blocks);
        p.left = clock_text(uint64_t(per * double(d.total_blocks - d.done_blocks)));
    }
    p.rate = "-";
    if (!over && d.rate > 0 && d.block_size > 0) {
        char r[32];
        std::snprintf(r, sizeof r, "%.0f KB/s", d.rate * d.block_size / 1024.0);
        p.rate = r;
    }
    p.verdict = !over               ? (d.stopping ? "stopping" : "")
                : d.refused.empty() ? verdict_shown(d)  // "not run: blank"
                                    : drive_verdict(d);
    p.errors = d.errors;
    return p;
}

std::string bar(int pct, int cells) {
    std::string b(size_t(cells), ' ');
    for (int i = 0; i < pct * cells / 100; ++i) b[size_t(i)] = '#';
    return b;
}

std::string cut(std::string s, int width) {
    if (width > 0 && int(s.size()) > width) s.resize(size_t(width));
    return s;
}

}  // namespace

std::vector<std::string> drive_lines(const Drive& d, uint64_t now, int width) {
    const RowParts p = row_parts(d, now);
    char line[400];
    if (width >= WIDE_VIEW) {
        std::snprintf(
            line, sizeof line, "%-7s %-22.22s %-14.14s %-22.22s [%s] %3d%% %11s %5lld %8s %8s %s",
            p.at.c_str(), model(d).c_str(), d.serial.c_str(), p.test.c_str(),
            bar(p.pct, 20).c_str(), p.pct, p.rate.c_str(), static_cast<long long>(p.errors),
            p.elapsed.c_str(), p.left.c_str(), p.verdict.c_str());
        return {cut(line, width)};
    }
    // Narrower: the drive on one line, how its test goes on the next.
    std::vector<std::string> out;
    std::snprintf(line, sizeof line, "%-7s %-26.26s %-20.20s %-22.22s", p.at.c_str(),
                  model(d).c_str(), d.serial.c_str(), p.test.c_str());
    out.push_back(cut(line, width));
    std::snprintf(line, sizeof line, "%-7s [%s] %3d%% %11s %5lld %8s %8s %s", "",
                  bar(p.pct, 10).c_str(), p.pct, p.rate.c_str(), static_cast<long long>(p.errors),
                  p.elapsed.c_str(), p.left.c_str(), p.verdict.c_str());
    out.push_back(cut(line, width));
    return out;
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
            // A drive that is not on the bus is named as the plan named it.
            std::string name = d.at.adapter >= 0   ? address_text(d.at)
                               : !d.serial.empty() ? "serial " + d.serial
                                                   : d.path;
            if (!model(d).empty()) name += " " + model(d);
            std::string state = name + ": " +
                                (d.done || !d.refused.empty() ? verdict_shown(d)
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
    std::vector<std::string> heads;
    if (w >= WIDE_VIEW) {
        std::snprintf(head, sizeof head, "%-7s %-22s %-14s %-22s %-22s %4s %11s %5s %8s %8s %s",
                      "Drive", "Model", "Serial", "Test", "Progress", "", "Rate", "Errs", "Elapsed",
                      "Left", "Verdict");
        heads.push_back(head);
    } else {
        std::snprintf(head, sizeof head, "%-7s %-26s %-20s %s", "Drive", "Model", "Serial", "Test");
        heads.push_back(head);
        std::snprintf(head, sizeof head, "%-7s %-12s %4s %11s %5s %8s %8s %s", "", "Progress", "",
                      "Rate", "Errs", "Elapsed", "Left", "Verdict");
        heads.push_back(head);
    }
    attron(A_BOLD);
    for (size_t i = 0; i < heads.size(); ++i) mvprintw(2 + int(i), 0, "%.*s", w, heads[i].c_str());
    attroff(A_BOLD);
    // The drives below the heading, down to the question's row; the selected one always shown.
    const int top = 2 + int(heads.size()), per = int(heads.size());
    const int shown = std::max(1, (LINES - 1 - top) / per);
    const int first = v.selected >= shown ? v.selected - shown + 1 : 0;
    for (int i = first; i < int(drives.size()) && i < first + shown; ++i) {
        if (i == v.selected) attron(A_REVERSE);
        std::vector<std::string> lines = drive_lines(drives[size_t(i)], now, w);
        for (size_t k = 0; k < lines.size(); ++k)
            mvprintw(top + (i - first) * per + int(k), 0, "%s", lines[k].c_str());
        if (i == v.selected) attroff(A_REVERSE);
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
