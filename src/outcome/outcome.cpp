// The rules that turn what a run saw into its outcome, and the tally of the run in progress.
#include "outcome/outcome.h"

#include <algorithm>
#include <iterator>

#include "platform/clock.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"

namespace {

constexpr uint8_t KEY_NO_SENSE = 0x0, KEY_RECOVERED = 0x1, KEY_MEDIUM = 0x3, KEY_HARDWARE = 0x4,
                  KEY_ILLEGAL = 0x5, KEY_BLANK_CHECK = 0x8, KEY_VOLUME_OVERFLOW = 0xD;
constexpr uint8_t ASC_INVALID_OPCODE = 0x20;

// The commands that name blocks: where the address starts and how wide it is, where the
// count starts and how wide (0: one block, as a SEEK). The 6-byte forms carry 21 bits of
// address from byte 1 and a count of 0 that means 256.
struct Addressed {
    uint8_t opcode, at, width, count_at, count_width;
};
constexpr Addressed ADDRESSED[] = {
    {0x08, 1, 3, 4, 1},  {0x0A, 1, 3, 4, 1},  {0x0B, 1, 3, 0, 0},   // READ, WRITE, SEEK(6)
    {0x28, 2, 4, 7, 2},  {0x2A, 2, 4, 7, 2},  {0x2B, 2, 4, 0, 0},   // READ, WRITE, SEEK(10)
    {0x2E, 2, 4, 7, 2},  {0x2F, 2, 4, 7, 2},                        // WRITE AND VERIFY, VERIFY
    {0xA8, 2, 4, 6, 4},  {0xAA, 2, 4, 6, 4},  {0xAF, 2, 4, 6, 4},   // the 12-byte forms
    {0x88, 2, 8, 10, 4}, {0x8A, 2, 8, 10, 4}, {0x8F, 2, 8, 10, 4},  // the 16-byte forms
};

void add_bad(RunState& r, uint64_t lba) {
    if (r.bad.size() >= BAD_BLOCKS_KEPT) return;
    if (std::find(r.bad.rbegin(), r.bad.rend(), lba) != r.bad.rend()) return;
    r.bad.push_back(lba);
}

}  // namespace

// In the order of TestVerdict.
constexpr const char* VERDICT_TEXTS[] = {"passed", "failed", "interrupted", "not run",
                                         "not supported"};
static_assert(std::size(VERDICT_TEXTS) == size_t(TestVerdict::NotSupported) + 1);

const char* verdict_text(TestVerdict v) {
    return size_t(v) < std::size(VERDICT_TEXTS) ? VERDICT_TEXTS[size_t(v)] : "not run";
}

LbaRange addressed_range(const uint8_t* cdb, int len) {
    for (const Addressed& a : ADDRESSED) {
        if (a.opcode != cdb[0]) continue;
        if (len < a.at + a.width || len < a.count_at + a.count_width) return {};
        uint64_t first = cdb::get_be(cdb + a.at, a.width);
        if (a.width == 3) first &= 0x1FFFFF;
        uint64_t count = a.count_width ? cdb::get_be(cdb + a.count_at, a.count_width) : 1;
        if (a.count_width == 1 && count == 0) count = 256;
        return {first, std::max<uint64_t>(count, 1)};
    }
    return {};
}

bool tape_end_condition(const Result& result) {
    if (!result.check()) return false;
    const Sense& s = result.sense;
    return (s.key == KEY_NO_SENSE && (s.filemark || s.eom || s.ili)) || s.key == KEY_BLANK_CHECK ||
           s.key == KEY_VOLUME_OVERFLOW;
}

void tally_failed(RunState& r, const Result& result, LbaRange range, bool tape) {
    const Sense& s = result.sense;
    if (result.check() && s.key == KEY_RECOVERED) {
        ++r.recovered;
        return;
    }
    ++r.errors;
    if (tape && tape_end_condition(result)) {
        ++(r.blocks_moved > 0 ? r.end_conditions : r.empty_ends);
        return;
    }
    if (!result.check() || (s.key != KEY_MEDIUM && s.key != KEY_HARDWARE)) return;
    if (s.info_valid && range.count > 0) {
        add_bad(r, s.info);
        return;
    }
    for (uint64_t i = 0; i < std::min(range.count, RANGE_BLOCKS_KEPT); ++i)
        add_bad(r, range.first + i);
}

