// The checks common to every simulated device and the SPC commands they all answer.
#include "platform/aspi/sim/device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace plat::aspi::sim {
namespace {

void pad_copy(uint8_t* dst, const std::string& text, size_t n) {
    std::memset(dst, ' ', n);
    std::memcpy(dst, text.data(), std::min(n, text.size()));
}

// 64-bit FNV-1a: names made from text that stay the same from run to run.
uint64_t fnv1a(const std::string& text) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (char c : text) h = (h ^ uint8_t(c)) * 0x100000001B3ull;
    return h;
}

// The commands the every-Nth faults count: READ, WRITE, WRITE AND VERIFY and VERIFY of
// blocks, a tape's READ(6) and WRITE(6) among them.
constexpr bool moves_blocks(uint8_t op) {
    switch (op) {
        case OP_READ6:
        case OP_WRITE6:
        case OP_READ10:
        case OP_WRITE10:
        case OP_WRITE_VERIFY10:
        case OP_VERIFY10:
        case OP_READ16:
        case OP_WRITE16:
        case OP_WRITE_VERIFY16:
        case OP_VERIFY16:
            return true;
        default:
            return false;
    }
}

int8_t top_bit(uint8_t v) {
    int8_t b = 7;
    while (b > 0 && !(v & (1u << b))) --b;
    return b;
}

}  // namespace

Device::Device(const DeviceConfig& cfg) : cfg_(cfg) {
    const Personality& p = *cfg_.personality;
    auto in_sks = [](uint8_t at) { return at >= 15 && at <= 17; };
    for (const SenseField& f : p.sense_fields)
        if (in_sks(f.at) || (f.width > 1 && f.at < 15 && f.at + f.width > 15)) pointers_ = false;
    for (const SenseByte& b : p.sense_preset)
        if (in_sks(b.at)) pointers_ = false;
    for (const SenseByte& b : cfg_.sense_bytes)
        if (in_sks(b.at)) pointers_ = false;
    ua_ = sense::POWER_ON_RESET;
}

void Device::set_mode_pages(std::span<const ModePageDef> standard) {
    pages_.clear();
    auto add = [&](const ModePageDef& d) {
        for (ModePage& pg : pages_)
            if (pg.def->code == d.code) {
                pg = {&d, d.dflt};
                return;
            }
        pages_.push_back({&d, d.dflt});
    };
    for (const ModePageDef& d : standard) add(d);
    for (const ModePageDef& d : cfg_.personality->mode_pages) add(d);
    std::sort(pages_.begin(), pages_.end(),
              [](const ModePage& a, const ModePage& b) { return a.def->code < b.def->code; });
}

// ---- Results ----

// Vendor bytes over a fixed-format sense: the preset, the device's own, then the live values.
uint8_t Device::finish_sense(uint8_t* out, uint8_t len) const {
    const Personality& p = *cfg_.personality;
    uint8_t n = std::max(len, p.sense_len);
    if (n > len) std::memset(out + len, 0, n - len);
    out[7] = uint8_t(n - 8);
    for (const SenseByte& b : p.sense_preset)
        if (b.at < n) out[b.at] = b.value;
    for (const SenseByte& b : cfg_.sense_bytes)
        if (b.at < n) out[b.at] = b.value;
    bool no_asc = out[12] == 0 && out[13] == 0;
    for (const SenseField& f : p.sense_fields) {
        if (f.when_no_asc && !no_asc) continue;
        if (f.at + std::max<uint8_t>(f.width, 1) > n) continue;
        uint64_t v = f.stat == Stat::Ascq ? out[13] : stat(f.stat);
        if (f.width == 0) {
            out[f.at] = uint8_t(v ? out[f.at] | (1u << f.bit) : out[f.at] & ~(1u << f.bit));
        } else {
            uint64_t max = f.width >= 8 ? ~0ull : (1ull << (8 * f.width)) - 1;
            put_be(out + f.at, std::min(v, max), f.width);
        }
    }
    return n;
}

