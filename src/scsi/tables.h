// The words the program puts on SCSI numbers: sense keys, additional sense codes, target
// statuses and peripheral device types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace scsi_text {

// Indexed by sense key; null where a key has no text.
constexpr const char* SENSE_KEYS[16] = {
    "No Sense, ",
    "Recovered Error, ",
    "Not Ready, ",
    "Medium Error, ",
    "Hardware Error, ",
    "Illegal Request, ",
    "Unit Attn, ",
    "Data Protect, ",
    "Blank Check, ",
    "Vendor Specific, ",
    "Copy Aborted, ",
    "Command Aborted, ",
    "Equal, ",
    "Volume Overflow, ",
    "Miscompare, ",
    nullptr,  // reserved
};

// ASCQ ANY: the qualifier is not looked at.
constexpr int ANY = -1;
struct AdditionalSense {
    uint8_t asc;
    int ascq;
    const char* text;
};
constexpr AdditionalSense ADDITIONAL_SENSE[] = {
    {0x00, 0x00, "No Additional Sense "},
    {0x00, 0x01, "FM Encountered "},
    {0x00, 0x02, "LEOT Encountered "},
    {0x00, 0x04, "PBOT Encountered "},
    {0x01, ANY, "No Index "},
    {0x02, ANY, "No Seek Complete "},
    {0x03, ANY, "Write Fault "},
    {0x04, ANY, "Not Ready "},
    {0x08, 0x01, "Communication Time-out "},  // a connection that stopped answering
    {0x08, ANY, "Communication Failure "},    // what a lost iSCSI connection reports
    {0x09, ANY, "Track Following "},
    {0x0C, ANY, "Write Error "},
    {0x10, ANY, "ID CRC "},
    {0x11, ANY, "Read Error "},
    {0x12, ANY, "No ID Sync "},
    {0x13, ANY, "No Data Sync "},
    {0x14, ANY, "Record Not Found "},
    {0x15, 0x00, "Random Position Error "},
    {0x15, 0x01, "Mechanical Error "},
    {0x15, 0x02, "Positioning Error "},
    {0x15, 0x80, "Settling Error "},
    {0x17, ANY, "Recovered Data "},
    {0x18, ANY, "Recovered Data "},
    {0x19, ANY, "Defect List Error "},
    {0x1B, ANY, "Sync Data Xfer Error "},
    {0x1C, ANY, "Defect List not Found "},  // primary or grown
    {0x20, ANY, "Invalid Command opcode "},
    {0x21, ANY, "Block out of range "},
    {0x24, ANY, "Invalid field in CDB "},
    {0x25, ANY, "LUN not Supported "},
    {0x26, ANY, "Invalid field in list "},
    {0x27, ANY, "Write Protected "},
    {0x29, ANY, "Power-on or RESET "},
    {0x2A, ANY, "MODE parameters changed "},
    {0x2C, ANY, "Command sequence error "},
    {0x31, 0x00, "Medium Corrupt "},
    {0x31, 0x01, "Format Failed "},
    {0x32, 0x00, "No Spares left"},
    {0x32, 0x01, "Defect Update Failed "},
    {0x37, ANY, "Rounded Parameter "},
    {0x3D, ANY, "Invalid bits in Identify "},
    {0x3E, ANY, "Unit not self configured "},
    {0x40, ANY, "Diagnostic Failure "},
    {0x43, ANY, "Message error "},
    {0x44, ANY, "Internal failure "},
    {0x45, ANY, "Select/Reselect Failure "},
    {0x47, ANY, "SCSI Parity error "},
    {0x48, ANY, "INIT detected error "},
    {0x49, ANY, "Invalid message "},
    {0x4C, ANY, "Self config failed "},
    {0x4E, ANY, "Overlapped commands "},
    {0x98, ANY, "Transfer Timeout "},
    {0xC4, ANY, "Motor speed failure "},
};

struct TargetStatus {
    uint8_t status;
    const char* text;
};
constexpr TargetStatus TARGET_STATUSES[] = {
    {0x00, "No Target Status"},
    {0x08, "Busy Status"},
    {0x10, "Intermediate/Good Status"},
    {0x18, "Reservation Conflict Status"},
};

// Why a request failed that the target did not fail, by host adapter status (or the
// program's own reason, F0h up): the error window's first and second lines.
struct HostStatus {
    uint8_t status;
    const char* line1;
    const char* line2;
};
constexpr HostStatus HOST_STATUSES[] = {
    {0x0B, "ASPI Error", "Command did not complete (ASPI Timeout)"},
    {0x11, "ASPI Error", "Selection Timeout, no device answers"},
    {0x12, "ASPI Error", "Data Over/Under-run: Data Length does not match"},
    {0x13, "ASPI Error", "Unexpected Bus Free"},
    {0x14, "ASPI Error", "Bus Phase Error"},
    {0xF0, "Drive Error", "Capacity reported is beyond 2^64 Bytes"},
};

// Peripheral device types 0-9, seven characters each; the others are shown by number.
constexpr const char* DEVICE_TYPES[10] = {"Disk   ", "Tape   ", "Printer", "Procesr", "WORM   ",
                                          "CD-ROM ", "Scanner", "Optical", "Jukebox", "Comm   "};

// Texts for a sense key, an additional sense code and a target status; "" when there is none.
constexpr const char* sense_key_text(unsigned key) {
    const char* t = key < 16 ? SENSE_KEYS[key] : nullptr;
    return t ? t : "";
}
constexpr const char* additional_sense_text(uint8_t asc, uint8_t ascq) {
    for (const AdditionalSense& a : ADDITIONAL_SENSE)
        if (a.asc == asc && (a.ascq == ANY || a.ascq == ascq)) return a.text;
    return "";
}
constexpr const char* target_status_text(uint8_t status) {
    for (const TargetStatus& s : TARGET_STATUSES)
        if (s.status == status) return s.text;
    return "";
}
constexpr const HostStatus* host_status(uint8_t status) {
    for (const HostStatus& h : HOST_STATUSES)
        if (h.status == status) return &h;
    return nullptr;
}

// The device type's text into out: the table's, or "Type %X " (hex) / "Type %d " (decimal)
// for the types it has no name for.
enum class TypeNumber { Hex, Decimal };
inline const char* device_type_text(char* out, size_t n, unsigned type, TypeNumber number) {
    if (type < 10) {
        std::snprintf(out, n, "%s", DEVICE_TYPES[type]);
    } else {
        std::snprintf(out, n, number == TypeNumber::Hex ? "Type %X " : "Type %d ", type);
    }
    return out;
}

static_assert(additional_sense_text(0x15, 0x80)[0] == 'S');
static_assert(additional_sense_text(0x08, 0x01)[14] == 'T' &&
              additional_sense_text(0x08, 0x00)[14] == 'F');
static_assert(additional_sense_text(0x15, 0x03)[0] == '\0');
static_assert(additional_sense_text(0x11, 0x42)[0] == 'R');

}  // namespace scsi_text
