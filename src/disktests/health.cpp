// Drive health and self-test: what the drive reports of itself, asked without blaming it for
// what it lacks. A request the drive refuses as a command or field it does not have (ILLEGAL
// REQUEST), as protected, or (an ATA command behind SAT) as aborted is a source it lacks; any
// other failure goes to the error window and fails the run.
#include "disktests/health.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "outcome/outcome.h"
#include "platform/clock.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "ui/fields.h"
#include "ui/report.h"
#include "ui/screen.h"

namespace {

using nlohmann::json;

// SCSI sense keys as ask sorts them. A recovered error still delivered its data, so it counts as
// an answer; a unit attention only announces a change of state such as a reset, so the command is
// worth sending again; the other three can mean that the drive lacks the source.
constexpr uint8_t KEY_RECOVERED = 0x1, KEY_ILLEGAL = 0x5, KEY_UNIT_ATTENTION = 0x6,
                  KEY_DATA_PROTECT = 0x7, KEY_ABORTED = 0xB;
// The largest page wanted whole: 20 self-test parameters of 20 bytes each after a 4-byte header
// make the 404.
constexpr uint32_t LOG_ANSWER = 1024;  // the self-test results page is 404 bytes
constexpr uint32_t ATA_SECTOR = 512;

// How a request for a figure went.
enum class Asked : uint8_t { Answered, Absent, Failed };

// The request, once more after a unit attention. ata: an ATA command behind SAT, which the
// drive aborts when it lacks it.
Asked ask(int t, const Command& cmd, bool ata = false) {
    // The second attempt exists only for a unit attention on the first. A second one in a row
    // matches none of the milder cases and is reported as a failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Result r = run_command(t, cmd);
        if (r.good() || (r.check() && r.sense.key == KEY_RECOVERED)) return Asked::Answered;
        if (r.check() && r.sense.key == KEY_UNIT_ATTENTION && attempt == 0) continue;
        if (r.check() && (r.sense.key == KEY_ILLEGAL || r.sense.key == KEY_DATA_PROTECT ||
                          (ata && r.sense.key == KEY_ABORTED)))
            return Asked::Absent;
        // Only real failures open the error window. Absent returns silently, so callers can probe
        // for optional sources without alarming the user.
        report_scsi_error();
        return Asked::Failed;
    }
    return Asked::Failed;
}

// The answer's bytes as far as the drive sent them and the buffer holds them.
std::vector<uint8_t> answer(uint32_t asked) {
    // The residual is capped at the amount asked, so the unsigned subtraction below cannot wrap.
    // Asking for 1024 bytes with a residual of 620 yields 404.
    const uint32_t residual = std::min(g.request.last_result.residual, asked);
    const size_t n = std::min<size_t>(asked - residual, xfer_area().size());
    return std::vector<uint8_t>(xfer_area().data(), xfer_area().data() + n);
}

// A log page (its cumulative values), header included; empty when the drive has none.
std::vector<uint8_t> log_page(int t, uint8_t page, Asked& how) {
    const uint32_t len = std::min<uint32_t>(LOG_ANSWER, uint32_t(xfer_area().size()));
    // The top two bits of the page byte, 40h, select cumulative values; the low six name the page,
    // so the temperature page 0Dh goes out as 4Dh.
    cdb::Cdb c = cdb::cdb10(cdb::OP_LOG_SENSE, uint32_t(0x40 | page) << 24, uint16_t(len));
    // The buffer is shared by all requests, so it is cleared first and bytes of an earlier answer
    // cannot pass for this one's.
    std::fill_n(xfer_area().data(), len, 0);
    how = ask(t, xfer_command(c, Dir::In, len));
    if (how != Asked::Answered) return {};
    std::vector<uint8_t> p = answer(len);
    // A drive may answer with another page or a stub. The result is then empty although how stays
    // Answered, so callers must test both. The mask drops the two flag bits above the page code.
    if (p.size() < 4 || (p[0] & 0x3F) != page) return {};
    // The header's length field excludes the 4 header bytes. The page is cut there so padding is
    // not parsed as parameters, and the minimum keeps a length larger than the data from growing
    // it.
    p.resize(std::min<size_t>(p.size(), 4 + cdb::get_be16(p.data() + 2)));
    return p;
}

