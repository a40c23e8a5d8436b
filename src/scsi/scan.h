// The Device entry: the bus scan beside the target menu, and the selection.
#pragma once

void select_device();
int target_menu();
void scan_devices();
