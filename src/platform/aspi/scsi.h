// The SCSI words every backend and device model of the manager shares: operation codes,
// target statuses, named sense triples and the one sense builder, the byte-order getters and
// putters of SCSI and SRB fields, and the completion of a request the transport lost.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/aspi/backend.h"

namespace plat::aspi {

// The words both ends of the request path speak (the program takes them from here, by
// `using namespace plat::aspi::words`): operation codes, target statuses, peripheral device
// types and the byte-order getters and putters.
inline namespace words {

// ---- Operation codes (SPC, SBC, SSC, MMC) ----

enum : uint8_t {
    OP_TEST_UNIT_READY = 0x00,
    OP_REZERO_UNIT = 0x01,  // disks
    OP_REWIND = 0x01,       // tapes
    OP_REQUEST_SENSE = 0x03,
    OP_FORMAT_UNIT = 0x04,
    OP_READ_BLOCK_LIMITS = 0x05,
    OP_REASSIGN_BLOCKS = 0x07,
    OP_READ6 = 0x08,
    OP_WRITE6 = 0x0A,
    OP_SEEK6 = 0x0B,
    OP_WRITE_FILEMARKS = 0x10,
    OP_SPACE = 0x11,
    OP_INQUIRY = 0x12,
    OP_MODE_SELECT6 = 0x15,
    OP_RESERVE = 0x16,
    OP_RELEASE = 0x17,
    OP_COPY = 0x18,
    OP_ERASE = 0x19,
    OP_MODE_SENSE6 = 0x1A,
    OP_START_STOP_UNIT = 0x1B,  // disks
    OP_LOAD_UNLOAD = 0x1B,      // tapes
    OP_RECEIVE_DIAGNOSTIC = 0x1C,
    OP_SEND_DIAGNOSTIC = 0x1D,
    OP_PREVENT_ALLOW_MEDIUM_REMOVAL = 0x1E,
    OP_READ_FORMAT_CAPACITIES = 0x23,
    OP_READ_CAPACITY10 = 0x25,
    OP_READ10 = 0x28,
    OP_WRITE10 = 0x2A,
    OP_SEEK10 = 0x2B,
    OP_ERASE10 = 0x2C,
    OP_WRITE_VERIFY10 = 0x2E,
    OP_VERIFY10 = 0x2F,
    OP_PRE_FETCH10 = 0x34,
    OP_SYNCHRONIZE_CACHE10 = 0x35,
    OP_READ_DEFECT_DATA10 = 0x37,
    OP_COPY_AND_VERIFY = 0x3A,
    OP_WRITE_BUFFER = 0x3B,
    OP_READ_BUFFER = 0x3C,
    OP_UPDATE_BLOCK = 0x3D,
    OP_READ_LONG10 = 0x3E,
    OP_WRITE_LONG10 = 0x3F,
    OP_WRITE_SAME10 = 0x41,
    OP_UNMAP = 0x42,
    OP_READ_TOC = 0x43,
    OP_GET_CONFIGURATION = 0x46,
    OP_GET_EVENT_STATUS = 0x4A,
    OP_LOG_SELECT = 0x4C,
    OP_LOG_SENSE = 0x4D,
    OP_XDWRITE10 = 0x50,
    OP_XPWRITE10 = 0x51,
    OP_XDWRITEREAD10 = 0x53,
    OP_MODE_SELECT10 = 0x55,
    OP_RESERVE10 = 0x56,
    OP_MODE_SENSE10 = 0x5A,
    OP_PERSISTENT_RESERVE_IN = 0x5E,
    OP_PERSISTENT_RESERVE_OUT = 0x5F,
    OP_VARIABLE_LENGTH = 0x7F,  // WRITE(32) and its kin
    OP_WRITE_FILEMARKS16 = 0x80,
    OP_EXTENDED_COPY = 0x83,
    OP_ATA_PASS_THROUGH16 = 0x85,
    OP_READ16 = 0x88,
    OP_COMPARE_AND_WRITE = 0x89,
    OP_WRITE16 = 0x8A,
    OP_READ_ATTRIBUTE = 0x8C,
    OP_WRITE_ATTRIBUTE = 0x8D,
    OP_WRITE_VERIFY16 = 0x8E,
    OP_VERIFY16 = 0x8F,
    OP_PRE_FETCH16 = 0x90,
    OP_SYNCHRONIZE_CACHE16 = 0x91,
    OP_WRITE_SAME16 = 0x93,  // also ERASE(16)
    OP_WRITE_ATOMIC16 = 0x9C,
    OP_SERVICE_ACTION_IN16 = 0x9E,   // READ CAPACITY(16), GET LBA STATUS
    OP_SERVICE_ACTION_OUT16 = 0x9F,  // WRITE LONG(16)
    OP_REPORT_LUNS = 0xA0,
    OP_ATA_PASS_THROUGH12 = 0xA1,
    OP_MAINTENANCE_IN = 0xA3,  // REPORT SUPPORTED OPERATION CODES and kin
    OP_MAINTENANCE_OUT = 0xA4,
    OP_READ12 = 0xA8,
    OP_WRITE12 = 0xAA,
    OP_SERVICE_ACTION_IN12 = 0xAB,  // READ MEDIA SERIAL NUMBER
    OP_READ_DVD_STRUCTURE = 0xAD,
    OP_WRITE_VERIFY12 = 0xAE,
    OP_VERIFY12 = 0xAF,
    OP_READ_DEFECT_DATA12 = 0xB7,
    OP_READ_CD_MSF = 0xB9,
    OP_MECHANISM_STATUS = 0xBD,
    OP_READ_CD = 0xBE,
};
constexpr uint8_t SA_READ_CAPACITY16 = 0x10;  // the service action of OP_SERVICE_ACTION_IN16

// Bytes a CDB of this operation code has, from its group; 0 for the groups of no fixed
// length (3: reserved, 6 and 7: vendor specific).
constexpr uint8_t cdb_group_len(uint8_t op) {
    switch (op >> 5) {
        case 0:
            return 6;
        case 1:
        case 2:
            return 10;
        case 4:
            return 16;
        case 5:
            return 12;
        default:
            return 0;
    }
}
static_assert(cdb_group_len(OP_INQUIRY) == 6 && cdb_group_len(OP_READ10) == 10 &&
              cdb_group_len(OP_LOG_SENSE) == 10 && cdb_group_len(OP_WRITE16) == 16 &&
              cdb_group_len(OP_WRITE12) == 12 && cdb_group_len(0x60) == 0);

// ---- Target status ----

enum : uint8_t {
    STATUS_GOOD = 0x00,
    STATUS_CHECK_CONDITION = 0x02,
    STATUS_BUSY = 0x08,
    STATUS_RESERVATION_CONFLICT = 0x18,
};

// ---- Peripheral device types (INQUIRY byte 0, bits 0-4) ----

enum : uint8_t {
    TYPE_DISK = 0x00,
    TYPE_TAPE = 0x01,
    TYPE_WORM = 0x04,
    TYPE_CDROM = 0x05,
    TYPE_OPTICAL = 0x07,
    TYPE_CHANGER = 0x08,
    TYPE_NO_LUN = 0x1F,  // no device of any type at this logical unit
};
constexpr uint8_t TYPE_MASK = 0x1F;

// INQUIRY byte 0 of a unit with a device behind it: not peripheral qualifier 3 (the target
// has no device at this logical unit) nor type 1Fh (no device type), as tgtd answers for a
// LUN it does not have. Qualifier 1 with a real type (not connected now) is still a device.
constexpr bool peripheral_present(uint8_t byte0) {
    return (byte0 >> 5) != 3 && (byte0 & TYPE_MASK) != TYPE_NO_LUN;
}
static_assert(peripheral_present(0x00) && peripheral_present(0x21) && !peripheral_present(0x7F) &&
              !peripheral_present(0x60) && !peripheral_present(0x3F));

// The kinds read by logical block, with a capacity: disk, WORM, CD-ROM and optical. The one
// answer to "is this a disk" for the program, its event stream and the station.
constexpr bool random_access(unsigned type) {
    return type == TYPE_DISK || type == TYPE_WORM || type == TYPE_CDROM || type == TYPE_OPTICAL;
}

// ---- Fields: big-endian as SCSI fixes them, little-endian as the SRB has them ----

// `width` bytes of v at p, most significant first (width 1 to 8).
constexpr void put_be(uint8_t* p, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
constexpr uint64_t get_be(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}
constexpr uint16_t get_be16(const uint8_t* p) {
    return uint16_t(get_be(p, 2));
}
constexpr uint32_t get_be24(const uint8_t* p) {
    return uint32_t(get_be(p, 3));
}
constexpr uint32_t get_be32(const uint8_t* p) {
    return uint32_t(get_be(p, 4));
}
// The 21-bit block address of a 6-byte READ, WRITE or SEEK (bytes 1-3).
constexpr uint32_t get_lba6(const uint8_t* cdb) {
    return get_be24(cdb + 1) & 0x1FFFFF;
}
constexpr void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i, v >>= 8) p[i] = uint8_t(v);
}
constexpr uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

namespace pin {
constexpr uint8_t BYTES[] = {0x08, 0xF2, 0x34, 0x56, 0x78};
static_assert(get_be16(BYTES + 1) == 0xF234 && get_be24(BYTES + 2) == 0x345678 &&
              get_be32(BYTES + 1) == 0xF2345678 && get_le32(BYTES + 1) == 0x785634F2);
static_assert(get_lba6(BYTES) == 0x123456 && get_be(BYTES, 5) == 0x08F2345678);
}  // namespace pin

}  // namespace words