// Each parameter of a page: its code, its value's bytes.
template <typename Each>
void each_param(const std::vector<uint8_t>& p, Each each) {
    // A parameter is a 2-byte code, a control byte, a length byte and then the value. With a
    // length of 16, the next parameter starts 20 bytes on.
    for (size_t off = 4; off + 4 <= p.size(); off += 4 + size_t(p[off + 3])) {
        const size_t n = p[off + 3];
        // A parameter cut off by the end of the answer is dropped, so the callback may read all n
        // bytes it is given.
        if (off + 4 + n > p.size()) break;
        each(cdb::get_be16(p.data() + off), p.data() + off + 4, n);
    }
}

// The value of one parameter, or nothing when log_parameter does not find it. The callers use at
// and width to pick a field inside a longer value, such as 2 bytes from offset 8.
std::optional<uint64_t> param(const std::vector<uint8_t>& p, uint16_t code, int at = 0,
                              int width = 0) {
    uint64_t v = 0;
    if (!cdb::log_parameter(p.data(), p.size(), code, at, width, v)) return std::nullopt;
    return v;
}

// A missing figure leaves its key out altogether, so a reader of the JSON can tell "not reported"
// from a reported zero.
void put(json& j, const char* key, std::optional<uint64_t> v) {
    if (v) j[key] = *v;
}

// The error counter pages' parameters.
constexpr const char* COUNTERS[] = {
    "corrected_without_delay", "corrected_with_delay", "rereads_rewrites", "total_corrected",
    "correction_invocations",  "bytes_processed",      "total_uncorrected"};

// Indexed by the 4-bit result, so all 16 entries must exist. Codes 3 to 7 are the failures, and
// drive_self_test relies on that range; blanks are codes without a text.
constexpr const char* SCSI_SELF_TEST_RESULTS[16] = {"completed",
                                                    "aborted by the host",
                                                    "aborted",
                                                    "unknown error",
                                                    "failed",
                                                    "failed in segment 1",
                                                    "failed in segment 2",
                                                    "failed in a segment",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "in progress"};
// Indexed by the top three bits of the parameter's first byte. SEND DIAGNOSTIC uses the same
// codes: 1 and 2 start the background tests and 4 aborts one.
constexpr const char* SELF_TEST_CODES[8] = {
    "default", "background short", "background extended", "",
    "abort",   "foreground short", "foreground extended", ""};

// Turns the self-test results page into a list in the page's order. Parameter 1 is the most recent
// test, which is what poll_scsi looks for at the front. An empty page gives an empty list.
json scsi_self_tests(const std::vector<uint8_t>& p) {
    json list = json::array();
    each_param(p, [&](uint16_t code, const uint8_t* v, size_t n) {
        // The code below reads up to byte 14 of the value, so shorter parameters are skipped, as
        // are codes outside the page's 20 slots.
        if (n < 16 || code == 0 || code > 20) return;
        if (!v[0] && !v[1] && !v[2] && !v[3]) return;  // a slot no self-test has used
        // The first byte packs two fields: 25h means code 1 (background short) in the top three
        // bits and result 5 (failed in segment 1) in the low four.
        json e{{"number", code},
               {"code", v[0] >> 5},
               {"type", SELF_TEST_CODES[v[0] >> 5]},
               {"result", v[0] & 0x0F},
               {"result_text", SCSI_SELF_TEST_RESULTS[v[0] & 0x0F]},
               {"segment", v[1]},
               {"power_on_hours", cdb::get_be16(v + 2)}};
        const uint64_t lba = cdb::get_be(v + 4, 8);
        // All ones means that no failing address was recorded, and an address has meaning only for
        // the failure results, 3 to 7.
        if (lba != ~0ull && (v[0] & 0x0F) >= 3 && (v[0] & 0x0F) <= 7) e["first_failure_lba"] = lba;
        // A sense key of zero means there is no sense to show. Otherwise key, ASC and ASCQ are
        // joined, so 3, 11h and 0 become "3/11/00".
        if (v[12] & 0x0F) {
            char s[16];
            std::snprintf(s, sizeof s, "%X/%02X/%02X", v[12] & 0x0F, v[13], v[14]);
            e["sense"] = s;
        }
        list.push_back(e);
    });
    return list;
}

