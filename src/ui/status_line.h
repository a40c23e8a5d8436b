// Row 24: the selected device, the error count and the Destructive option.
#pragma once
#include <cstdint>

// What row 24 shows. A target below 0 means no device is selected: the row is empty.
struct StatusLine {
    int16_t target = -1;
    int8_t lun = 0;
    int16_t adapter = 0;
    uint16_t dev_type = 0;
    char vendor[9] = {};
    char product[17] = {};
    int64_t errors = 0;  // shown as a 16-bit figure: above 32767 it shows 32767
    bool destructive = false;
};

// The row as the program state stands: the selected device, the identification the last
// INQUIRY left in inq_vendor and inq_product, the error count and the option word. Whoever
// wants a fresh identification sends the INQUIRY first (inquiry_selected_device).
StatusLine status_line_now();
// Draws row 24 from s alone: sends no command and changes nothing but the screen and msg_buf.
void draw_status_line(const StatusLine& s);
