// The command helpers: each packs one fixed command, runs it through run_command against the
// transfer buffer (or its own answer area) and leaves the outcome in last_status, sense_data
// and the data.
#include "scsi/helpers.h"

#include <algorithm>
#include <cstring>

#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/request.h"

namespace {

using cdb::Cdb;

constexpr uint32_t TAPE_BLOCKS = 10;       // blocks of every tape read and write
constexpr uint32_t VERIFY_LENGTH = 65535;  // named by VERIFY, which moves no data
constexpr uint32_t REASSIGN_CLEAR = 512;   // bytes of xfer_buf cleared under the defect list
constexpr uint32_t REASSIGN_LIST_LEN = 8;  // header and one block address
constexpr uint8_t MODE_ANSWER_LEN = 0xFF;
constexpr uint8_t TAPE_MODE_ANSWER_LEN = 12;  // header and one block descriptor
constexpr uint8_t INQUIRY_ANSWER_LEN = 0xFF;
constexpr uint8_t FIXED = 0x01;  // READ(6)/WRITE(6): the length counts blocks
constexpr uint8_t SPACE_FILEMARKS = 0x01;

constexpr Cdb TEST_UNIT_READY = cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0);
constexpr Cdb READ_CAPACITY = cdb::cdb10(cdb::OP_READ_CAPACITY10, 0, 0);
constexpr uint32_t CAPACITY16_LEN = 32;
constexpr uint32_t LBA_BEYOND_10 = 0xFFFFFFFF;  // READ CAPACITY(10): look at (16)

constexpr Cdb read_capacity16() {
    Cdb c = cdb::cdb16(cdb::OP_SERVICE_ACTION_IN16, 0, CAPACITY16_LEN);
    c.b[1] = cdb::SA_READ_CAPACITY16;
    return c;
}
constexpr Cdb READ_CAPACITY16 = read_capacity16();

// A block command of the 10-byte shape while its range ends below 2^32, else the 16-byte.
Cdb block_cdb(uint8_t op10, uint8_t op16, uint64_t lba, uint16_t count) {
    if (lba + count <= uint64_t(UINT32_MAX) + 1) return cdb::cdb10(op10, uint32_t(lba), count);
    return cdb::cdb16(op16, lba, count);
}
constexpr Cdb TAPE_READ = cdb::cdb6(cdb::OP_READ6, FIXED, TAPE_BLOCKS);
constexpr Cdb TAPE_WRITE = cdb::cdb6(cdb::OP_WRITE6, FIXED, TAPE_BLOCKS);
constexpr Cdb WRITE_FILEMARK = cdb::cdb6(cdb::OP_WRITE_FILEMARKS, 0, 1);
constexpr Cdb SPACE_FORWARD = cdb::cdb6(cdb::OP_SPACE, SPACE_FILEMARKS, 1);
constexpr Cdb SPACE_REVERSE = cdb::cdb6(cdb::OP_SPACE, SPACE_FILEMARKS, uint32_t(-1));
constexpr Cdb REASSIGN = cdb::cdb6(cdb::OP_REASSIGN_BLOCKS, 0, 0);
constexpr Cdb TAPE_MODE_SENSE = cdb::cdb6(cdb::OP_MODE_SENSE6, 0, TAPE_MODE_ANSWER_LEN);

// One command on io_srb, its status into last_status. A request the program could not
// address (or no manager) keeps the status before it.
int16_t run(int t, const Cdb& c, std::span<uint8_t> data, uint32_t len, Dir dir) {
    run_command(t, {c, dir, data, len});
    return g.request.last_status;
}
int16_t run_xfer(int t, const Cdb& c, uint32_t len, Dir dir) {
    run_command(t, xfer_command(c, dir, len));
    return g.request.last_status;
}

// block_size x count with the count as signed 16-bit, as a 32-bit product (wrapping, never
// overflowing: the block size is whatever the drive reported).
uint32_t block_bytes(uint16_t count) {
    return static_cast<uint32_t>(int64_t(g.device.block_size) * static_cast<int16_t>(count));
}
uint32_t tape_bytes() {
    return static_cast<uint32_t>(int32_t(TAPE_BLOCKS) * g.device.tape_block_size);
}

