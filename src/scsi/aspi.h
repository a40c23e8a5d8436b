// The road to every SCSI device: the binding to the ASPI manager, the request block layout,
// posting requests and waiting for their completion, the host adapter inquiry.
#pragma once
#include <atomic>
#include <cstdint>
#include <span>

#include "shell/state.h"

// ASPI command codes.
enum : uint8_t {
    SC_HA_INQUIRY = 0x00,
    SC_EXEC_SCSI_CMD = 0x02,
};

// SRB status values.
enum : uint8_t {
    SS_PENDING = 0x00,
    SS_COMP = 0x01,
    SS_ABORTED = 0x02,
    SS_ERR = 0x04,
    SS_INVALID_CMD = 0x80,
    SS_INVALID_HA = 0x81,
    SS_NO_DEVICE = 0x82,
};

// Host adapter status values (ASPI's), then the program's own reasons for failing a request
// that the target did not fail, in the same place (last_host_status).
enum : uint8_t {
    HS_OK = 0x00,
    HS_COMMAND_TIMEOUT = 0x0B,  // the wait for completion ran out ("ASPI Timeout")
    HS_SELECTION_TIMEOUT = 0x11,
    HS_DATA_OVERRUN = 0x12,  // data over-run or under-run: the transfer was not the data length
    HS_BUS_FREE = 0x13,
    HS_PHASE_ERROR = 0x14,
    HS_BAD_CAPACITY = 0xF0,  // READ CAPACITY answered a capacity no disk has
};

// The target status a request gets that the manager could not complete, or that failed with
// a good target status (a host adapter error): the error window's "ASPI Error".
constexpr int16_t STATUS_ASPI_ERROR = 0xBB;

// Request flags.
enum : uint8_t {
    SRB_POSTING = 0x01,  // never set: completion is found by polling
    SRB_LINKING = 0x02,  // never set
    SRB_DIR_IN = 0x08,   // data from the device to the host
    SRB_DIR_OUT = 0x10,  // data from the host to the device
};

// Execute SCSI I/O request block: offsets of the fields.
namespace srb {
constexpr int COMMAND = 0x00;
constexpr int STATUS = 0x01;
constexpr int ADAPTER = 0x02;
constexpr int FLAGS = 0x03;
constexpr int RESERVED = 0x04;  // 32 bits
constexpr int TARGET = 0x08;
constexpr int LUN = 0x09;
constexpr int DATA_LEN = 0x0A;  // 32 bits, low byte first
constexpr int SENSE_LEN = 0x0E;
constexpr int DATA_PTR = 0x0F;  // 32-bit far pointer, offset then segment
constexpr int LINK_PTR = 0x13;  // 32 bits
constexpr int CDB_LEN = 0x17;
constexpr int HA_STATUS = 0x18;
constexpr int TARGET_STATUS = 0x19;
constexpr int POST_PTR = 0x1A;   // 32 bits
constexpr int WORKSPACE = 0x1E;  // 34 bytes of the manager's
constexpr int CDB = 0x40;
constexpr int CDB_MAX = 12;
constexpr int CDB_LONG = 16;  // a 16-byte CDB reaches into the sense area, which then shrinks
constexpr int SENSE_BYTES = 128;
// The sense area follows the CDB actually sent, and ends with the block.
constexpr int sense_at(int cdb_len) {
    return CDB + cdb_len;
}
constexpr int sense_len(int cdb_len) {
    return cdb_len > CDB_MAX ? SENSE_BYTES - (cdb_len - CDB_MAX) : SENSE_BYTES;
}
}  // namespace srb
static_assert(srb::WORKSPACE + 34 == srb::CDB);
static_assert(srb::CDB + srb::CDB_MAX + srb::SENSE_BYTES == SRB_SIZE);
static_assert(srb::sense_at(10) == 0x4A && srb::sense_at(6) == 0x46);
static_assert(srb::sense_at(16) + srb::sense_len(16) == SRB_SIZE && srb::sense_len(12) == 128);

// Host adapter inquiry block: offsets of the fields.
namespace ha_srb {
constexpr int SIZE = 64;
constexpr int COUNT = 0x08;
constexpr int HOST_ID = 0x09;
constexpr int MANAGER_ID = 0x0A;  // 16 bytes
constexpr int ADAPTER_ID = 0x1A;  // 16 bytes
constexpr int UNIQUE = 0x2A;      // 16 bytes, not used
constexpr int ID_LEN = 16;
}  // namespace ha_srb
static_assert(ha_srb::UNIQUE + 16 <= ha_srb::SIZE);
static_assert(sizeof(ProgramState::ha_srb) == ha_srb::SIZE);

// How long scsi_exec waits. A loop of 2,000,000 looks at the status byte: its first
// 1,899,999 looks follow one another at once (about a millisecond on a modern machine,
// and so a wait of that long), each of the last 100,000 is followed by a 3-second pause.
constexpr uint32_t POLL_COUNT = 2000000;
constexpr uint32_t POLL_TAIL = 100000;
constexpr uint64_t POLL_BUSY_NS = 1000000;
constexpr uint64_t POLL_PAUSE_NS = 3000000000u;

using Srb = std::span<uint8_t, SRB_SIZE>;

int16_t aspi_bind();
int16_t aspi_call(uint8_t* srb, size_t srb_len);
int16_t post_srb(Srb srb);
// data: the whole buffer the device may use (empty for none); data_len: the bytes asked for
// (the manager refuses a length beyond the buffer). A request the program cannot address
// (target -1 or beyond a byte, a CDB of 13 to 15 bytes or more than 16; one of 16 takes its
// room from the sense area, which keeps 124 bytes) is
// refused before it is posted, with -1 as for a request that never reached the manager:
// status_out and sense_data keep their values.
// The one verdict on a completion, given to status_out: the target status when the target
// failed the request or it succeeded; STATUS_ASPI_ERROR, without sense, when the manager
// ended it without completing it, when it failed with a good target status (its host
// adapter status, a data over-run or under-run among them, goes to last_host_status) and
// when the wait for it ran out after "ASPI Timeout" (result -1, HS_COMMAND_TIMEOUT): a
// request that failed never reads as good.
int16_t scsi_exec(Srb srb, int target, const uint8_t* cdb, int cdb_len, std::span<uint8_t> data,
                  uint32_t data_len, int data_in, int16_t* status_out);
int16_t adapter_inquiry(int16_t* count_out, int16_t* host_id_out, char* manager_id,
                        char* adapter_id);
// 1, with the peripheral device type in type_out, when the target answered the short INQUIRY;
// 0 otherwise, type_out left as it was.
int16_t get_device_type(int target, std::atomic<uint16_t>& type_out);
// Brackets the device scan of the current adapter: within it a transport that timed out once
// fails at once. aspi_scan_end copies why the adapter's devices could not be reached (empty
// when nothing failed) into out, at most n - 1 characters.
void aspi_scan_begin();
void aspi_scan_end(char* out, size_t n);

// The transfer buffer as a data area for scsi_exec.
inline std::span<uint8_t> xfer_area() {
    return {g.xfer_buf.data(), g.xfer_buf.data() ? g.xfer_buf.size() : 0};
}
