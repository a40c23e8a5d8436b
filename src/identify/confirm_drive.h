// Confirm Drive: the selected target's INQUIRY data in plain sentences, whether it is on
// line, and the vendor pages of the few products that have one.
#pragma once
#include <cstdint>

#include "outcome/outcome.h"

Outcome confirm_drive();

// Which vendor pages an INQUIRY answer earns, in the order they are offered.
struct VendorPages {
    bool choice_raid = false, exabyte = false, hp = false, wangdat = false;
};
VendorPages vendor_pages_for(const uint8_t* inquiry, uint16_t device_type);

// Rows 7 to 19 of the report from an INQUIRY answer (rows 7 to 9 the three identification
// texts, with a failed answer one line that says the drive did not identify itself).
struct Answer;
void show_inquiry(const Answer& inquiry);
