// The ASPI for DOS request block as the manager reads and writes it: offsets, command
// codes, request flags, SRB and host adapter status values. The program fills and reads its
// blocks by these same names (scsi/aspi.h takes them from here).
#pragma once
#include <cstdint>

namespace plat::aspi {

namespace srb {

// Header, every command.
constexpr uint8_t COMMAND = 0x00;
constexpr uint8_t STATUS = 0x01;
constexpr uint8_t ADAPTER = 0x02;
constexpr uint8_t FLAGS = 0x03;
constexpr uint8_t RESERVED = 0x04;  // 32 bits

// Execute SCSI I/O (command 02h).
constexpr uint8_t TARGET = 0x08;
constexpr uint8_t LUN = 0x09;
constexpr uint8_t DATA_LEN = 0x0A;   // 32 bits, low byte first
constexpr uint8_t SENSE_LEN = 0x0E;  // bytes of the sense area
constexpr uint8_t DATA_PTR = 0x0F;   // far pointer: offset word, then segment word
constexpr uint8_t LINK_PTR = 0x13;
constexpr uint8_t CDB_LEN = 0x17;
constexpr uint8_t HA_STATUS = 0x18;
constexpr uint8_t TARGET_STATUS = 0x19;
constexpr uint8_t POST_PTR = 0x1A;
constexpr uint8_t WORKSPACE = 0x1E;  // 34 bytes, the manager's own
// This manager's use of its workspace: the bytes of the data length that did not move
// (32 bits, low byte first), written before the status byte.
constexpr uint8_t RESIDUAL = WORKSPACE;
constexpr uint8_t CDB = 0x40;  // the sense area follows the CDB
constexpr uint8_t CDB_MAX = 12;
constexpr uint8_t CDB_LONG = 16;  // READ CAPACITY(16), READ(16): the sense area is shorter
constexpr uint8_t SENSE_BYTES = 128;
constexpr uint8_t SIZE = CDB + CDB_MAX + SENSE_BYTES;  // the block the program posts: 204 bytes
// The sense area follows the CDB actually sent, and ends with the block.
constexpr int sense_at(int cdb_len) {
    return CDB + cdb_len;
}
constexpr int sense_len(int cdb_len) {
    return cdb_len > CDB_MAX ? SENSE_BYTES - (cdb_len - CDB_MAX) : SENSE_BYTES;
}
static_assert(WORKSPACE + 34 == CDB && SIZE == 204);
static_assert(sense_at(10) == 0x4A && sense_at(6) == 0x46);
static_assert(sense_at(CDB_LONG) + sense_len(CDB_LONG) == SIZE && sense_len(12) == 128);

// Command codes.
constexpr uint8_t SC_HA_INQUIRY = 0x00;
constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;

// Request flags.
constexpr uint8_t SRB_POSTING = 0x01;
constexpr uint8_t SRB_LINKING = 0x02;
constexpr uint8_t SRB_DIR_IN = 0x08;   // target to host
constexpr uint8_t SRB_DIR_OUT = 0x10;  // host to target
constexpr uint8_t SRB_DIR_MASK = 0x18;

// SRB status.
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_CMD = 0x80;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;

// Host adapter status.
constexpr uint8_t HS_OK = 0x00;
constexpr uint8_t HS_SELECTION_TIMEOUT = 0x11;
constexpr uint8_t HS_DATA_OVERRUN = 0x12;
constexpr uint8_t HS_BUS_FREE = 0x13;
constexpr uint8_t HS_PHASE_ERROR = 0x14;

}  // namespace srb

// Host adapter inquiry (command 00h): the whole block is its header.
namespace ha_srb {
constexpr uint8_t SIZE = 0x40;
constexpr uint8_t COUNT = 0x08;
constexpr uint8_t HOST_ID = 0x09;
constexpr uint8_t MANAGER_ID = 0x0A;  // 16 bytes
constexpr uint8_t ADAPTER_ID = 0x1A;  // 16 bytes
constexpr uint8_t UNIQUE = 0x2A;      // 16 bytes
constexpr uint8_t ID_LEN = 16;
}  // namespace ha_srb

}  // namespace plat::aspi