// ---- Sense ----

struct Sense {
    uint8_t key, asc, ascq;
};

constexpr bool operator==(Sense a, Sense b) {
    return a.key == b.key && a.asc == b.asc && a.ascq == b.ascq;
}

namespace sense {
constexpr Sense NO_SENSE{0x0, 0x00, 0x00};
constexpr Sense FILEMARK_DETECTED{0x0, 0x00, 0x01};
constexpr Sense END_OF_MEDIUM{0x0, 0x00, 0x02};  // early warning: end of partition/medium
constexpr Sense BEGINNING_OF_MEDIUM{0x0, 0x00, 0x04};
constexpr Sense NOT_READY{0x2, 0x04, 0x00};  // cause not reportable
constexpr Sense NOT_READY_BECOMING_READY{0x2, 0x04, 0x01};
constexpr Sense NOT_READY_INIT_REQUIRED{0x2, 0x04, 0x02};
constexpr Sense MEDIUM_NOT_PRESENT{0x2, 0x3A, 0x00};
constexpr Sense WRITE_ERROR{0x3, 0x0C, 0x00};
// A write the drive could not do (its medium's file refused it): a fault of the drive.
constexpr Sense WRITE_FAULT{0x3, 0x03, 0x00};
constexpr Sense UNRECOVERED_READ_ERROR{0x3, 0x11, 0x00};
constexpr Sense MEDIUM_FORMAT_CORRUPTED{0x3, 0x31, 0x00};
constexpr Sense NO_DEFECT_SPARE{0x3, 0x32, 0x00};
constexpr Sense INTERNAL_TARGET_FAILURE{0x4, 0x44, 0x00};
constexpr Sense PARAMETER_LIST_LENGTH_ERROR{0x5, 0x1A, 0x00};
constexpr Sense INVALID_OPCODE{0x5, 0x20, 0x00};
constexpr Sense LBA_OUT_OF_RANGE{0x5, 0x21, 0x00};
constexpr Sense INVALID_FIELD_IN_CDB{0x5, 0x24, 0x00};
constexpr Sense LUN_NOT_SUPPORTED{0x5, 0x25, 0x00};
constexpr Sense INVALID_FIELD_IN_PARAMETER_LIST{0x5, 0x26, 0x00};
constexpr Sense SAVING_NOT_SUPPORTED{0x5, 0x39, 0x00};
constexpr Sense RECOVERED_DATA_WITH_ECC{0x1, 0x18, 0x00};
constexpr Sense ACK_NAK_TIMEOUT{0xB, 0x4B, 0x03};  // ABORTED COMMAND: a transport's hiccup
constexpr Sense MEDIUM_CHANGED{0x6, 0x28, 0x00};   // not ready to ready change
constexpr Sense POWER_ON_RESET{0x6, 0x29, 0x00};
constexpr Sense WRITE_PROTECTED{0x7, 0x27, 0x00};
constexpr Sense COMMUNICATION_FAILURE{0xB, 0x08, 0x00};
constexpr Sense COMMUNICATION_TIMEOUT{0xB, 0x08, 0x01};
constexpr Sense END_OF_DATA{0x8, 0x00, 0x05};  // BLANK CHECK
constexpr Sense VOLUME_OVERFLOW{0xD, 0x00, 0x02};
constexpr Sense MISCOMPARE{0xE, 0x1D, 0x00};
}  // namespace sense