// The grown defect list's length from READ DEFECT DATA(10)'s header (block format asked; the
// entry's size is that of the format the drive answers in).
std::optional<uint64_t> grown_defects(int t, Asked& how) {
    // 08h asks for the grown list alone, without the factory's list. Four bytes are enough because
    // only the header is read, whose length field still covers the whole list.
    cdb::Cdb c = cdb::cdb10(cdb::OP_READ_DEFECT_DATA10, uint32_t(0x08) << 24, 4);
    std::fill_n(xfer_area().data(), 4, 0);
    how = ask(t, xfer_command(c, Dir::In, 4));
    if (how != Asked::Answered) return std::nullopt;
    std::vector<uint8_t> h = answer(4);
    if (h.size() < 4) return std::nullopt;
    const uint8_t format = h[1] & 0x07;
    // The length is in bytes: short block addresses take 4 each and the other formats are counted
    // at 8. A length of 40 is 10 defects in format 0 and 5 in format 5.
    return cdb::get_be16(h.data() + 2) / (format == 0 ? 4 : 8);
}

// The SCSI sources: true when any answered.
bool scsi_health(int t, json& h, bool& failed) {
    bool any = false;
    Asked how;
    // Page 00h lists the pages the drive supports, one code per byte after the header. If it is
    // missing, no other page is asked for and only the defect list remains as a source.
    std::vector<uint8_t> list = log_page(t, 0x00, how);
    failed |= how == Asked::Failed;
    std::vector<uint8_t> pages;
    for (size_t i = 4; i < list.size(); ++i) pages.push_back(list[i]);
    auto has = [&](uint8_t code) {
        return std::find(pages.begin(), pages.end(), code) != pages.end();
    };
    // Reads a page only if the drive listed it. The has test also guards the failure check,
    // because how would otherwise still hold the fate of an earlier request. A page that arrives
    // with content marks the SCSI side as answered.
    auto read = [&](uint8_t code) {
        std::vector<uint8_t> p = has(code) ? log_page(t, code, how) : std::vector<uint8_t>{};
        if (has(code)) failed |= how == Asked::Failed;
        any |= !p.empty();
        return p;
    };
    h["log_pages"] = pages;
    for (auto [code, key] : {std::pair<uint8_t, const char*>{0x02, "write_errors"},
                             {0x03, "read_errors"},
                             {0x05, "verify_errors"}}) {
        std::vector<uint8_t> p = read(code);
        if (p.empty()) continue;
        json c = json::object();
        // The parameter codes 0 to 6 are the indices of COUNTERS, so the order of that table must
        // not change.
        for (uint16_t i = 0; i < 7; ++i) put(c, COUNTERS[i], param(p, i));
        h[key] = c;
    }
    if (std::vector<uint8_t> p = read(0x06); !p.empty())
        put(h, "non_medium_errors", param(p, 0x0000));
    if (std::vector<uint8_t> p = read(0x0D); !p.empty()) {
        // FFh: the drive cannot tell.
        if (auto v = param(p, 0x0000, 1, 1); v && *v != 0xFF) h["temperature_c"] = *v;
        if (auto v = param(p, 0x0001, 1, 1); v && *v != 0xFF) h["reference_temperature_c"] = *v;
    }
    if (std::vector<uint8_t> p = read(0x0E); !p.empty()) {
        json c = json::object();
        put(c, "specified", param(p, 0x0003));
        put(c, "accumulated", param(p, 0x0004));
        put(c, "load_unload_specified", param(p, 0x0005));
        put(c, "load_unload", param(p, 0x0006));
        h["start_stop_cycles"] = c;
    }
    if (std::vector<uint8_t> p = read(0x10); !p.empty()) h["self_tests"] = scsi_self_tests(p);
    if (std::vector<uint8_t> p = read(0x15); !p.empty()) {
        json b = json::object();
        put(b, "power_on_minutes", param(p, 0x0000, 0, 4));
        put(b, "status", param(p, 0x0000, 5, 1));
        put(b, "scans", param(p, 0x0000, 6, 2));
        // Progress is a 16-bit fraction of 65536: a field of 32768 gives 50 percent.
        if (auto v = param(p, 0x0000, 8, 2)) b["progress_percent"] = double(*v) * 100 / 65536;
        put(b, "medium_scans", param(p, 0x0000, 10, 2));
        int64_t found = 0;
        // Parameter 0 is the scan's status; each parameter from 1 to 800h records one defect
        // found, so counting the codes counts the defects.
        each_param(p, [&](uint16_t code, const uint8_t*, size_t) {
            found += code >= 0x0001 && code <= 0x0800;
        });
        b["defects"] = found;
        h["background_scan"] = b;
    }
    if (std::vector<uint8_t> p = read(0x2F); !p.empty()) {
        json ie = json::object();
        put(ie, "asc", param(p, 0x0000, 0, 1));
        put(ie, "ascq", param(p, 0x0000, 1, 1));
        put(ie, "temperature_c", param(p, 0x0000, 2, 1));
        h["informational_exceptions"] = ie;
    }
    // A defect list counts as an answer even when its length is zero, so a drive without log pages
    // is still reported as having health data.
    if (auto n = grown_defects(t, how)) {
        h["grown_defects"] = *n;
        any = true;
    }
    failed |= how == Asked::Failed;
    return any;
}

