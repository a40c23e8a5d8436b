// Read from Device, Write to Device and Set Buffer Value. Disks and "QV" devices move whole
// blocks with READ(10)/WRITE(10); tapes are asked for their block length with MODE SENSE and
// read or written with READ(6)/WRITE(6), fixed blocks or one variable block.
//
// The tape commands carry their count in the whole 24-bit transfer length, so counts above
// 255 (blocks of 256 bytes or less) move what they say. Every extent is bounded by the buffer: a
// buffer that start-up had to make smaller than 64 KB is cleared, filled and transferred only as
// far as it goes.
#include "buffer/transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "buffer/entry.h"
#include "outcome/outcome.h"
#include "platform/console.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "ui/fields.h"
#include "ui/line_input.h"
#include "ui/prompt.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr uint32_t WHOLE_BUFFER = 65535;  // what the clear, the fill and a transfer cover
constexpr uint32_t SHOWN_BUFFER = 65536;  // what the count prompt divides for its "max"
constexpr uint32_t VARIABLE_BLOCK = 10240;
constexpr uint32_t MODE_DATA_LEN = 1024;  // given with the MODE SENSE; the drive sends <= 255
constexpr uint8_t MODE_ALLOCATION = 0xFF;
constexpr int BLOCK_LENGTH_AT = 9;  // the block descriptor's 24-bit block length
constexpr int16_t TAPE_WRITE_MAX = 63;
constexpr uint8_t FIXED = 0x01;
// The tape commands' lines: console rows 13 and 14 from column 20, wide enough for the longest
// text, and for a prompt with the longest entry after it.
constexpr int TAPE_COL = 20, TAPE_ROW = 13, TAPE_LINE = 50;

// NO SENSE with the incorrect length alone (no filemark, no end of medium) and its residue.
bool ili_only(const Sense& s) {
    return s.key == 0 && s.flag_bits() == 0x20 && s.info_valid;
}

uint32_t buffer_size() {
    return static_cast<uint32_t>(xfer_area().size());
}

void run(const cdb::Cdb& c, uint32_t len, Dir dir) {
    run_command(g.device.cur_target, xfer_command(c, dir, len));
}

// The tape's block length from MODE SENSE (0: variable blocks, or the command failed). The
// answer lands at the start of the buffer, which keeps what it held before.
uint32_t tape_block_length(int times) {
    uint32_t len = std::min(MODE_DATA_LEN, buffer_size());
    if (len < 12) return 0;
    uint8_t kept[MODE_DATA_LEN];
    std::memcpy(kept, g.request.xfer_buf.data(), len);
    std::memset(g.request.xfer_buf.data(), 0, len);
    for (int i = 0; i < times; ++i)
        run(cdb::cdb6(cdb::OP_MODE_SENSE6, 0, MODE_ALLOCATION), len, Dir::In);
    uint32_t block = cdb::get_be24(g.request.xfer_buf.data() + BLOCK_LENGTH_AT);
    g.device.tape_block_size =
        int16_t(cdb::get_be16(g.request.xfer_buf.data() + BLOCK_LENGTH_AT + 1));
    std::memcpy(g.request.xfer_buf.data(), kept, len);
    return block;
}

// How many fixed tape blocks of len bytes one transfer takes: count, or as many as fit. 0, with
// the reason shown, when not one block fits the buffer.
int32_t fitting_tape_blocks(int32_t count, uint32_t len) {
    if (len > buffer_size()) {
        show_failure("Buffer too small for %ld byte blocks", long(len));
        return 0;
    }
    int64_t most = std::max<int64_t>(1, transfer_limit() / len);
    return int32_t(std::min<int64_t>(count, most));
}

// A count typed at the console cursor: false on Esc, for an entry that is no 16-bit number
// and for a count below 1.
bool ask_count(int16_t& count) {
    char entry[ENTRY_CHARS + 1];
    prompt_begin(PromptId::TapeBlocks);
    if (!read_entry(entry)) return false;
    int64_t v;
    if (!entry_number(entry, 10, INT16_MIN, INT16_MAX, v) || v < 1) return false;
    count = int16_t(v);
    return true;
}

