// Console text at fixed places and the one-line questions that every feature asks: the
// quit question, one answer at the cursor, a whole number, a pass count, the disk's blocks
// and how many of them a transfer moves.
#pragma once
#include <cstdint>

#include "catalog/tests.h"

// Console text at a 1-based position. A tab stands for eight blanks, so that the titles
// that begin with one line up with the rules under them.
void print_at(int col, int row, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void blanks_at(int col, int row, int count);
void rule_at(int col, int row, int spaces, int dashes);
// A failure text formatted into msg_buf and shown in the error colours.
void show_failure(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A key is waiting and the user answers yes to "Do you want to Quit this Function?".
bool quit_requested();

// One answer of at most 11 characters at the cursor, to the catalog's prompt id; false on Esc.
bool ask_field(PromptId id, char (&answer)[12]);
// A decimal answer of digits only (no sign, blank or prefix); false when it is not one.
bool whole_number(const char* answer, int64_t& out);
// A pass count: empty is 1, otherwise 1 to 32767 in digits; anything else is refused with its
// reason shown, and false.
bool passes_answer(const char* answer, int16_t& passes);

// The disk's highest block, as READ CAPACITY(10) or (16) gave it.
int64_t disk_last_block();

// Blocks per command for transfers of at most max_bytes (one block at least): no more than
// xfer_buf holds and fewer than 32768. 0 when no block fits the buffer; the refusal has then
// been shown to the user.
uint16_t blocks_per_transfer(int32_t max_bytes);

// The range prompts of the sequential and butterfly tests, at column 15 from first_row:
// beginning block (empty 0), ending block (empty last_lba), passes (empty 1). Blocks are
// decimal numbers on the disk, taken whole (any int64's digits; one typed past the field
// refuses the answer, never cuts it), passes 1 to 32767; anything else is refused with its
// reason. false on Esc or a refusal.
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
