// The vendor personalities the simulated bus knows, as data.
#include "platform/aspi/sim/personality.h"

#include <string>

namespace plat::aspi::sim {
namespace {

using S = Stat;

// Exabyte 8 mm drives: error counter at 16-18, status bits at 19-21 (LBOT and TNP in 19, WP
// in 20, PEOT in 21), remaining tape at 23-25 (1 KB units); the 8500's 29 bytes add tracking
// retries, read/write retries and the fault symptom code at 26-28 (the 8200's 26 stop short
// of them). The cleaning bits of byte 21 come from the bus file's sense_bytes.
constexpr SenseField EXABYTE_SENSE[] = {
    {16, 3, 0, S::ErrorTotal},       {19, 0, 0, S::AtBot},
    {19, 0, 1, S::NoCartridge},      {20, 0, 5, S::WriteProtect},
    {21, 0, 2, S::PastEarlyWarning}, {23, 3, 0, S::RemainingKB},
    {26, 1, 0, S::TrackingRetries},  {27, 1, 0, S::RwRetries},
    {28, 1, 0, S::FaultSymptom},
};

// WangDAT: the SCSI-1 drive keeps its error count in bytes 12-13 (it has no additional sense
// code); both models report the remaining tape at 23-25.
constexpr SenseField WANGDAT1_SENSE[] = {
    {12, 2, 0, S::ErrorTotal, true},
    {23, 3, 0, S::RemainingKB},
};
constexpr SenseField WANGDAT2_SENSE[] = {{23, 3, 0, S::RemainingKB}};

// The "QV" vendor repeats the qualifier as its own subsense code in byte 18.
constexpr SenseField QV_SENSE[] = {{18, 1, 0, S::Ascq}};

// Standard error counter pages (write 02h, read 03h): parameters 0000h-0006h.
constexpr LogParam STD_WRITE_ERRORS[] = {
    {0x0000, 4, 1, {S::WriteCorrected}},
    {0x0001, 4, 1, {S::Zero}},
    {0x0002, 4, 1, {S::Zero}},
    {0x0003, 4, 1, {S::WriteCorrected}},
    {0x0004, 4, 1, {S::WriteCorrected}},
    {0x0005, 8, 1, {S::BytesWritten}},
    {0x0006, 4, 1, {S::WriteUncorrected}},
};
constexpr LogParam STD_READ_ERRORS[] = {
    {0x0000, 4, 1, {S::ReadCorrected}},
    {0x0001, 4, 1, {S::Zero}},
    {0x0002, 4, 1, {S::Zero}},
    {0x0003, 4, 1, {S::ReadCorrected}},
    {0x0004, 4, 1, {S::ReadCorrected}},
    {0x0005, 8, 1, {S::BytesRead}},
    {0x0006, 4, 1, {S::ReadUncorrected}},
};
constexpr LogPage STD_TAPE_LOGS[] = {{0x02, STD_WRITE_ERRORS}, {0x03, STD_READ_ERRORS}};

// HP DDS: soft errors (16-bit), a correction count, blocks processed and hard errors
// (16-bit); page 31h holds remaining and total capacity of both partitions.
constexpr LogParam HP_WRITE_ERRORS[] = {
    {0x0003, 2, 1, {S::WriteCorrected}},
    {0x0004, 4, 1, {S::WriteCorrected}},
    {0x0005, 4, 1, {S::BlocksWritten}},
    {0x0006, 2, 1, {S::WriteUncorrected}},
};
constexpr LogParam HP_READ_ERRORS[] = {
    {0x0003, 2, 1, {S::ReadCorrected}},
    {0x0004, 4, 1, {S::ReadCorrected}},
    {0x0005, 4, 1, {S::BlocksRead}},
    {0x0006, 2, 1, {S::ReadUncorrected}},
};
constexpr LogParam HP_CAPACITY[] = {
    {0x0001, 4, 1, {S::RemainingKB}},
    {0x0002, 4, 1, {S::Zero}},
    {0x0003, 4, 1, {S::CapacityKB}},
    {0x0004, 4, 1, {S::Zero}},
};
// Page 30h, tape usage: this session's blocks and retries, the previous session's, the
// totals, and the load count last (its low 16 bits at bytes 90-91 of the page).
constexpr LogParam HP_USAGE[] = {
    {0x0001, 4, 1, {S::BlocksWritten}}, {0x0002, 4, 1, {S::WriteCorrected}},
    {0x0003, 4, 1, {S::BlocksRead}},    {0x0004, 4, 1, {S::ReadCorrected}},
    {0x0005, 4, 1, {S::Zero}},          {0x0006, 4, 1, {S::Zero}},
    {0x0007, 4, 1, {S::Zero}},          {0x0008, 4, 1, {S::Zero}},
    {0x0009, 4, 1, {S::BlocksWritten}}, {0x000A, 4, 1, {S::BlocksRead}},
    {0x000B, 4, 1, {S::Loads}},
};
// Page 37h, error summary: all errors, then the write and the read errors.
constexpr LogParam HP_ERROR_SUMMARY[] = {
    {0x0000, 4, 1, {S::ErrorTotal}},
    {0x0001, 4, 1, {S::WriteErrors}},
    {0x0002, 4, 1, {S::ReadErrors}},
};
constexpr LogPage HP_LOGS[] = {{0x02, HP_WRITE_ERRORS},
                               {0x03, HP_READ_ERRORS},
                               {0x30, HP_USAGE},
                               {0x31, HP_CAPACITY},
                               {0x37, HP_ERROR_SUMMARY}};

// WangDAT, both models (the SCSI-1 drive answers LOG SENSE too): the error counter pages 02h
// and 03h hold the standard parameters 0000h-0006h (errors corrected 0003h, bytes processed
// 0005h, uncorrected errors 0006h), then the drive's own parameter 8000h with the total,
// previous-session and current-session counts of blocks written or read (32-bit each).
// Page 01h the buffer under-runs, 32h the mount count.
constexpr LogParam WANGDAT_UNDERRUNS[] = {{0x0000, 4, 1, {S::Underruns}}};
template <size_t N>
constexpr std::array<LogParam, N + 1> with_param(const LogParam (&base)[N], LogParam more) {
    std::array<LogParam, N + 1> out{};
    for (size_t i = 0; i < N; ++i) out[i] = base[i];
    out[N] = more;
    return out;
}
constexpr auto WANGDAT_WRITES =
    with_param(STD_WRITE_ERRORS, {0x8000, 4, 3, {S::BlocksWritten, S::Zero, S::BlocksWritten}});
constexpr auto WANGDAT_READS =
    with_param(STD_READ_ERRORS, {0x8000, 4, 3, {S::BlocksRead, S::Zero, S::BlocksRead}});
constexpr LogParam WANGDAT_MOUNTS[] = {{0x0000, 4, 1, {S::Loads}}};
constexpr LogPage WANGDAT_LOGS[] = {{0x01, WANGDAT_UNDERRUNS},
                                    {0x02, WANGDAT_WRITES},
                                    {0x03, WANGDAT_READS},
                                    {0x32, WANGDAT_MOUNTS}};

// A disk of the SPC-4 years: the error counter pages of writes, reads and verifies, the
// non-medium errors, temperature, start-stop cycles, the self-test results and background
// scan pages (built from what the drive did) and the informational exceptions.
constexpr LogParam STD_VERIFY_ERRORS[] = {
    {0x0000, 4, 1, {S::VerifyCorrected}},
    {0x0001, 4, 1, {S::Zero}},
    {0x0002, 4, 1, {S::Zero}},
    {0x0003, 4, 1, {S::VerifyCorrected}},
    {0x0004, 4, 1, {S::VerifyCorrected}},
    {0x0005, 8, 1, {S::BytesVerified}},
    {0x0006, 4, 1, {S::VerifyUncorrected}},
};
constexpr LogParam NON_MEDIUM_ERRORS[] = {{0x0000, 4, 1, {S::NonMedium}}};
// Byte 4 of each is reserved, byte 5 the degrees.
constexpr LogParam TEMPERATURES[] = {
    {0x0000, 1, 2, {S::Zero, S::Temperature}},
    {0x0001, 1, 2, {S::Zero, S::ReferenceTemperature}},
};
constexpr LogParam START_STOP_CYCLES[] = {
    {0x0003, 4, 1, {S::StartStopsSpecified}},
    {0x0004, 4, 1, {S::StartStops}},
    {0x0005, 4, 1, {S::LoadUnloadsSpecified}},
    {0x0006, 4, 1, {S::LoadUnloads}},
};
// The code and qualifier of the exception, then the latest temperature.
constexpr LogParam INFORMATIONAL_EXCEPTIONS[] = {
    {0x0000, 1, 3, {S::IeAsc, S::IeAscq, S::Temperature}}};
constexpr LogPage SAS_DISK_LOGS[] = {
    {0x02, STD_WRITE_ERRORS},  {0x03, STD_READ_ERRORS}, {0x05, STD_VERIFY_ERRORS},
    {0x06, NON_MEDIUM_ERRORS}, {0x0D, TEMPERATURES},    {0x0E, START_STOP_CYCLES},
    {0x10, {}, true},          {0x15, {}, true},        {0x2F, INFORMATIONAL_EXCEPTIONS},
};
// Control page 0Ah: its bytes 10-11 hold the extended self-test's time, from the medium.
constexpr ModePageDef SAS_DISK_PAGES[] = {{0x0A, 0x0A, {0x02, 0, 0, 0}, {}}};

// Data compression page 0Fh: the EXB-8200 and EXB-8500 are not capable; the EXB-8505
// compresses (8500c format) when DCE is set.
constexpr ModePageDef COMPRESSION[] = {
    {0x0F, 0x0E, {0xC0, 0x80, 0, 0, 0, 0x10, 0, 0, 0, 0x10}, {0x80}},
    {0x20, 0x04, {0x00, 0x00, 0x80, 0x07}, {0x2F, 0, 0xFF, 0xFF}},
};
// The EXB-8200's vendor unique parameters (MODE SENSE page 0): flags (even byte disconnect,
// parity, no auto load ... all clear), motion, reconnect and gap thresholds.
constexpr ModePageDef EXB8200_PAGES[] = {
    {0x0F, 0x0E, {0x00, 0x00}, {}},
    {0x00, 0x04, {0x80, 0x40, 0x07, 0x00}, {0x2F, 0xFF, 0xFF, 0}},
};
// The EXB-8500's page 20h: flags, the tape formats read and written (from the density in
// use), motion and gap thresholds.
constexpr ModePageDef EXB8500_PAGES[] = {
    {0x0F, 0x0E, {0x00, 0x00}, {}},
    {0x20, 0x04, {0x00, 0x00, 0x80, 0x07}, {0x2F, 0, 0xFF, 0xFF}},
};

// The Choice RAID array's page 2Bh: LUN status, RAID level, LUN type, block size, drive
// sector size, blocks (both from the medium), segment size, flags, reconstruction state,
// then the member disks as a bit map and the configuration table (channel and id of each).
constexpr ModePageDef CHOICE_RAID_PAGES[] = {
    {0x2B,
     98,
     {0x00, 0x05, 0x00, 0,    0,    0,    0,    0x02, 0x00, 0,    0,    0,   0,    0,    0,    0,
      0,    0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0,    0,    0,    0,   0x0A, 0x00, 0x80, 0,
      0,    0,    0x1F, 0,    0,    0,    0,    0,    0,    0,    0,    0,   0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   0,    0,    0,    0,
      0,    0,    0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01},
     {}},
};

constexpr uint8_t EXB8200_DENSITIES[] = {0x14};
constexpr uint8_t EXB8500_DENSITIES[] = {0x14, 0x15};
constexpr uint8_t EXB8505_DENSITIES[] = {0x14, 0x15, 0x8C, 0x90};  // and 8500c, 8200c
constexpr uint8_t DDS_DENSITIES[] = {0x13};

// The tapes' longest cartridges: the Exabytes' 112 m P6-120 (2.3 GB in 8200 format, 5 GB in
// 8500), the DAT drives' 60 m DDS (1.3 GB) and the Model 3200's 90 m (2 GB).
constexpr Personality PERSONALITIES[] = {
    {.name = "disk",
     .kind = Kind::Disk,
     .vendor = "SEAGATE",
     .product = "ST32550N",
     .revision = "0021",
     .version = 2,
     .response_format = 2,
     .inquiry_flags = 0x12,
     .sense_len = 18},
    {.name = "qv-disk",
     .kind = Kind::Disk,
     .vendor = "QV",
     .product = "QV-1024 DISK",
     .revision = "1.00",
     .version = 2,
     .response_format = 2,
     .inquiry_flags = 0x18,
     .sense_len = 19,
     .sense_fields = QV_SENSE},
    {.name = "choice-raid",
     .kind = Kind::Disk,
     .vendor = "CHOICE",
     .product = "RAID ARRAY",
     .revision = "2.10",
     .version = 2,
     .response_format = 2,
     .inquiry_flags = 0x32,
     .sense_len = 18,
     .mode_pages = CHOICE_RAID_PAGES},
    {.name = "sas",
     .kind = Kind::Disk,
     .vendor = "SEAGATE",
     .product = "ST4000NM0023",
     .revision = "0004",
     .version = 6,
     .response_format = 2,
     .inquiry_flags = 0x02,
     .sense_len = 18,
     .log_pages = SAS_DISK_LOGS,
     .mode_pages = SAS_DISK_PAGES},
    {.name = "sata",
     .kind = Kind::Disk,
     .vendor = "ATA",
     .product = "QV SATA 2000",
     .revision = "SN01",
     .version = 5,
     .response_format = 2,
     .inquiry_flags = 0x02,
     .sense_len = 18,
     .sat = true},
    {.name = "cdrom",
     .kind = Kind::Cdrom,
     .vendor = "TOSHIBA",
     .product = "CD-ROM XM-5701TA",
     .revision = "3136",
     .version = 2,
     .response_format = 2,
     .inquiry_flags = 0x10,
     .sense_len = 18},
    {.name = "exb-8200",
     .kind = Kind::Tape,
     .vendor = "EXABYTE",
     .product = "EXB-8200",
     .revision = "2680",
     .version = 1,
     .response_format = 1,
     .inquiry_flags = 0x00,
     .sense_len = 26,
     .sense_fields = EXABYTE_SENSE,
     .log_pages = {},
     .mode_pages = EXB8200_PAGES,
     .max_block = 0x3C000,
     .min_block = 1,
     .density = 0x14,
     .densities = EXB8200_DENSITIES,
     .block_len = 1024,
     .medium_type = 0x81,
     .rate_kbs = 246,
     .rewind_s = 150,
     .full_mb = 2300},
    {.name = "exb-8500",
     .kind = Kind::Tape,
     .vendor = "EXABYTE",
     .product = "EXB-8500",
     .revision = "0415",
     .version = 2,
     .response_format = 2,
     .inquiry_flags = 0x18,
     .sense_len = 29,
     .sense_fields = EXABYTE_SENSE,
     .log_pages = STD_TAPE_LOGS,
     .mode_pages = EXB8500_PAGES,
     .max_block = 0x3C000,
     .min_block = 1,
     .density = 0x15,
     .densities = EXB8500_DENSITIES,
     .block_len = 1024,
     .medium_type = 0x81,
     .rate_kbs = 500,
     .rewind_s = 150,
     .full_mb = 5000},
    {.name = "exb-8505",
     .kind = Kind::Tape,
     .vendor = "EXABYTE",
     .product = "EXB-8505",
     .revision = "0710",
     .version = 2,
     .response_format = 2,
     .inquiry_flags = 0x18,
     .sense_len = 29,
     .sense_fields = EXABYTE_SENSE,
     .log_pages = STD_TAPE_LOGS,
     .mode_pages = COMPRESSION,
     .max_block = 0x3C000,
     .min_block = 1,
     .density = 0x15,
     .densities = EXB8505_DENSITIES,
     .block_len = 1024,
     .medium_type = 0x81,
     .rate_kbs = 500,
     .rewind_s = 150,
     .full_mb = 5000},
    {.name = "hp-dat",
     .kind = Kind::Tape,
     .vendor = "HP",
     .product = "HP35470A",
     .revision = "T503",
     .version = 2,
     .response_format = 2,
     .inquiry_flags = 0x10,
     .sense_len = 18,
     .log_pages = HP_LOGS,
     .max_block = 0xFFFFFF,
     .min_block = 1,
     .density = 0x13,
     .densities = DDS_DENSITIES,
     .block_len = 0,
     .medium_type = 0x00,
     .rate_kbs = 183,
     .rewind_s = 60,
     .full_mb = 1300},
    {.name = "wangdat",
     .kind = Kind::Tape,
     .vendor = "WangDAT",
     .product = "Model 1300",
     .revision = "02.4",
     .version = 1,
     .response_format = 0,
     .inquiry_flags = 0x00,
     .sense_len = 26,
     .sense_fields = WANGDAT1_SENSE,
     .log_pages = WANGDAT_LOGS,
     .max_block = 0xFFFF,
     .min_block = 1,
     .density = 0x13,
     .densities = DDS_DENSITIES,
     .block_len = 1024,
     .medium_type = 0x00,
     .rate_kbs = 183,
     .rewind_s = 60,
     .full_mb = 1300},
    {.name = "wangdat-2",
     .kind = Kind::Tape,
     .vendor = "WangDAT",
     .product = "Model 3200",
     .revision = "03.1",
     .version = 2,
     .response_format = 2,
     .inquiry_flags = 0x10,
     .sense_len = 26,
     .sense_fields = WANGDAT2_SENSE,
     .log_pages = WANGDAT_LOGS,
     .max_block = 0xFFFFFF,
     .min_block = 1,
     .density = 0x13,
     .densities = DDS_DENSITIES,
     .block_len = 1024,
     .medium_type = 0x00,
     .rate_kbs = 366,
     .rewind_s = 60,
     .full_mb = 2000},
};

}  // namespace

const Personality* find_personality(std::string_view name) {
    for (const Personality& p : PERSONALITIES)
        if (p.name == name) return &p;
    return nullptr;
}

std::string personality_names() {
    std::string out;
    for (const Personality& p : PERSONALITIES) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

}  // namespace plat::aspi::sim
