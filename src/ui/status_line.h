// Row 24: the selected device, the error count and the Destructive option.
#pragma once

// Also sends an INQUIRY to the selected target (inquiry_device): xfer_buf, last_status,
// sense_data, inq_vendor and inq_product are overwritten.
void draw_status_line();
