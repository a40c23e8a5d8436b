// SBC disk and CD-ROM models: block commands on a sparse image, bad blocks that only
// REASSIGN BLOCKS cures (the cure is kept beside the image, as a drive keeps its grown
// defect list), spindle stop and start. The CD-ROM answers only the reading commands: it has
// no WRITE, so writes end with INVALID COMMAND OPERATION CODE as on a real CD-ROM drive.
#include "platform/aspi/sim/disk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/machine.h"

namespace plat::aspi::sim {
namespace {

constexpr uint64_t DISK_RATE = 150'000'000;  // media transfer, bytes a second
constexpr uint64_t CD_RATE = 706 * 1024;     // a 4x drive
constexpr uint64_t ACCESS_NS = 100'000;      // any media command
constexpr uint64_t SEEK_MIN_NS = 1'000'000, SEEK_SPAN_NS = 9'000'000;
constexpr uint64_t SPIN_UP_NS = 3'000'000'000, SPIN_DOWN_NS = 1'000'000'000;
constexpr uint64_t REASSIGN_NS = 50'000'000;  // per block mapped out
constexpr uint64_t FORMAT_RATE = 10'000'000;
constexpr uint32_t DISK_ZONES = 8;
// A streaming drive reads ahead into (or writes behind from) a cache segment of this much.
constexpr uint64_t READ_AHEAD_BYTES = 1 << 20;
constexpr uint64_t SHORT_SELF_TEST_NS = 120'000'000'000;  // two minutes
constexpr uint64_t HOUR_NS = 3'600'000'000'000;
constexpr uint16_t POWER_ON_HOURS = 1000;  // what the drive had run when the bus came up
constexpr uint8_t REFERENCE_TEMPERATURE = 60;
constexpr size_t SELF_TESTS_KEPT = 20;  // the results page's parameters
constexpr size_t GROWN_KEPT = 1u << 20;
// The self-test results: done, aborted by the host, failed reading (at the block logged).
constexpr uint8_t TEST_PASSED = 0x0, TEST_ABORTED = 0x1, TEST_READ_FAILED = 0x7, TEST_RUNNING = 0xF;
constexpr Sense SELF_TEST_FAILED{0x4, 0x3E, 0x03};
// The translation layer's answer to an ATA command the drive aborted.
constexpr Sense ATA_ABORTED{0xB, 0x00, 0x00};
constexpr uint8_t ATA_SMART = 0xB0, SMART_READ_DATA = 0xD0, SMART_READ_THRESHOLDS = 0xD1,
                  SMART_EXECUTE_OFF_LINE = 0xD4, SMART_READ_LOG = 0xD5, SMART_ENABLE = 0xD8,
                  SMART_SELF_TEST_LOG = 0x06;
constexpr uint8_t PIO_DATA_IN = 4, NON_DATA = 3;

// The figures of the device's timing model, where the bus file gives them.
uint64_t media_rate(const DeviceConfig& c, bool cd) {
    return c.timing.media_rate ? c.timing.media_rate : cd ? CD_RATE : DISK_RATE;
}
// A disk records more sectors on its outer tracks than on its inner ones: the rate falls zone
// by zone from block 0 to the last block, by half unless the bus file says otherwise. A
// CD-ROM reads at one linear speed everywhere.
uint64_t model_rate_at(const DeviceConfig& c, bool cd, uint64_t lba) {
    const uint64_t outer = media_rate(c, cd);
    const uint64_t zones = c.timing.zones ? c.timing.zones : DISK_ZONES;
    if (cd || zones < 2 || c.blocks == 0) return outer;
    const uint64_t inner = c.timing.inner_rate ? c.timing.inner_rate : outer / 2;
    const uint64_t zone = std::min(lba, c.blocks - 1) * zones / c.blocks;
    // inner is at most outer (the bus file is refused otherwise); the default half is too.
    return outer - (outer - std::min(inner, outer)) * zone / (zones - 1);
}
// A slow drive of its model reads and writes at a share of the model's rate.
uint64_t rate_at(const DeviceConfig& c, bool cd, uint64_t lba) {
    return std::max<uint64_t>(model_rate_at(c, cd, lba) * c.faults.rate_percent / 100, 1);
}
// The extra time of the slow ranges that blocks lba .. lba + count - 1 touch.
uint64_t slow_ns(const DeviceConfig& c, uint64_t lba, uint64_t count) {
    uint64_t ns = 0;
    if (count == 0) return 0;
    for (const SlowRange& s : c.faults.slow_blocks)
        if (s.first < lba + count && s.last >= lba) ns += s.ns;
    return ns;
}
uint64_t access_ns(const DeviceConfig& c) {
    return ACCESS_NS + (c.timing.rpm ? 30'000'000'000ull / c.timing.rpm : 0);  // half a turn
}
uint64_t seek_span_ns(const DeviceConfig& c) {
    return c.timing.seek_ms > 1 ? (c.timing.seek_ms - 1) * 1'000'000ull : SEEK_SPAN_NS;
}

constexpr uint8_t FF = 0xFF;

constexpr ModePageDef DISK_PAGES[] = {
    // Read-write error recovery: AWRE ARRE, read retries 27, write retries 27.
    {0x01, 0x0A, {0xC0, 0x1B, 0x0B, 0, 0, 0, 0x1B, 0, 0, 0}, {FF, FF, 0, 0, 0, 0, FF, 0, FF, FF}},
    // Disconnect-reconnect: buffer ratios 80h, burst 128 blocks.
    {0x02,
     0x0E,
     {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0},
     {FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, 0, 0, 0, 0}},
    // Caching: write cache enabled, prefetch unlimited.
    {0x08, 0x0A, {0x04, 0, FF, FF, 0, 0, FF, FF, FF, FF}, {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

constexpr ModePageDef CD_PAGES[] = {
    {0x01, 0x06, {0x00, 0x05, 0, 0, 0, 0}, {0x3F, FF, 0, 0, 0, 0}},
    // CD-ROM parameters: 60 seconds a minute, 75 frames a second.
    {0x0D, 0x06, {0, 0x00, 0x00, 0x3C, 0x00, 0x4B}, {0, 0x0F, 0, 0, 0, 0}},
    // Capabilities: reads CD-ROM only, audio play, tray that locks and ejects, 4x speed.
    {0x2A,
     0x14,
     {0x00, 0x00, 0x71, 0x00, 0x29, 0x00, 0x02, 0xC2, 0x01, 0x00,
      0x01, 0x00, 0x02, 0xC2, 0,    0,    0,    0,    0,    0},
     {}},
};

// Masks: bits that must be zero. Byte 1 bits 7-5 (the old LUN field) are not checked.
constexpr std::array<uint8_t, 12> M6_ALL{0, 0x1F, FF, FF, FF, 0x07};  // nothing but the opcode

}  // namespace

constexpr OpTable Disk::make_ops(bool cd) {
    OpTable t{};
    t[OP_TEST_UNIT_READY] = {call<Disk, &Disk::test_unit_ready>, 6, MEDIA, M6_ALL};
    t[OP_REQUEST_SENSE] = {call<Disk, &Disk::request_sense>, 6, NO_UA, {0, 0x1F, FF, FF, 0, 0x07}};
    t[OP_READ6] = {call<Disk, &Disk::read6>, 6, MEDIA, {0, 0, 0, 0, 0, 0x07}};
    t[OP_INQUIRY] = {call<Disk, &Disk::inquiry>, 6, NO_UA, {0, 0x1E, 0, FF, 0, 0x07}};
    t[OP_REPORT_LUNS] = {call<Disk, &Disk::report_luns>, 12, NO_UA, M12_LUNS};
    t[OP_LOG_SENSE] = {call<Disk, &Disk::log_sense>, 10, 0, {0, 0x1F, 0, FF, FF, 0, 0, 0, 0, 0x07}};
    t[OP_MODE_SELECT6] = {call<Disk, &Disk::mode_select6>, 6, 0, {0, 0x0F, FF, FF, 0, 0x07}};
    t[OP_RESERVE] = {call<Disk, &Disk::no_op>, 6, 0, M6_ALL};
    t[OP_RELEASE] = {call<Disk, &Disk::no_op>, 6, 0, M6_ALL};
    t[OP_MODE_SENSE6] = {call<Disk, &Disk::mode_sense6>, 6, 0, {0, 0x17, 0, FF, 0, 0x07}};
    t[OP_START_STOP_UNIT] = {call<Disk, &Disk::start_stop>, 6, 0, {0, 0x1E, FF, FF, 0xFC, 0x07}};
    t[OP_PREVENT_ALLOW_MEDIUM_REMOVAL] = {
        call<Disk, &Disk::no_op>, 6, 0, {0, 0x1F, FF, FF, 0xFE, 0x07}};
    t[OP_READ_CAPACITY10] = {
        call<Disk, &Disk::read_capacity>, 10, MEDIA, {0, 0x1F, 0, 0, 0, 0, FF, FF, 0xFE, 0x07}};
    t[OP_READ10] = {call<Disk, &Disk::read10>, 10, MEDIA, {0, 0x07, 0, 0, 0, 0, FF, 0, 0, 0x07}};
    t[OP_SEEK10] = {call<Disk, &Disk::seek10>, 10, MEDIA, {0, 0x1F, 0, 0, 0, 0, FF, FF, FF, 0x07}};
    t[OP_VERIFY10] = {
        call<Disk, &Disk::verify10>, 10, MEDIA, {0, 0x0D, 0, 0, 0, 0, FF, 0, 0, 0x07}};
    // The 16-byte commands of a disk of 2^32 blocks or more.
    t[OP_READ16] = {call<Disk, &Disk::read16>, 16, MEDIA, {0, 0x07}};
    t[OP_VERIFY16] = {call<Disk, &Disk::verify16>, 16, MEDIA, {0, 0x0D}};
    t[OP_SERVICE_ACTION_IN16] = {call<Disk, &Disk::read_capacity16>, 16, MEDIA, {0, 0xE0}};
    if (cd) return t;
    t[OP_READ_DEFECT_DATA10] = {
        call<Disk, &Disk::read_defect_data>, 10, 0, {0, 0x1F, 0xE0, FF, FF, FF, FF, 0, 0, 0x07}};
    t[OP_SEND_DIAGNOSTIC] = {
        call<Disk, &Disk::send_diagnostic>, 6, MEDIA, {0, 0x08, FF, 0, 0, 0x07}};
    t[OP_ATA_PASS_THROUGH16] = {call<Disk, &Disk::ata_pass_through>, 16, 0, {}};
    t[OP_WRITE16] = {call<Disk, &Disk::write16>, 16, MEDIA | WRITES, {0, 0x07}};
    t[OP_REZERO_UNIT] = {call<Disk, &Disk::rezero>, 6, MEDIA, M6_ALL};
    t[OP_FORMAT_UNIT] = {call<Disk, &Disk::format_unit>, 6, MEDIA | WRITES, {0, 0, 0, 0, 0, 0x07}};
    t[OP_REASSIGN_BLOCKS] = {call<Disk, &Disk::reassign_blocks>, 6, MEDIA | WRITES, M6_ALL};
    t[OP_WRITE6] = {call<Disk, &Disk::write6>, 6, MEDIA | WRITES, {0, 0, 0, 0, 0, 0x07}};
    t[OP_SEEK6] = {call<Disk, &Disk::seek6>, 6, MEDIA, {0, 0, 0, 0, FF, 0x07}};
    t[OP_WRITE10] = {
        call<Disk, &Disk::write10>, 10, MEDIA | WRITES, {0, 0x07, 0, 0, 0, 0, FF, 0, 0, 0x07}};
    t[OP_WRITE_VERIFY10] = {call<Disk, &Disk::write_verify10>,
                            10,
                            MEDIA | WRITES,
                            {0, 0x0D, 0, 0, 0, 0, FF, 0, 0, 0x07}};
    t[OP_SYNCHRONIZE_CACHE10] = {
        call<Disk, &Disk::no_op>, 10, MEDIA, {0, 0x1D, 0, 0, 0, 0, FF, 0, 0, 0x07}};
    return t;
}

Disk::Disk(const DeviceConfig& cfg)
    : Device(cfg),
      image_(cfg.image, cfg.blocks * cfg.block_size, cfg.personality->kind == Kind::Cdrom),
      spares_left_(cfg.spares) {
    set_mode_pages(cdrom() ? std::span<const ModePageDef>(CD_PAGES)
                           : std::span<const ModePageDef>(DISK_PAGES));
    medium_ = cfg.loaded;
    // The defects the drive grew before this run, spread over the disk.
    for (uint32_t i = 0; i < cfg.grown_defects && i < GROWN_KEPT; ++i)
        grown_.push_back(cfg.blocks / (uint64_t(cfg.grown_defects) + 1) * (i + 1));
    load_defects();
}

const OpTable& Disk::ops() const {
    static constexpr OpTable disk = make_ops(false), cd = make_ops(true);
    return cdrom() ? cd : disk;
}

std::optional<Sense> Disk::not_ready() {
    if (cfg_.faults.not_ready) return sense::NOT_READY;
    if (cdrom() && !medium_) return sense::MEDIUM_NOT_PRESENT;
    if (stopped_) return sense::NOT_READY_INIT_REQUIRED;
    if (spinning_up_) {
        if (cfg_.faults.never_ready || plat::clock().now_ns() < ready_at_)
            return sense::NOT_READY_BECOMING_READY;
        spinning_up_ = false;
    }
    return std::nullopt;
}

bool Disk::write_protected() {
    return cfg_.faults.write_protect || !image_.writable();
}

uint8_t Disk::device_specific() const {
    return uint8_t((cfg_.faults.write_protect ? 0x80 : 0) | (cdrom() ? 0 : 0x10));  // DPOFUA
}

void Disk::descriptor(uint8_t d[8]) const {
    d[0] = 0;  // density: default
    put_be(d + 1, std::min<uint64_t>(cfg_.blocks, 0xFFFFFF), 3);
    d[4] = 0;
    put_be(d + 5, cfg_.block_size, 3);
}

// The Choice RAID array's page 2Bh carries the LUN's block size and block count.
void Disk::current_page(uint8_t code, uint8_t* page) const {
    if (code == 0x0A) {  // control: the extended self-test's time in seconds
        put_be(page + 8, std::min<uint64_t>(self_test_ns(2) / 1'000'000'000, 0xFFFF), 2);
        return;
    }
    if (code != 0x2B) return;
    put_be(page + 3, cfg_.block_size, 4);
    put_be(page + 9, std::min<uint64_t>(cfg_.blocks, 0xFFFFFFFF), 4);
}

bool Disk::select_header(uint8_t, const uint8_t* d, bool, uint16_t& bad) {
    if (!d) return true;
    // The geometry is the medium's: only the current values (or zeros) are accepted.
    uint32_t blocks = get_be24(d + 1), len = get_be24(d + 5);
    if (d[0] != 0) return bad = 4, false;
    if (blocks != 0 && blocks != std::min<uint64_t>(cfg_.blocks, 0xFFFFFF)) return bad = 5, false;
    if (len != 0 && len != cfg_.block_size) return bad = 9, false;
    return true;
}

// ---- Helpers ----

bool Disk::in_range(Request& r, uint64_t lba, uint64_t count) {
    if (lba < cfg_.blocks && count <= cfg_.blocks - lba) return true;
    fail(r, sense::LBA_OUT_OF_RANGE, with_info(lba));
    return false;
}

std::optional<uint64_t> Disk::first_bad(uint64_t lba, uint64_t count) const {
    auto it = cfg_.faults.bad_blocks.lower_bound(lba);
    if (it != cfg_.faults.bad_blocks.end() && *it < lba + count) return *it;
    return std::nullopt;
}

void Disk::seek_to(uint64_t lba) {
    uint64_t dist = lba > head_ ? lba - head_ : head_ - lba;
    if (dist) charge(SEEK_MIN_NS + seek_span_ns(cfg_) * dist / std::max<uint64_t>(cfg_.blocks, 1));
    head_ = lba;
    stream_ = Stream::None;
    ahead_ns_ = 0;
}

// The model. A command that starts where the last media access of its kind ended finds the
// heads there and the media still turning under them: a drive reads ahead into its cache
// (and writes behind from it) while the host sends the status, the next CDB and whatever it
// does between, up to a segment's worth. Such a command costs only the media time it is
// ahead of that, so a scan at one command at a time runs at the zone's media rate. Any other
// access seeks (a minimum plus the share of the full stroke) and waits for its block: the
// access time and, with an rpm, half a turn. Only a disk with a timing table streams: an
// untimed one charges the virtual clock every access's time, as its records have shown.
uint64_t Disk::media_ns(uint64_t lba, uint64_t bytes, Stream kind, uint64_t rate) {
    const uint64_t xfer = transfer_ns(bytes, rate);
    const bool timed = cfg_.timing.on && !plat::clock().is_virtual();
    const uint64_t now = timed ? plat::clock().now_ns() : 0;
    uint64_t ns;
    if (cfg_.timing.on && kind == stream_ && lba == head_) {
        // The command's own time overlaps the media; on the real clock so does the host's.
        uint64_t gap = timed && now > ended_at_ ? now - ended_at_ : 0;
        uint64_t ahead =
            std::min(ahead_ns_ + COMMAND_NS + gap, transfer_ns(READ_AHEAD_BYTES, rate));
        ns = xfer > ahead ? xfer - ahead : 0;
        ahead_ns_ = ahead > xfer ? ahead - xfer : 0;
    } else {
        seek_to(lba);
        ns = access_ns(cfg_) + xfer;
    }
    stream_ = kind;
    // cost_ns() so far is this command's: it ends that long after it began.
    if (timed) ended_at_ = now + cost_ns() + ns;
    return ns;
}

void Disk::read_blocks(Request& r, uint64_t lba, uint32_t count) {
    if (!in_range(r, lba, count)) return;
    const uint32_t bs = cfg_.block_size;
    auto bad = first_bad(lba, count);
    uint64_t good = bad ? *bad - lba : count;
    uint64_t bytes = good * bs;
    uint32_t room = r.dir == Dir::In ? r.data_len : 0;
    uint64_t n = std::min<uint64_t>(bytes, room);
    if (uint64_t(count) * bs > room)
        r.host_status = srb::HS_DATA_OVERRUN;  // the host's buffer is too small
    charge(media_ns(lba, bytes, Stream::Read, rate_at(cfg_, cdrom(), lba)));
    charge_fault(slow_ns(cfg_, lba, bad ? good + 1 : count));  // a bad block retried too
    if (n && !image_.read(lba * bs, r.data, n)) return fail(r, sense::INTERNAL_TARGET_FAILURE);
    r.residual = uint32_t(r.data_len - (r.dir == Dir::In ? n : 0));
    head_ = lba + good;
    read_bytes_ += bytes;
    note_checked(lba, good);
    if (bad) stream_ = Stream::None;  // retried and given up: the stream is broken
    if (bad) ++read_uncorrected_, fail(r, sense::UNRECOVERED_READ_ERROR, with_info(*bad));
}

void Disk::write_blocks(Request& r, uint64_t lba, uint32_t count, bool verify) {
    if (!in_range(r, lba, count)) return;
    uint64_t bytes = uint64_t(count) * cfg_.block_size;
    const uint8_t* src = receive(r, uint32_t(std::min<uint64_t>(bytes, UINT32_MAX)));
    if (!src) return;
    // A write and verify passes over the blocks twice: written, then read back.
    const uint64_t rate = rate_at(cfg_, false, lba);
    charge(media_ns(lba, bytes, Stream::Write, rate) + (verify ? transfer_ns(bytes, rate) : 0));
    if (bytes && !image_.write(lba * cfg_.block_size, src, bytes))
        return fail(r, sense::WRITE_FAULT, with_info(lba));
    head_ = lba + count;
    written_bytes_ += bytes;
    // A write lands on a bad block without complaint; reading it back is what fails.
    if (verify) {
        if (auto bad = first_bad(lba, count))
            fail(r, sense::UNRECOVERED_READ_ERROR, with_info(*bad));
    }
}

// ---- Handlers ----

void Disk::read6(Request& r) {
    read_blocks(r, get_lba6(r.cdb), r.cdb[4] ? r.cdb[4] : 256);
}

void Disk::read10(Request& r) {
    read_blocks(r, get_be32(r.cdb + 2), get_be16(r.cdb + 7));
}

void Disk::write6(Request& r) {
    write_blocks(r, get_lba6(r.cdb), r.cdb[4] ? r.cdb[4] : 256, false);
}

void Disk::write10(Request& r) {
    write_blocks(r, get_be32(r.cdb + 2), get_be16(r.cdb + 7), false);
}

void Disk::write_verify10(Request& r) {
    write_blocks(r, get_be32(r.cdb + 2), get_be16(r.cdb + 7), true);
}

void Disk::verify10(Request& r) {
    verify(r, get_be32(r.cdb + 2), get_be16(r.cdb + 7), r.cdb[1] & 0x02);
}

void Disk::verify16(Request& r) {
    verify(r, get_be(r.cdb + 2, 8), get_be32(r.cdb + 10), r.cdb[1] & 0x02);
}

void Disk::read16(Request& r) {
    read_blocks(r, get_be(r.cdb + 2, 8), get_be32(r.cdb + 10));
}

void Disk::write16(Request& r) {
    write_blocks(r, get_be(r.cdb + 2, 8), get_be32(r.cdb + 10), false);
}

void Disk::read_capacity16(Request& r) {
    if ((r.cdb[1] & 0x1F) != SA_READ_CAPACITY16) return bad_field(r, 1, 4);
    uint8_t d[32] = {};
    put_be(d, cfg_.blocks - 1, 8);
    put_be(d + 8, cfg_.block_size, 4);
    send(r, d, std::min<uint32_t>(32, get_be32(r.cdb + 10)));
}

void Disk::verify(Request& r, uint64_t lba, uint32_t count, bool bytchk) {
    if (!in_range(r, lba, count)) return;
    const uint32_t bs = cfg_.block_size;
    const uint8_t* want = nullptr;
    if (bytchk && !(want = receive(r, count * bs))) return;
    charge(media_ns(lba, uint64_t(count) * bs, Stream::Read, rate_at(cfg_, cdrom(), lba)));
    auto bad = first_bad(lba, count);
    uint64_t good = bad ? *bad - lba : count;
    charge_fault(slow_ns(cfg_, lba, bad ? good + 1 : count));  // a bad block retried too
    if (want) {
        std::vector<uint8_t> have(bs);
        for (uint64_t i = 0; i < good; ++i) {
            if (!image_.read((lba + i) * bs, have.data(), bs))
                return fail(r, sense::INTERNAL_TARGET_FAILURE);
            if (!std::equal(have.begin(), have.end(), want + i * bs))
                return fail(r, sense::MISCOMPARE, with_info(lba + i));
        }
    }
    head_ = lba + good;
    verified_bytes_ += good * bs;
    note_checked(lba, good);
    if (bad) stream_ = Stream::None;
    if (bad) ++verify_uncorrected_, fail(r, sense::UNRECOVERED_READ_ERROR, with_info(*bad));
}

void Disk::seek6(Request& r) {
    uint32_t lba = get_lba6(r.cdb);
    if (!in_range(r, lba, 1)) return;
    seek_to(lba);
}

void Disk::seek10(Request& r) {
    uint32_t lba = get_be32(r.cdb + 2);
    if (!in_range(r, lba, 1)) return;
    seek_to(lba);
}

void Disk::rezero(Request&) {
    seek_to(0);
}

void Disk::read_capacity(Request& r) {
    bool pmi = r.cdb[8] & 0x01;
    if (!pmi && get_be32(r.cdb + 2) != 0) return bad_field(r, 2);
    uint8_t d[8];
    put_be(d, std::min<uint64_t>(cfg_.blocks - 1, 0xFFFFFFFF), 4);
    put_be(d + 4, cfg_.block_size, 4);
    auto& lie = cfg_.faults.capacity_block_lengths;
    if (!lie.empty()) {
        put_be(d + 4, lie.front(), 4);
        lie.erase(lie.begin());
    }
    send(r, d, 8);
}

void Disk::reassign_blocks(Request& r) {
    const uint8_t* h = receive(r, 4);
    if (!h) return;
    uint32_t len = get_be16(h + 2);
    if (len % 4) return bad_param(r, 2);
    const uint8_t* p = receive(r, 4 + len);
    if (!p) return;
    for (uint32_t i = 0; i < len / 4; ++i) {
        uint64_t lba = get_be32(p + 4 + 4 * i);
        if (lba >= cfg_.blocks) return fail(r, sense::LBA_OUT_OF_RANGE, with_info(lba));
    }
    for (uint32_t i = 0; i < len / 4; ++i) {
        uint64_t lba = get_be32(p + 4 + 4 * i);
        if (spares_left_ == 0) return fail(r, sense::NO_DEFECT_SPARE, with_info(lba));
        --spares_left_;
        if (grown_.size() < GROWN_KEPT) grown_.push_back(lba);
        charge(REASSIGN_NS);
        if (cfg_.faults.bad_blocks.erase(lba) && !save_defect(lba))
            return fail(r, sense::INTERNAL_TARGET_FAILURE);
    }
}

void Disk::format_unit(Request& r) {
    const uint8_t* c = r.cdb;
    bool fmtdata = c[1] & 0x10;
    uint8_t list_format = c[1] & 0x07;
    std::vector<uint64_t> defects;
    if (fmtdata) {
        const uint8_t* h = receive(r, 4);
        if (!h) return;
        if (h[1] & 0x08) return bad_param(r, 1, 3);  // initialization patterns: not supported
        uint32_t len = get_be16(h + 2);
        if (len && list_format != 0) return bad_field(r, 1, 2);  // only block-format lists
        if (len % 4) return bad_param(r, 2);
        const uint8_t* p = receive(r, 4 + len);
        if (!p) return;
        for (uint32_t i = 0; i < len / 4; ++i) {
            uint64_t lba = get_be32(p + 4 + 4 * i);
            if (lba >= cfg_.blocks) return bad_param(r, uint16_t(4 + 4 * i));
            defects.push_back(lba);
        }
    }
    charge(transfer_ns(cfg_.blocks * cfg_.block_size, FORMAT_RATE));
    if (!image_.erase()) return fail(r, sense::INTERNAL_TARGET_FAILURE);
    // Blocks named in the list are mapped out; they read as good from now on.
    for (uint64_t lba : defects)
        if (cfg_.faults.bad_blocks.erase(lba) && !save_defect(lba))
            return fail(r, sense::INTERNAL_TARGET_FAILURE);
    head_ = 0;
    stream_ = Stream::None;
}

void Disk::start_stop(Request& r) {
    bool immed = r.cdb[1] & 0x01, start = r.cdb[4] & 0x01, loej = r.cdb[4] & 0x02;
    if (loej && !cdrom()) return bad_field(r, 4, 1);  // nothing to eject
    if (loej) {
        if (start && !medium_) unit_attention(sense::MEDIUM_CHANGED);
        medium_ = start;
    }
    // A disk with a spin-up time of its own (or one that never comes up) answers the start at
    // once and is becoming ready until the time has passed.
    bool later = cfg_.spin_up_ns.has_value() || cfg_.faults.never_ready;
    if (start && stopped_ && later) {
        spinning_up_ = true;
        ready_at_ = plat::clock().now_ns() + cfg_.spin_up_ns.value_or(0);
    } else if (start && stopped_ && !immed) {
        charge(SPIN_UP_NS);
    }
    if (start && stopped_) ++start_stops_;
    if (!start) spinning_up_ = false;
    if (!start && !stopped_ && !immed) charge(SPIN_DOWN_NS);
    stopped_ = !start;
    if (!start) stream_ = Stream::None;
}

// ---- The grown defect list, beside the image ----

void Disk::load_defects() {
    if (cdrom()) return;
    const std::string path = cfg_.image + ".defects";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    // Every good line counts, whatever lines around it are damaged: a block cured once must
    // not turn bad again. The damaged ones are named.
    char line[64];
    int number = 0, bad = 0, first_bad = 0;
    while (std::fgets(line, sizeof line, f)) {
        ++number;
        size_t n = std::strlen(line);
        bool too_long = (n == 0 || line[n - 1] != '\n') && !std::feof(f);
        if (too_long) {  // longer than any block number: its rest goes too
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\n' || *p == '\r' || *p == 0) continue;  // an empty line
        char* end = nullptr;
        errno = 0;
        unsigned long long lba = std::isdigit(uint8_t(*p)) ? std::strtoull(p, &end, 10) : 0;
        const char* rest = end ? end : p;
        while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n') ++rest;
        if (too_long || !end || *rest || errno) {
            if (!bad++) first_bad = number;
            continue;
        }
        cfg_.faults.bad_blocks.erase(lba);
        if (spares_left_) --spares_left_;
        if (grown_.size() < GROWN_KEPT) grown_.push_back(lba);
    }
    std::fclose(f);
    if (bad) {
        std::string msg = path + ":" + std::to_string(first_bad) + ": " + std::to_string(bad) +
                          " line(s) that are not block numbers, passed over\n";
        plat::late_output(msg.c_str(), true);
    }
}

bool Disk::save_defect(uint64_t lba) {
    std::FILE* f = std::fopen((cfg_.image + ".defects").c_str(), "a");
    if (!f) return false;
    bool ok = std::fprintf(f, "%llu\n", static_cast<unsigned long long>(lba)) > 0;
    return std::fclose(f) == 0 && ok;
}

// ---- Health: the grown defect list, counters, self-tests and SMART ----

// The drive maps out blocks of its own as it reads: kept with the reassigned ones, so that
// the next run (the next program) finds the list as long as this one left it.
void Disk::note_checked(uint64_t lba, uint64_t count) {
    const uint64_t every = cfg_.faults.grow_every;
    if (!every || cdrom()) return;
    const uint64_t grown = (checked_ + count) / every - checked_ / every;
    checked_ += count;
    for (uint64_t i = 0; i < grown * cfg_.faults.grow_step && grown_.size() < GROWN_KEPT; ++i) {
        grown_.push_back(lba);
        if (spares_left_) --spares_left_;
        save_defect(lba);
    }
}

uint64_t Disk::stat(Stat s) const {
    switch (s) {
        case Stat::ReadUncorrected:
            return read_uncorrected_;
        case Stat::VerifyUncorrected:
            return verify_uncorrected_;
        case Stat::BytesRead:
            return read_bytes_;
        case Stat::BytesWritten:
            return written_bytes_;
        case Stat::BytesVerified:
            return verified_bytes_;
        case Stat::Temperature:
            return cfg_.temperature;
        case Stat::ReferenceTemperature:
            return REFERENCE_TEMPERATURE;
        case Stat::StartStopsSpecified:
            return 50000;
        case Stat::StartStops:
        case Stat::LoadUnloads:
            return start_stops_;
        case Stat::LoadUnloadsSpecified:
            return 600000;
        case Stat::IeAsc:
            return ie_asc();
        case Stat::IeAscq:
            return ie_asc() == 0x0B ? 0x01 : 0;  // warning: specified temperature exceeded
        default:
            return 0;
    }
}

// A drive that has used nine tenths of its spares predicts its failure; one over its
// reference temperature warns of it.
uint8_t Disk::ie_asc() const {
    if (uint64_t(grown_.size()) * 10 >= uint64_t(cfg_.spares) * 9 && !grown_.empty()) return 0x5D;
    if (cfg_.temperature >= REFERENCE_TEMPERATURE) return 0x0B;
    return 0;
}

uint16_t Disk::power_on_hours() const {
    return uint16_t(POWER_ON_HOURS + plat::clock().now_ns() / HOUR_NS);
}

bool Disk::self_tests() const {
    for (const LogPage& p : cfg_.personality->log_pages)
        if (p.code == 0x10) return true;
    return cfg_.personality->sat;
}

// A short self-test takes two minutes; an extended one reads the whole disk.
uint64_t Disk::self_test_ns(uint8_t code) const {
    if (code == 1) return SHORT_SELF_TEST_NS;
    return 60'000'000'000 +
           transfer_ns(cfg_.blocks * cfg_.block_size, rate_at(cfg_, false, cfg_.blocks / 2));
}

void Disk::start_self_test(uint8_t code) {
    settle_self_test();
    abort_self_test();  // a new one ends the one running
    test_start_ns_ = plat::clock().now_ns();
    test_end_ns_ = test_start_ns_ + self_test_ns(code);
    testing_ = true;
    tests_.insert(tests_.begin(), SelfTest{code, TEST_RUNNING, power_on_hours(), {}});
    if (tests_.size() > SELF_TESTS_KEPT) tests_.pop_back();
}

void Disk::abort_self_test() {
    if (!testing_) return;
    testing_ = false;
    tests_.front().result = TEST_ABORTED;
}

void Disk::settle_self_test() {
    if (!testing_ || plat::clock().now_ns() < test_end_ns_) return;
    testing_ = false;
    SelfTest& t = tests_.front();
    t.hours = power_on_hours();
    t.result = TEST_PASSED;
    std::optional<uint64_t> at = cfg_.faults.self_test_fails_at;
    // An extended self-test reads every block: it meets the first bad one too.
    if (t.code == 2 && !cfg_.faults.bad_blocks.empty()) {
        const uint64_t first = *cfg_.faults.bad_blocks.begin();
        at = at ? std::min(*at, first) : first;
    }
    if (at) t.result = TEST_READ_FAILED, t.lba = at;
}

uint32_t Disk::generated_log(uint8_t code, uint8_t* d, uint32_t room) {
    settle_self_test();
    uint32_t n = 0;
    if (code == 0x10) {
        // Twenty results, the latest first; the slots no self-test has used are zero.
        for (size_t i = 0; i < SELF_TESTS_KEPT && n + 20 <= room; ++i, n += 20) {
            uint8_t* p = d + n;
            std::fill_n(p, 20, 0);
            put_be(p, i + 1, 2);
            p[2] = 0x03;
            p[3] = 0x10;
            if (i >= tests_.size()) continue;
            const SelfTest& t = tests_[i];
            p[4] = uint8_t(t.code << 5 | t.result);
            p[5] = t.result == TEST_READ_FAILED ? 3 : 0;  // the segment: reading the medium
            put_be(p + 6, t.hours, 2);
            put_be(p + 8, t.lba.value_or(~0ull), 8);
            if (t.lba) p[16] = 0x3, p[17] = 0x11, p[18] = 0x00;
        }
    } else if (code == 0x15 && room >= 16) {
        // Background scan status: power-on minutes, no scan running, none performed.
        std::fill_n(d, 16, 0);
        d[2] = 0x03;
        d[3] = 0x0C;
        put_be(d + 4, uint64_t(power_on_hours()) * 60, 4);
        n = 16;
    }
    return n;
}

void Disk::read_defect_data(Request& r) {
    if (cfg_.personality->sat) return fail(r, sense::INVALID_OPCODE);
    const bool plist = r.cdb[2] & 0x10, glist = r.cdb[2] & 0x08;
    // Block format whatever was asked; the header says which it is. A list longer than the
    // length field holds is cut at its last whole entry.
    const size_t entries = glist ? std::min<size_t>(grown_.size(), 0xFFFC / 4) : 0;
    std::vector<uint8_t> d(4 + entries * 4, 0);
    d[1] = uint8_t((plist ? 0x10 : 0) | (glist ? 0x08 : 0));
    put_be(d.data() + 2, entries * 4, 2);
    for (size_t i = 0; i < entries; ++i)
        put_be(d.data() + 4 + i * 4, std::min<uint64_t>(grown_[i], 0xFFFFFFFF), 4);
    send(r, d.data(), std::min<uint32_t>(uint32_t(d.size()), get_be16(r.cdb + 7)));
}

// SELFTEST: the default self-test, done before the status. Otherwise the self-test code:
// background short (1) or extended (2), abort (4), foreground short (5) or extended (6).
void Disk::send_diagnostic(Request& r) {
    const uint8_t code = r.cdb[1] >> 5;
    if (get_be16(r.cdb + 3)) return bad_field(r, 3);  // no diagnostic pages
    if (r.cdb[1] & 0x04) {
        if (code) return bad_field(r, 1, 7);
        if (cfg_.faults.self_test_fails_at) fail(r, SELF_TEST_FAILED);
        return;
    }
    if (code == 0) return;
    if (!self_tests() || cfg_.personality->sat || code == 3 || code == 7) return bad_field(r, 1, 7);
    if (code == 4) return abort_self_test();
    start_self_test(code & 0x3);
    if (code < 4) return;
    charge(test_end_ns_ - test_start_ns_);  // in the foreground: the status waits for its end
    test_end_ns_ = test_start_ns_;
    settle_self_test();
    if (tests_.front().result != TEST_PASSED) fail(r, SELF_TEST_FAILED);
}

void Disk::ata_pass_through(Request& r) {
    if (!cfg_.personality->sat) return fail(r, sense::INVALID_OPCODE);
    const uint8_t* c = r.cdb;
    const uint8_t protocol = (c[1] >> 1) & 0x0F, features = c[4], count = c[6], lba_low = c[8];
    if (c[14] != ATA_SMART || c[10] != 0x4F || c[12] != 0xC2) return fail(r, ATA_ABORTED);
    settle_self_test();
    uint8_t d[512] = {};
    switch (features) {
        case SMART_READ_DATA:
        case SMART_READ_THRESHOLDS:
        case SMART_READ_LOG:
            if (protocol != PIO_DATA_IN) return bad_field(r, 1, 4);
            if (features == SMART_READ_DATA) smart_data(d);
            if (features == SMART_READ_THRESHOLDS) smart_thresholds(d);
            if (features == SMART_READ_LOG) {
                if (lba_low != SMART_SELF_TEST_LOG || count != 1) return fail(r, ATA_ABORTED);
                smart_self_test_log(d);
            }
            break;
        case SMART_EXECUTE_OFF_LINE:
            if (protocol != NON_DATA) return bad_field(r, 1, 4);
            // Off-line mode short (1) or extended (2), abort (7Fh), captive mode (81h, 82h).
            if (lba_low == 0x7F) return abort_self_test();
            if (lba_low == 0) return;  // off-line data collection: nothing to collect
            if ((lba_low & 0x7F) != 1 && (lba_low & 0x7F) != 2) return fail(r, ATA_ABORTED);
            start_self_test(lba_low & 0x7F);
            if (!(lba_low & 0x80)) return;
            charge(test_end_ns_ - test_start_ns_);
            test_end_ns_ = test_start_ns_;
            settle_self_test();
            if (tests_.front().result != TEST_PASSED) fail(r, ATA_ABORTED);
            return;
        case SMART_ENABLE:
            return;
        default:
            return fail(r, ATA_ABORTED);
    }
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = uint8_t(sum + d[i]);
    d[511] = uint8_t(-sum);
    send(r, d, std::min<uint32_t>(512, r.data_len));
}

namespace {

// The SMART attributes the drive keeps: id, normalized value and raw value, with the
// threshold of the one that can fail (reallocated sectors, at nine tenths of the spares).
struct Attribute {
    uint8_t id, value, threshold;
    uint64_t raw;
};

void put_le(uint8_t* p, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void Disk::smart_data(uint8_t* d) const {
    const uint64_t grown = grown_.size();
    const uint8_t reallocated =
        uint8_t(100 - std::min<uint64_t>(99, grown * 100 / std::max<uint32_t>(cfg_.spares, 1)));
    const Attribute attrs[] = {
        {1, 100, 0, 0},
        {4, 100, 0, start_stops_},
        {5, reallocated, 10, grown},
        {9, 100, 0, power_on_hours()},
        {12, 100, 0, 1 + start_stops_},
        {190, uint8_t(100 - std::min<uint8_t>(cfg_.temperature, 99)), 0, cfg_.temperature},
        {194, std::max<uint8_t>(cfg_.temperature, 1), 0, cfg_.temperature},
        {197, 100, 0, cfg_.faults.bad_blocks.size()},
        {198, 100, 0, read_uncorrected_ + verify_uncorrected_},
        {199, 200, 0, 0},
    };
    d[0] = 0x10;  // revision
    for (size_t i = 0; i < std::size(attrs); ++i) {
        uint8_t* a = d + 2 + i * 12;
        a[0] = attrs[i].id;
        a[1] = 0x03;  // pre-fail, on-line
        a[3] = attrs[i].value;
        a[4] = attrs[i].value;
        put_le(a + 5, attrs[i].raw, 6);
    }
    // Self-test execution status: the last result, or in progress with tenths remaining.
    uint8_t status = tests_.empty() ? 0 : uint8_t(tests_.front().result << 4);
    if (testing_) {
        const uint64_t now = plat::clock().now_ns(), span = test_end_ns_ - test_start_ns_;
        const uint64_t left = span ? ((test_end_ns_ - now) * 10 + span - 1) / span : 1;
        status = uint8_t(TEST_RUNNING << 4 | std::clamp<uint64_t>(left, 1, 9));
    }
    d[363] = status;
    put_le(d + 364, 600, 2);  // off-line data collection, seconds
    d[367] = 0x5B;            // execute off-line immediate, self-tests, abort
    put_le(d + 368, 0x0003, 2);
    d[370] = 0x01;
    d[372] = 2;  // short self-test polling time, minutes
    const uint64_t minutes = (self_test_ns(2) + 59'999'999'999) / 60'000'000'000;
    d[373] = uint8_t(std::min<uint64_t>(minutes, 0xFF));
    put_le(d + 375, std::min<uint64_t>(minutes, 0xFFFF), 2);
}

void Disk::smart_thresholds(uint8_t* d) const {
    constexpr uint8_t IDS[] = {1, 4, 5, 9, 12, 190, 194, 197, 198, 199};
    d[0] = 0x10;
    for (size_t i = 0; i < std::size(IDS); ++i) {
        d[2 + i * 12] = IDS[i];
        d[3 + i * 12] = IDS[i] == 5 ? 10 : 0;
    }
}

// The SMART self-test log: 21 descriptors, the latest at the index in byte 508 (1-based).
void Disk::smart_self_test_log(uint8_t* d) const {
    d[0] = 0x01;
    size_t done = 0;
    for (const SelfTest& t : tests_) done += t.result != TEST_RUNNING;
    done = std::min<size_t>(done, 21);
    size_t slot = 0;
    for (size_t i = tests_.size(); i-- > 0;) {
        const SelfTest& t = tests_[i];
        if (t.result == TEST_RUNNING || i >= done + (testing_ ? 1 : 0)) continue;
        uint8_t* e = d + 2 + slot * 24;
        e[0] = t.code;
        e[1] = uint8_t(t.result << 4);
        put_le(e + 2, t.hours, 2);
        if (t.lba) put_le(e + 5, *t.lba & 0x0FFFFFFF, 4);
        ++slot;
    }
    d[508] = uint8_t(slot);
}

}  // namespace plat::aspi::sim
