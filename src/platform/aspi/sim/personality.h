// Vendor personalities of the simulated devices: what INQUIRY says, how long a REQUEST SENSE
// answer is and which vendor bytes it carries, which log pages and extra mode pages exist.
// A later vendor page is one more table entry here, not code in the device models.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plat::aspi::sim {

enum class Kind : uint8_t { Disk, Cdrom, Tape };

// Values a device keeps that vendor sense bytes and log parameters show.
enum class Stat : uint8_t {
    Zero,
    WriteCorrected,
    WriteUncorrected,
    ReadCorrected,
    ReadUncorrected,
    ErrorTotal,  // all four above
    BlocksWritten,
    BlocksRead,
    BytesWritten,
    BytesRead,
    RemainingKB,  // tape left before the physical end, in 1 KB units
    CapacityKB,
    Loads,
    WriteErrors,  // corrected and uncorrected
    ReadErrors,
    Underruns,        // the host did not keep the drive streaming
    TrackingRetries,  // Exabyte: retries to follow the helical tracks
    RwRetries,        // Exabyte: read or write retries
    FaultSymptom,     // Exabyte: code of the last drive fault, 0 for none
    // One-bit values.
    AtBot,
    NoCartridge,
    WriteProtect,
    PastEarlyWarning,
    // The additional sense code qualifier again (a vendor "subsense" byte).
    Ascq,
    // Disks: the health pages.
    VerifyCorrected,
    VerifyUncorrected,
    BytesVerified,
    NonMedium,             // errors other than the medium's
    Temperature,           // degrees Celsius
    ReferenceTemperature,  // the highest the drive is made to run at
    StartStopsSpecified,   // the cycles the drive is made for
    StartStops,
    LoadUnloadsSpecified,
    LoadUnloads,
    IeAsc,  // informational exceptions: the code and qualifier of what the drive predicts
    IeAscq,
};

// A vendor field of the sense data: width bytes big-endian at byte `at`, or with width 0
// the single bit `bit` of byte `at`. when_no_asc: only where no additional sense code is
// reported (SCSI-1 drives put counters where SCSI-2 has the ASC).
struct SenseField {
    uint8_t at;
    uint8_t width;
    uint8_t bit;
    Stat stat;
    bool when_no_asc = false;
};

struct SenseByte {
    uint8_t at, value;
};

// One log parameter: `count` values of `width` bytes each, big-endian.
struct LogParam {
    uint16_t code;
    uint8_t width;
    uint8_t count;
    std::array<Stat, 3> v;
};

// A page of counters, or (generated) one the device builds from its own records, such as its
// self-test log.
struct LogPage {
    uint8_t code;
    std::span<const LogParam> params;
    bool generated = false;
};

// A mode page: len bytes after the two-byte page header, defaults and changeable bits.
constexpr int MODE_PAGE_MAX = 100;  // a vendor page runs to 98 bytes (Choice RAID 2Bh)
struct ModePageDef {
    uint8_t code;
    uint8_t len;
    std::array<uint8_t, MODE_PAGE_MAX> dflt;
    std::array<uint8_t, MODE_PAGE_MAX> changeable;
};

struct Personality {
    std::string_view name;  // as the bus file names it
    Kind kind;
    const char* vendor;  // INQUIRY bytes 8-15, 16-31, 32-35 (blank padded when shorter)
    const char* product;
    const char* revision;
    uint8_t version;          // INQUIRY byte 2: ANSI version (1 SCSI-1, 2 SCSI-2)
    uint8_t response_format;  // INQUIRY byte 3
    uint8_t inquiry_flags;    // INQUIRY byte 7 (sync, linked, wide ...)
    std::span<const uint8_t> inquiry_extra = {};  // vendor bytes from INQUIRY byte 36 on
    uint8_t sense_len;                            // bytes of sense data the device reports
    std::span<const SenseField> sense_fields = {};
    std::span<const SenseByte> sense_preset = {};
    std::span<const LogPage> log_pages = {};
    std::span<const ModePageDef> mode_pages = {};  // vendor pages, over the standard ones
    // Disks: an ATA drive behind a SCSI to ATA translation layer (its vendor "ATA"): SMART
    // through ATA PASS-THROUGH, neither log pages nor READ DEFECT DATA.
    bool sat = false;
    // Tapes.
    uint32_t max_block = 0, min_block = 0;
    uint8_t density = 0;                      // density code of the medium it writes
    std::span<const uint8_t> densities = {};  // codes MODE SELECT accepts besides 0
    uint32_t block_len = 0;                   // after power-on; 0 = variable
    uint8_t medium_type = 0;                  // MODE SENSE header byte 1 with a cartridge loaded
    uint32_t rate_kbs = 0;                    // streaming rate
    uint32_t rewind_s = 0;                    // a rewind from the end of its longest cartridge
    uint32_t full_mb = 0;                     // what that cartridge holds (1 MB = 2^20 bytes)
};

const Personality* find_personality(std::string_view name);
// The names, comma separated (for the bus file's error messages).
std::string personality_names();

}  // namespace plat::aspi::sim
