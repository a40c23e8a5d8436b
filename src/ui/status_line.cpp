// Row 24: target, logical unit and adapter, the device type and identification, the error
// count and the Destructive option, rebuilt from a fresh INQUIRY each time.
#include "ui/status_line.h"

#include <cstdio>

#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/tables.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {
constexpr int STATUS_ROW = 24;
}

void draw_status_line() {
    set_cursor(0, STATUS_ROW);
    if (g.device.cur_target < 0) {
        clear_rows(STATUS_ROW, STATUS_ROW);  // no device selected: the row is empty
        return;
    }
    inquiry_device(g.device.cur_target);
    clear_rows(STATUS_ROW, STATUS_ROW);

    char* m = g.ui.msg_buf;
    auto field = [](int col, const char* text) { put_text(col, STATUS_ROW, text, ATTR_STATUS); };
    std::snprintf(m, sizeof g.ui.msg_buf, "T%d L%d H%d ", int(g.device.cur_target),
                  int(g.device.cur_lun), int(g.device.cur_adapter));
    field(0, m);
    field(9, scsi_text::device_type_text(m, sizeof g.ui.msg_buf, g.device.dev_type,
                                         scsi_text::TypeNumber::Decimal));
    std::snprintf(m, sizeof g.ui.msg_buf, "%9s %17s       ", g.device.inq_vendor,
                  g.device.inq_product);
    field(16, m);
    for (int col : {50, 60, 70}) field(col, "          ");
    std::snprintf(m, sizeof g.ui.msg_buf, "Errors = %d", int(g.ui.error_count));
    field(45, m);
    if (test_bit(g.ui.option_flags, OPTION_DESTRUCTIVE))
        field(69, "Destructive");
    else
        field(65, "Non Destructive");
}
