// SSC tape model over a tape image. Positions follow the standard: a filemark met while
// reading or spacing forward leaves the head after it, while spacing back before it; end of
// data answers BLANK CHECK without moving; residues go to the information field (blocks in
// fixed mode, bytes in variable mode, two's complement for an over-length block).
#include "platform/aspi/sim/tape.h"

#include <algorithm>

namespace plat::aspi::sim {
namespace {

constexpr uint64_t ACCESS_NS = 200'000;
constexpr uint64_t SECOND = 1'000'000'000;
constexpr uint64_t LOAD_NS = 10 * SECOND;
constexpr uint64_t SEARCH_SPEEDUP = 20;  // spacing runs this much faster than streaming
constexpr uint8_t FF = 0xFF;
constexpr uint64_t DEFAULT_CAPACITY = 256ull << 20;

constexpr ModePageDef TAPE_PAGES[] = {
    // Read-write error recovery: read retries 20, write retries 10.
    {0x01, 0x0A, {0x00, 0x14, 0, 0, 0, 0, 0x0A, 0, 0, 0}, {0, FF, 0, 0, 0, 0, FF, 0, 0, 0}},
    {0x02,
     0x0E,
     {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0},
     {FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, 0, 0, 0, 0}},
    // Device configuration: buffer ratios 80h, write delay 10 s, BIS, EEG and SEW.
    {0x10,
     0x0E,
     {0, 0, 0x80, 0x80, 0x00, 0x64, 0x40, 0, 0x18, 0, 0, 0, 0, 0},
     {0, 0, FF, FF, FF, FF, 0x01, 0, 0, 0, 0, 0, 0, 0}},
};

constexpr std::array<uint8_t, 12> M6_ALL{0, 0x1F, FF, FF, FF, 0x07};

int32_t signed24(const uint8_t* p) {
    uint32_t v = get_be24(p);
    return v & 0x800000 ? int32_t(v | 0xFF000000u) : int32_t(v);
}

}  // namespace

constexpr OpTable Tape::make_ops(bool logs) {
    OpTable t{};
    t[OP_TEST_UNIT_READY] = {call<Tape, &Tape::test_unit_ready>, 6, MEDIA, M6_ALL};
    t[OP_REWIND] = {call<Tape, &Tape::rewind>, 6, MEDIA, {0, 0x1E, FF, FF, FF, 0x07}};
    t[OP_REQUEST_SENSE] = {call<Tape, &Tape::request_sense>, 6, NO_UA, {0, 0x1F, FF, FF, 0, 0x07}};
    t[OP_READ_BLOCK_LIMITS] = {call<Tape, &Tape::read_block_limits>, 6, 0, M6_ALL};
    t[OP_READ6] = {call<Tape, &Tape::read6>, 6, MEDIA, {0, 0x1C, 0, 0, 0, 0x07}};
    t[OP_WRITE6] = {call<Tape, &Tape::write6>, 6, MEDIA | WRITES, {0, 0x1E, 0, 0, 0, 0x07}};
    t[OP_WRITE_FILEMARKS] = {
        call<Tape, &Tape::write_filemarks>, 6, MEDIA | WRITES, {0, 0x1E, 0, 0, 0, 0x07}};
    t[OP_SPACE] = {call<Tape, &Tape::space>, 6, MEDIA, {0, 0x18, 0, 0, 0, 0x07}};
    t[OP_INQUIRY] = {call<Tape, &Tape::inquiry>, 6, NO_UA, {0, 0x1E, 0, FF, 0, 0x07}};
    t[OP_REPORT_LUNS] = {call<Tape, &Tape::report_luns>, 12, NO_UA, M12_LUNS};
    t[OP_MODE_SELECT6] = {call<Tape, &Tape::mode_select6>, 6, 0, {0, 0x0F, FF, FF, 0, 0x07}};
    t[OP_RESERVE] = {call<Tape, &Tape::no_op>, 6, 0, M6_ALL};
    t[OP_RELEASE] = {call<Tape, &Tape::no_op>, 6, 0, M6_ALL};
    t[OP_ERASE] = {call<Tape, &Tape::erase>, 6, MEDIA | WRITES, {0, 0x1C, FF, FF, FF, 0x07}};
    t[OP_MODE_SENSE6] = {call<Tape, &Tape::mode_sense6>, 6, 0, {0, 0x17, 0, FF, 0, 0x07}};
    t[OP_LOAD_UNLOAD] = {call<Tape, &Tape::load_unload>, 6, 0, {0, 0x1E, FF, FF, 0xFC, 0x07}};
    t[OP_PREVENT_ALLOW_MEDIUM_REMOVAL] = {
        call<Tape, &Tape::no_op>, 6, 0, {0, 0x1F, FF, FF, 0xFE, 0x07}};
    if (!logs) return t;  // a drive without log pages (the EXB-8200) has no LOG SENSE
    t[OP_LOG_SELECT] = {
        call<Tape, &Tape::log_select>, 10, 0, {0, 0x1D, 0x3F, FF, FF, FF, FF, 0, 0, 0x07}};
    t[OP_LOG_SENSE] = {call<Tape, &Tape::log_sense>, 10, 0, {0, 0x1F, 0, FF, FF, 0, 0, 0, 0, 0x07}};
    return t;
}

Tape::Tape(const DeviceConfig& cfg)
    : Device(cfg),
      img_(cfg.image),
      cartridge_(cfg.loaded),
      block_len_(cfg.block_length.value_or(cfg.personality->block_len)),
      density_(cfg.personality->density),
      capacity_(cfg.capacity ? cfg.capacity : DEFAULT_CAPACITY) {
    uint64_t ew =
        cfg.early_warning ? cfg.early_warning : std::max<uint64_t>(capacity_ / 100, 256 * 1024);
    early_warning_at_ = capacity_ > ew ? capacity_ - ew : 0;
    set_mode_pages(TAPE_PAGES);
    mount();
}

const OpTable& Tape::ops() const {
    static constexpr OpTable with_logs = make_ops(true), plain = make_ops(false);
    return cfg_.personality->log_pages.empty() ? plain : with_logs;
}

// A cartridge keeps the format it was written in: the drive reads it at the load, where it
// is one of the model's own; the block length stays the drive's.
void Tape::mount() {
    usable_ = true;
    if (!cartridge_) return;
    usable_ = img_.load(read_only_);
    if (!usable_) return;
    ++n_.loads;
    if (img_.format() && known_density(img_.format())) density_ = img_.format();
}

bool Tape::known_density(uint8_t code) const {
    const Personality& p = *cfg_.personality;
    return code == p.density ||
           std::find(p.densities.begin(), p.densities.end(), code) != p.densities.end();
}

std::optional<Sense> Tape::not_ready() {
    if (cfg_.faults.not_ready) return sense::NOT_READY;
    if (!cartridge_) return sense::MEDIUM_NOT_PRESENT;
    if (!threaded_) return sense::NOT_READY_INIT_REQUIRED;
    if (!usable_) return sense::MEDIUM_FORMAT_CORRUPTED;
    return std::nullopt;
}

bool Tape::write_protected() {
    return cfg_.faults.write_protect || read_only_;
}

uint64_t Tape::stat(Stat s) const {
    switch (s) {
        case Stat::WriteCorrected:
            return n_.write_corrected;
        case Stat::WriteUncorrected:
            return n_.write_uncorrected;
        case Stat::ReadCorrected:
            return n_.read_corrected;
        case Stat::ReadUncorrected:
            return n_.read_uncorrected;
        case Stat::ErrorTotal:
            return stat(Stat::WriteErrors) + stat(Stat::ReadErrors);
        case Stat::WriteErrors:
            return n_.write_corrected + n_.write_uncorrected;
        case Stat::ReadErrors:
            return n_.read_corrected + n_.read_uncorrected;
        case Stat::Underruns:
            return n_.underruns;
        case Stat::TrackingRetries:
            return n_.tracking_retries;
        case Stat::RwRetries:
            return n_.rw_retries;
        case Stat::FaultSymptom:
            return n_.fault_symptom;
        case Stat::BlocksWritten:
            return n_.blocks_written;
        case Stat::BlocksRead:
            return n_.blocks_read;
        case Stat::BytesWritten:
            return n_.bytes_written;
        case Stat::BytesRead:
            return n_.bytes_read;
        case Stat::RemainingKB:
            return remaining_bytes() / 1024;
        case Stat::CapacityKB:
            return cartridge_ ? capacity_ / 1024 : 0;
        case Stat::Loads:
            return n_.loads;
        case Stat::AtBot:
            return cartridge_ && threaded_ && img_.at_bot();
        case Stat::NoCartridge:
            return !cartridge_;
        case Stat::WriteProtect:
            return cfg_.faults.write_protect || read_only_;
        case Stat::PastEarlyWarning:
            return cartridge_ && used() >= early_warning_at_;
        default:
            return 0;
    }
}

uint8_t Tape::medium_type() const {
    return cartridge_ ? cfg_.medium_type.value_or(cfg_.personality->medium_type) : 0;
}

uint8_t Tape::device_specific() const {
    bool wp = cfg_.faults.write_protect || read_only_;
    return uint8_t((wp ? 0x80 : 0) | (buffered_ << 4));
}

void Tape::descriptor(uint8_t d[8]) const {
    d[0] = cartridge_ ? density_ : 0;
    put_be(d + 1, 0, 3);
    d[4] = 0;
    put_be(d + 5, block_len_, 3);
}

uint64_t Tape::remaining_bytes() const {
    return cartridge_ ? capacity_ - std::min(used(), capacity_) : 0;
}

// Exabyte page 20h, byte 1: the tape format read (bits 7-5) and written (bits 4-2), both
// that of the density in use: 8500, 8200, 8500c, 8200c.
void Tape::current_page(uint8_t code, uint8_t* page) const {
    if (code != 0x20) return;
    static constexpr uint8_t FORMATS[][2] = {{0x15, 0}, {0x14, 1}, {0x8C, 2}, {0x90, 3}};
    for (const auto& f : FORMATS)
        if (f[0] == density_) page[1] = uint8_t(f[1] << 5 | f[1] << 2);
}

bool Tape::select_header(uint8_t dev_specific, const uint8_t* d, bool apply, uint16_t& bad) {
    const Personality& p = *cfg_.personality;
    uint8_t buffered = (dev_specific >> 4) & 0x07;
    if (buffered > 1 || (dev_specific & 0x0F)) return bad = 2, false;
    if (d) {
        if (d[0] != 0 && !known_density(d[0])) return bad = 4, false;
        if (get_be24(d + 1) != 0) return bad = 5, false;
        uint32_t len = get_be24(d + 5);
        if (len != 0 && (len < p.min_block || len > p.max_block)) return bad = 9, false;
    }
    if (apply) {
        buffered_ = buffered;
        if (d) {
            if (d[0]) density_ = d[0];
            block_len_ = get_be24(d + 5);
        }
    }
    return true;
}

// ---- Helpers ----

void Tape::corrupt(Request& r) {
    fail(r, sense::MEDIUM_FORMAT_CORRUPTED);
}

uint64_t Tape::rate() const {
    return cfg_.timing.rate ? cfg_.timing.rate : uint64_t(cfg_.personality->rate_kbs) * 1024;
}

uint64_t Tape::space_rate() const {
    return cfg_.timing.space_rate ? cfg_.timing.space_rate : rate() * SEARCH_SPEEDUP;
}

uint64_t Tape::load_ns() const {
    return cfg_.timing.load_s ? uint64_t(cfg_.timing.load_s) * SECOND : LOAD_NS;
}

// The rewind speed is the drive's, whatever the cartridge's length: a full rewind of the
// model's longest cartridge takes rewind_s, a stretch of tape its share of that.
uint64_t Tape::wind_ns(uint64_t bytes) const {
    const Personality& p = *cfg_.personality;
    uint32_t s = cfg_.timing.rewind_s ? cfg_.timing.rewind_s : p.rewind_s;
    return s ? transfer_ns(bytes, std::max<uint64_t>((uint64_t(p.full_mb) << 20) / s, 1)) : 0;
}

uint64_t Tape::rewind_ns() const {
    return SECOND + wind_ns(used());
}

uint64_t Tape::soft_errors(uint32_t blocks) {
    uint32_t every = cfg_.faults.soft_error_every;
    uint64_t before = blocks_moved_;
    blocks_moved_ += blocks;
    uint64_t n = every ? blocks_moved_ / every - before / every : 0;
    n_.rw_retries += n;  // each was recovered by a retry
    return n;
}

bool Tape::hard_error_in(uint64_t from, uint64_t to) const {
    auto it = cfg_.faults.hard_errors.lower_bound(from);
    return it != cfg_.faults.hard_errors.end() && *it < to;
}

void Tape::write_records(Request& r, Rec type, const uint8_t* src, uint32_t block, uint32_t count,
                         bool residue_in_blocks) {
    uint64_t off = used(), room = capacity_ - std::min(off, capacity_);
    const bool from_bot = img_.at_bot();
    // A filemark takes no tape here, but none is written past the physical end.
    uint32_t fits = uint32_t(block ? std::min<uint64_t>(count, room / block) : room ? count : 0);
    if (fits && !img_.write(type, src, block, fits)) return fail(r, sense::WRITE_FAULT);
    // Written from its beginning, the cartridge takes the density in use.
    if (fits && from_bot && img_.format() != density_ && !img_.set_format(density_))
        return fail(r, sense::WRITE_FAULT);
    charge(ACCESS_NS + transfer_ns(uint64_t(block) * fits, rate()));
    if (type == Rec::Data) {
        n_.blocks_written += fits;
        n_.bytes_written += uint64_t(block) * fits;
        n_.write_corrected += soft_errors(fits);
    }
    // A bad spot under what was written: the drive wrote past it and says so. A filemark
    // takes no data bytes, but it is written at its spot of the tape.
    if (fits && hard_error_in(off, std::max(used(), off + 1))) {
        ++n_.write_uncorrected;
        return fail(r, sense::WRITE_ERROR);
    }
    if (fits < count) {
        uint32_t residue = residue_in_blocks ? count - fits : block;
        return fail(r, sense::VOLUME_OVERFLOW, with_info(residue, EOM));
    }
    if (used() >= early_warning_at_) fail(r, sense::END_OF_MEDIUM, with_info(0, EOM));
}

// ---- Handlers ----

void Tape::rewind(Request& r) {
    charge(r.cdb[1] & 0x01 ? 0 : rewind_ns());
    if (!img_.rewind()) corrupt(r);
}

void Tape::read_block_limits(Request& r) {
    const Personality& p = *cfg_.personality;
    uint8_t d[6] = {};
    put_be(d + 1, p.max_block, 3);
    put_be(d + 4, std::min<uint32_t>(p.min_block, 0xFFFF), 2);
    send(r, d, sizeof d);
}

void Tape::read6(Request& r) {
    bool fixed = r.cdb[1] & 0x01, sili = r.cdb[1] & 0x02;
    uint32_t count = get_be24(r.cdb + 2);
    if (fixed && block_len_ == 0) return bad_field(r, 1, 0);
    if (fixed && sili) return bad_field(r, 1, 1);
    if (count == 0) return;
    const uint32_t block = fixed ? block_len_ : count, records = fixed ? count : 1;
    if (r.dir != Dir::In || uint64_t(block) * records > r.data_len) {
        r.host_status = srb::HS_DATA_OVERRUN;  // the host cannot take the transfer: nothing moves
        return;
    }
    uint64_t moved = 0;
    auto done = [&] {
        r.residual = uint32_t(r.data_len - moved);
        charge(ACCESS_NS + transfer_ns(moved, rate()));
    };
    for (uint32_t i = 0; i < records; ++i) {
        uint32_t residue = fixed ? records - i : count;
        switch (img_.type()) {
            case Rec::Eod:
                done();
                return fail(r, sense::END_OF_DATA, with_info(residue));
            case Rec::Filemark:
                done();
                if (!img_.forward()) return corrupt(r);
                return fail(r, sense::FILEMARK_DETECTED, with_info(residue, FILEMARK));
            case Rec::Data: {
                uint32_t size = img_.size(), take = std::min(size, block);
                uint64_t at = used();
                if (!img_.read(r.data + moved, take)) return done(), corrupt(r);
                if (hard_error_in(at, used())) {
                    // Unreadable: the head is past the record, its data are not delivered.
                    ++n_.read_uncorrected;
                    done();
                    return fail(r, sense::UNRECOVERED_READ_ERROR, with_info(residue));
                }
                moved += take;
                ++n_.blocks_read;
                n_.bytes_read += take;
                n_.read_corrected += soft_errors(1);
                if (size == block || (!fixed && sili && size < block)) break;
                done();
                uint32_t info = fixed ? records - i : block - size;
                return fail(r, sense::NO_SENSE, with_info(info, ILI));
            }
            default:
                return done(), corrupt(r);
        }
    }
    done();
}

void Tape::write6(Request& r) {
    bool fixed = r.cdb[1] & 0x01;
    uint32_t count = get_be24(r.cdb + 2);
    if (fixed && block_len_ == 0) return bad_field(r, 1, 0);
    if (count == 0) return;
    const Personality& p = *cfg_.personality;
    if (!fixed && (count > p.max_block || count < p.min_block)) return bad_field(r, 2);
    const uint32_t block = fixed ? block_len_ : count, records = fixed ? count : 1;
    uint64_t bytes = uint64_t(block) * records;
    const uint8_t* src = bytes <= r.data_len ? receive(r, uint32_t(bytes)) : nullptr;
    if (!src) {
        r.host_status = srb::HS_DATA_OVERRUN;
        return;
    }
    write_records(r, Rec::Data, src, block, records, fixed);
}

void Tape::write_filemarks(Request& r) {
    uint32_t count = get_be24(r.cdb + 2);
    if (count == 0) return;  // only flushes the buffer
    write_records(r, Rec::Filemark, nullptr, 0, count, true);
}

void Tape::space(Request& r) {
    uint8_t code = r.cdb[1] & 0x07;
    int32_t n = signed24(r.cdb + 2);
    if (code != 0 && code != 1 && code != 3) return bad_field(r, 1, 2);  // setmarks: none
    uint64_t from = used();
    auto done = [&] {
        uint64_t to = used(), dist = to > from ? to - from : from - to;
        charge(ACCESS_NS + transfer_ns(dist, space_rate()));
    };
    if (code == 3) {
        while (img_.type() != Rec::Eod)
            if (!img_.forward()) return done(), corrupt(r);
        return done();
    }
    const bool blocks = code == 0;
    if (n > 0) {
        for (int32_t i = 0; i < n;) {
            uint32_t residue = uint32_t(n - i);
            Rec t = img_.type();
            if (t == Rec::Eod) return done(), fail(r, sense::END_OF_DATA, with_info(residue));
            if (!img_.forward()) return done(), corrupt(r);
            if (t == Rec::Filemark && blocks)
                return done(), fail(r, sense::FILEMARK_DETECTED, with_info(residue, FILEMARK));
            if ((t == Rec::Filemark) != blocks) ++i;
        }
    } else {
        int32_t m = -n;
        for (int32_t i = 0; i < m;) {
            uint32_t residue = uint32_t(m - i);
            if (img_.at_bot())
                return done(), fail(r, sense::BEGINNING_OF_MEDIUM, with_info(residue, EOM));
            if (!img_.backward()) return done(), corrupt(r);
            bool fm = img_.type() == Rec::Filemark;
            if (fm && blocks)
                return done(), fail(r, sense::FILEMARK_DETECTED, with_info(residue, FILEMARK));
            if (fm != blocks) ++i;
        }
    }
    done();
}

void Tape::erase(Request& r) {
    bool longer = r.cdb[1] & 0x01, immed = r.cdb[1] & 0x02;
    uint64_t rest = capacity_ - std::min(used(), capacity_);
    if (!immed) charge(longer ? transfer_ns(rest, rate()) : SECOND);
    if (!img_.write(Rec::Data, nullptr, 0, 0)) fail(r, sense::WRITE_FAULT);
}

void Tape::load_unload(Request& r) {
    bool immed = r.cdb[1] & 0x01, load = r.cdb[4] & 0x01, reten = r.cdb[4] & 0x02;
    if (cfg_.faults.not_ready) return fail(r, sense::NOT_READY);
    if (!cartridge_) return fail(r, sense::MEDIUM_NOT_PRESENT);
    if (!usable_) return corrupt(r);
    uint64_t t = rewind_ns() + (reten ? 2 * wind_ns(capacity_) : 0);  // to the end and back
    if (load && !threaded_) {
        ++n_.loads;
        t += load_ns();
    }
    if (!load) t += load_ns();
    if (!immed) charge(t);
    threaded_ = load;
    if (!img_.rewind()) corrupt(r);
}

}  // namespace plat::aspi::sim
