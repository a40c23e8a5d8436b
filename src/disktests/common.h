// What the disk tests share: the disk's last block, the random block address, the size of a
// transfer and the block and range questions (the console text, the plain questions and
// interval timing are ui/fields.h's and ui/timing.h's).
#pragma once
#include <cstdint>

#include "ui/fields.h"
#include "ui/timing.h"

// The disk's highest block, as READ CAPACITY(10) or (16) gave it.
int64_t disk_last_block();

// One random address: A = 1000 x rand / 32768 times B = m x rand / 32768, drawn again until
// it lies below limit; 0 is replaced by a block below 25000. m must be positive.
int32_t random_address(int32_t m, int64_t limit);

// Blocks per command for transfers of at most max_bytes (one block at least): no more than
// xfer_buf holds and fewer than 32768. 0 when no block fits the buffer; the refusal has then
// been shown to the user.
uint16_t blocks_per_transfer(int32_t max_bytes);

// The range prompts of the sequential and butterfly tests, at column 15 from first_row:
// beginning block (empty 0), ending block (empty last_lba), passes (empty 1). Blocks are
// decimal numbers on the disk, passes 1 to 32767; anything else is refused with its reason.
// false on Esc or a refusal.
struct RangeAnswers {
    int64_t begin = 0, end = 0;
    int16_t passes = 1;
};
bool ask_range(int first_row, RangeAnswers& r);
// A block number of this disk (decimal digits only, at most the last block): true with it in
// out; otherwise false, the refusal shown ("... is not a block number", "Block ... is beyond
// the last block (...)"), before anything is written.
bool block_answer(const char* answer, int64_t& out);
// The first two of those prompts alone (passes stay 1).
bool ask_blocks(int first_row, RangeAnswers& r);

// The target checks of the disk tests that walk a disk. The device answers INQUIRY, else
// "Target number %d is not available."; its type is one such a test reads ("Target number
// %d is not a disk." otherwise): 0, 4, 5 and 7 when verify_types, anything but 8 when not.
// false when refused; the refusal has been shown.
bool disk_device_checks(bool verify_types);
// The last check, on the status TEST UNIT READY left: "Target number %d is not available."
bool disk_ready_check();
