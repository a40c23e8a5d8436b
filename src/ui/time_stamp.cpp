// The time stamp of the log files, from the clock's time of day in local time.
#include "ui/time_stamp.h"

#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "ui/ui_state.h"

void make_time_stamp() {
    time_t now = plat::clock().wall_seconds();
    std::tm t{};
    localtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d", t.tm_mon + 1, t.tm_mday,
                  t.tm_year + 1900, t.tm_hour, t.tm_min);
    // A year beyond four digits would not fit: the text is cut at the buffer's end.
    std::snprintf(g.ui.time_stamp, sizeof g.ui.time_stamp, "%.16s", text);
}
