// The hex editor over the transfer buffer: one 256-byte page at a time, nibble overtyping,
// paging, and a go-to by buffer page and location or by drive block and byte offset.
#pragma once
#include <cstdint>

#include "outcome/outcome.h"

// The drive blocks the buffer holds: buffer offset 0 is byte 0 of block start. The blocks
// start to start + count are reachable (count + 1 of them). A negative start: no drive blocks.
// The start has 64 bits: disks of 2^32 blocks and more.
struct block_range {
    int64_t start = -1;
    int16_t count = -1;
};

// The block length the editor counts in: block_size, or 512 when it is not positive.
int32_t editor_block_size();

// pos lies inside the buffer and, when the range names drive blocks, in a reachable block.
// Offsets are not taken modulo 65536: the page after the buffer's last one is not valid.
bool buf_pos_valid(const block_range& range, uint32_t pos);

// The drive block and byte offset of a buffer offset (exact for any block length).
struct DrivePos {
    int64_t block;
    int32_t offset;
};
DrivePos drive_pos(const block_range& range, uint32_t pos);

// The cursor of the editor. After every key buf_pos == page * 256 + row_off + column.
struct EditCursor {
    int16_t page = 0;
    uint8_t row_off = 0;  // 0, 16, ... 240
    uint8_t column = 0;   // 0 to 15
    uint8_t nibble = 0;   // 0 high digit, 1 low digit
    uint16_t buf_pos = 0;
};

// What a key asks of the editor once the cursor has been moved.
enum class EditAction : uint8_t {
    Stay,     // the cursor moved within the page (or did not move)
    NewPage,  // the page changed: draw it
    NoPage,   // PgDn past the range or the buffer: "Invalid buffer/drive position requested"
    Leave,    // Esc or an extended key of no use here
    GoTo,     // capital G
    Digit,    // a hex digit to overtype (the character in last_key)
    NotHex,   // "Invalid HEX character entered"
};

// Moves the cursor for a wait_key code (ch: the character of a character key) and says what
// else the key asks for. A move that would put the cursor past the buffer's end is not made.
EditAction edit_key(EditCursor& c, int code, uint8_t ch, const block_range& range);
// Moves the cursor to buffer offset pos (high digit).
void cursor_to(EditCursor& c, uint32_t pos);
// The byte b with the digit of nibble replaced by the hex digit ch.
uint8_t overtype(uint8_t b, int nibble, uint8_t ch);

// The position a go-to entry names: a buffer entry "page-location" (location in hex) or a
// decimal offset; with an empty buffer entry the drive entry "block-offset" (decimal, the
// block of 64 bits). Each number is digits only ("0x10" is none). -1 for an entry that names
// no position or a block outside the range, NEEDS_OFFSET for a drive entry without its offset.
constexpr int32_t NEEDS_OFFSET = -2;
int32_t entered_position(const char* buffer_entry, const char* drive_entry,
                         const block_range& range);

// The go-to prompt: a buffer offset, or -1 (cancelled or refused, the user has been told).
int32_t get_buf_pos(const block_range& range);

// Runs the editor until Esc.
void edit_buffer(block_range range);

// Draws page p of the buffer (rows 6 to 21, the header above them).
void show_page(int p);

// Edit Buffer of the Buffer menu: the editor over blocks 0 to 10.
Outcome edit_buffer_from_menu();