// The start and count of a disk transfer, the count reduced to what one transfer moves. A
// range that runs past the disk's last block is refused with the first block beyond it.
bool disk_range(block_range& r) {
    uint16_t most = blocks_per_transfer(int32_t(transfer_limit()));
    if (most == 0) return false;
    blocks_menu(25, 10, r);
    if (r.count < 1) return false;
    if (r.count > most) r.count = int16_t(most);
    int64_t last = disk_last_block();
    if (r.start > last - r.count + 1) {
        show_failure("Block %lld is beyond the last block (%lld)", static_cast<long long>(last + 1),
                     static_cast<long long>(last));
        return false;
    }
    return true;
}

void read_tape() {
    uint32_t len = tape_block_length(1);
    int16_t reach = 10;  // the editor reaches blocks 0 to 10, and every fixed block read
    if (len != 0) {
        print_at(TAPE_COL, TAPE_ROW, "Block size = %ld", long(len));
        print_at(TAPE_COL, TAPE_ROW + 1, "Enter Number of Blocks to Read - ");
        int16_t count;
        bool asked = ask_count(count);
        blanks_at(TAPE_COL, TAPE_ROW + 1, TAPE_LINE);
        if (!asked) return;
        int32_t n = fitting_tape_blocks(count, len);
        if (n == 0) return;
        run(cdb::cdb6(cdb::OP_READ6, FIXED, uint32_t(n)), uint32_t(n) * len, Dir::In);
        reach = int16_t(std::max<int32_t>(reach, n));
    } else {
        print_at(TAPE_COL, TAPE_ROW, "Block size is variable - one block will be read  ");
        uint32_t want = std::min(VARIABLE_BLOCK, buffer_size());
        run(cdb::cdb6(cdb::OP_READ6, 0, want), transfer_limit(), Dir::In);
        len = want;
        const Sense& s = g.request.last_result.sense;
        if (g.request.last_status != 0 && ili_only(s)) {
            // The information field holds the residue: negative for a block longer than asked.
            const int64_t residue = s.residue();
            if (residue < 0) {
                message_box("Tape block size too large");
            } else {
                len = want - uint32_t(std::min<int64_t>(residue, want));
                print_at(TAPE_COL, TAPE_ROW + 1, "block size = %ld (Press any key to continue)",
                         long(len));
                read_key(PromptId::BlockSizeNotice);
            }
            g.request.last_status = 0;
        }
    }
    if (g.request.last_status != 0) {
        report_scsi_error();
        return;
    }
    g.device.block_size = int32_t(len);
    edit_buffer({0, reach});
}

void write_tape() {
    print_at(TAPE_COL, TAPE_ROW + 1, "Enter Number of Blocks to Write - ");
    char entry[ENTRY_CHARS + 1];
    prompt_begin(PromptId::TapeBlocks);
    bool asked = read_entry(entry);
    blanks_at(TAPE_COL, TAPE_ROW + 1, TAPE_LINE);
    if (!asked) return;
    int64_t typed = -1;
    entry_number(entry, 10, INT16_MIN, INT16_MAX, typed);
    int32_t count = int32_t(std::min<int64_t>(typed, TAPE_WRITE_MAX));
    uint32_t len = tape_block_length(2);
    if (len != 0) {
        if (count < 1) return;
        count = fitting_tape_blocks(count, len);
        if (count == 0) return;
        run(cdb::cdb6(cdb::OP_WRITE6, FIXED, uint32_t(count)), uint32_t(count) * len, Dir::Out);
    } else {
        uint32_t block = std::min(VARIABLE_BLOCK, buffer_size());  // the count is not used
        run(cdb::cdb6(cdb::OP_WRITE6, 0, block), block, Dir::Out);
    }
    if (g.request.last_status == 0)
        message_box("Write Complete");
    else
        report_scsi_error();
}

// The menu reopens over these rows, and the boxes that follow save and restore them.
void clear_tape_lines() {
    blanks_at(TAPE_COL, TAPE_ROW, TAPE_LINE);
    blanks_at(TAPE_COL, TAPE_ROW + 1, TAPE_LINE);
}

bool writes_blocks() {
    return g.device.dev_type == cdb::TYPE_DISK || std::strncmp(g.device.inq_vendor, "QV", 2) == 0;
}

}  // namespace