// ---- SMART behind SAT ----

constexpr uint8_t ATA_SMART = 0xB0, SMART_READ_DATA = 0xD0, SMART_READ_THRESHOLDS = 0xD1,
                  SMART_READ_LOG = 0xD5, SELF_TEST_LOG = 0x06;

// ATA stores numbers low byte first, unlike SCSI. Starting at the highest byte, 34h 12h with width
// 2 gives 1234h. Width may be at most 8.
uint64_t get_le(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = width; i-- > 0;) v = v << 8 | p[i];
    return v;
}

constexpr struct {
    uint8_t id;
    const char* name;
} ATTRIBUTE_NAMES[] = {
    {1, "raw_read_error_rate"},     {3, "spin_up_time"},          {4, "start_stop_count"},
    {5, "reallocated_sectors"},     {7, "seek_error_rate"},       {9, "power_on_hours"},
    {10, "spin_retry_count"},       {12, "power_cycle_count"},    {184, "end_to_end_error"},
    {187, "reported_uncorrect"},    {188, "command_timeout"},     {190, "airflow_temperature"},
    {194, "temperature"},           {196, "reallocation_events"}, {197, "pending_sectors"},
    {198, "offline_uncorrectable"}, {199, "crc_errors"},
};

// Attribute numbers are largely up to the vendor; one outside the table gets an empty name but is
// still listed with its values.
const char* attribute_name(uint8_t id) {
    for (const auto& a : ATTRIBUTE_NAMES)
        if (a.id == id) return a.name;
    return "";
}

// Indexed by the high four bits of the status byte. Failures run from 3 to 8 here, one further
// than in the SCSI table, and drive_self_test allows for the difference.
constexpr const char* ATA_SELF_TEST_STATUS[16] = {"completed",
                                                  "aborted by the host",
                                                  "interrupted by a reset",
                                                  "fatal error",
                                                  "failed",
                                                  "failed: electrical",
                                                  "failed: servo",
                                                  "failed: read",
                                                  "failed: handling damage",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "in progress"};

// SMART through ATA PASS-THROUGH(16): PIO data-in of one sector, or a command without data.
Command smart_command(uint8_t features, uint8_t lba_low, bool data_in) {
    cdb::Cdb c;
    c.len = cdb::CDB16;
    c.b[0] = cdb::OP_ATA_PASS_THROUGH16;
    // The protocol field sits one bit up: 4, PIO data-in, becomes 08h and 3, non-data, becomes
    // 06h.
    c.b[1] = uint8_t((data_in ? 4 : 3) << 1);
    c.b[2] = data_in ? 0x0E : 0x00;  // from the device, blocks, length in the sector count
    c.b[4] = features;
    c.b[6] = 1;
    c.b[8] = lba_low;
    // 4Fh and C2h in the middle and high LBA registers are the signature ATA demands with every
    // SMART command; a drive aborts the command without them.
    c.b[10] = 0x4F;
    c.b[12] = 0xC2;
    c.b[14] = ATA_SMART;
    return xfer_command(c, data_in ? Dir::In : Dir::None, data_in ? ATA_SECTOR : 0);
}

// One SMART sector into out; the request's fate.
Asked smart_sector(int t, uint8_t features, uint8_t lba_low, std::vector<uint8_t>& out) {
    out.clear();
    // A buffer that cannot hold a whole sector makes the source count as absent, so nothing is
    // sent.
    if (xfer_area().size() < ATA_SECTOR) return Asked::Absent;
    std::fill_n(xfer_area().data(), ATA_SECTOR, 0);
    Asked how = ask(t, smart_command(features, lba_low, true), true);
    if (how == Asked::Answered) out = answer(ATA_SECTOR);
    // A short sector is discarded, so out is either empty or full. Callers check only for empty
    // and then index as far as byte 508.
    if (out.size() < ATA_SECTOR) out.clear();
    return how;
}

