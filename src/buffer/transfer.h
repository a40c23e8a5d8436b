// The transfer buffer commands of the Buffer menu: read blocks of the selected device into
// xfer_buf, write them back, fill the buffer, and the start-block and count prompt they share.
#pragma once
#include <cstdint>

#include "buffer/editor.h"
#include "outcome/outcome.h"

// Bytes of xfer_buf that the whole-buffer operations (clear before a read, fill) touch:
// 65535, or all of a buffer that start-up had to make smaller.
uint32_t buffer_extent();
// The most one transfer may move: 65535 bytes, or the whole of a smaller buffer.
uint32_t transfer_limit();

// Asks for a start block and a block count in a window at (x, y) and fills range. Both stay
// -1 after Esc in either entry, an empty start, a start that is not a block of the disk (the
// refusal shown, as the test prompts give it), a count that is not a number, and when the
// window cannot be saved. A count beyond 16 bits is stored as 32767. Returns 0.
int blocks_menu(int x, int y, block_range& range);

Outcome read_device();
Outcome write_device();
Outcome set_buffer();
