// Sense data of the simulated devices: named (key, ASC, ASCQ) triples and the one builder
// of fixed-format sense, with the filemark, EOM and ILI bits and the information field.
#pragma once
#include <cstdint>
#include <optional>

namespace plat::aspi::sim {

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
constexpr Sense NOT_READY_INIT_REQUIRED{0x2, 0x04, 0x02};
constexpr Sense MEDIUM_NOT_PRESENT{0x2, 0x3A, 0x00};
constexpr Sense WRITE_ERROR{0x3, 0x0C, 0x00};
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
constexpr Sense MEDIUM_CHANGED{0x6, 0x28, 0x00};  // not ready to ready change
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

// Everything besides the triple that a sense may carry.
struct SenseInfo {
    bool filemark = false, eom = false, ili = false;
    std::optional<uint32_t> info;  // sets VALID; residues are two's complement
    std::optional<FieldPointer> field;
};

enum SenseBits : uint8_t { FILEMARK = 0x80, EOM = 0x40, ILI = 0x20 };  // as in sense byte 2

// The information field (a block address or a residue), with any of the bits above.
inline SenseInfo with_info(uint32_t info, uint8_t bits = 0) {
    SenseInfo x;
    x.filemark = bits & FILEMARK;
    x.eom = bits & EOM;
    x.ili = bits & ILI;
    x.info = info;
    return x;
}

// Fixed-format (70h) current sense, additional length 10: 18 bytes written to out.
constexpr uint8_t SENSE_FIXED_LEN = 18;
uint8_t build_sense(uint8_t* out, Sense s, const SenseInfo& x = {});

}  // namespace plat::aspi::sim
