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

// The figures of the device's timing model, where the bus file gives them.
uint64_t media_rate(const DeviceConfig& c, bool cd) {
    return c.timing.media_rate ? c.timing.media_rate : cd ? CD_RATE : DISK_RATE;
}
// A disk records more sectors on its outer tracks than on its inner ones: the rate falls zone
// by zone from block 0 to the last block, by half unless the bus file says otherwise. A
// CD-ROM reads at one linear speed everywhere.
uint64_t rate_at(const DeviceConfig& c, bool cd, uint64_t lba) {
    const uint64_t outer = media_rate(c, cd);
    const uint64_t zones = c.timing.zones ? c.timing.zones : DISK_ZONES;
    if (cd || zones < 2 || c.blocks == 0) return outer;
    const uint64_t inner = c.timing.inner_rate ? c.timing.inner_rate : outer / 2;
    const uint64_t zone = std::min(lba, c.blocks - 1) * zones / c.blocks;
    // inner is at most outer (the bus file is refused otherwise); the default half is too.
    return outer - (outer - std::min(inner, outer)) * zone / (zones - 1);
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
    if (bad) stream_ = Stream::None;  // retried and given up: the stream is broken
    if (bad) fail(r, sense::UNRECOVERED_READ_ERROR, with_info(*bad));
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
    if (bad) stream_ = Stream::None;
    if (bad) fail(r, sense::UNRECOVERED_READ_ERROR, with_info(*bad));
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

}  // namespace plat::aspi::sim