void Device::fail(Request& r, Sense s, const SenseInfo& x) {
    SenseInfo info = x;
    if (!pointers_) info.field.reset();
    r.target_status = STATUS_CHECK_CONDITION;
    info.descriptor = cfg_.descriptor_sense;
    uint8_t n = build_sense(r.sense, s, info);
    r.sense_len = info.descriptor ? n : finish_sense(r.sense, n);
}

void Device::bad_field(Request& r, uint16_t byte, int8_t bit) {
    SenseInfo x;
    x.field = FieldPointer{true, byte, bit};
    fail(r, sense::INVALID_FIELD_IN_CDB, x);
}

void Device::bad_param(Request& r, uint16_t byte, int8_t bit) {
    SenseInfo x;
    x.field = FieldPointer{false, byte, bit};
    fail(r, sense::INVALID_FIELD_IN_PARAMETER_LIST, x);
}

void Device::send(Request& r, const uint8_t* src, uint32_t n) {
    uint32_t room = r.dir == Dir::In ? r.data_len : 0;
    uint32_t m = std::min(n, room);
    if (m) std::memcpy(r.data, src, m);
    if (m < n) r.host_status = srb::HS_DATA_OVERRUN;
    r.residual = r.data_len - m;
}

const uint8_t* Device::receive(Request& r, uint32_t n) {
    if (n == 0) return r.data;
    if (r.dir != Dir::Out || r.data_len < n) {
        r.host_status = srb::HS_DATA_OVERRUN;
        return nullptr;
    }
    r.residual = r.data_len - n;
    return r.data;
}

// ---- Execution ----

bool Device::check_cdb(Request& r, const Op& op) {
    if (r.cdb_len < op.len) {
        bad_field(r, r.cdb_len);
        return false;
    }
    for (uint8_t i = 0; i < op.len && i < op.zero.size(); ++i) {
        if (uint8_t bad = r.cdb[i] & op.zero[i]) {
            bad_field(r, i, top_bit(bad));
            return false;
        }
    }
    return true;
}

bool Device::execute(Request& r) {
    cost_ns_ = COMMAND_NS;
    fault_ns_ = 0;
    const uint8_t opcode = r.cdb[0];
    if (cfg_.faults.hang || cfg_.faults.hang_opcode == opcode) return false;
    if (cfg_.faults.offline_after && ++commands_ > cfg_.faults.offline_after) {
        r.outcome = Outcome::NoDevice;
        return true;
    }
    r.outcome = Outcome::Done;
    r.target_status = STATUS_GOOD;
    r.host_status = 0;
    r.sense_len = 0;
    r.residual = r.data_len;

    if (r.lun != 0) {
        // The target answers for a unit it does not have: INQUIRY says so, REQUEST SENSE
        // explains it, REPORT LUNS lists the one it has, everything else fails with it.
        if (opcode == OP_INQUIRY)
            inquiry(r);
        else if (opcode == OP_REQUEST_SENSE)
            request_sense(r);
        else if (opcode == OP_REPORT_LUNS)
            report_luns(r);
        else
            fail(r, sense::LUN_NOT_SUPPORTED);
        return true;
    }
    const Op& op = ops()[opcode];
    const Faults& f = cfg_.faults;
    bool recovered = false;
    if (moves_blocks(opcode) && op.fn) {
        ++block_commands_;
        auto due = [&](uint32_t every) { return every && block_commands_ % every == 0; };
        if (due(f.unit_attention_every)) ua_ = sense::POWER_ON_RESET;
        if (due(f.aborted_every) && !ua_) {
            fail(r, sense::ACK_NAK_TIMEOUT);
            return true;
        }
        recovered = due(f.recovered_every);
    }
    if (ua_ && !(op.flags & NO_UA)) {
        fail(r, *ua_);
        ua_.reset();
        return true;
    }
    if (!op.fn || cdb_group_len(opcode) == 0 || f.refused_opcodes.count(opcode)) {
        fail(r, sense::INVALID_OPCODE);
        return true;
    }
    if (!check_cdb(r, op)) return true;
    if (op.flags & MEDIA) {
        if (auto s = not_ready()) {
            fail(r, *s);
            return true;
        }
    }
    if ((op.flags & WRITES) && write_protected()) {
        fail(r, sense::WRITE_PROTECTED);
        return true;
    }
    op.fn(*this, r);
    // Done, and the drive says it had to correct something on the way.
    if (recovered && r.target_status == STATUS_GOOD && r.host_status == 0)
        fail(r, sense::RECOVERED_DATA_WITH_ECC);
    return true;
}

