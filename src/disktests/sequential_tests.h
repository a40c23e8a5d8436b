// The disk tests that walk a drive in block order: Sequential Write/Read over a range,
// Sequential Read of the whole disk with its rate and time estimate, and Verify with the
// reassignment of bad blocks.
#pragma once
#include <cstdint>

#include "outcome/outcome.h"

Outcome sequential_write_read_test();
Outcome sequential_read_test();
Outcome verify_media_test();
// Reassigns count blocks from start (not beyond last_lba), reporting each outcome.
void reassign_range(int16_t count, int64_t start);