// Where in the CDB or the parameter list an ILLEGAL REQUEST found the bad field.
struct FieldPointer {
    bool in_cdb = true;
    uint16_t byte = 0;
    int8_t bit = -1;  // -1: the whole byte
};

// Everything besides the triple that a sense may carry, and its format.
struct SenseInfo {
    bool filemark = false, eom = false, ili = false;
    // Sets VALID: a block address, or a residue (32-bit two's complement). Fixed format holds
    // 32 bits: a block beyond them leaves VALID clear there, descriptor format holds it whole.
    std::optional<uint64_t> info;
    std::optional<FieldPointer> field;
    bool descriptor = false;  // descriptor format (72h) instead of fixed (70h)
};

enum SenseBits : uint8_t { FILEMARK = 0x80, EOM = 0x40, ILI = 0x20 };  // as in sense byte 2

// The information field (a block address or a residue), with any of the bits above.
inline SenseInfo with_info(uint64_t info, uint8_t bits = 0) {
    SenseInfo x;
    x.filemark = bits & FILEMARK;
    x.eom = bits & EOM;
    x.ili = bits & ILI;
    x.info = info;
    return x;
}

// Current sense, its length returned: fixed format (70h), additional length 10, 18 bytes; or
// descriptor format (72h): the 8-byte header, then an information descriptor (00h), a
// stream commands descriptor (04h) for filemark, EOM and ILI, and a sense key specific
// descriptor (02h) for the field pointer, each only when the sense carries it.
constexpr uint8_t SENSE_FIXED_LEN = 18;
uint8_t build_sense(uint8_t* out, Sense s, const SenseInfo& x = {});

