// What a station run leaves: per drive summary.json and certificate.txt in its directory, and
// for the run summary.txt and summary.csv in the working directory.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "station/db.h"
#include "station/station.h"

namespace station {

using nlohmann::json;

namespace {

std::string duration(double seconds) {
    long s = long(seconds + 0.5);
    char t[32];
    std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return t;
}

std::string where(const Drive& d) {
    return d.at.adapter < 0 ? "-" : address_text(d.at);
}

// A CSV field: quoted, its quotes doubled.
std::string csv(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The length of the UTF-8 character at s[i], 0 when none starts there (a stray continuation
// byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
size_t char_length(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = at(i);
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    const unsigned c1 = at(i + 1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F))
        return 0;
    return n;
}

}  // namespace

std::string valid_utf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (size_t n = char_length(s, i)) {
            out.append(s, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool write_record(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::trunc);
    f << valid_utf8(text);
    f.close();
    if (f) return true;
    std::fprintf(stderr, "qvtest-station: %s could not be written\n", valid_utf8(path).c_str());
    return false;
}

std::string json_record(const json& j) {
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool write_drive_records(const Plan& p, const Drive& d) {
    if (d.dir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(d.dir, ec);
    json tests = json::array();
    for (const TestResult& r : d.results) {
        json t = {{"test", r.test},
                  {"verdict", r.ended ? r.verdict : "interrupted"},
                  {"errors", r.errors},
                  {"bad_blocks", r.bad_blocks},
                  {"seconds", r.seconds}};
        if (r.ended && !r.reason.empty()) t["reason"] = r.reason;
        tests.push_back(t);
    }
    json s = {{"format", RECORDS_FORMAT},
              {"qvtest", QV_VERSION},
              {"adapter", d.at.adapter},
              {"target", d.at.target},
              {"lun", d.at.lun},
              {"type", d.type},
              {"vendor", d.vendor},
              {"product", d.product},
              {"revision", d.revision},
              {"serial", d.serial},
              {"blocks", d.blocks},
              {"block_size", d.block_size},
              {"bus", mask_address(p.bus)},  // never a secret the address holds
              {"technician", p.technician},
              {"comments", p.comments},
              {"started", d.start_time},
              {"ended", d.end_time},
              {"exit_codes", d.exit_codes},
              {"runs", d.runs},
              {"verdict", drive_verdict(d)},
              {"tests", tests}};
    if (!d.refused.empty())
        s["refused"] = d.refused;
    else if (std::string reason = drive_reason(d); !reason.empty())
        s["reason"] = reason;
    s["ready_at_scan"] = d.ready;
    if (d.started) {
        s["health"] = health_record(d);
        s["rules"] = rules_record(d);
    }
    for (auto [key, value] : {std::pair{"path", &d.path},
                              {"kernel", &d.kernel},
                              {"node", &d.node},
                              {"by_id", &d.by_id},
                              {"wwn", &d.wwn}})
        if (!value->empty()) s[key] = *value;
    if (std::getenv("QV_CLOCK") && std::string(std::getenv("QV_CLOCK")) == "virtual")
        s["clock"] = "virtual";  // the drives' own times are the virtual clock's
    bool written = write_record(d.dir + "/summary.json", json_record(s));

    // The certificate: the footer of a printed screen (date and time, serial number,
    // technician, comments), then each test with its verdict and counts.
    time_t now = ::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char when[40];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &tm);  // ISO 8601
    std::string c = "qvtest burn-in certificate\n\n";
    c += "Drive      " + where(d) + "  " + model(d) +
         (d.revision.empty() ? "" : "  rev " + d.revision) + "\n";
    if (d.blocks)
        c += "Capacity   " + std::to_string(d.blocks) + " blocks of " +
             std::to_string(d.block_size) + " bytes\n";
    c += std::string("DATE/TIME  ") + when + "\n";
    c += "S/N        " + (d.serial.empty() ? std::string("(none reported)") : d.serial) + "\n";
    c += "TECH       " + p.technician + "\n";
    c += "COMMENTS\n";
    for (const std::string& line : p.comments) c += "  " + line + "\n";
    c += "\n";
    char row[160];
    std::snprintf(row, sizeof row, "%-24s %-12s %8s %11s %9s\n", "Test", "Verdict", "Errors",
                  "Bad blocks", "Time");
    c += row;
    for (const TestResult& r : d.results) {
        std::snprintf(row, sizeof row, "%-24s %-12s %8lld %11lld %9s\n", r.test.c_str(),
                      (r.ended ? r.verdict : std::string("interrupted")).c_str(),
                      static_cast<long long>(r.errors), static_cast<long long>(r.bad_blocks),
                      duration(r.seconds).c_str());
        c += row;
    }
    if (!d.refused.empty()) c += "Not run: " + d.refused + "\n";
    if (std::string h = health_lines(d); !h.empty()) c += "\n" + h;
    if (std::string r = rules_lines(d); !r.empty()) c += "\n" + r;
    if (!d.ready) c += "The drive was not ready when the bus was scanned.\n";
    // A refusal has its line above; a blank tape is named with the verdict.
    c += "\nVerdict    " + (d.refused.empty() ? verdict_shown(d) : drive_verdict(d)) + "\n";
    return write_record(d.dir + "/certificate.txt", c) && written;
}

bool write_run_records(const Plan& p, const std::vector<Drive>& drives) {
    std::string t,
        v = "address,vendor,product,serial,verdict,tests,errors,bad_blocks,seconds,path,kernel,"
            "wwn,format,qvtest\n";
    char row[200];
    // 79 columns: the table the station ends with fits an 80-column terminal unwrapped.
    std::snprintf(row, sizeof row, "%-8s %-16s %-20s %-11s %6s %5s %7s\n", "Drive", "Model",
                  "Serial", "Verdict", "Errors", "Bad", "Time");
    t += row;
    for (const Drive& d : drives) {
        int64_t errors = 0;
        int64_t bad = 0;
        double secs = 0;
        for (const TestResult& r : d.results)
            errors += r.errors, bad += r.bad_blocks, secs += r.seconds;
        std::string verdict = drive_verdict(d);
        std::snprintf(row, sizeof row, "%-8s %-16.16s %-20.20s %-11s %6lld %5lld %7s\n",
                      where(d).c_str(), model(d).c_str(), d.serial.c_str(), verdict.c_str(),
                      static_cast<long long>(errors), static_cast<long long>(bad),
                      duration(secs).c_str());
        t += row;
        if (std::string reason = drive_reason(d); !reason.empty())
            t += "         not run: " + reason + "\n";
        if (!d.ready) t += "         not ready when the bus was scanned\n";
        v += csv(where(d)) + "," + csv(d.vendor) + "," + csv(d.product) + "," + csv(d.serial) +
             "," + csv(verdict) + "," + std::to_string(d.results.size()) + "," +
             std::to_string(errors) + "," + std::to_string(bad) + "," + std::to_string(secs) + "," +
             csv(d.path) + "," + csv(d.kernel) + "," + csv(d.wwn) + "," +
             std::to_string(RECORDS_FORMAT) + "," + csv(QV_VERSION) + "\n";
    }
    const bool table = write_record(p.work_dir + "/summary.txt", t);
    return write_record(p.work_dir + "/summary.csv", v) && table;
}

}  // namespace station