json ata_self_tests(const std::vector<uint8_t>& log) {
    json list = json::array();
    // Byte 508 numbers the latest of the 21 slots from 1. Zero means that no test was logged, and
    // a value above 21 would index outside the ring; both leave the list empty.
    const int newest = log[508];
    for (int k = 0; k < 21 && newest >= 1 && newest <= 21; ++k) {
        // Walks the ring backwards from the newest slot. With newest 3 the slots visited are 2, 1,
        // 0, 20, 19 and so on; adding 21 keeps the remainder from going negative.
        const int slot = (newest - 1 - k + 21) % 21;
        const uint8_t* e = log.data() + 2 + slot * 24;
        if (!e[0] && !e[1] && !e[2] && !e[3]) continue;
        const uint8_t status = e[1] >> 4;
        const uint8_t kind = e[0] & 0x7F;
        json d{{"number", k + 1},
               {"type", kind == 1   ? "short"
                        : kind == 2 ? "extended"
                        : kind == 3 ? "conveyance"
                                    : "off-line"},
               {"captive", (e[0] & 0x80) != 0},
               {"status", status},
               {"status_text", ATA_SELF_TEST_STATUS[status]},
               {"power_on_hours", get_le(e + 2, 2)}};
        // The failing address is meaningful only when the test ended in a failure, so it is left
        // out for completed, aborted and running tests.
        if (status >= 3 && status <= 8) d["first_failure_lba"] = get_le(e + 5, 4);
        list.push_back(d);
    }
    return list;
}

// The SAT sources: true when SMART answered. predicts: an attribute at its threshold.
bool ata_health(int t, json& h, bool& failed, std::string& predicts) {
    std::vector<uint8_t> data, limits, log;
    Asked how = smart_sector(t, SMART_READ_DATA, 0, data);
    failed |= how == Asked::Failed;
    if (data.empty()) return false;
    // Thresholds are optional: without them the attributes are still listed, but none can predict
    // a failure. A request that failed outright still fails the run.
    if (smart_sector(t, SMART_READ_THRESHOLDS, 0, limits) == Asked::Failed) failed = true;
    json attrs = json::array();
    // The table holds 30 entries of 12 bytes from offset 2, the last starting at 350. An entry
    // with number 0 is unused.
    for (size_t at = 2; at + 12 <= 362; at += 12) {
        const uint8_t* a = data.data() + at;
        if (a[0] == 0) continue;
        json e{{"id", a[0]},
               {"name", attribute_name(a[0])},
               {"value", a[3]},
               {"worst", a[4]},
               {"raw", get_le(a + 5, 6)}};
        // Thresholds are matched by attribute number rather than by position, so the two tables
        // need not be in the same order.
        for (size_t k = 2; !limits.empty() && k + 12 <= 362; k += 12)
            if (limits[k] == a[0]) {
                e["threshold"] = limits[k + 1];
                // Normalised values fall as the drive wears, so at or below the threshold is the
                // failing side: 36 against 36 predicts, 37 does not. A threshold of 0 never
                // predicts, and the first attribute found supplies the reason.
                if (limits[k + 1] && a[3] <= limits[k + 1] && predicts.empty())
                    predicts = "attribute " + std::to_string(a[0]) + " at its threshold";
            }
        attrs.push_back(e);
        const uint64_t raw = get_le(a + 5, 6);
        switch (a[0]) {
            case 5:
                h["reallocated_sectors"] = raw;
                break;
            case 197:
                h["pending_sectors"] = raw;
                break;
            case 198:
                h["offline_uncorrectable"] = raw;
                break;
            case 199:
                h["crc_errors"] = raw;
                break;
            case 9:
                // Some drives keep other data in the upper raw bytes, so only the low 32 bits are
                // taken as hours.
                h["power_on_hours"] = raw & 0xFFFFFFFF;
                break;
            case 194:
                // The upper raw bytes often hold the lowest and highest temperatures; the current
                // one is the low byte.
                h["temperature_c"] = raw & 0xFF;
                break;
            case 190:
                // Attribute 190 is only a substitute. If 194 comes later in the table, its plain
                // assignment replaces this value, so 194 wins in either order.
                if (!h.contains("temperature_c")) h["temperature_c"] = raw & 0xFF;
                break;
            default:
                break;
        }
    }
    h["attributes"] = attrs;
    h["self_test_status"] = data[363] >> 4;
    // The low four bits count the tenths still to do: F3h means in progress with 30 percent
    // remaining.
    if (data[363] >> 4 == 0xF) h["self_test_remaining_percent"] = (data[363] & 0x0F) * 10;
    how = smart_sector(t, SMART_READ_LOG, SELF_TEST_LOG, log);
    failed |= how == Asked::Failed;
    if (!log.empty()) h["self_tests"] = ata_self_tests(log);
    return true;
}

