// Row 24: target, logical unit and adapter, the device type and identification, the error
// count and the Destructive option, drawn from the value it is given.
#include "ui/status_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "scsi/device.h"
#include "scsi/tables.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {
constexpr int STATUS_ROW = 24;
}

StatusLine status_line_now() {
    StatusLine s;
    s.target = g.device.cur_target;
    s.lun = g.device.cur_lun;
    s.adapter = g.device.cur_adapter;
    s.dev_type = g.device.dev_type;
    std::memcpy(s.vendor, g.device.inq_vendor, sizeof s.vendor);
    std::memcpy(s.product, g.device.inq_product, sizeof s.product);
    s.errors = g.ui.error_count;
    s.destructive = test_bit(g.ui.option_flags, OPTION_DESTRUCTIVE);
    return s;
}

void draw_status_line(const StatusLine& s) {
    set_cursor(0, STATUS_ROW);
    clear_rows(STATUS_ROW, STATUS_ROW);
    if (s.target < 0) return;  // no device selected: the row is empty

    char* m = g.ui.msg_buf;
    auto field = [](int col, const char* text) { put_text(col, STATUS_ROW, text, ATTR_STATUS); };
    std::snprintf(m, sizeof g.ui.msg_buf, "T%d L%d H%d ", int(s.target), int(s.lun),
                  int(s.adapter));
    field(0, m);
    field(9, scsi_text::device_type_text(m, sizeof g.ui.msg_buf, s.dev_type,
                                         scsi_text::TypeNumber::Decimal));
    std::snprintf(m, sizeof g.ui.msg_buf, "%9.8s %17.16s       ", s.vendor, s.product);
    field(16, m);
    for (int col : {50, 60, 70}) field(col, "          ");
    // The figure is 16-bit: a count beyond it stays at its top, never wraps to a negative one.
    std::snprintf(m, sizeof g.ui.msg_buf, "Errors = %d",
                  int(std::min<int64_t>(s.errors, INT16_MAX)));
    field(45, m);
    if (s.destructive)
        field(69, "Destructive");
    else
        field(65, "Non Destructive");
}