// ---- Transfers ----

// Whether the CDB itself fixes the bytes that move: the block reads and writes, VERIFY with
// a byte compare, and READ CAPACITY(10)'s eight bytes. A good completion of such a command
// that moved fewer bytes than its request named is a data under-run. The allocation lengths
// of INQUIRY, MODE SENSE and the like are only limits that a shorter answer keeps. READ(6) and
// WRITE(6) count only with the FIXED bit (and without SILI): a tape's variable block may be
// asked for with a larger buffer, or may rightly end short; a disk's READ(6), whose byte 1
// holds address bits, cannot be told from one.
constexpr bool transfer_is_fixed(const uint8_t* cdb) {
    constexpr uint8_t FIXED = 0x01, SILI = 0x02, BYTCHK = 0x06;
    switch (cdb[0]) {
        case OP_READ6:
        case OP_WRITE6:
            return (cdb[1] & (FIXED | SILI)) == FIXED;
        case OP_READ_CAPACITY10:
        case OP_READ10:
        case OP_WRITE10:
        case OP_WRITE_VERIFY10:
        case OP_READ12:
        case OP_WRITE12:
        case OP_WRITE_VERIFY12:
        case OP_READ16:
        case OP_WRITE16:
        case OP_WRITE_VERIFY16:
            return true;
        case OP_VERIFY10:
        case OP_VERIFY12:
        case OP_VERIFY16:
            return cdb[1] & BYTCHK;
        default:
            return false;
    }
}
// Whether the CDB asks for an answer that no device leaves empty: INQUIRY, MODE SENSE, LOG
// SENSE and READ CAPACITY(16) with an allocation length above 0 (every answer starts with
// a header). A good completion that brought nothing of it is a data under-run.
constexpr bool answer_required(const uint8_t* cdb) {
    switch (cdb[0]) {
        case OP_INQUIRY:
            return get_be16(cdb + 3) != 0;
        case OP_MODE_SENSE6:
            return cdb[4] != 0;
        case OP_MODE_SENSE10:
        case OP_LOG_SENSE:
            return get_be16(cdb + 7) != 0;
        case OP_SERVICE_ACTION_IN16:
            return (cdb[1] & 0x1F) == SA_READ_CAPACITY16 && get_be32(cdb + 10) != 0;
        default:
            return false;
    }
}
namespace pin {
constexpr uint8_t READ_TAPE_SILI[] = {OP_READ6, 0x02}, VERIFY_BYTCHK[] = {OP_VERIFY10, 0x02};
constexpr uint8_t READ_TAPE_FIXED[] = {OP_READ6, 0x01}, READ_TAPE_VARIABLE[] = {OP_READ6, 0x00};
static_assert(transfer_is_fixed(READ_TAPE_FIXED) && !transfer_is_fixed(READ_TAPE_VARIABLE));
constexpr uint8_t INQUIRY6[] = {OP_INQUIRY, 0, 0, 0, 6, 0}, INQUIRY0[] = {OP_INQUIRY, 0, 0, 0, 0};
constexpr uint8_t VERIFY_PLAIN[] = {OP_VERIFY10, 0}, REWIND_CDB[] = {OP_REWIND, 0, 0, 0, 0};
static_assert(!transfer_is_fixed(READ_TAPE_SILI) && transfer_is_fixed(VERIFY_BYTCHK));
static_assert(!transfer_is_fixed(INQUIRY6) && answer_required(INQUIRY6));
static_assert(!answer_required(INQUIRY0) && !answer_required(REWIND_CDB));
static_assert(!transfer_is_fixed(VERIFY_PLAIN) && !answer_required(VERIFY_PLAIN));
}  // namespace pin

// ---- Completions ----

// A request the transport lost (the connection failed or timed out, the adapter gave up):
// CHECK CONDITION with the sense s (COMMUNICATION FAILURE or TIMEOUT, as the program's
// sense decoding explains them), the host adapter status given, and nothing transferred.
void fail_transport(Request& r, Sense s, uint8_t host_status);

}  // namespace plat::aspi
