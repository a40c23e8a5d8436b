// A drive's health before and after its tests, and the plan's acceptance rules decided from
// those snapshots, the tests' outcomes, Surface Scan's surface.csv and the drive's batch.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "station/station.h"

namespace station {

using nlohmann::json;

namespace {

// Surface Scan counts READs of 150 ms or more in its range rows; none may take longer than this.
constexpr double VERY_SLOW_MS = 500;

// A whole number of a snapshot ("read_errors.total_uncorrected": a counter of a page).
std::optional<int64_t> figure(const json& h, const std::string& path) {
    // apply_event stores null for a snapshot that came without a health object, so its figures
    // read as missing, not as zero.
    if (!h.is_object()) return std::nullopt;
    // Only the first dot splits: "read_errors.total_uncorrected" is the member total_uncorrected
    // of the object read_errors, while a path without a dot is looked up at the top level.
    const size_t dot = path.find('.');
    const json* at = &h;
    if (dot != std::string::npos) {
        auto page = h.find(path.substr(0, dot));
        if (page == h.end() || !page->is_object()) return std::nullopt;
        at = &*page;
    }
    auto v = at->find(dot == std::string::npos ? path : path.substr(dot + 1));
    if (v == at->end() || !v->is_number_integer()) return std::nullopt;
    return v->get<int64_t>();
}

// A SMART attribute's raw value, by its number.
std::optional<int64_t> attribute(const json& h, int id) {
    if (!h.is_object() || !h.contains("attributes") || !h["attributes"].is_array())
        return std::nullopt;
    // int_of also returns true for an entry with no id and leaves n at -1, which matches no
    // attribute asked for here. An entry with the right id but no whole raw value is passed over
    // and the search goes on.
    for (const json& a : h["attributes"])
        if (int n = -1; a.is_object() && int_of(a, "id", 0, 255, n) && n == id &&
                        a.contains("raw") && a["raw"].is_number_integer())
            return a["raw"].get<int64_t>();
    return std::nullopt;
}

// The uncorrected errors a snapshot counts: the error counter pages' totals (SCSI), or the
// reported and off-line uncorrectable sectors (SMART).
std::optional<int64_t> uncorrected(const json& h) {
    // Stays empty until a first counter is found, so a drive that reports none gives no value,
    // while one whose counters are all zero gives 0.
    std::optional<int64_t> n;
    auto add = [&](std::optional<int64_t> v) {
        if (v) n = n.value_or(0) + *v;
    };
    for (const char* page : {"read_errors", "write_errors", "verify_errors"})
        add(figure(h, std::string(page) + ".total_uncorrected"));
    add(figure(h, "offline_uncorrectable"));
    add(attribute(h, 187));
    return n;
}

// When the figures of a rule on the health are missing: the drive reports none, or a
// snapshot was never taken.
std::string missing(const Drive& d) {
    // The verdicts tell whether a snapshot was taken, because one can end with a verdict and still
    // carry no health object.
    const bool taken = !d.health_before_verdict.empty() && !d.health_after_verdict.empty();
    return taken ? "not supported" : "not run";
}

// Each counter is judged on its own and the growths are not added up. With most at 5, going from
// 10 to 15 passes and from 10 to 16 fails; with 0, a single new defect fails. A counter missing
// from either snapshot is skipped.
RuleResult defect_growth(const Drive& d, int64_t most) {
    RuleResult r{"defect-growth", "passed", {{"max_growth", most}}};
    bool any = false;
    for (const char* key : {"grown_defects", "reallocated_sectors"}) {
        auto b = figure(d.health_before, key), a = figure(d.health_after, key);
        if (!b || !a) continue;
        any = true;
        r.figures[key] = {{"before", *b}, {"after", *a}, {"growth", *a - *b}};
        if (*a - *b > most) r.verdict = "failed";
    }
    // The verdict starts as passed, so it has to be replaced when no counter could be compared.
    if (!any) r.verdict = missing(d);
    return r;
}

// Either source can fail the drive: bad blocks its tests found, or a rise in its own counters.
// Errors counted before the tests are not held against it: 3 before and 3 after passes, 3 and then
// 4 fails.
RuleResult no_uncorrected(const Drive& d) {
    RuleResult r{"uncorrected-errors", "passed", json::object()};
    int64_t bad = 0;
    bool ran = false;
    for (const TestResult& t : d.results) bad += t.bad_blocks, ran |= t.ended;
    r.figures["tests_bad_blocks"] = bad;
    if (bad > 0) r.verdict = "failed";
    auto b = uncorrected(d.health_before), a = uncorrected(d.health_after);
    if (b && a) {
        r.figures["counters"] = {{"before", *b}, {"after", *a}, {"growth", *a - *b}};
        if (*a > *b) r.verdict = "failed";
    } else if (!ran) {
        // This cannot hide a failure from bad blocks: apply_event fills in bad_blocks and ended
        // together, so a drive with bad blocks has a test that ended.
        r.verdict = "not run";  // neither counters nor a test that ended
    }
    return r;
}

// Judges the hotter of the two snapshots, and one reading is enough. The limit itself fails: with
// below at 60, 59 passes and 60 does not.
RuleResult temperature(const Drive& d, int below) {
    RuleResult r{"temperature", "passed", {{"below_c", below}}};
    std::optional<int64_t> most;
    for (auto [key, h] : {std::pair{"before_c", &d.health_before}, {"after_c", &d.health_after}})
        if (auto t = figure(*h, "temperature_c")) {
            r.figures[key] = *t;
            most = std::max(most.value_or(*t), *t);
        }
    if (!most)
        r.verdict = missing(d);
    else if (*most >= below)
        r.verdict = "failed";
    return r;
}

// surface.csv's figures: the slow reads its range rows count, the reads over 500 ms its read
// rows list, the slowest READ of either; false when there is no such file.
bool surface_figures(const std::string& path, int64_t& slow, int64_t& very_slow, double& max_ms) {
    std::ifstream f(path);
    if (!f) return false;
    std::string line;
    // An empty file, or one whose header does not begin with the kind column, counts as no file.
    // The caller's figures are reset only after this check.
    if (!std::getline(f, line) || line.rfind("kind,", 0) != 0) return false;
    slow = very_slow = 0;
    max_ms = 0;
    while (std::getline(f, line)) {
        std::vector<std::string> c;
        std::stringstream in(line);
        for (std::string v; std::getline(in, v, ',');) c.push_back(v);
        // Shorter rows are skipped whole, which keeps the indexes below in range. The split yields
        // no field after a final comma, so a row ending in an empty column counts one fewer.
        if (c.size() < 11) continue;
        // Text that is no number reads as 0 and changes nothing. An infinite time is kept out of
        // max_ms, but in a read row it still counts as very slow.
        const double ms = std::strtod(c[8].c_str(), nullptr);
        if (std::isfinite(ms)) max_ms = std::max(max_ms, ms);
        // A negative count adds nothing, so it cannot cancel slow reads of other ranges.
        if (c[0] == "range") slow += std::max(0ll, std::atoll(c[5].c_str()));
        if (c[0] == "read" && ms > VERY_SLOW_MS) ++very_slow;
    }
    return true;
}

RuleResult slow_reads(const Drive& d, int64_t most) {
    RuleResult r{"slow-reads", "passed", {{"max_slow_reads", most}}};
    bool scanned = false;
    // One Surface Scan that ended is enough. Without it the file is not opened, so a scan that was
    // cut off gives "not run" rather than a verdict on partial rows.
    for (const TestResult& t : d.results) scanned |= t.ended && t.id == "surface-scan";
    int64_t slow = 0, very_slow = 0;
    double max_ms = 0;
    if (!scanned || !surface_figures(d.dir + "/surface.csv", slow, very_slow, max_ms)) {
        r.verdict = "not run";
        return r;
    }
    r.figures["reads_over_150ms"] = slow;
    r.figures["reads_over_500ms"] = very_slow;
    r.figures["slowest_ms"] = max_ms;
    // The plan's limit applies only to the 150 ms count. With most at 10, 3 slow reads pass, but
    // one read of 620 ms fails the drive whatever the limit. max_ms comes from range rows too, so
    // a slow range fails even if no read row lists it; exactly 500 ms passes.
    if (slow > most || very_slow > 0 || max_ms > VERY_SLOW_MS) r.verdict = "failed";
    return r;
}

// Each test's rate on the drive, blocks a second: its blocks over its seconds, every pass.
std::map<std::string, double> rates(const Drive& d) {
    std::map<std::string, std::pair<double, double>> sum;
    for (const TestResult& t : d.results)
        if (t.ended && !t.id.empty() && t.blocks_done > 0 && t.seconds > 0) {
            // Totals are divided, not rates averaged: 1000 blocks in 10 s and 1000 in 30 s give
            // 2000 / 40 = 50 blocks a second. The seconds are above zero here, so the division
            // below is sound.
            sum[t.id].first += double(t.blocks_done);
            sum[t.id].second += t.seconds;
        }
    std::map<std::string, double> out;
    for (auto& [id, s] : sum) out[id] = s.first / s.second;
    return out;
}

// Takes its own copy to sort. The list must not be empty; an even count gives the mean of the
// middle two, so 100 and 120 give 110.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Compares the drive with the median of the same model's drives in this run, test by test. The
// drive itself is one of them, so the batch is never empty, and a drive alone of its model is
// measured against itself.
RuleResult rate(const Drive& d, const std::vector<Drive>& drives, int percent) {
    RuleResult r{"rate", "passed", {{"min_percent", percent}, {"tests", json::array()}}};
    const auto mine = rates(d);
    for (const auto& [id, own] : mine) {
        std::vector<double> batch;
        for (const Drive& o : drives)
            if (o.refused.empty() && model(o) == model(d))
                if (auto other = rates(o); other.count(id)) batch.push_back(other[id]);
        const double mid = median(batch);
        // With a median of 200 and percent at 80, a rate of 160 just passes (16000 against 16000)
        // and 159 fails.
        const bool ok = own * 100 >= mid * percent;
        r.figures["tests"].push_back({{"test", id},
                                      {"blocks_per_s", own},
                                      {"batch_median_blocks_per_s", mid},
                                      {"batch_drives", batch.size()},
                                      {"percent_of_median", mid > 0 ? own * 100 / mid : 0.0}});
        if (!ok) r.verdict = "failed";
    }
    if (mine.empty()) r.verdict = "not run";
    r.figures["model"] = model(d);
    return r;
}

// The dash keeps a figure the drive did not report apart from a real zero.
std::string shown(const std::optional<int64_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
}

}  // namespace

// After minus before, for whole numbers found in both snapshots; a counter inside a page is named
// "page.counter". A fall gives a negative number, and a snapshot that is no object gives an empty
// result.
json health_deltas(const json& before, const json& after) {
    json out = json::object();
    if (!before.is_object() || !after.is_object()) return out;
    for (auto it = before.begin(); it != before.end(); ++it) {
        auto a = after.find(it.key());
        if (a == after.end()) continue;
        if (it->is_number_integer() && a->is_number_integer())
            out[it.key()] = a->get<int64_t>() - it->get<int64_t>();
        else if (it->is_object() && a->is_object())
            for (auto c = it->begin(); c != it->end(); ++c)
                if (auto ac = a->find(c.key());
                    ac != a->end() && c->is_number_integer() && ac->is_number_integer())
                    out[it.key() + "." + c.key()] = ac->get<int64_t>() - c->get<int64_t>();
    }
    // The attributes are an array, which the loop above passes over, so these are fetched by
    // number: attribute 5 going from 8 to 10 gives "attribute_5": 2.
    for (int id : {5, 187, 197, 198, 199})  // the SMART attributes that count faults
        if (auto b = attribute(before, id), a = attribute(after, id); b && a)
            out["attribute_" + std::to_string(id)] = *a - *b;
    return out;
}

// A negative limit in the plan turns its rule off, while 0 is a real limit. A refused or unstarted
// drive ends with an empty list, replacing any rules it held. drive_verdict reads these results,
// so they must be set before the final verdict is asked for.
void decide_rules(const Plan& p, std::vector<Drive>& drives) {
    const Rules& rules = p.rules;
    std::vector<std::vector<RuleResult>> decided(drives.size());
    for (size_t i = 0; i < drives.size(); ++i) {
        const Drive& d = drives[i];
        if (!d.refused.empty() || !d.started) continue;
        auto& out = decided[i];
        if (rules.defect_growth >= 0) out.push_back(defect_growth(d, rules.defect_growth));
        if (rules.no_uncorrected) out.push_back(no_uncorrected(d));
        if (rules.temperature_below >= 0) out.push_back(temperature(d, rules.temperature_below));
        // Only type 0 drives get this rule and the rate rule; for others no result is added, not
        // even "not run".
        if (rules.surface_slow >= 0 && d.type == 0)
            out.push_back(slow_reads(d, rules.surface_slow));
        if (rules.rate_percent >= 0 && d.type == 0)
            out.push_back(rate(d, drives, rules.rate_percent));
    }
    // Set after every drive's are decided: the batch's rates do not depend on its verdicts.
    for (size_t i = 0; i < drives.size(); ++i) drives[i].rules = decided[i];
}

// A snapshot that was never taken has no key, and one without a health object keeps just its
// verdict. The deltas need both objects.
json health_record(const Drive& d) {
    json h = json::object();
    for (auto [key, verdict, snap] :
         {std::tuple{"before", &d.health_before_verdict, &d.health_before},
          {"after", &d.health_after_verdict, &d.health_after}}) {
        if (verdict->empty()) continue;
        json s = {{"verdict", *verdict}};
        if (snap->is_object()) s["health"] = *snap;
        h[key] = s;
    }
    if (d.health_before.is_object() && d.health_after.is_object())
        h["deltas"] = health_deltas(d.health_before, d.health_after);
    return h;
}

// Keeps the order in which decide_rules added the results; a drive with none gives an empty array.
json rules_record(const Drive& d) {
    json out = json::array();
    for (const RuleResult& r : d.rules)
        out.push_back({{"rule", r.rule}, {"verdict", r.verdict}, {"figures", r.figures}});
    return out;
}

// Gives nothing when neither snapshot was taken, the verdict line alone when neither has a health
// object, and otherwise the table as well.
std::string health_lines(const Drive& d) {
    if (d.health_before_verdict.empty() && d.health_after_verdict.empty()) return "";
    std::string c = "HEALTH     before " +
                    (d.health_before_verdict.empty() ? "not taken" : d.health_before_verdict) +
                    ", after " +
                    (d.health_after_verdict.empty() ? "not taken" : d.health_after_verdict) + "\n";
    if (!d.health_before.is_object() && !d.health_after.is_object()) return c;
    char row[160];
    std::snprintf(row, sizeof row, "  %-28s %10s %10s %10s\n", "Figure", "Before", "After",
                  "Change");
    c += row;
    // The second of each pair is a path for figure(), dotted for a counter of a page. Names longer
    // than 28 characters would push the columns out of line.
    const std::pair<const char*, const char*> shown_figures[] = {
        {"Temperature (C)", "temperature_c"},
        {"Grown defects", "grown_defects"},
        {"Reallocated sectors", "reallocated_sectors"},
        {"Pending sectors", "pending_sectors"},
        {"Offline uncorrectable", "offline_uncorrectable"},
        {"CRC errors", "crc_errors"},
        {"Non-medium errors", "non_medium_errors"},
        {"Read errors uncorrected", "read_errors.total_uncorrected"},
        {"Write errors uncorrected", "write_errors.total_uncorrected"},
        {"Verify errors uncorrected", "verify_errors.total_uncorrected"},
    };
    for (auto [name, key] : shown_figures) {
        auto b = figure(d.health_before, key), a = figure(d.health_after, key);
        // A figure found in just one snapshot keeps its row, with dashes for the other side and
        // the change.
        if (!b && !a) continue;
        std::string change = b && a ? std::to_string(*a - *b) : "-";
        // A fall already carries its minus sign and no change prints as a bare 0.
        if (b && a && *a > *b) change = "+" + change;
        std::snprintf(row, sizeof row, "  %-28s %10s %10s %10s\n", name, shown(b).c_str(),
                      shown(a).c_str(), change.c_str());
        c += row;
    }
    return c;
}

std::string rules_lines(const Drive& d) {
    if (d.rules.empty()) return "";
    std::string c = "RULES\n";
    for (const RuleResult& r : d.rules) {
        char row[80];
        std::snprintf(row, sizeof row, "  %-20s %-14s ", r.rule.c_str(), r.verdict.c_str());
        // The figures can hold the model text a drive reported. Bytes that are not valid UTF-8
        // would make a plain dump throw, so they are replaced; the -1 keeps the JSON on one line.
        c += row + r.figures.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    return c;
}

}  // namespace station