// An ATA drive behind SAT says so in its INQUIRY vendor.
bool ata_vendor() {
    // The character after "ATA" must be a space or the end, so a vendor whose name merely begins
    // with those letters does not match.
    return std::strncmp(g.device.inq_vendor, "ATA", 3) == 0 &&
           (g.device.inq_vendor[3] == ' ' || g.device.inq_vendor[3] == 0);
}

}  // namespace

// Asks the log pages and defect list first unless the vendor is ATA, then SMART if those gave
// nothing. The run's tallies decide the verdict through current_outcome, so predictions and
// missing support must be recorded in g.run before it is called.
Outcome drive_health() {
    const int t = g.device.cur_target;
    json h = json::object();
    bool failed = false, any = false;
    std::string predicts;
    if (!ata_vendor()) {
        h["kind"] = "scsi";
        any = scsi_health(t, h, failed);
        const json ie = h.value("informational_exceptions", json::object());
        // ASC 5Dh is the failure prediction code; the ASCQ adds the detail. A page that was not
        // read defaults to 0 and predicts nothing.
        if (ie.value("asc", 0) == 0x5D) {
            char s[48];
            std::snprintf(s, sizeof s, "the drive predicts its failure (5D/%02X)",
                          ie.value("ascq", 0));
            predicts = s;
        }
    }
    // Also reached by a drive behind SAT whose vendor is not "ATA". After a failed request it is
    // skipped, so the failure stands. The result is built in a separate object, which replaces h
    // only if SMART answered.
    if (!any && !failed) {
        json a = json::object();
        a["kind"] = "ata";
        if (ata_health(t, a, failed, predicts)) any = true, h = a;
    }
    if (!any && !failed)
        g.run.unsupported = "the drive reports no health: no log pages, defect list or SMART";
    // The prediction is counted as an error so that the verdict becomes failed even though every
    // request succeeded.
    if (!predicts.empty()) tally_error(g.run);
    if (any) {
        report_detail("health", h.dump());
        print_at(2, 4, "Drive Health (%s)", h.value("kind", "") == "ata" ? "SMART" : "log pages");
        if (h.contains("temperature_c"))
            print_at(2, 6, "Temperature        : %d C", h["temperature_c"].get<int>());
        if (h.contains("grown_defects"))
            print_at(2, 7, "Grown defects      : %d", h["grown_defects"].get<int>());
        // Shares row 7 with the grown defects: h comes from either the SCSI or the SMART source,
        // so only one of the two lines is printed.
        if (h.contains("reallocated_sectors"))
            print_at(2, 7, "Reallocated sectors: %d", h["reallocated_sectors"].get<int>());
    }
    Outcome o = current_outcome();
    if (o.verdict == TestVerdict::Failed && !predicts.empty()) o.reason = predicts;
    return o;
}

// ---- The self-test ----

