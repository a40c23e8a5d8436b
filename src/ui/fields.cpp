// Console text at fixed places and the one-line questions every feature asks.
#include "ui/fields.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "resident/report.h"
#include "ui/line_input.h"
#include "ui/prompt.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

void print_at(int col, int row, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char out[512];
    size_t n = 0;
    for (const char* p = text; *p && n + 8 < sizeof out; ++p) {
        if (*p == '\t') {
            std::memset(out + n, ' ', 8);
            n += 8;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
    plat::con_gotoxy(col, row);
    plat::con_puts(out);
}

void blanks_at(int col, int row, int count) {
    print_at(col, row, "%*s", count, "");
}

void rule_at(int col, int row, int spaces, int dashes) {
    char line[128];
    int n = 0;
    for (int i = 0; i < spaces && n < 127; ++i) line[n++] = ' ';
    for (int i = 0; i < dashes && n < 127; ++i) line[n++] = '-';
    line[n] = 0;
    print_at(col, row, "%s", line);
}

void show_failure(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, fmt, ap);
    va_end(ap);
    error_msg(g.ui.msg_buf, 2);
}

bool quit_requested() {
    if (!plat::con_kbhit() || !pop_yes_no("Do you want to Quit this Function?")) return false;
    report_run_quit();
    return true;
}

bool ask_field(char (&answer)[12]) {
    return read_line(answer, sizeof answer) == 0;
}

bool whole_number(const char* answer, int64_t& out) {
    if (!answer[0]) return false;
    int64_t v = 0;
    for (const char* p = answer; *p; ++p) {
        if (*p < '0' || *p > '9' || v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    out = v;
    return true;
}

bool passes_answer(const char* answer, int16_t& passes) {
    int64_t n = 1;
    if (answer[0] && (!whole_number(answer, n) || n < 1 || n > INT16_MAX)) {
        show_failure("Number of passes must be 1 to %d", INT16_MAX);
        return false;
    }
    passes = int16_t(n);
    return true;
}
