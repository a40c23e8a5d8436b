// The two endless disk tests at scattered addresses: Random Read, and Random Write/Read with
// the byte A5h written, read back and compared.
#pragma once
#include <cstdint>

#include "outcome/outcome.h"

Outcome random_read_test();
Outcome random_write_read_test();

// The next address of a random test from last_lba and the run-time generator. m is the
// multiplier fixed when the test starts; 0 or less becomes 25595 and stays so.
int32_t draw_random_block(int16_t& m);
