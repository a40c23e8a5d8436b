// The Device entry: the bus scan beside the target menu, and the selection.
#pragma once

void select_device();
int target_menu();
void scan_devices();
// The selected target is 0 while Lock SCSI 0 is on.
bool target_locked();
// The end of a selection: a locked target 0 is refused ("SCSI Target 0 Locked"), then the
// chosen target's type is queried; the status line shows it, or "Unable to select that
// device" and no device is selected.
void settle_selection();
// The drive's unit serial number (INQUIRY page 80h) without the blanks that lead it, or ""
// when it has none; last_status stays as it was. Leaves the page in the transfer buffer.
bool unit_serial(int t, char (&serial)[65]);
