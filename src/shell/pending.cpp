// Main bar operations whose subsystems are not part of the program yet: each returns to the
// main bar without doing anything.
#include "shell/pending.h"

#include "shell/state.h"
#include "ui/screen.h"

void select_device() {}

void draw_status_line() {
    set_cursor(0, 24);
    if (g.cur_target < 0) clear_rows(24, 24);
}