void tally_error(RunState& r) {
    ++r.errors;
}

bool tally_unsupported(RunState& r, const Result& result, const char* reason, bool counted) {
    if (!result.check() || result.sense.key != KEY_ILLEGAL ||
        result.sense.asc != ASC_INVALID_OPCODE || result.sense.ascq != 0)
        return false;
    if (r.unsupported.empty()) r.unsupported = reason;
    if (counted) ++r.unsupported_errors;
    return true;
}

Outcome decide(const RunState& r, uint64_t now_ns) {
    Outcome o;
    o.commands = r.commands;
    o.errors = r.errors;
    o.recovered = r.recovered + r.recovered_commands;
    o.retries = r.retries;
    o.end_conditions = r.end_conditions;
    o.reassigned = r.reassigned;
    o.blocks_done = r.blocks_done;
    o.bad_blocks = r.bad;
    std::sort(o.bad_blocks.begin(), o.bad_blocks.end());
    o.seconds = now_ns > r.start_ns ? double(now_ns - r.start_ns) / 1e9 : 0;
    const int64_t real = r.errors - r.end_conditions - r.empty_ends - r.unsupported_errors;
    auto be = [&](TestVerdict v, std::string reason) {
        o.verdict = v;
        o.reason = std::move(reason);
        return o;
    };
    if (r.hung) return be(TestVerdict::Failed, "hung");
    if (!o.bad_blocks.empty()) return be(TestVerdict::Failed, "bad blocks");
    if (real > 0) return be(TestVerdict::Failed, "errors");
    if (!r.unsupported.empty()) return be(TestVerdict::NotSupported, r.unsupported);
    if (!r.refusal.empty()) return be(TestVerdict::NotRun, r.refusal);
    if (r.commands == 0) return be(TestVerdict::NotRun, "nothing sent");
    if (r.empty_ends > 0 && r.blocks_moved == 0) return be(TestVerdict::NotRun, "blank");
    if (r.aborted) return be(TestVerdict::Interrupted, "signal");
    if (r.quit) return be(TestVerdict::Interrupted, "stopped by the user");
    return be(TestVerdict::Passed, "");
}

void begin_run() {
    g.run = RunState{};
    g.run.open = true;
    g.run.start_ns = plat::clock().now_ns();
    g.run.sent_before = g.request.commands_sent;
    g.run.recovered_before = g.request.recovered;
    g.run.retries_before = g.request.retries;
}

Outcome current_outcome() {
    g.run.commands = int64_t(g.request.commands_sent - g.run.sent_before);
    g.run.recovered_commands = int64_t(g.request.recovered - g.run.recovered_before);
    g.run.retries = int64_t(g.request.retries - g.run.retries_before);
    return decide(g.run, plat::clock().now_ns());
}

Outcome refused(const char* reason) {
    g.run.refusal = reason && *reason ? reason : "refused";
    return current_outcome();
}

void add_saturated(int16_t& n) {
    if (n < INT16_MAX) ++n;
}

void count_failed_command(int16_t& screen_errors) {
    add_saturated(screen_errors);
    const uint8_t* cdb = g.request.io_srb + srb::CDB;
    const bool tape = g.device.dev_type == cdb::TYPE_TAPE;
    // A tape's READ and WRITE(6) carry a transfer length where a disk's carry a block.
    LbaRange range = tape ? LbaRange{} : addressed_range(cdb, g.request.io_srb[srb::CDB_LEN]);
    tally_failed(g.run, g.request.last_result, range, tape);
    g.run.counted_at = g.request.commands_sent;
}

bool note_unsupported(const char* reason) {
    const bool counted = g.run.counted_at == g.request.commands_sent && g.run.errors > 0;
    return tally_unsupported(g.run, g.request.last_result, reason, counted);
}

void count_compare_error(int16_t& screen_errors) {
    add_saturated(screen_errors);
    tally_error(g.run);
}
