// The bus file of the simulated SCSI bus (QV_SCSI=sim:FILE.toml) and the built-in default.
//
// Format (TOML). One [[adapter]] table per host adapter, in adapter order; under each, one
// [[adapter.device]] table per target. Every key is optional unless marked; an unknown key,
// a wrong type or a value out of range makes the whole file unusable.
//
//   [[adapter]]
//   host_id = 7                  # the adapter's own SCSI id, 0-7 (default 7)
//   name = "QV Simulated Bus"    # host adapter identification, at most 16 characters
//
//   [[adapter.device]]
//   id = 0
//   model = "disk"
//   size = "2G"
//
// The keys of a device, their types, ranges and meanings are the table DEVICE_KEYS below:
// the parser reads it, and it is the list the README points to.
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>

#include "platform/aspi/sim/bus.h"
#include "platform/dos.h"

namespace plat::aspi::sim {
namespace {

constexpr std::string_view DEFAULT_BUS = R"(
[[adapter]]
host_id = 7
name = "QV Simulated Bus"

[[adapter.device]]
id = 0
model = "disk"
size = "2G"

[[adapter.device]]
id = 1
model = "disk"
vendor = "IBM"
product = "DORS-31080"
revision = "WA6A"
size = "1G"
bad_blocks = [4321, 250000, 777777, 1048576, 1600000, 2097000]
# Weak spots the drive reads only after retries: what a Surface Scan is for.
slow_blocks = [
  { from = 120000, to = 120031, ms = 30 },
  { from = 253000, to = 253011, ms = 120 },
  { from = 600000, to = 600015, ms = 60 },
  { from = 1300000, to = 1300007, ms = 260 },
  { from = 1800000, to = 1800003, ms = 700 },
]

[[adapter.device]]
id = 2
model = "cdrom"
size = "650M"

[[adapter.device]]
id = 3
model = "qv-disk"
size = "500M"
block_size = 1024

[[adapter.device]]
id = 4
model = "exb-8500"
capacity = "160M"

[[adapter]]
host_id = 7
name = "QV Simulated Bus"

[[adapter.device]]
id = 1
model = "hp-dat"
capacity = "200M"

[[adapter.device]]
id = 2
model = "wangdat"
loaded = false

[[adapter.device]]
id = 3
model = "choice-raid"
size = "4G"

# A SCSI-2 Barracuda 9 of 1996 (9.1 GB at 512-byte blocks), reformatted by MODE SELECT and
# FORMAT UNIT at 4096-byte blocks with its block count clipped to 8 GiB.
[[adapter.device]]
id = 5
model = "disk"
vendor = "SEAGATE"
product = "ST19171N"
revision = "0024"
size = "8G"
block_size = 4096
)";

// A bus file is a page or two of text; a megabyte is far beyond any real one.
constexpr size_t BUS_FILE_LIMIT = 1u << 20;

// A device table as it is read: the device, and what is checked once all its keys are in.
struct Draft {
    Draft(DeviceConfig& dc, uint8_t host) : d(dc), host_id(host) {}
    DeviceConfig& d;
    uint8_t host_id;
    uint64_t size = 0, blocks = 0;
    std::optional<uint32_t> block_size;
    std::vector<std::pair<int64_t, const toml::node*>> bad;
    std::vector<std::pair<SlowRange, const toml::node*>> slow;
    bool have_id = false;
    bool untimed = false;
};

enum class Type : uint8_t {
    Integer,
    Boolean,
    Text,
    Size,
    BlockList,
    SenseBytes,
    SizeList,
    Timing,
    SlowList,
};

// One key's value, checked against its type and range.
struct Value {
    int64_t i = 0;
    bool b = false;
    std::string s;
    uint64_t size = 0;
    std::vector<std::pair<int64_t, const toml::node*>> blocks;
    std::vector<SenseByte> sense;
    std::vector<uint64_t> sizes;
    Timing timing;
    std::vector<std::pair<SlowRange, const toml::node*>> slow;
};

// A key of [[adapter.device]]: its type and range (a text's longest length in hi), what it
// means, where its value goes, and the reason it refuses a value of the right type and range
// (empty when it takes it; no check of its own when null).
struct Key {
    std::string_view name;
    Type type;
    int64_t lo, hi;
    std::string_view means;
    void (*store)(const Value&, Draft&);
    std::string (*refuse)(const Value&, const Draft&) = nullptr;
};

constexpr int64_t ANY = INT64_MAX;

// Every key a device may have (the README's list of them is this one).
constexpr Key DEVICE_KEYS[] = {
    {"id", Type::Integer, 0, 7, "required: target id 0-7, not the adapter's own",
     [](const Value& v, Draft& x) {
         x.d.id = uint8_t(v.i);
         x.have_id = true;
     },
     [](const Value& v, const Draft& x) {
         return v.i == x.host_id ? "id " + std::to_string(v.i) + " is the host adapter's own"
                                 : std::string();
     }},
    {"lun", Type::Integer, 0, 7,
     "the logical unit 0-7 of its target (0); a target's other LUNs need its LUN 0",
     [](const Value& v, Draft& x) { x.d.lun = uint8_t(v.i); }},
    {"model", Type::Text, 0, 32,
     "required: disk, qv-disk, choice-raid, sas, sata (an ATA disk behind SAT), cdrom, exb-8200, "
     "exb-8500, exb-8505, hp-dat, "
     "wangdat (SCSI-1), wangdat-2",
     [](const Value& v, Draft& x) { x.d.personality = find_personality(v.s); },
     [](const Value& v, const Draft&) {
         return find_personality(v.s) ? std::string()
                                      : "unknown model '" + v.s + "' (" + personality_names() + ")";
     }},
    {"vendor", Type::Text, 0, 8, "INQUIRY vendor instead of the model's own",
     [](const Value& v, Draft& x) { x.d.vendor = v.s; }},
    {"product", Type::Text, 0, 16, "INQUIRY product instead of the model's own",
     [](const Value& v, Draft& x) { x.d.product = v.s; }},
    {"revision", Type::Text, 0, 4, "INQUIRY revision instead of the model's own",
     [](const Value& v, Draft& x) { x.d.revision = v.s; }},
    {"serial", Type::Text, 0, 32,
     "the unit serial number (INQUIRY page 80h, and in page 83h's names): printable ASCII, "
     "instead of one the device makes from its image's name",
     [](const Value& v, Draft& x) { x.d.serial = v.s; },
     [](const Value& v, const Draft&) {
         bool printable =
             std::all_of(v.s.begin(), v.s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
         return v.s.empty() || !printable
                    ? std::string("serial must be 1 to 32 printable characters")
                    : std::string();
     }},
    {"size", Type::Size, 0, 0,
     "disks, CD-ROMs (this or blocks is required): bytes, or a number with K, M, G or T "
     "(powers of 1024), such as \"2G\"",
     [](const Value& v, Draft& x) { x.size = v.size; }},
    {"blocks", Type::Integer, 1, ANY, "disks, CD-ROMs: the size in blocks",
     [](const Value& v, Draft& x) { x.blocks = uint64_t(v.i); }},
    {"block_size", Type::Integer, 128, 65536, "bytes a block (default 512; a CD-ROM's is 2048)",
     [](const Value& v, Draft& x) { x.block_size = uint32_t(v.i); }},
    {"image", Type::Text, 0, 4096,
     "the medium's file in the current directory (default sim-a<adapter>-t<id>.img, .tape "
     "for tapes)",
     [](const Value& v, Draft& x) { x.d.image = v.s; },
     [](const Value& v, const Draft&) {
         return v.s.empty() ? std::string("image must not be empty") : std::string();
     }},
    {"bad_blocks", Type::BlockList, 0, 0,
     "disks: blocks that fail with unrecovered read errors until REASSIGN BLOCKS, such as "
     "[1000, 2000]",
     [](const Value& v, Draft& x) { x.bad = v.blocks; }},
    {"slow_blocks", Type::SlowList, 0, 0,
     "disks: ranges read only after retries, each { from = block, to = block, ms = extra "
     "milliseconds } (to defaults to from): a read or verify touching a range takes ms longer, "
     "on the real clock too",
     [](const Value& v, Draft& x) { x.slow = v.slow; }},
    {"spares", Type::Integer, 0, 1 << 20, "disks: blocks REASSIGN BLOCKS can map out (256)",
     [](const Value& v, Draft& x) { x.d.spares = uint32_t(v.i); }},
    {"grown_defects", Type::Integer, 0, 1 << 20,
     "disks: entries of the grown defect list at power-on (0), besides the blocks REASSIGN "
     "BLOCKS maps out: READ DEFECT DATA, SMART attribute 5",
     [](const Value& v, Draft& x) { x.d.grown_defects = uint32_t(v.i); }},
    {"grown_defects_every", Type::Integer, 1, ANY,
     "disks: the grown defect list gains grown_defects_step entries every this many blocks read "
     "or verified: a drive that goes bad while it is tested",
     [](const Value& v, Draft& x) { x.d.faults.grow_every = uint64_t(v.i); }},
    {"grown_defects_step", Type::Integer, 1, 1 << 16,
     "disks: the entries each grown_defects_every adds (1)",
     [](const Value& v, Draft& x) { x.d.faults.grow_step = uint32_t(v.i); }},
    {"temperature", Type::Integer, 0, 120,
     "disks: the drive's temperature in degrees Celsius (30): log pages 0Dh and 2Fh (a warning "
     "from 60), SMART attributes 194 and 190",
     [](const Value& v, Draft& x) { x.d.temperature = uint8_t(v.i); }},
    {"self_test_fails_at", Type::Integer, 0, ANY,
     "disks: every self-test the drive runs fails with a read error at this block (an "
     "extended one also at the first bad block)",
     [](const Value& v, Draft& x) { x.d.faults.self_test_fails_at = uint64_t(v.i); }},
    {"rate_percent", Type::Integer, 1, 1000,
     "disks: the drive reads and writes at this share of its model's media rate, in percent "
     "(100): the slow drive of a batch",
     [](const Value& v, Draft& x) { x.d.faults.rate_percent = uint32_t(v.i); }},
    {"not_ready", Type::Boolean, 0, 0, "every media access: NOT READY 2/04/00",
     [](const Value& v, Draft& x) { x.d.faults.not_ready = v.b; }},
    {"spin_up_ms", Type::Integer, 0, 3'600'000,
     "disks: a start returns at once and the disk comes ready this many ms later (NOT READY "
     "2/04/01 until then); without it a start returns once the disk is up to speed",
     [](const Value& v, Draft& x) { x.d.spin_up_ns = uint64_t(v.i) * 1'000'000u; }},
    {"never_ready", Type::Boolean, 0, 0,
     "disks: once stopped, a start never brings the disk ready (NOT READY 2/04/01)",
     [](const Value& v, Draft& x) { x.d.faults.never_ready = v.b; }},
    {"write_protect", Type::Boolean, 0, 0, "every write: DATA PROTECT 7/27/00",
     [](const Value& v, Draft& x) { x.d.faults.write_protect = v.b; }},
    {"hang", Type::Boolean, 0, 0, "no request ever completes",
     [](const Value& v, Draft& x) { x.d.faults.hang = v.b; }},
    {"hang_opcode", Type::Integer, 0, 255,
     "only requests with this operation code never complete, such as 0x28",
     [](const Value& v, Draft& x) { x.d.faults.hang_opcode = int(v.i); }},
    {"loaded", Type::Boolean, 0, 0, "tapes, CD-ROMs: a cartridge or disc in the drive (true)",
     [](const Value& v, Draft& x) { x.d.loaded = v.b; }},
    {"capacity", Type::Size, 0, 0, "tapes: length of the medium, as size (256M)",
     [](const Value& v, Draft& x) { x.d.capacity = v.size; }},
    {"early_warning", Type::Size, 0, 0,
     "tapes: early warning this far before the end, as size (1% of the capacity)",
     [](const Value& v, Draft& x) { x.d.early_warning = v.size; }},
    {"block_length", Type::Integer, 0, 0xFFFFFF,
     "tapes: block length after power-on, 0 variable (the model's own)",
     [](const Value& v, Draft& x) { x.d.block_length = uint32_t(v.i); }},
    {"medium_type", Type::Integer, 0, 255,
     "tapes: the MODE SENSE medium type of the cartridge (the model's own; Exabyte 81h to 85h "
     "for P6-15 to P6-120, C1h to C4h for P5-15 to P5-90)",
     [](const Value& v, Draft& x) { x.d.medium_type = uint8_t(v.i); }},
    {"soft_error_every", Type::Integer, 0, INT32_MAX,
     "tapes: a recovered error every this many blocks written or read (0: none)",
     [](const Value& v, Draft& x) { x.d.faults.soft_error_every = uint32_t(v.i); }},
    {"hard_errors", Type::SizeList, 0, 0,
     "tapes: bad spots, as sizes of tape from its beginning, such as [\"20M\", 5000000]: a "
     "write over one fails with 3/0C/00, a read with 3/11/00, and the head goes on past it",
     [](const Value& v, Draft& x) {
         x.d.faults.hard_errors.insert(v.sizes.begin(), v.sizes.end());
     }},
    {"recovered_every", Type::Integer, 0, INT32_MAX,
     "every this many reads, writes and verifies of blocks (counted together with the two "
     "keys below): the command is done and completes with RECOVERED ERROR 1/18/00 (0: never)",
     [](const Value& v, Draft& x) { x.d.faults.recovered_every = uint32_t(v.i); }},
    {"aborted_every", Type::Integer, 0, INT32_MAX,
     "every this many reads, writes and verifies of blocks: the command is not done and fails "
     "with ABORTED COMMAND B/4B/03, as a transport's hiccup (0: never)",
     [](const Value& v, Draft& x) { x.d.faults.aborted_every = uint32_t(v.i); }},
    {"unit_attention_every", Type::Integer, 0, INT32_MAX,
     "every this many reads, writes and verifies of blocks: a bus reset just before, and the "
     "command fails with UNIT ATTENTION 6/29/00 (0: never)",
     [](const Value& v, Draft& x) { x.d.faults.unit_attention_every = uint32_t(v.i); }},
    {"offline_after", Type::Integer, 0, ANY,
     "after this many commands nothing answers at the device any more, as a target that was "
     "stopped (0: never)",
     [](const Value& v, Draft& x) { x.d.faults.offline_after = uint64_t(v.i); }},
    {"refused_opcodes", Type::BlockList, 0, 0,
     "operation codes the drive answers as commands it does not have (ILLEGAL REQUEST "
     "5/20/00), such as [0x2B] for SEEK(10)",
     [](const Value& v, Draft& x) {
         for (auto& [op, node] : v.blocks) x.d.faults.refused_opcodes.insert(uint8_t(op));
     },
     [](const Value& v, const Draft&) {
         for (auto& [op, node] : v.blocks)
             if (op > 0xFF)
                 return "refused_opcodes must be operation codes 0 to 255, not " +
                        std::to_string(op);
         return std::string();
     }},
    {"untimed", Type::Boolean, 0, 0,
     "the drive answers as fast as the host can on the real clock (the virtual clock still "
     "counts its time); without it a tape takes its model's time there too (a disk takes "
     "time only with a timing table)",
     [](const Value& v, Draft& x) { x.untimed = v.b; }},
    {"timing", Type::Timing, 0, 0,
     "the drive takes its own time also on the real clock; a table of figures (those left out "
     "keep the model's): disks seek_ms (a full seek), rpm (half a turn a command), media_rate "
     "(bytes a second at block 0, as size), inner_rate (at the last block; half media_rate), "
     "zones (1-64 recording zones the rate falls in, 8); tapes rate (streaming, as size), "
     "rewind_s (from the end of the model's longest cartridge, 5 GB for an Exabyte 8500; a "
     "rewind takes its share of that for the tape wound), load_s, space_rate (bytes of tape a "
     "second while spacing, as size)",
     [](const Value& v, Draft& x) { x.d.timing = v.timing; }},
    {"sense_format", Type::Text, 0, 10,
     "the sense data the device reports: fixed (70h, the default) or descriptor (72h, as "
     "drives of 2^32 blocks and more may); vendor sense bytes go with fixed only",
     [](const Value& v, Draft& x) { x.d.descriptor_sense = v.s == "descriptor"; },
     [](const Value& v, const Draft&) {
         return v.s == "fixed" || v.s == "descriptor"
                    ? std::string()
                    : "sense_format must be fixed or descriptor, not '" + v.s + "'";
     }},
    {"sense_bytes", Type::SenseBytes, 0, 0,
     "vendor sense bytes preset, byte number (8-127) = value, such as { 21 = 0x08 }",
     [](const Value& v, Draft& x) {
         x.d.sense_bytes.insert(x.d.sense_bytes.end(), v.sense.begin(), v.sense.end());
     }},
};

struct Parser {
    std::string source;
    std::string error;

    bool fail(const toml::node& n, const std::string& what) {
        error = source + ":" + std::to_string(n.source().begin.line) + ": " + what;
        return false;
    }

    bool integer(const toml::node& n, std::string_view key, int64_t lo, int64_t hi, int64_t& out) {
        // The type first: a float's value would be converted (1e300 does not fit).
        if (!n.is_integer()) return fail(n, std::string(key) + " must be an integer");
        auto v = n.value_exact<int64_t>();
        if (!v) return fail(n, std::string(key) + " must be an integer");
        if (*v < lo || *v > hi)
            return fail(n, std::string(key) + " must be " + std::to_string(lo) + " to " +
                               std::to_string(hi));
        out = *v;
        return true;
    }

    bool boolean(const toml::node& n, std::string_view key, bool& out) {
        if (!n.is_boolean()) return fail(n, std::string(key) + " must be true or false");
        out = *n.value<bool>();
        return true;
    }

    bool text(const toml::node& n, std::string_view key, size_t max, std::string& out) {
        if (!n.is_string()) return fail(n, std::string(key) + " must be a string");
        out = *n.value<std::string>();
        if (out.size() > max)
            return fail(
                n, std::string(key) + " is longer than " + std::to_string(max) + " characters");
        return true;
    }

    // Bytes: an integer, or a string "650M", "2 GB", "1TiB" (powers of 1024).
    bool size(const toml::node& n, std::string_view key, uint64_t& out) {
        if (n.is_integer()) {
            int64_t v = *n.value<int64_t>();
            if (v <= 0) return fail(n, std::string(key) + " must be above 0");
            out = uint64_t(v);
            return true;
        }
        std::string bad = std::string(key) + " must be a size such as 650M, 2G or 1T";
        if (!n.is_string()) return fail(n, bad);
        std::string s = *n.value<std::string>();
        size_t i = 0;
        uint64_t v = 0;
        while (i < s.size() && std::isdigit(uint8_t(s[i]))) {
            if (v > (UINT64_MAX - 9) / 10) return fail(n, bad);
            v = v * 10 + uint64_t(s[i++] - '0');
        }
        if (i == 0) return fail(n, bad);
        while (i < s.size() && s[i] == ' ') ++i;
        int shift = 0;
        if (i < s.size()) {
            const std::string_view units = "KMGT";
            size_t u = units.find(char(std::toupper(uint8_t(s[i]))));
            if (u == std::string_view::npos) return fail(n, bad);
            shift = 10 * int(u + 1);
            ++i;
            if (i < s.size() && s[i] == 'i') ++i;
            if (i < s.size() && (s[i] == 'B' || s[i] == 'b')) ++i;
        }
        if (i != s.size() || v == 0 || v > (UINT64_MAX >> shift)) return fail(n, bad);
        out = v << shift;
        return true;
    }

    bool block_list(const toml::node& n, std::string_view key, Value& out) {
        const bool blocks = key == "bad_blocks";
        const toml::array* arr = n.as_array();
        if (!arr)
            return fail(n, std::string(key) + (blocks ? " must be an array of block numbers"
                                                      : " must be an array of numbers"));
        for (const toml::node& e : *arr) {
            int64_t v = 0;
            if (!integer(e, blocks ? "a bad block" : "an operation code", 0, INT64_MAX, v))
                return false;
            out.blocks.push_back({v, &e});
        }
        return true;
    }

    bool sense_bytes(const toml::node& n, Value& out) {
        const toml::table* st = n.as_table();
        if (!st) return fail(n, "sense_bytes must be a table such as { 21 = 0x08 }");
        for (auto&& [bk, bn] : *st) {
            std::string_view b = bk.str();
            int at = 0;
            bool digits =
                !b.empty() && b.size() <= 3 &&
                std::all_of(b.begin(), b.end(), [](char c) { return std::isdigit(uint8_t(c)); });
            if (digits) at = std::stoi(std::string(b));
            if (!digits || at < 8 || at > 127)
                return fail(bn, "sense byte '" + std::string(b) + "' must be 8 to 127");
            int64_t v = 0;
            if (!integer(bn, "a sense byte", 0, 255, v)) return false;
            out.sense.push_back({uint8_t(at), uint8_t(v)});
        }
        return true;
    }

    bool size_list(const toml::node& n, Value& out) {
        const toml::array* arr = n.as_array();
        if (!arr) return fail(n, "hard_errors must be an array of tape positions");
        for (const toml::node& e : *arr) {
            uint64_t at = 0;
            if (!size(e, "a hard error", at)) return false;
            out.sizes.push_back(at);
        }
        return true;
    }

    bool slow_list(const toml::node& n, Value& out) {
        const std::string form = "slow_blocks must be an array of { from, to, ms } tables";
        const toml::array* arr = n.as_array();
        if (!arr) return fail(n, form);
        for (const toml::node& e : *arr) {
            const toml::table* t = e.as_table();
            if (!t) return fail(e, form);
            int64_t from = -1, to = -1, ms = -1;
            for (auto&& [k, f] : *t) {
                std::string_view key = k.str();
                int64_t* into = key == "from" ? &from
                                : key == "to" ? &to
                                : key == "ms" ? &ms
                                              : nullptr;
                if (!into) return fail(f, "unknown slow_blocks figure '" + std::string(key) + "'");
                if (!integer(f, key, key == "ms" ? 1 : 0, key == "ms" ? 60000 : INT64_MAX, *into))
                    return false;
            }
            if (from < 0 || ms < 0) return fail(e, "a slow range needs from and ms");
            if (to < 0) to = from;
            if (to < from) return fail(e, "a slow range's to must not be below its from");
            out.slow.push_back({{uint64_t(from), uint64_t(to), uint64_t(ms) * 1'000'000u}, &e});
        }
        return true;
    }

    bool timing(const toml::node& n, Timing& out) {
        const toml::table* t = n.as_table();
        if (!t) return fail(n, "timing must be a table of figures");
        out.on = true;
        int64_t v = 0;
        for (auto&& [k, f] : *t) {
            std::string_view key = k.str();
            if (key == "seek_ms") {
                if (!integer(f, key, 1, 10000, v)) return false;
                out.seek_ms = uint32_t(v);
            } else if (key == "rpm") {
                if (!integer(f, key, 60, 100000, v)) return false;
                out.rpm = uint32_t(v);
            } else if (key == "rewind_s") {
                if (!integer(f, key, 1, 3600, v)) return false;
                out.rewind_s = uint32_t(v);
            } else if (key == "load_s") {
                if (!integer(f, key, 1, 3600, v)) return false;
                out.load_s = uint32_t(v);
            } else if (key == "zones") {
                if (!integer(f, key, 1, 64, v)) return false;
                out.zones = uint32_t(v);
            } else if (key == "media_rate") {
                if (!size(f, key, out.media_rate)) return false;
            } else if (key == "inner_rate") {
                if (!size(f, key, out.inner_rate)) return false;
            } else if (key == "rate") {
                if (!size(f, key, out.rate)) return false;
            } else if (key == "space_rate") {
                if (!size(f, key, out.space_rate)) return false;
            } else {
                return fail(f, "unknown timing figure '" + std::string(key) + "'");
            }
        }
        return true;
    }

    // The value of a key, checked against the type and range its row gives.
    bool value(const toml::node& n, const Key& k, Value& v) {
        switch (k.type) {
            case Type::Integer:
                return integer(n, k.name, k.lo, k.hi, v.i);
            case Type::Boolean:
                return boolean(n, k.name, v.b);
            case Type::Text:
                return text(n, k.name, size_t(k.hi), v.s);
            case Type::Size:
                return size(n, k.name, v.size);
            case Type::BlockList:
                return block_list(n, k.name, v);
            case Type::SenseBytes:
                return sense_bytes(n, v);
            case Type::SizeList:
                return size_list(n, v);
            case Type::Timing:
                return timing(n, v.timing);
            case Type::SlowList:
                return slow_list(n, v);
        }
        return false;
    }

    bool device(const toml::table& t, const AdapterConfig& a, int adapter, DeviceConfig& d) {
        Draft x{d, a.host_id};
        for (auto&& [k, n] : t) {
            std::string_view key = k.str();
            const Key* row = nullptr;
            for (const Key& dk : DEVICE_KEYS)
                if (dk.name == key) row = &dk;
            if (!row) return fail(n, "unknown key '" + std::string(key) + "'");
            Value v;
            if (!value(n, *row, v)) return false;
            if (row->refuse) {
                if (std::string why = row->refuse(v, x); !why.empty()) return fail(n, why);
            }
            row->store(v, x);
        }
        if (!x.have_id) return fail(t, "a device needs an id");
        if (x.untimed && d.timing.on) return fail(t, "give timing or untimed, not both");
        if (!d.personality) return fail(t, "device " + std::to_string(d.id) + " needs a model");
        Kind kind = d.personality->kind;
        std::string ext = kind == Kind::Tape ? ".tape" : ".img";
        if (d.image.empty())
            d.image = "sim-a" + std::to_string(adapter) + "-t" + std::to_string(d.id) +
                      (d.lun ? "-l" + std::to_string(d.lun) : "") + ext;
        if (kind == Kind::Tape) {
            if (x.size || x.blocks || x.block_size || !x.bad.empty() || !x.slow.empty())
                return fail(t,
                            "a tape has a capacity, not size, blocks, block_size, bad_blocks "
                            "or slow_blocks");
            const Faults& f = d.faults;
            if (d.grown_defects || f.grow_every || f.self_test_fails_at || f.rate_percent != 100)
                return fail(t,
                            "grown_defects, grown_defects_every, self_test_fails_at and "
                            "rate_percent are for disks");
            if (d.timing.seek_ms || d.timing.rpm || d.timing.media_rate)
                return fail(t, "seek_ms, rpm and media_rate are for disks");
            if (d.timing.inner_rate || d.timing.zones)
                return fail(t, "inner_rate and zones are for disks");
            if (d.early_warning && d.capacity && d.early_warning >= d.capacity)
                return fail(t, "early_warning must be less than the capacity");
            d.timing.on = !x.untimed;  // a tape runs at its model's rates unless told not to
            return true;
        }
        if (d.capacity || d.early_warning || d.block_length)
            return fail(t, "capacity, early_warning and block_length are for tapes");
        if (d.faults.soft_error_every || !d.faults.hard_errors.empty())
            return fail(t, "soft_error_every and hard_errors are for tapes");
        if (d.timing.rate || d.timing.rewind_s || d.timing.load_s || d.timing.space_rate)
            return fail(t, "rate, rewind_s, load_s and space_rate are for tapes");
        d.block_size = x.block_size.value_or(kind == Kind::Cdrom ? 2048 : 512);
        if (kind == Kind::Cdrom && d.block_size != 2048)
            return fail(t, "a CD-ROM has 2048-byte blocks");
        if (x.size && x.blocks) return fail(t, "give size or blocks, not both");
        d.blocks = x.blocks ? x.blocks : x.size / d.block_size;
        if (d.blocks == 0)
            return fail(t, "device " + std::to_string(d.id) + " needs a size or blocks");
        if (d.blocks > (UINT64_MAX / d.block_size)) return fail(t, "the size is too large");
        for (auto& [lba, node] : x.bad) {
            if (uint64_t(lba) >= d.blocks)
                return fail(*node,
                            "bad block " + std::to_string(lba) + " is beyond the last block");
            d.faults.bad_blocks.insert(uint64_t(lba));
        }
        for (auto& [range, node] : x.slow) {
            if (range.last >= d.blocks)
                return fail(*node, "slow block " + std::to_string(range.last) +
                                       " is beyond the last block");
            d.faults.slow_blocks.push_back(range);
        }
        if (d.faults.self_test_fails_at && *d.faults.self_test_fails_at >= d.blocks)
            return fail(t, "self_test_fails_at is beyond the last block");
        // The rate falls towards the inner edge; without media_rate the model's outer rate
        // bounds it.
        if (d.timing.media_rate && d.timing.inner_rate > d.timing.media_rate)
            return fail(t, "inner_rate must not be above media_rate");
        return true;
    }

    bool adapter(const toml::table& t, int index, AdapterConfig& a) {
        const toml::array* devices = nullptr;
        int64_t v = 0;
        // The host id first: device ids are checked against it.
        if (const toml::node* h = t.get("host_id")) {
            if (!integer(*h, "host_id", 0, 7, v)) return false;
            a.host_id = uint8_t(v);
        }
        for (auto&& [k, n] : t) {
            std::string_view key = k.str();
            if (key == "host_id") continue;
            if (key == "name") {
                if (!text(n, key, 16, a.name)) return false;
            } else if (key == "device") {
                if (!(devices = n.as_array()))
                    return fail(n, "device must be [[adapter.device]] tables");
            } else {
                return fail(n, "unknown key '" + std::string(key) + "'");
            }
        }
        if (!devices) return true;
        for (const toml::node& n : *devices) {
            const toml::table* dt = n.as_table();
            if (!dt) return fail(n, "device must be [[adapter.device]] tables");
            DeviceConfig d;
            if (!device(*dt, a, index, d)) return false;
            for (const DeviceConfig& o : a.devices)
                if (o.id == d.id && o.lun == d.lun)
                    return fail(n, "two devices with id " + std::to_string(d.id) +
                                       (d.lun ? " LUN " + std::to_string(d.lun) : ""));
            a.devices.push_back(std::move(d));
        }
        // A target answers for its other LUNs through its LUN 0, as a real one does.
        for (const DeviceConfig& d : a.devices) {
            if (!d.lun) continue;
            bool zero = false;
            for (const DeviceConfig& o : a.devices) zero = zero || (o.id == d.id && !o.lun);
            if (!zero)
                return fail(t, "id " + std::to_string(d.id) + " has LUN " + std::to_string(d.lun) +
                                   " but no LUN 0");
        }
        return true;
    }
};

}  // namespace

std::string_view default_bus() {
    return DEFAULT_BUS;
}

std::vector<std::string_view> device_keys() {
    std::vector<std::string_view> out;
    for (const Key& k : DEVICE_KEYS) out.push_back(k.name);
    return out;
}

namespace {

// The line of the first byte above 7Fh outside a string or a comment, or 0 when there is
// none. The TOML reader is not trusted with such bytes where a value or key is read; the bus
// file's own words are all ASCII.
int non_ascii_line(std::string_view text) {
    int line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            ++line;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // A string, one-line or three-quoted, to its closing quotes.
            const std::string quotes(text.compare(i, 3, std::string(3, c)) == 0 ? 3 : 1, c);
            size_t j = i + quotes.size();
            while (j < text.size()) {
                if (text[j] == '\n') {
                    if (quotes.size() == 1) break;  // the reader reports the open string
                    ++line;
                } else if (c == '"' && text[j] == '\\') {
                    if (j + 1 < text.size() && text[j + 1] == '\n') ++line;
                    j += 2;
                    continue;
                } else if (text.compare(j, quotes.size(), quotes) == 0) {
                    j += quotes.size();
                    break;
                }
                ++j;
            }
            i = j - 1;
        } else if (uint8_t(c) > 0x7F) {
            return line;
        }
    }
    return 0;
}

}  // namespace

