// The ASPI for DOS request block as the manager reads and writes it: offsets, command
// codes, request flags, SRB and host adapter status values.
#pragma once
#include <cstdint>

namespace plat::aspi::srb {

// Header, every command.
constexpr uint8_t COMMAND = 0x00;
constexpr uint8_t STATUS = 0x01;
constexpr uint8_t ADAPTER = 0x02;
constexpr uint8_t FLAGS = 0x03;
constexpr uint8_t HEADER_RESERVED = 0x04;  // 32 bits
constexpr uint8_t HEADER_SIZE = 0x40;      // the whole block of a host adapter inquiry

// Host adapter inquiry (command 00h).
constexpr uint8_t ADAPTER_COUNT = 0x08;
constexpr uint8_t HOST_ID = 0x09;
constexpr uint8_t MANAGER_ID = 0x0A;      // 16 bytes
constexpr uint8_t ADAPTER_ID = 0x1A;      // 16 bytes
constexpr uint8_t ADAPTER_UNIQUE = 0x2A;  // 16 bytes
constexpr uint8_t ID_LEN = 16;

// Execute SCSI I/O (command 02h).
constexpr uint8_t TARGET = 0x08;
constexpr uint8_t LUN = 0x09;
constexpr uint8_t DATA_LEN = 0x0A;  // 32 bits, low byte first
constexpr uint8_t SENSE_ALLOC = 0x0E;
constexpr uint8_t DATA_PTR = 0x0F;  // far pointer: offset word, then segment word
constexpr uint8_t LINK_PTR = 0x13;
constexpr uint8_t CDB_LEN = 0x17;
constexpr uint8_t HOST_STATUS = 0x18;
constexpr uint8_t TARGET_STATUS = 0x19;
constexpr uint8_t POST_PTR = 0x1A;
constexpr uint8_t WORKSPACE = 0x1E;  // 34 bytes
constexpr uint8_t CDB = 0x40;        // the sense area follows the CDB
constexpr uint8_t CDB_MAX = 12;

// Command codes.
constexpr uint8_t CMD_ADAPTER_INQUIRY = 0x00;
constexpr uint8_t CMD_EXECUTE_IO = 0x02;

// Request flags.
constexpr uint8_t FLAG_POSTING = 0x01;
constexpr uint8_t FLAG_LINKING = 0x02;
constexpr uint8_t FLAG_DATA_IN = 0x08;   // target to host
constexpr uint8_t FLAG_DATA_OUT = 0x10;  // host to target
constexpr uint8_t FLAG_DIRECTION = 0x18;

// SRB status.
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMPLETE = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ERROR = 0x04;
constexpr uint8_t SS_INVALID_REQUEST = 0x80;
constexpr uint8_t SS_INVALID_ADAPTER = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;

// Host adapter status.
constexpr uint8_t HS_OK = 0x00;
constexpr uint8_t HS_SELECTION_TIMEOUT = 0x11;
constexpr uint8_t HS_DATA_OVERRUN = 0x12;
constexpr uint8_t HS_BUS_FREE = 0x13;
constexpr uint8_t HS_PHASE_ERROR = 0x14;

constexpr uint8_t CHECK_CONDITION = 0x02;

}  // namespace plat::aspi::srb