// ---- Commands every kind answers ----

void Device::no_op(Request&) {}

void Device::test_unit_ready(Request&) {}  // readiness was checked before the handler

void Device::names(uint8_t* d) const {
    const Personality& p = *cfg_.personality;
    pad_copy(d, cfg_.vendor.empty() ? p.vendor : cfg_.vendor, 8);
    pad_copy(d + 8, cfg_.product.empty() ? p.product : cfg_.product, 16);
}

void Device::inquiry(Request& r) {
    const uint8_t* cdb = r.cdb;
    if (cdb[1] & 0x01) return vital_product_data(r);
    if (cdb[2]) return bad_field(r, 2, top_bit(cdb[2]));  // a page code needs EVPD
    const Personality& p = *cfg_.personality;
    uint8_t d[96] = {};
    d[0] = r.lun == 0 ? peripheral_type() : 0x7F;
    d[1] = removable() ? 0x80 : 0x00;
    d[2] = p.version;
    d[3] = p.response_format;
    d[7] = p.inquiry_flags;
    names(d + 8);
    pad_copy(d + 32, cfg_.revision.empty() ? p.revision : cfg_.revision, 4);
    size_t extra = std::min(p.inquiry_extra.size(), sizeof d - 36);
    std::copy_n(p.inquiry_extra.begin(), extra, d + 36);
    uint32_t n = uint32_t(36 + extra);
    d[4] = uint8_t(n - 5);
    if (cfg_.faults.inquiry_bytes >= 0) n = std::min<uint32_t>(n, cfg_.faults.inquiry_bytes);
    send(r, d, std::min<uint32_t>(n, cdb[4]));
}

// ---- Vital product data ----

// A serial number the drive keeps for life: the bus file's, or one made from the name of its
// medium's file, which differs from device to device and stays the same from run to run.
std::string Device::serial() const {
    if (!cfg_.serial.empty()) return cfg_.serial;
    char s[16];
    std::snprintf(s, sizeof s, "QV%08X", uint32_t(fnv1a(cfg_.image)));
    return s;
}

uint32_t Device::vpd_serial(uint8_t* d) const {
    std::string s = serial();
    std::memcpy(d, s.data(), s.size());
    return uint32_t(s.size());
}

// Two designators of the logical unit: the T10 vendor id (vendor, product and serial number,
// in ASCII) and a locally assigned NAA name (binary) made from the same.
uint32_t Device::vpd_identification(uint8_t* d) const {
    std::string s = serial();
    uint8_t* t10 = d;
    t10[0] = 0x02;  // code set ASCII
    t10[1] = 0x01;  // logical unit, T10 vendor id
    names(t10 + 4);
    std::memcpy(t10 + 28, s.data(), s.size());
    t10[3] = uint8_t(24 + s.size());
    uint8_t* naa = t10 + 4 + t10[3];
    naa[0] = 0x01;  // code set binary
    naa[1] = 0x03;  // logical unit, NAA
    naa[3] = 8;
    uint64_t name = fnv1a(std::string(reinterpret_cast<const char*>(t10 + 4), t10[3]));
    put_be(naa + 4, (uint64_t(3) << 60) | (name >> 4), 8);  // NAA 3: locally assigned
    return uint32_t(naa + 12 - d);
}

