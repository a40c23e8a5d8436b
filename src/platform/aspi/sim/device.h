// One simulated logical unit: the checks every command gets before its handler (LUN, unit
// attention, opcode, CDB length and reserved bits, readiness, write protection), the
// commands all device kinds share (INQUIRY, REQUEST SENSE, MODE SENSE/SELECT(6), LOG
// SENSE/SELECT, REPORT LUNS, vital product data) and the helpers the kind-specific handlers use.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"
#include "platform/aspi/scsi.h"
#include "platform/aspi/sim/personality.h"
#include "platform/aspi/srb.h"

namespace plat::aspi::sim {

// Blocks a disk reads only after retries: every read or verify that touches any of them
// takes ns longer, once per range it touches.
struct SlowRange {
    uint64_t first = 0, last = 0;
    uint64_t ns = 0;
};

// What can be made to go wrong with a device (the bus file's keys, or tests directly).
struct Faults {
    std::set<uint64_t> bad_blocks;  // disks: unrecovered read errors until REASSIGN BLOCKS
    bool hang = false;              // no request ever completes
    int hang_opcode = -1;           // only requests with this operation code never complete
    bool not_ready = false;         // NOT READY 2/04/00 for every media access
    bool write_protect = false;     // DATA PROTECT 7/27/00 for every write
    bool never_ready = false;       // disks: a start after a stop never brings the disk ready
    // Disks: reads that take longer, on any clock.
    std::vector<SlowRange> slow_blocks;
    // Tapes: one recovered error every this many blocks moved (0: none); bad spots at these
    // positions, in bytes of tape from the beginning of the medium.
    uint32_t soft_error_every = 0;
    std::set<uint64_t> hard_errors;
    int inquiry_bytes = -1;  // INQUIRY sends only this many bytes (its length byte stays)
    // Every this many commands that read, write or verify blocks (0: never), counted together
    // as scsi_debug's every_nth counts: the command is done and completes with RECOVERED
    // ERROR 1/18/00; is not done and fails with ABORTED COMMAND B/4B/03; meets a reset, and
    // fails with UNIT ATTENTION 6/29/00.
    uint32_t recovered_every = 0, aborted_every = 0, unit_attention_every = 0;
    // After this many commands (0: never) nothing answers at the unit any more, as a target
    // that was stopped: every later request finds no device there.
    uint64_t offline_after = 0;
    // Operation codes answered as a drive without them: ILLEGAL REQUEST 5/20/00.
    std::set<uint8_t> refused_opcodes;
    // Block lengths the next READ CAPACITY answers report instead of the true one, in turn:
    // a drive that changes its mind.
    std::vector<uint32_t> capacity_block_lengths;
    // Disks: the grown defect list gains grow_step entries every grow_every blocks read or
    // verified (0: it grows only by REASSIGN BLOCKS); a self-test fails with a read error at
    // this block; the media rate is this share of the model's, in percent (a slow drive).
    uint64_t grow_every = 0;
    uint32_t grow_step = 1;
    std::optional<uint64_t> self_test_fails_at;
    uint32_t rate_percent = 100;
};

// How long the device takes. The figures are charged to a virtual clock always; with `on`
// a device on the real clock also takes that long, so a program sees the drive's speeds
// instead of the host's (a bus's tapes are on unless untimed, its disks only with a timing
// table). A figure of 0 keeps the model's own.
struct Timing {
    bool on = false;
    uint32_t seek_ms = 0;     // disks: a seek across the whole disk
    uint32_t rpm = 0;         // disks: half a turn of latency on every access
    uint64_t media_rate = 0;  // disks: bytes a second at the outer edge (block 0)
    uint64_t inner_rate = 0;  // disks: bytes a second at the inner edge (half media_rate)
    uint32_t zones = 0;       // disks: recording zones the rate falls in (8; 1 is one rate)
    uint64_t rate = 0;        // tapes: streaming, bytes a second
    uint32_t rewind_s = 0;    // tapes: rewind from the end of the tape
    uint32_t load_s = 0;      // tapes: load or unload
    uint64_t space_rate = 0;  // tapes: bytes of tape a second while spacing
};

struct DeviceConfig {
    uint8_t id = 0;
    uint8_t lun = 0;  // the logical unit of its target; another than 0 needs the target's 0
    const Personality* personality = nullptr;
    std::string vendor, product, revision;  // INQUIRY overrides when not empty
    uint64_t blocks = 0;                    // disks and CD-ROMs
    uint32_t block_size = 512;
    uint64_t capacity = 0;                 // tapes: bytes on the medium
    uint64_t early_warning = 0;            // tapes: early warning this many bytes before the end
    std::optional<uint32_t> block_length;  // tapes: after power-on (0 variable)
    std::optional<uint8_t> medium_type;    // tapes: the cartridge's, instead of the model's
    bool loaded = true;                    // tapes and CD-ROMs: medium in the drive
    uint32_t spares = 256;                 // disks: blocks REASSIGN BLOCKS can map out
    uint32_t grown_defects = 0;            // disks: entries of the grown defect list at power-on
    uint8_t temperature = 30;              // disks: degrees Celsius, as the drive reports them
    // Disks: a start returns at once and the disk is ready this long after it; without it
    // a start returns once the disk has spun up.
    std::optional<uint64_t> spin_up_ns;
    std::string image;                   // file of the medium
    std::string serial;                  // unit serial number; empty: one made from image
    std::vector<SenseByte> sense_bytes;  // vendor sense bytes preset
    bool descriptor_sense = false;       // sense in descriptor format (72h), without them
    Faults faults;
    Timing timing;
};

// Operation table entry. A null handler is INVALID COMMAND OPERATION CODE.
class Device;
using Handler = void (*)(Device&, Request&);
enum OpFlags : uint8_t {
    MEDIA = 1,   // needs a ready medium
    NO_UA = 2,   // answered even while a unit attention is pending
    WRITES = 4,  // refused when write protected
};
struct Op {
    Handler fn = nullptr;
    uint8_t len = 0;  // bytes of this CDB
    uint8_t flags = 0;
    std::array<uint8_t, 12> zero{};  // bits that must be zero: reserved or not supported
};
using OpTable = std::array<Op, 256>;
// REPORT LUNS, the same on every kind: SELECT REPORT and the allocation length only.
constexpr std::array<uint8_t, 12> M12_LUNS{0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0x07};

class Device {
  public:
    explicit Device(const DeviceConfig& cfg);
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Runs one command to completion, filling the request's status, sense and residual.
    // False when the request never completes (an injected hang).
    bool execute(Request& r);
    // Simulated time the last command took, and the part of it a fault added (slow blocks),
    // which the device takes on the real clock too, timed or not.
    uint64_t cost_ns() const { return cost_ns_; }
    uint64_t fault_ns() const { return fault_ns_; }
    Faults& faults() { return cfg_.faults; }
    const DeviceConfig& config() const { return cfg_; }
    const Personality& personality() const { return *cfg_.personality; }