uint32_t buffer_extent() {
    return std::min(WHOLE_BUFFER, buffer_size());
}
uint32_t transfer_limit() {
    return std::min(WHOLE_BUFFER, buffer_size());
}

int blocks_menu(int x, int y, block_range& range) {
    range.start = -1;
    range.count = -1;
    plat::DosBlock saved = pop_window(x, y, x + 40, y + 4);
    if (!saved) {
        plat::con_puts("blocks_menu: malloc fails");
        return 0;
    }
    int32_t bs = g.device.block_size > 0 ? g.device.block_size : 1;
    long shown = long(std::min(SHOWN_BUFFER, buffer_size()) / uint32_t(bs));
    put_text(x + 1, y + 1, "Enter Starting Block ", ATTR_BOX);
    std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, "Number of Blocks (%ld max) ", shown);
    put_text(x + 1, y + 3, g.ui.msg_buf, ATTR_BOX);
    // The start takes what its field holds (18 digits), more than a count's entry: block
    // numbers of large disks have twelve digits and more.
    char start[20], count[ENTRY_CHARS + 1];
    set_cursor(x + 22, y + 1);
    prompt_begin(PromptId::StartBlock);
    bool ok = read_line(start, sizeof start) == 0;
    if (ok) {
        set_cursor(x + 30, y + 3);
        prompt_begin(PromptId::BlockCount);
        ok = read_entry(count);
    }
    restore_area(x, x + 40, y, y + 4, saved.data());
    // An empty start asks for nothing, as Esc does; any other start must be a block of the
    // disk. A count above what a transfer takes is reduced by the caller.
    int64_t s, n;
    if (ok && start[0] && block_answer(start, s) &&
        entry_number(count, 10, INT64_MIN, INT64_MAX, n)) {
        range.start = s;
        range.count = int16_t(std::clamp<int64_t>(n, -1, INT16_MAX));
    }
    return 0;
}

Outcome read_device() {
    if (g.request.xfer_buf) std::memset(g.request.xfer_buf.data(), 0, buffer_extent());
    if (g.device.dev_type == cdb::TYPE_TAPE) {
        read_tape();
        clear_tape_lines();
        return current_outcome();
    }
    block_range r;
    if (!disk_range(r)) return current_outcome();
    read_blocks(g.device.cur_target, uint64_t(r.start), uint16_t(r.count));
    if (g.request.last_status == 0) {
        edit_buffer(r);
        return current_outcome();
    }
    std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, "Read Command Failed - Return Value = %d",
                  g.request.last_status);
    message_box(g.ui.msg_buf);
    report_scsi_error();
    return current_outcome();
}

Outcome write_device() {
    std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf,
                  "This test will DESTROY DATA on Target %d CONTINUE?", int(g.device.cur_target));
    if (!pop_yes_no(PromptId::WriteConfirm, g.ui.msg_buf)) return current_outcome();
    if (writes_blocks()) {
        block_range r;
        if (!disk_range(r)) return current_outcome();
        write_blocks(g.device.cur_target, uint64_t(r.start), uint16_t(r.count));
        if (g.request.last_status == 0) return current_outcome();
        std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, "Write Command Failed Return Value = %d",
                      g.request.last_status);
        message_box(g.ui.msg_buf);
        report_scsi_error();
    } else if (g.device.dev_type == cdb::TYPE_TAPE) {
        write_tape();
        clear_tape_lines();
    }
    return current_outcome();
}

Outcome set_buffer() {
    if (!pop_yes_no(PromptId::SetConfirm, "Do you really want to SET the Buffer"))
        return current_outcome();
    prompt_begin(PromptId::BufferPattern);
    prompt_text("Enter data pattern (0xA5) : ");
    int64_t typed;
    uint8_t pattern = 0xA5;
    if (entry_number(g.ui.msg_buf, 16, INT64_MIN, INT64_MAX, typed)) pattern = uint8_t(typed);
    blanks_at(15, 17, 45);
    if (g.request.xfer_buf) std::memset(g.request.xfer_buf.data(), pattern, buffer_extent());
    return current_outcome();
}