namespace {

constexpr uint8_t SMART_EXECUTE_OFF_LINE = 0xD4, SMART_ABORT = 0x7F;
constexpr uint64_t SECOND_NS = 1'000'000'000;
constexpr uint64_t SHORT_TEST_S = 120;           // when the drive does not say
constexpr uint64_t EXTENDED_TEST_S = 24 * 3600;  // likewise: a day for the largest disks

// The short (1) or extended (2) one, from the answer: 1, 2, short, extended.
int self_test_answer(const char* a) {
    std::string s(a);
    // The cast matters: tolower is undefined for a negative char, which a typed non-ASCII byte can
    // be.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (s == "1" || s == "s" || s == "short") return 1;
    if (s == "2" || s == "e" || s == "extended") return 2;
    return 0;
}

// The drive's own time for the test, in seconds.
uint64_t scsi_test_seconds(int t, int kind) {
    if (kind == 1) return SHORT_TEST_S;
    // The control mode page, bytes 10-11: the extended self-test's completion time.
    const uint32_t len = std::min<uint32_t>(255, uint32_t(xfer_area().size()));
    std::fill_n(xfer_area().data(), len, 0);
    // 08h asks for the page without block descriptors and 0Ah names the control mode page.
    if (ask(t, xfer_command(cdb::cdb6(cdb::OP_MODE_SENSE6, 0x08, 0x0A00 | len), Dir::In, len)) !=
        Asked::Answered)
        return EXTENDED_TEST_S;
    std::vector<uint8_t> m = answer(len);
    // The page follows the 4-byte header and any block descriptors, whose length is in byte 3.
    // With 8 bytes of descriptors it starts at 12.
    const size_t at = 4 + (m.size() > 3 ? m[3] : 0);
    if (m.size() < at + 12 || (m[at] & 0x3F) != 0x0A) return EXTENDED_TEST_S;
    const uint64_t s = cdb::get_be16(m.data() + at + 10);
    return s ? s : EXTENDED_TEST_S;
}

// The drive gives its times in minutes. FFh for the extended test means the time did not fit in a
// byte and is in the word at 375: 58h 02h is 600 minutes, or 36000 seconds. Zero or missing data
// gives the default, so the result is never 0.
uint64_t ata_test_seconds(const std::vector<uint8_t>& data, int kind) {
    if (data.size() < ATA_SECTOR) return kind == 1 ? SHORT_TEST_S : EXTENDED_TEST_S;
    uint64_t minutes = kind == 1 ? data[372] : data[373];
    if (kind == 2 && minutes == 0xFF) minutes = get_le(data.data() + 375, 2);
    return minutes ? minutes * 60 : kind == 1 ? SHORT_TEST_S : EXTENDED_TEST_S;
}

// One poll's view of the test. With neither done nor failed set, the caller keeps polling, which
// also covers a log that has nothing to show yet.
struct Progress {
    bool done = false;
    int result = 0;  // the log's result (SCSI) or status (ATA)
    int percent = 0;
    std::optional<uint64_t> lba;
    bool failed = false;  // a request of the poll failed
};

// Reads the newest entry of the results page. Its percent stays 0 because the page carries no
// progress; drive_self_test estimates it from the time.
Progress poll_scsi(int t) {
    Progress p;
    Asked how;
    std::vector<uint8_t> page = log_page(t, 0x10, how);
    p.failed = how == Asked::Failed;
    json list = scsi_self_tests(page);
    if (list.empty() || list[0].value("number", 0) != 1) return p;
    p.result = list[0].value("result", 0);
    p.done = p.result != 0xF;
    if (list[0].contains("first_failure_lba")) p.lba = list[0]["first_failure_lba"].get<uint64_t>();
    return p;
}

// The status byte in the SMART data gives state and progress; the log is read only once the test
// has ended, to find the failing block.
Progress poll_ata(int t) {
    Progress p;
    std::vector<uint8_t> data, log;
    p.failed = smart_sector(t, SMART_READ_DATA, 0, data) == Asked::Failed;
    if (data.empty()) return p;
    p.result = data[363] >> 4;
    p.done = p.result != 0xF;
    if (!p.done) {
        p.percent = 100 - (data[363] & 0x0F) * 10;
        return p;
    }
    p.failed |= smart_sector(t, SMART_READ_LOG, SELF_TEST_LOG, log) == Asked::Failed;
    if (log.empty()) return p;
    json list = ata_self_tests(log);
    if (!list.empty() && list[0].contains("first_failure_lba"))
        p.lba = list[0]["first_failure_lba"].get<uint64_t>();
    return p;
}

}  // namespace

