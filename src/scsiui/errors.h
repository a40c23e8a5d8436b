// Failed commands explained from the sense data, and the last sense bytes as a table.
#pragma once

#include "scsi/sense.h"

// The wait_key code of the key that closed the window (-1: abort the running test).
int report_scsi_error();
void show_last_sense();
