// The SCSI command helpers: one fixed command each, run through run_command on io_srb, the
// outcome left in last_status, sense_data and xfer_buf. Results are last_status unless noted.
#pragma once
#include <cstddef>
#include <cstdint>

// Sends a short INQUIRY first (get_device_type), which refreshes dev_type and overwrites
// sense_data; when nothing answers it, -1 with last_status unchanged and no TEST UNIT READY.
int16_t test_unit_ready(int t);
// READ CAPACITY(10); READ CAPACITY(16) when the disk's last block does not fit its answer.
// A capacity no disk has (more than 2^64 bytes with its block length, or a last block of
// 2^63 - 1 and up) is refused as the drive's error: last_status STATUS_ASPI_ERROR with
// HS_BAD_CAPACITY, last_lba 0 and block_size BLOCK_SIZE_REFUSED, so that no test counts
// over it (they find no block length, and say why).
constexpr int32_t BLOCK_SIZE_REFUSED = -1;
int16_t read_capacity(int t);
// Blocks are addressed by the 10-byte commands while the range ends below 2^32, by the
// 16-byte ones beyond.
int16_t read_blocks(int t, uint64_t lba, uint16_t count);
int16_t write_blocks(int t, uint64_t lba, uint16_t count);
int16_t write_verify_blocks(int t, uint64_t lba, uint16_t count);
int16_t verify_blocks(int t, uint64_t lba, uint16_t count);
int16_t tape_read(int t);
int16_t tape_write(int t);
int16_t write_filemark(int t);
int16_t space_forward(int t);
int16_t space_reverse(int t);
int16_t reassign_block(int t, uint32_t lba);
int16_t mode_sense(int t, int pc, int page);
int16_t get_tape_block_size();  // the new tape_block_size
void inquiry_device(int t);
// The INQUIRY of the selected device (inquiry_device of cur_target), whose identification the
// status line shows; nothing is sent when no device is selected.
void inquiry_selected_device();
// The selected device's type, and a disk's last block and block length, asked anew before a
// test runs: the device scan leaves the last device it listed in them. A disk that cannot
// say its capacity is left with none (last_lba and block_size 0), never another disk's.
// Nothing is sent when no device is selected; a device that does not answer keeps its type.
void refresh_selected_device();
// The allocation length of an answer that lands in xfer_buf: wanted, or the buffer's size
// when start-up had to make it smaller (the drive then sends what fits, and the manager does
// not refuse the request as too long for its buffer).
uint8_t xfer_answer_len(uint8_t wanted);
// inq_vendor and inq_product from the INQUIRY answer in xfer_buf, as far as its first len
// bytes (and the buffer) hold them.
void copy_inquiry_ids(std::size_t len);
// Clears the INQUIRY answer area of xfer_buf before the command: bytes the drive does not
// send read as zeros, never as what an earlier command left.
void clear_inquiry_answer();
int16_t user_cmd_in(int t);
int16_t user_cmd_out(int t);