bool parse_bus(std::string_view text, std::string_view source, int first_adapter,
               std::vector<AdapterConfig>& out, std::string& error) {
    Parser p{std::string(source), {}};
    if (int line = non_ascii_line(text)) {
        error = std::string(source) + ":" + std::to_string(line) +
                ": only ASCII outside strings and comments";
        return false;
    }
    toml::table doc;
    try {
        doc = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        error = std::string(source) + ":" + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description());
        return false;
    }
    std::vector<AdapterConfig> adapters;
    const toml::array* list = nullptr;
    for (auto&& [k, n] : doc) {
        if (k.str() != "adapter" || !(list = n.as_array())) {
            p.fail(n, k.str() == "adapter" ? "adapter must be [[adapter]] tables"
                                           : "unknown key '" + std::string(k.str()) + "'");
            error = p.error;
            return false;
        }
    }
    if (!list || list->empty()) {
        error = std::string(source) + ": no [[adapter]] in the bus";
        return false;
    }
    for (const toml::node& n : *list) {
        const toml::table* t = n.as_table();
        AdapterConfig a;
        if (!t) {
            p.fail(n, "adapter must be [[adapter]] tables");
        } else if (p.adapter(*t, first_adapter + int(adapters.size()), a)) {
            adapters.push_back(std::move(a));
            continue;
        }
        error = p.error;
        return false;
    }
    out = std::move(adapters);
    return true;
}

bool load_bus_file(const std::string& path, int first_adapter, std::vector<AdapterConfig>& out,
                   std::string& error) {
    std::string text, why;
    if (!read_setting_file(path, BUS_FILE_LIMIT, text, why)) {
        error = path + ": " + why;
        return false;
    }
    return parse_bus(text, path, first_adapter, out, error);
}

}  // namespace plat::aspi::sim