Outcome drive_self_test() {
    const int t = g.device.cur_target;
    print_at(2, 4, "%s : ", prompt_row(PromptId::SelfTestKind).wording);
    char typed[12];
    if (!ask_field(PromptId::SelfTestKind, typed)) return refused(LEFT_AT_A_QUESTION);
    const int kind = self_test_answer(typed);
    if (!kind) {
        show_failure("Self-test must be 1 (short) or 2 (extended)");
        return refused("no such self-test");
    }
    // SEND DIAGNOSTIC's background self-test, or the same through SAT.
    bool ata = ata_vendor();
    Asked how = Asked::Absent;
    if (!ata) {
        how = ask(t, xfer_command(cdb::cdb6(cdb::OP_SEND_DIAGNOSTIC, uint8_t(kind << 5), 0),
                                  Dir::None, 0));
        // A refused SEND DIAGNOSTIC may still hide an ATA drive behind SAT, so the same test is
        // tried through SMART. From here on, ata selects the protocol for polling, aborting and
        // result texts.
        ata = how == Asked::Absent;
    }
    std::vector<uint8_t> data;
    if (ata) {
        // Read before the start for the drive's expected times. A failure to read it does not stop
        // the test: ata_test_seconds falls back to its defaults.
        smart_sector(t, SMART_READ_DATA, 0, data);
        how = ask(t, smart_command(SMART_EXECUTE_OFF_LINE, uint8_t(kind), false), true);
    }
    if (how == Asked::Failed) return current_outcome();
    if (how == Asked::Absent) {
        // A protected drive also comes back as Absent, so the sense key of the last request tells
        // a refusal from a missing feature.
        if (g.request.last_result.check() && g.request.last_result.sense.key == KEY_DATA_PROTECT)
            return refused("the drive refused it: in use or protected");
        g.run.unsupported = "the drive has no background self-test";
        return current_outcome();
    }
    const uint64_t expected = ata ? ata_test_seconds(data, kind) : scsi_test_seconds(t, kind);
    // About a hundred polls, between 1 and 60 seconds apart: a 120-second test is polled every
    // second, a day-long one every minute. The limit for 120 seconds is 840, or 14 minutes.
    const uint64_t step_s = std::clamp<uint64_t>(expected / 100, 1, 60);
    const uint64_t limit_s = 2 * expected + 600;
    const uint64_t start = plat::clock().now_ns();
    Progress p;
    bool stopped = false;
    const char* name = kind == 1 ? "short" : "extended";
    print_at(2, 6, "Drive self-test (%s): expected %llu s", name,
             static_cast<unsigned long long>(expected));
    while (plat::clock().now_ns() - start < limit_s * SECOND_NS) {
        plat::delay_ms(unsigned(step_s * 1000));
        p = ata ? poll_ata(t) : poll_scsi(t);
        if (p.failed || p.done) break;
        const uint64_t elapsed = (plat::clock().now_ns() - start) / SECOND_NS;
        // Elapsed time can pass the expected time, so the estimate stops at 99; 30 of 120 seconds
        // shows 25. Neither time function returns 0, which keeps the division valid.
        if (!ata) p.percent = int(std::min<uint64_t>(99, elapsed * 100 / expected));
        report_progress(p.percent, 100);
        print_at(2, 7, "In progress: %3d%%", p.percent);
        // The test runs inside the drive and would go on after the program leaves the loop, so it
        // is sent an abort: 7Fh for SMART, code 4 for SEND DIAGNOSTIC.
        if (quit_requested()) {
            stopped = true;
            if (ata)
                ask(t, smart_command(SMART_EXECUTE_OFF_LINE, SMART_ABORT, false), true);
            else
                ask(t, xfer_command(cdb::cdb6(cdb::OP_SEND_DIAGNOSTIC, 4 << 5, 0), Dir::None, 0));
            break;
        }
    }
    json r{{"kind", ata ? "ata" : "scsi"}, {"test", name}, {"expected_seconds", expected}};
    std::string reason;
    if (p.done) {
        r["result"] = p.result;
        r["result_text"] =
            ata ? ATA_SELF_TEST_STATUS[p.result & 0xF] : SCSI_SELF_TEST_RESULTS[p.result & 0xF];
        if (p.lba) r["first_failure_lba"] = *p.lba;
        if (p.result >= 3 && p.result <= (ata ? 8 : 7)) {
            tally_error(g.run);
            if (p.lba) g.run.bad.push_back(*p.lba);
            reason = "the self-test failed";
            if (p.lba) reason += " at block " + std::to_string(*p.lba);
        } else if (p.result == 1 || p.result == 2) {
            g.run.quit = true;
            if (!stopped) reason = "the self-test was aborted";
        }
        print_at(2, 7, "Result: %-40s", r["result_text"].get<std::string>().c_str());
    } else if (!p.failed && !stopped) {
        tally_error(g.run);
        reason = "the self-test did not end in " + std::to_string(limit_s / 60) + " minutes";
    }
    report_detail("self_test", r.dump());
    Outcome o = current_outcome();
    // The specific reason replaces the general one, but a passed outcome keeps its own.
    if (!reason.empty() && o.verdict != TestVerdict::Passed) o.reason = reason;
    return o;
}
