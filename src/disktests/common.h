// What the disk tests share: the random block address and the target checks (the console
// text, the block and range questions, the size of a transfer and interval timing are
// ui/fields.h's and ui/timing.h's).
#pragma once
#include <cstdint>

#include "ui/fields.h"
#include "ui/timing.h"

// One random address: A = 1000 x rand / 32768 times B = m x rand / 32768, drawn again until
// it lies below limit; 0 is replaced by a block below 25000. m must be positive.
int32_t random_address(int32_t m, int64_t limit);

// Block addresses of the random tests, uniform over the whole disk at every size: a
// splitmix64 sequence seeded from the run-time generator where the test starts (so a seed of
// the generator still fixes a run), each address drawn without bias over [0, last].
class BlockDraw {
  public:
    BlockDraw();
    uint64_t next(uint64_t last);

  private:
    uint64_t state_ = 0;
};

// The target checks of the disk tests that walk a disk. The device answers INQUIRY, else
// "Target number %d is not available."; its type is one such a test reads ("Target number
// %d is not a disk." otherwise): 0, 4, 5 and 7 when verify_types, anything but 8 when not.
// false when refused; the refusal has been shown.
bool disk_device_checks(bool verify_types);
// The last check, on the status TEST UNIT READY left: "Target number %d is not available."
bool disk_ready_check();