  protected:
    virtual const OpTable& ops() const = 0;
    virtual uint8_t peripheral_type() const = 0;
    virtual bool removable() const { return false; }
    // The sense a media access gets now, or nothing when the unit is ready.
    virtual std::optional<Sense> not_ready() = 0;
    virtual bool write_protected() = 0;
    virtual uint64_t stat(Stat) const { return 0; }
    // The parameters of a generated log page (LogPage::generated), at most room bytes.
    virtual uint32_t generated_log(uint8_t /*code*/, uint8_t* /*d*/, uint32_t /*room*/) {
        return 0;
    }
    virtual void reset_counters() {}
    // MODE SENSE header fields and block descriptor of the device kind.
    virtual uint8_t medium_type() const { return 0; }
    virtual uint8_t device_specific() const = 0;
    virtual void descriptor(uint8_t d[8]) const = 0;
    // The current values of a mode page whose bytes follow the medium (its format, its
    // size): page holds the bytes after the page header, as stored, to be brought up to date.
    virtual void current_page(uint8_t /*code*/, uint8_t* /*page*/) const {}
    // MODE SELECT of header byte 2 and the block descriptor (null when none was sent):
    // check only (apply false) or apply. False with bad set to the offending list byte.
    virtual bool select_header(uint8_t dev_specific, const uint8_t* d, bool apply,
                               uint16_t& bad) = 0;

    // Results.
    void fail(Request& r, Sense s, const SenseInfo& x = {});
    void bad_field(Request& r, uint16_t byte, int8_t bit = -1);  // 5/24/00 with the pointer
    void bad_param(Request& r, uint16_t byte, int8_t bit = -1);  // 5/26/00 with the pointer
    // Data to the host: n bytes, cut to the allocation length by the caller. A host buffer
    // too small (or a request without data-in) is a data over-run (host status 12h).
    void send(Request& r, const uint8_t* src, uint32_t n);
    // Data from the host: null, with the over-run set, when the host offers fewer bytes.
    const uint8_t* receive(Request& r, uint32_t n);
    void charge(uint64_t ns) { cost_ns_ += ns; }
    void charge_fault(uint64_t ns) { cost_ns_ += ns, fault_ns_ += ns; }

    // Commands every kind shares.
    void inquiry(Request& r);
    void request_sense(Request& r);
    void test_unit_ready(Request& r);
    void mode_sense6(Request& r);
    void mode_select6(Request& r);
    void log_sense(Request& r);
    void log_select(Request& r);
    void report_luns(Request& r);
    void no_op(Request& r);  // RESERVE, RELEASE, PREVENT ALLOW MEDIUM REMOVAL

    // Mode pages: the kind's standard pages, vendor pages of the personality over them.
    void set_mode_pages(std::span<const ModePageDef> standard);
    void unit_attention(Sense s) { ua_ = s; }

    DeviceConfig cfg_;

  private:
    struct ModePage {
        const ModePageDef* def;
        std::array<uint8_t, MODE_PAGE_MAX> cur;
    };
    uint8_t finish_sense(uint8_t* out, uint8_t len) const;
    void vital_product_data(Request& r);
    void names(uint8_t* d) const;  // INQUIRY vendor and product: 24 bytes, blank padded
    std::string serial() const;
    uint32_t vpd_serial(uint8_t* d) const;  // the bytes of a page after its header
    uint32_t vpd_identification(uint8_t* d) const;
    bool check_cdb(Request& r, const Op& op);

    std::optional<Sense> ua_;
    std::vector<ModePage> pages_;
    bool pointers_ = true;  // sense-key specific bytes are free for field pointers
    uint64_t cost_ns_ = 0, fault_ns_ = 0;
    uint64_t block_commands_ = 0;  // the every-Nth faults' count
    uint64_t commands_ = 0;        // every command, for offline_after
};

// Calls member M of the concrete device D: the operation tables hold these.
template <class D, auto M>
void call(Device& d, Request& r) {
    (static_cast<D&>(d).*M)(r);
}

// Time figures of the models.
constexpr uint64_t COMMAND_NS = 50'000;  // any command: selection, CDB, status
// In two parts, so that a whole cartridge of terabytes does not overflow.
constexpr uint64_t transfer_ns(uint64_t bytes, uint64_t bytes_per_s) {
    constexpr uint64_t S = 1'000'000'000u;
    return bytes_per_s ? bytes / bytes_per_s * S + bytes % bytes_per_s * S / bytes_per_s : 0;
}

}  // namespace plat::aspi::sim