// A field of the identification that lies within the answer's first len bytes.
void copy_id(char* dst, size_t len, size_t at, size_t n) {
    size_t have = len > at ? std::min(len - at, n) : 0;
    if (have) std::memcpy(dst, g.request.xfer_buf.data() + at, have);
    dst[have] = 0;
}

}  // namespace

int16_t test_unit_ready(int t) {
    if (get_device_type(t, g.device.dev_type) != 1) return -1;
    return run_xfer(t, TEST_UNIT_READY, 0, Dir::None);
}

int16_t read_capacity(int t) {
    run(t, READ_CAPACITY, g.request.capacity_answer, sizeof g.request.capacity_answer, Dir::In);
    g.device.last_lba = cdb::get_be32(&g.request.capacity_answer[0]);
    g.device.block_size = static_cast<int32_t>(cdb::get_be32(&g.request.capacity_answer[4]));
    if (g.request.last_status != 0 || g.device.last_lba != LBA_BEYOND_10)
        return g.request.last_status;
    // A disk of 2^32 blocks or more: its last block as 64 bits (never taken as negative).
    uint8_t* a = g.request.capacity16_answer;
    std::memset(a, 0, sizeof g.request.capacity16_answer);
    if (run(t, READ_CAPACITY16, g.request.capacity16_answer, CAPACITY16_LEN, Dir::In) != 0)
        return g.request.last_status;
    uint64_t last = cdb::get_be(a, 8);
    uint32_t block = cdb::get_be32(a + 8);
    // A disk holds at most 2^64 bytes, and its block count must fit the tests' signed 64-bit
    // arithmetic (last + 1 among it): anything beyond is the drive's error, not a disk.
    using Wide = unsigned __int128;
    constexpr Wide DISK_BYTES_MAX = Wide(1) << 64;
    bool impossible = last >= uint64_t(INT64_MAX) || Wide(last + 1) * block > DISK_BYTES_MAX;
    if (impossible) {
        g.device.last_lba = 0;
        g.device.block_size = BLOCK_SIZE_REFUSED;
        g.request.last_status = STATUS_ASPI_ERROR;
        g.request.last_host_status = HS_BAD_CAPACITY;
        std::memset(g.request.sense_data, 0, sizeof g.request.sense_data);
        return g.request.last_status;
    }
    g.device.last_lba = int64_t(last);
    g.device.block_size = static_cast<int32_t>(block);
    return g.request.last_status;
}

int16_t read_blocks(int t, uint64_t lba, uint16_t count) {
    Cdb c = block_cdb(cdb::OP_READ10, cdb::OP_READ16, lba, count);
    return run_xfer(t, c, block_bytes(count), Dir::In);
}
int16_t write_blocks(int t, uint64_t lba, uint16_t count) {
    Cdb c = block_cdb(cdb::OP_WRITE10, cdb::OP_WRITE16, lba, count);
    return run_xfer(t, c, block_bytes(count), Dir::Out);
}
int16_t write_verify_blocks(int t, uint64_t lba, uint16_t count) {
    Cdb c = block_cdb(cdb::OP_WRITE_VERIFY10, cdb::OP_WRITE_VERIFY16, lba, count);
    return run_xfer(t, c, block_bytes(count), Dir::Out);
}
int16_t verify_blocks(int t, uint64_t lba, uint16_t count) {
    // The length is the command's traditional one; a transfer buffer smaller than that
    // (memory was short) is named with its own size, so the manager does not refuse it.
    uint32_t len = VERIFY_LENGTH;
    if (xfer_area().size() < len) len = static_cast<uint32_t>(xfer_area().size());
    return run_xfer(t, block_cdb(cdb::OP_VERIFY10, cdb::OP_VERIFY16, lba, count), len, Dir::In);
}

