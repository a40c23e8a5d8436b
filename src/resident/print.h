// The screen records of the hot keys: F2 appends the screen's text to screen.dat, F3 prints
// the screen with the certification footer on the first parallel printer.
#pragma once
#include <cstdint>

// How long the print waits for a busy printer before each cell before it gives up.
constexpr unsigned PRINTER_BUSY_LIMIT_MS = 10000;

// What the print makes of a status read before the image: read 1 is taken before the screen
// is copied, read 2 after. fmt (with the status as %2.2X, or none) is shown at console row 24
// for half a second and then covered with blanks; stop ends the print with nothing sent.
struct PrintCheck {
    const char* fmt;
    uint8_t status;
    int blanks;
    bool stop;
};
PrintCheck check_printer(int read, uint8_t status);

void save_screen();
void print_screen();
