// The two endless disk tests at scattered addresses: Random Read, and Random Write/Read with
// the byte A5h written, read back and compared.
#pragma once
#include <cstdint>

#include "disktests/common.h"
#include "outcome/outcome.h"

Outcome random_read_test();
Outcome random_write_read_test();

// The next address of a random test: uniform over the selected disk (disk_last_block), one
// of 10000 blocks when its size is unknown (last_lba 0).
uint64_t draw_random_block(BlockDraw& draw);