// A SCSI-1 drive knows no vital product data; the others answer page 00h (the list of the
// pages, in ascending order) and the pages it lists.
void Device::vital_product_data(Request& r) {
    struct VpdPage {
        uint8_t code;
        uint32_t (Device::*fill)(uint8_t*) const;  // the bytes after the 4-byte header
    };
    static constexpr VpdPage PAGES[] = {
        {0x00, nullptr},
        {0x80, &Device::vpd_serial},
        {0x83, &Device::vpd_identification},
    };
    if (cfg_.personality->version < 2) return bad_field(r, 1, 0);
    if (r.lun != 0) return fail(r, sense::LUN_NOT_SUPPORTED);
    const VpdPage* page = nullptr;
    for (const VpdPage& p : PAGES)
        if (p.code == r.cdb[2]) page = &p;
    if (!page) return bad_field(r, 2, 7);
    uint8_t d[256] = {};
    d[0] = peripheral_type();
    d[1] = page->code;
    uint32_t n = 4;
    if (page->fill) {
        n += (this->*page->fill)(d + 4);
    } else {
        for (const VpdPage& p : PAGES) d[n++] = p.code;
    }
    put_be(d + 2, n - 4, 2);
    send(r, d, std::min<uint32_t>(n, r.cdb[4]));
}

// REPORT LUNS: the one logical unit, LUN 0 (none for "well-known LUNs only"). The list's
// length is always reported; the data are cut to the allocation length.
void Device::report_luns(Request& r) {
    if (cfg_.personality->version < 2) return fail(r, sense::INVALID_OPCODE);
    uint8_t select = r.cdb[2];
    if (select > 0x02) return bad_field(r, 2, 7);
    uint8_t d[16] = {};
    uint32_t n = select == 0x01 ? 8 : 16;
    put_be(d, n - 8, 4);
    send(r, d, std::min(n, get_be32(r.cdb + 6)));
}

void Device::request_sense(Request& r) {
    uint8_t s[128];
    uint8_t n;
    if (r.lun != 0) {
        n = build_sense(s, sense::LUN_NOT_SUPPORTED);
    } else if (ua_) {
        n = build_sense(s, *ua_);  // reported here instead, and so cleared
        ua_.reset();
    } else if (auto nr = not_ready()) {
        n = build_sense(s, *nr);
    } else {
        n = build_sense(s, sense::NO_SENSE);
    }
    n = finish_sense(s, n);
    // A SCSI-1 device takes allocation length 0 as four bytes.
    uint32_t alloc = r.cdb[4] ? r.cdb[4] : (cfg_.personality->version == 1 ? 4 : 0);
    send(r, s, std::min<uint32_t>(n, alloc));
}

void Device::mode_sense6(Request& r) {
    const uint8_t* cdb = r.cdb;
    bool dbd = cdb[1] & 0x08;
    uint8_t pc = cdb[2] >> 6, code = cdb[2] & 0x3F;
    if (pc == 3) return fail(r, sense::SAVING_NOT_SUPPORTED);
    uint8_t d[512] = {};
    uint32_t n = 4;
    if (!dbd) {
        descriptor(d + 4);
        n += 8;
    }
    bool found = false;
    for (const ModePage& pg : pages_) {
        if (code != 0x3F && pg.def->code != code) continue;
        found = true;
        const ModePageDef& def = *pg.def;
        if (n + 2 + def.len > sizeof d) break;
        d[n] = def.code;
        d[n + 1] = def.len;
        const auto& src = pc == 0 ? pg.cur : pc == 1 ? def.changeable : def.dflt;
        std::copy_n(src.begin(), def.len, d + n + 2);
        if (pc == 0) current_page(def.code, d + n + 2);
        n += 2u + def.len;
    }
    // Page 0 without a vendor page of that code: the header and descriptor alone.
    if (!found && code != 0x3F && code != 0x00) return bad_field(r, 2, 5);
    n = std::min<uint32_t>(n, 256);
    d[0] = uint8_t(n - 1);
    d[1] = medium_type();
    d[2] = device_specific();
    d[3] = dbd ? 0 : 8;
    send(r, d, std::min<uint32_t>(n, cdb[4]));
}

