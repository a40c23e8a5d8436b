// Screen save and screen print. Both read the screen as it is; the print changes nothing on
// it but its messages at console row 24, and gives the cursor back.
#include "resident/print.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/printer.h"
#include "platform/video.h"
#include "resident/pages.h"
#include "ui/screen.h"

namespace {

constexpr uint8_t CR = 0x0D, LF = 0x0A, FORM_FEED = 0x0C;
constexpr unsigned PACE_MS = 5, MESSAGE_MS = 500, BUSY_POLL_MS = 10;
constexpr const char* NOT_RESPONDING = "Printer not responding";
constexpr const char* SCREEN_NOT_SAVED = "Unable to write screen.dat";

// What a screen character prints as: the frame lines as "-" and "|", text as itself, the
// rest (lower corners, other line characters, control and high characters) not at all.
uint8_t printed(uint8_t ch) {
    if (ch == LINE_H) return '-';
    if (ch == LINE_V || ch == CORNER_UR || ch == CORNER_UL) return '|';
    if (ch >= 0x20 && ch <= 0x7E) return ch;
    return 0;
}

bool ready(uint8_t status) {
    return status & (plat::PRN_NOT_BUSY | plat::PRN_SELECTED);
}

// One byte to the printer; a real port gets its pause after each.
uint8_t send(uint8_t ch) {
    uint8_t status = plat::printer_send(ch);
    if (plat::printer_paced()) plat::delay_ms(PACE_MS);
    return status;
}
void send_text(const char* s) {
    for (; *s; ++s) send(uint8_t(*s));
}
void send_run(char ch, int n) {
    for (int i = 0; i < n; ++i) send(uint8_t(ch));
}

// A message at console position (20, 24) for half a second, then blanks over it.
void flash(const char* text, int blanks) {
    plat::con_gotoxy(20, 24);
    plat::con_puts(text);
    plat::delay_ms(MESSAGE_MS);
    plat::con_gotoxy(20, 24);
    for (int i = 0; i < blanks; ++i) plat::con_putch(' ');
}
void flash_status(const char* fmt, uint8_t status, int blanks) {
    char text[40];
    std::snprintf(text, sizeof text, fmt, unsigned(status));
    flash(text, blanks);
}

bool wait_not_busy() {
    uint64_t start = plat::clock().now_ns();
    while (!(plat::printer_status() & plat::PRN_NOT_BUSY)) {
        if (plat::clock().now_ns() - start >= uint64_t(PRINTER_BUSY_LIMIT_MS) * 1000000u)
            return false;
        plat::delay_ms(BUSY_POLL_MS);
    }
    return true;
}

// The screen image: a CR LF before each row, the characters translated. A printer that stops
// being ready ends the image after the cell it refused; false when it did.
bool print_image(const uint8_t* cells) {
    for (int i = 0; i < plat::SCREEN_COLS * plat::SCREEN_ROWS; ++i) {
        if (!wait_not_busy()) {
            flash(NOT_RESPONDING, 22);
            return false;
        }
        bool ok = true;
        if (i % plat::SCREEN_COLS == 0) {
            send(CR);
            ok = ready(send(LF));
        }
        if (uint8_t ch = printed(cells[i * 2])) ok = ready(send(ch)) && ok;
        if (!ok) {
            flash(NOT_RESPONDING, 22);
            return false;
        }
    }
    return true;
}

// The certification footer: a dashed line, room, the date and time with lines for the serial
// number, the technician and comments, and the form feed. False when the dash line was cut.
bool print_footer(const std::tm& now) {
    bool whole = true;
    for (int i = 0; i < 80 && whole; ++i) {
        if (!ready(send('-'))) {
            flash("Printer not responding ", 23);
            whole = false;
        }
    }
    for (int i = 0; i < 10; ++i) send_text("\r\n");
    char when[32];
    std::snprintf(when, sizeof when, "%d/%d/%04d %02d:%02d", now.tm_mon + 1, now.tm_mday,
                  now.tm_year + 1900, now.tm_hour, now.tm_min);
    send_text(when);
    send_run(' ', 7);
    send_text("S/N");
    send_run('_', 30);
    send_text("TECH");
    send_run('_', 19);
    send_text("\r\n\r\n");
    send_text("COMMENTS");
    send_run('_', 72);
    send_text("\r\n\r\n");
    for (int i = 0; i < 2; ++i) {
        send_run('_', 80);
        send_text("\r\n\r\n");
    }
    send_run('_', 80);
    send(FORM_FEED);
    return whole;
}

// A print that stops before its image ends its job (nothing was sent) and gives the cursor
// back however it returns.
struct JobEnd {
    ~JobEnd() {
        plat::printer_end_job();
        restore_cursor();
    }
};

}  // namespace

PrintCheck check_printer(int read, uint8_t s) {
    if (read == 1) {
        if (s == 0x30) return {"Printer not responding (0%2.2X)", s, 34, true};
        if (!ready(s)) return {"Printer not responding (1%2.2X)", s, 34, true};
        return {nullptr, s, 0, false};
    }
    if (s & plat::PRN_TIME_OUT) return {"Printer not responding (2%2.2X)", s, 31, true};
    if (s & plat::PRN_IO_ERROR) return {"Printer I/O error", s, 17, true};
    return {nullptr, s, 0, !(s & plat::PRN_SELECTED)};
}

void save_screen() {
    save_cursor();
    uint8_t cells[plat::SCREEN_BYTES];
    plat::con_gettext(cells);
    // The rows' bytes as they are (line characters too), the line ends as text writes them;
    // the record goes out in one append, so that it is in the file whole or not at all.
    std::string record;
    for (int r = 0; r < plat::SCREEN_ROWS; ++r) {
        for (int col = 0; col < plat::SCREEN_COLS; ++col)
            record += char(cells[(r * plat::SCREEN_COLS + col) * 2]);
        record += "\r\n";
    }
    record += "\r\n" + std::string(plat::SCREEN_COLS, '*') + "\r\n";
    int fd = plat::dos_open_append("screen.dat");
    bool saved = fd >= 0 && plat::dos_append(fd, record.data(), record.size()) >= 0;
    plat::dos_close(fd);
    if (!saved) flash(SCREEN_NOT_SAVED, int(std::strlen(SCREEN_NOT_SAVED)));
    restore_cursor();
}

void print_screen() {
    save_cursor();
    JobEnd end;
    time_t t = plat::clock().wall_seconds();
    std::tm now{};
    localtime_r(&t, &now);

    PrintCheck c = check_printer(1, plat::printer_status());
    if (c.fmt) flash_status(c.fmt, c.status, c.blanks);
    if (c.stop) return;
    uint8_t cells[plat::SCREEN_BYTES];
    plat::con_gettext(cells);
    c = check_printer(2, plat::printer_status());
    if (c.fmt) flash_status(c.fmt, c.status, c.blanks);
    if (c.stop) return;

    bool told = !print_image(cells);
    told = !print_footer(now) || told;
    // A spooler that failed, or never took the page to the printer, is heard of only now.
    if (!plat::printer_end_job() && !told) flash(NOT_RESPONDING, 22);
}