int16_t tape_read(int t) {
    return run_xfer(t, TAPE_READ, tape_bytes(), Dir::In);
}
int16_t tape_write(int t) {
    return run_xfer(t, TAPE_WRITE, tape_bytes(), Dir::Out);
}
int16_t write_filemark(int t) {
    return run_xfer(t, WRITE_FILEMARK, 0, Dir::None);
}
int16_t space_forward(int t) {
    return run_xfer(t, SPACE_FORWARD, 0, Dir::None);
}
int16_t space_reverse(int t) {
    return run_xfer(t, SPACE_REVERSE, 0, Dir::None);
}

int16_t reassign_block(int t, uint32_t lba) {
    std::span<uint8_t> buf = xfer_area();
    if (!buf.empty()) std::memset(buf.data(), 0, std::min<size_t>(buf.size(), REASSIGN_CLEAR));
    if (buf.size() >= REASSIGN_LIST_LEN) {
        buf[3] = 4;  // defect list length: one 4-byte entry
        cdb::put_be(&buf[4], lba, 4);
    }
    return run_xfer(t, REASSIGN, REASSIGN_LIST_LEN, Dir::Out);
}

int16_t mode_sense(int t, int pc, int page) {
    uint8_t len = xfer_answer_len(MODE_ANSWER_LEN);
    Cdb c = cdb::cdb6(cdb::OP_MODE_SENSE6, 0, len);
    c.b[2] = static_cast<uint8_t>(page | pc);
    return run_xfer(t, c, len, Dir::In);
}

int16_t get_tape_block_size() {
    run_xfer(g.device.cur_target, TAPE_MODE_SENSE, TAPE_MODE_ANSWER_LEN, Dir::In);
    // The middle byte of the descriptor's block length: 512 and 1024 come out right.
    g.device.tape_block_size =
        static_cast<int16_t>(xfer_area().size() > 10 ? g.request.xfer_buf.data()[10] * 256 : 0);
    return g.device.tape_block_size;
}

void refresh_selected_device() {
    const int t = g.device.cur_target;
    if (t < 0 || get_device_type(t, g.device.dev_type) != 1) return;
    if (!cdb::random_access(g.device.dev_type) || read_capacity(t) == 0) return;
    g.device.last_lba = 0;
    g.device.block_size = 0;
}

uint8_t xfer_answer_len(uint8_t wanted) {
    size_t room = xfer_area().size();
    return room < wanted ? uint8_t(room) : wanted;
}

void clear_inquiry_answer() {
    std::span<uint8_t> buf = xfer_area();
    if (!buf.empty()) std::memset(buf.data(), 0, std::min<size_t>(buf.size(), INQUIRY_ANSWER_LEN));
}

void copy_inquiry_ids(size_t len) {
    len = std::min(len, xfer_area().size());
    copy_id(g.device.inq_vendor, len, 8, 8);
    copy_id(g.device.inq_product, len, 16, 16);
}

void inquiry_device(int t) {
    const uint8_t len = xfer_answer_len(INQUIRY_ANSWER_LEN);
    clear_inquiry_answer();
    run_xfer(t, cdb::cdb6(cdb::OP_INQUIRY, 0, len), len, Dir::In);
    copy_inquiry_ids(len);
}

void inquiry_selected_device() {
    if (const int t = g.device.cur_target; t >= 0) inquiry_device(t);
}

namespace {
// The user's CDB, of at most 12 bytes (its prompt keeps it so): a length beyond them is not
// sent, as a CDB the block cannot hold, and last_status keeps its value.
int16_t run_user(int t, Dir dir) {
    int len = g.request.user_cdb_len;
    if (len < 0 || len > int(sizeof g.request.user_cdb)) return g.request.last_status;
    return run_xfer(t, cdb::from_bytes(g.request.user_cdb, len), g.request.user_data_len, dir);
}
}  // namespace

int16_t user_cmd_in(int t) {
    return run_user(t, Dir::In);
}
int16_t user_cmd_out(int t) {
    return run_user(t, Dir::Out);
}