void Device::mode_select6(Request& r) {
    const uint8_t* cdb = r.cdb;
    if (cdb[1] & 0x01) return bad_field(r, 1, 0);  // saved pages: not supported
    uint32_t n = cdb[4];
    if (n == 0) return;
    const uint8_t* p = receive(r, n);
    if (!p) return;
    if (n < 4) return fail(r, sense::PARAMETER_LIST_LENGTH_ERROR);
    uint8_t bdl = p[3];
    if (bdl != 0 && bdl != 8) return bad_param(r, 3);
    if (4u + bdl > n) return fail(r, sense::PARAMETER_LIST_LENGTH_ERROR);
    // Two passes: nothing changes unless the whole list is good.
    for (bool apply : {false, true}) {
        uint16_t bad = 0;
        if (!select_header(p[2], bdl ? p + 4 : nullptr, apply, bad)) return bad_param(r, bad);
        for (uint32_t off = 4u + bdl; off < n;) {
            if (off + 2 > n) return fail(r, sense::PARAMETER_LIST_LENGTH_ERROR);
            uint8_t code = p[off] & 0x3F, len = p[off + 1];
            ModePage* pg = nullptr;
            for (ModePage& x : pages_)
                if (x.def->code == code) pg = &x;
            if (!pg) return bad_param(r, uint16_t(off), 5);
            if (len != pg->def->len) return bad_param(r, uint16_t(off + 1));
            if (off + 2 + len > n) return fail(r, sense::PARAMETER_LIST_LENGTH_ERROR);
            const uint8_t* v = p + off + 2;
            for (uint8_t i = 0; i < len; ++i) {
                uint8_t fixed = uint8_t(~pg->def->changeable[i]);
                if (uint8_t diff = (v[i] ^ pg->cur[i]) & fixed)
                    return bad_param(r, uint16_t(off + 2 + i), top_bit(diff));
                if (apply) pg->cur[i] = v[i];
            }
            off += 2u + len;
        }
    }
}

void Device::log_sense(Request& r) {
    // Page 00h, the supported pages, is there on every device that takes LOG SENSE.
    const Personality& p = *cfg_.personality;
    const uint8_t* cdb = r.cdb;
    uint8_t pc = cdb[2] >> 6, code = cdb[2] & 0x3F;
    uint32_t pointer = get_be16(cdb + 5), alloc = get_be16(cdb + 7);
    uint8_t d[512] = {};
    uint32_t n = 4;
    d[0] = code;
    if (code == 0x00) {
        if (pointer) return bad_field(r, 5);
        d[n++] = 0x00;
        for (const LogPage& lp : p.log_pages) d[n++] = lp.code;
    } else {
        const LogPage* page = nullptr;
        for (const LogPage& lp : p.log_pages)
            if (lp.code == code) page = &lp;
        if (!page) return bad_field(r, 2, 5);
        if (page->generated) {
            uint8_t g[480];
            const uint32_t len = generated_log(code, g, sizeof g);
            for (uint32_t off = 0; off + 4 <= len; off += 4u + g[off + 3]) {
                const uint32_t plen = 4u + g[off + 3];
                if (get_be16(g + off) < pointer) continue;
                if (n + plen > sizeof d || off + plen > len) break;
                std::copy_n(g + off, plen, d + n);
                n += plen;
            }
        }
        for (const LogParam& lp : page->params) {
            if (lp.code < pointer) continue;
            uint32_t len = uint32_t(lp.width) * lp.count;
            if (n + 4 + len > sizeof d) break;
            put_be(d + n, lp.code, 2);
            d[n + 2] = 0x00;
            d[n + 3] = uint8_t(len);
            for (uint8_t i = 0; i < lp.count; ++i) {
                uint64_t v = pc == 1 ? stat(lp.v[i]) : 0;  // thresholds and defaults read 0
                uint64_t max = lp.width >= 8 ? ~0ull : (1ull << (8 * lp.width)) - 1;
                put_be(d + n + 4 + i * lp.width, std::min(v, max), lp.width);
            }
            n += 4 + len;
        }
        if (pointer > 0 && n == 4) return bad_field(r, 5);
    }
    put_be(d + 2, n - 4, 2);
    send(r, d, std::min(n, alloc));
}

void Device::log_select(Request& r) {
    if (cfg_.personality->log_pages.empty()) return fail(r, sense::INVALID_OPCODE);
    // Only the reset of the counters (PCR) is supported; parameter lists are not.
    if (get_be16(r.cdb + 7) != 0) return bad_field(r, 7);
    if (!(r.cdb[1] & 0x02)) return;
    reset_counters();
}

}  // namespace plat::aspi::sim
