// status.json and the Prometheus textfile (node_exporter's textfile collector reads it), and
// the resume of a cut-off run from what those files and the drives' events say.
#include "station/live.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace station {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The hash goes into status.json as plan_hash and resume_load compares it with a new one, so any
// change to this function makes the runs already on disk impossible to resume. The loop takes
// unsigned char because a negative char would be sign-extended and alter the upper bits of h.
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// The order decides: stopping stays set after a stopped drive ends, so done is tested before it.
// resume_drives looks for the word "done" in status.json.
std::string drive_state(const Drive& d) {
    if (!d.refused.empty()) return "refused";
    if (d.done) return "done";
    if (d.stopping) return "stopping";
    return d.started ? "running" : "waiting";
}

size_t tests_ended(const Drive& d) {
    size_t n = 0;
    for (const TestResult& r : d.results) n += r.ended;
    return n;
}

// A label's value: backslash, quote and new line escaped, as the exposition format asks.
std::string label(const std::string& s) {
    std::string out;
    for (char c : valid_utf8(s)) {  // the exposition format is UTF-8
        if (c == '\\' || c == '"') out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// A qvtest exit code from an ended test's verdict, for a run whose code the station did not
// see.
int exit_code_of(const TestResult& r) {
    // The codes must agree with those the supervising loop acts on: 6, a hung command, is the one
    // after which no further test is started. Any verdict not named here, "interrupted" included,
    // gives 5.
    if (r.verdict == "passed") return 0;
    if (r.verdict == "failed") return r.reason == "hung" ? 6 : 1;
    if (r.verdict == "not run") return 3;
    if (r.verdict == "not supported") return 4;
    return 5;
}

// A test cut off without its end: kept only when it had met errors, which are the drive's
// whatever a run again shows.
void settle_cut_off(Drive& d) {
    // Only the last result is looked at, which is enough because this runs before each test_start
    // is applied and once more at the end. With two tests ended and a third open, no errors drops
    // the third; one error keeps it, still not ended, so next_run stays 2 and the test runs again.
    if (!d.results.empty() && !d.results.back().ended && d.results.back().errors == 0)
        d.results.pop_back();
}

// The drive's events from the start; a last line torn by a power loss is ended, so that the
// next qvtest's first event starts a line of its own.
void rebuild_from_events(Drive& d) {
    const std::string path = d.dir + "/events.jsonl";
    std::string text;
    {
        // The block closes the reading stream before the file is opened again for appending. A
        // file that cannot be opened leaves text empty, and the drive then has no ended test.
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        text = s.str();
    }
    // The new line goes to the file and to text alike, so that text.size(), stored in read_at
    // below, counts it too.
    if (!text.empty() && text.back() != '\n') {
        std::ofstream(path, std::ios::app | std::ios::binary) << "\n";
        text += "\n";
    }
    d.results.clear();
    d.errors = 0;
    d.health_before = d.health_after = json();
    d.health_before_verdict.clear();
    d.health_after_verdict.clear();
    d.health_open = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Parsing without exceptions: a torn line comes back as discarded and is skipped, and the
        // events after it still count.
        json e = json::parse(line, nullptr, false);
        if (e.is_discarded() || !e.is_object()) continue;
        // A test run again by an earlier resume follows its cut-off attempt in the same file.
        // Start, cut, start, end thus leaves one result, not two, if the first attempt met no
        // errors.
        if (text_of(e, "event") == "test_start") settle_cut_off(d);
        apply_event(d, e, 0);
    }
    settle_cut_off(d);
    d.health_open = false;  // a snapshot cut off is taken again
    // The replay has consumed the whole text, the added new line included, so reading goes on
    // behind it.
    d.read_at = text.size();
    d.partial.clear();
    d.current.clear();
    // These belong to a test that no longer runs; with total_blocks at 0 the progress is shown as
    // 0.
    d.done_blocks = d.total_blocks = 0;
    d.rate = 0;
}

// Takes only what the events are not asked for: address, identity, refusal, times and stop flags.
// Results and error counts come from rebuild_from_events, since status.json may be a second
// behind; started and done are left for resume_drives to decide.
Drive drive_from_status(const json& s) {
    Drive d;
    d.at = {-1, -1, -1};
    auto at = s.find("at");
    // The three numbers are read one after the other, so a failure at the second would leave the
    // first in place. Adapter 2 without a target therefore goes back to -1, -1, -1, and an adapter
    // below 0 means no address.
    if (at != s.end() && at->is_object() &&
        !(int_of(*at, "adapter", 0, 255, d.at.adapter) &&
          int_of(*at, "target", 0, INT_MAX, d.at.target) &&
          int_of(*at, "lun", 0, INT_MAX, d.at.lun)))
        d.at = {-1, -1, -1};
    identity_of(s, "protection", d);
    d.refused = text_of(s, "refused");
    d.start_time = text_of(s, "started");
    d.end_time = text_of(s, "ended");
    d.stopping = flag_of(s, "stopping", false);
    d.cut_short = flag_of(s, "cut_short", false);
    return d;
}

// The run's lock: whoever holds it runs the run, and a resume waits for none. The kernel
// lets it go with the station, however it ends.
bool take_lock(const std::string& dir, int& fd) {
    // A descriptor already held must not be opened anew: flock belongs to the open file, so a
    // second open in this same process would be refused by its own lock.
    if (fd >= 0) return true;
    fd = ::open((dir + "/station.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Closed and set back to -1, so that fd is either the held lock or nothing and a later call
    // can try again.
    if (fd >= 0) ::close(fd);
    fd = -1;
    return false;
}

}  // namespace

// plan_text must be the text exactly as read from the plan's file, since resume_load hashes that
// file's whole text. last_ms stays 0, which makes the first live_update write at once.
LiveFiles live_begin(const Plan& p, const std::string& plan_text) {
    LiveFiles l;
    l.run = new_run(p);
    l.plan_hash = fnv1a(plan_text);
    return l;
}

bool write_atomically(const std::string& path, const std::string& text) {
    // Beside the target, because rename replaces a file atomically only within one file system.
    const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take only a part: if 4096 of 10000 bytes go out, the next call starts at byte
    // 4096. A signal can interrupt it before anything is written, which is retried; any other
    // failure leaves done short, and ok false.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // Flushed before the rename: after a power loss the name holds the old text or the new.
    bool ok = done == text.size() && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when the writing
    // failed; its own error counts as well.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    // On failure the target keeps its old text and only the temporary file goes.
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Read by the rack and by resume_load and resume_drives alike: renaming a key or changing its
// meaning breaks the resume of runs already written, unless STATUS_FORMAT changes with it.
json status_json(const LiveFiles& live, const Plan& p, const std::vector<Drive>& drives,
                 uint64_t now) {
    // An explicit array, so that a run without drives gives [] and not null; resume_load accepts
    // only an array.
    json list = json::array();
    bool finished = true;
    for (const Drive& d : drives) {
        const std::string state = drive_state(d);
        // A drive that was never started, a refused one for instance, does not hold finished back.
        finished = finished && (d.done || !d.started);
        // The elapsed time runs to end_ms once the drive is done and to now before that: start_ms
        // 5000 and now 12500 give 7.5. The times are unsigned, so an end before the start is
        // caught and shown as 0 instead of wrapping to a huge number.
        json e = {
            {"at", {{"adapter", d.at.adapter}, {"target", d.at.target}, {"lun", d.at.lun}}},
            {"address", d.at.adapter < 0 ? "-" : address_text(d.at)},
            {"dir", d.dir},
            {"type", d.type},
            {"vendor", d.vendor},
            {"product", d.product},
            {"revision", d.revision},
            {"serial", d.serial},
            {"protection", d.protection},
            {"ready", d.ready},
            {"blocks", d.blocks},
            {"block_size", d.block_size},
            {"path", d.path},
            {"kernel", d.kernel},
            {"node", d.node},
            {"by_id", d.by_id},
            {"wwn", d.wwn},
            {"state", state},
            {"test", d.current},
            {"tests_done", tests_ended(d)},
            {"tests", d.runs.size()},
            {"done_blocks", d.done_blocks},
            {"total_blocks", d.total_blocks},
            {"progress",
             d.total_blocks > 0 && !d.done ? double(d.done_blocks) / double(d.total_blocks) : 0.0},
            {"rate_blocks_per_second", d.done ? 0.0 : d.rate},
            {"rate_bytes_per_second", d.done ? 0.0 : d.rate * d.block_size},
            {"errors", d.errors},
            {"exit_codes", d.exit_codes},
            {"stopping", d.stopping},
            {"cut_short", d.cut_short},
            {"started", d.start_time},
            {"ended", d.end_time},
            {"elapsed_s", d.start_ms && (d.done ? d.end_ms : now) >= d.start_ms
                              ? double((d.done ? d.end_ms : now) - d.start_ms) / 1000.0
                              : 0.0}};
        // Only a drive that is done has a verdict: a running one has none to show yet.
        e["verdict"] = d.done || !d.refused.empty() ? json(drive_verdict(d)) : json(nullptr);
        if (!d.refused.empty()) e["refused"] = d.refused;
        list.push_back(e);
    }
    return {{"format", STATUS_FORMAT},
            {"qvtest", QV_VERSION},
            {"run_id", live.run.id},
            {"station", live.run.station},
            {"started", live.run.started},
            {"updated", utc_now()},
            {"plan", p.file},
            {"plan_hash", live.plan_hash},
            {"work_dir", p.work_dir},
            {"database", mask_address(database_address(p))},
            {"finished", finished},
            {"drives", list}};
}

std::string prometheus_path(const Plan& p) {
    // The default follows work_dir, which resume_load sets to the directory being resumed.
    return p.prometheus_textfile.empty() ? p.work_dir + "/qvtest-station.prom"
                                         : p.prometheus_textfile;
}

// The outer loop goes over the metrics, not the drives, because the exposition format wants all
// samples of one metric together under its HELP and TYPE lines.
std::string prometheus_text(const LiveFiles& live, const std::vector<Drive>& drives) {
    struct Metric {
        const char* name;
        const char* help;
        // A plain function pointer: the lambdas in the table capture nothing, which lets them
        // convert to it and the table be constexpr.
        double (*value)(const Drive&);
    };
    static constexpr Metric METRICS[] = {
        {"qvtest_station_drive_progress_ratio", "Share of the running test's blocks done.",
         [](const Drive& d) {
             return d.total_blocks > 0 && !d.done ? double(d.done_blocks) / double(d.total_blocks)
                                                  : 0.0;
         }},
        {"qvtest_station_drive_rate_bytes_per_second", "Rate of the running test.",
         [](const Drive& d) { return d.done ? 0.0 : d.rate * d.block_size; }},
        {"qvtest_station_drive_errors", "Errors the drive's tests have met in this run.",
         [](const Drive& d) { return double(d.errors); }},
        {"qvtest_station_drive_tests_done", "Tests of the plan the drive has ended.",
         [](const Drive& d) { return double(tests_ended(d)); }},
        {"qvtest_station_drive_tests", "Tests of the plan for the drive.",
         [](const Drive& d) { return double(d.runs.size()); }},
    };
    // Every state a drive can show: 1 for the one it is in. A verdict only once it is done.
    static constexpr const char* STATES[] = {"waiting", "running",     "stopping", "passed",
                                             "failed",  "interrupted", "not run"};
    // The same labels on every per-drive metric let a query join them, such as errors with state.
    auto labels = [&](const Drive& d) {
        return "station=\"" + label(live.run.station) + "\",address=\"" +
               (d.at.adapter < 0 ? std::string("-") : address_text(d.at)) + "\",serial=\"" +
               label(d.serial) + "\",model=\"" + label(model(d)) + "\"";
    };
    std::string t;
    char num[64];
    for (const Metric& m : METRICS) {
        t += std::string("# HELP ") + m.name + " " + m.help + "\n# TYPE " + m.name + " gauge\n";
        for (const Drive& d : drives) {
            // Six significant digits: a rate of 123456789 is written as 1.23457e+08.
            std::snprintf(num, sizeof num, "%.6g", m.value(d));
            t += std::string(m.name) + "{" + labels(d) + "} " + num + "\n";
        }
    }
    t += "# HELP qvtest_station_drive_state The drive's state, its verdict once it is done.\n"
         "# TYPE qvtest_station_drive_state gauge\n";
    for (const Drive& d : drives) {
        const std::string s = drive_state(d);
        // "done" and "refused" are not among STATES; the drive's verdict stands in for them. A
        // failed drive thus gets 1 on "failed" and 0 on the other six.
        const std::string now = s == "done" || s == "refused" ? drive_verdict(d) : s;
        // Every state is written each time, so the one a drive has left drops to 0 instead of
        // vanishing.
        for (const char* st : STATES)
            t += "qvtest_station_drive_state{" + labels(d) + ",state=\"" + st + "\"} " +
                 (now == st ? "1" : "0") + "\n";
    }
    // Written as a whole integer, since the six digits used above would round the seconds away.
    // The file outlives the station, and this time is what shows that it has gone stale.
    std::snprintf(num, sizeof num, "%lld", static_cast<long long>(::time(nullptr)));
    t += "# HELP qvtest_station_last_update_timestamp_seconds When the station wrote this file.\n"
         "# TYPE qvtest_station_last_update_timestamp_seconds gauge\n"
         "qvtest_station_last_update_timestamp_seconds{station=\"" +
         label(live.run.station) + "\"} " + num + "\n";
    return t;
}

void live_update(LiveFiles& live, const Plan& p, const std::vector<Drive>& drives, uint64_t now,
                 bool force) {
    // A last_ms of 0 means nothing was written yet. After a write at 10000, a call at 10750
    // returns here and one at 11000 writes.
    if (!force && live.last_ms && now - live.last_ms < LIVE_EVERY_MS) return;
    // Set before the writing, so a failing disk is tried once a second and not at every pass of
    // the loop.
    live.last_ms = now;
    take_lock(p.work_dir, live.lock_fd);
    const std::string status = p.work_dir + "/status.json", prom = prometheus_path(p);
    bool ok = write_atomically(status, json_record(status_json(live, p, drives, now)));
    // The call stands before && ok so that the textfile is written even when status.json could not
    // be.
    ok = write_atomically(prom, prometheus_text(live, drives)) && ok;
    if (!ok && !live.warned) {
        std::fprintf(stderr, "qvtest-station: %s or %s could not be written: %s\n", status.c_str(),
                     prom.c_str(), std::strerror(errno));
        live.warned = true;
    }
}

// On false, plan, live and status may be partly filled and must not be used. On success
// live.lock_fd holds the run's lock, which the caller keeps until the station ends.
bool resume_load(const std::string& dir, Plan& plan, LiveFiles& live, json& status,
                 std::string& error) {
    // Made absolute because work_dir is taken from it below and goes into every drive's dir.
    const std::string path = (fs::absolute(dir) / "status.json").lexically_normal().string();
    std::ifstream f(path);
    if (!f) return error = path + ": no run to resume there", false;
    status = json::parse(f, nullptr, false);
    int format = 0;
    // The order matters: status["drives"] may be used only once status is known to be an object,
    // as indexing another kind of value throws.
    if (status.is_discarded() || !status.is_object() || !status.contains("drives") ||
        !status["drives"].is_array() || !int_of(status, "format", 0, INT_MAX, format) ||
        format != STATUS_FORMAT)
        return error = path + ": not a status file of this station", false;
    const std::string plan_file = text_of(status, "plan");
    // Clamped before the cast: 4294967301 would otherwise wrap to 5 and could match a plan whose
    // hash is 5.
    const uint32_t plan_hash =
        uint32_t(std::min<int64_t>(count_of(status, "plan_hash"), UINT32_MAX));
    std::ifstream pf(plan_file);
    std::stringstream text;
    text << pf.rdbuf();
    if (!pf) return error = plan_file + ": the run's plan cannot be read", false;
    // Even a changed space refuses the resume. next_run is only a count of ended tests, so a test
    // added or moved in the plan would make it point at the wrong one.
    if (fnv1a(text.str()) != plan_hash)
        return error = plan_file + ": the plan has changed since the run began", false;
    // Given the plan's own folder as base, as main does for a new run.
    if (!parse_plan(text.str(), plan_file, fs::path(plan_file).parent_path().string(), plan, error))
        return false;
    // The records stay where they are, wherever the station is started from.
    plan.work_dir = fs::path(path).parent_path().string();
    // Must come before take_lock, because it sets lock_fd back to -1.
    live = {};
    live.run.id = text_of(status, "run_id");
    live.run.station = text_of(status, "station");
    live.run.started = text_of(status, "started");
    live.plan_hash = plan_hash;
    if (live.run.id.empty()) return error = path + ": the run has no id", false;
    if (!take_lock(plan.work_dir, live.lock_fd))
        return error = plan.work_dir + ": a station is still running this run", false;
    return true;
}

// Expects a status that resume_load accepted: on a const json, indexing a missing "drives" would
// be undefined. health_step tells start_next what is due: 0 the snapshot before the tests, 1 the
// one after them, 2 neither.
std::vector<Drive> resume_drives(const Plan& plan, const json& status,
                                 const std::vector<json>& listed, std::vector<std::string>& notes) {
    std::vector<Drive> drives;
    for (const json& s : status["drives"]) {
        Drive d = drive_from_status(s);
        // The same folder name that settle_drives gives, which a resume does not call: adapter 2,
        // target 5, lun 0 has its events in 2-5-0 under work_dir.
        if (d.at.adapter >= 0)
            d.dir = plan.work_dir + "/" + std::to_string(d.at.adapter) + "-" +
                    std::to_string(d.at.target) + "-" + std::to_string(d.at.lun);
        // A refused drive has no events to replay; start_drives passes over it by its refusal.
        if (!d.refused.empty()) {
            drives.push_back(d);
            continue;
        }
        const bool was_done = text_of(s, "state") == "done";
        d.runs = drive_runs(plan, d);
        rebuild_from_events(d);
        const size_t ended = tests_ended(d);
        // With 2 of 5 tests ended next_run is 2, the index of the third. The limit keeps it within
        // runs if the events hold more ended tests than the plan gives.
        d.next_run = std::min(ended, d.runs.size());
        // The snapshots taken; a run begun without the first takes none after its tests.
        d.health_step = !d.health_before_verdict.empty() ? (d.health_after_verdict.empty() ? 1 : 2)
                        : d.results.empty()              ? 0
                                                         : 2;
        // The exit codes the station saw, and for the runs it did not, their verdicts'.
        std::vector<int> seen;
        if (auto codes = s.find("exit_codes"); codes != s.end() && codes->is_array())
            for (const json& c : *codes) seen.push_back(c.is_number_integer() ? c.get<int>() : 1);
        // k counts ended results only, so a kept cut-off test takes no code. With codes {0} seen
        // and two tests ended, passed then failed for errors, the list becomes {0, 1}.
        size_t k = 0;
        for (const TestResult& r : d.results) {
            if (!r.ended) continue;
            d.exit_codes.push_back(k < seen.size() ? seen[k] : exit_code_of(r));
            ++k;
        }
        const TestResult* last = nullptr;
        for (const TestResult& r : d.results)
            if (r.ended) last = &r;
        const bool stops = last && (last->verdict == "interrupted" || last->reason == "hung");
        // A drive without a start time is not begun here: start_drives sets that time only for
        // drives that have no runs yet, and this one has them.
        bool finished = was_done || d.stopping || d.cut_short || stops ||
                        (d.next_run >= d.runs.size() && d.health_step == 2) || d.start_time.empty();
        // The drive at the address must be the one the run began on.
        if (!finished) {
            const json* now = nullptr;
            for (const json& e : listed)
                if (int a = -1, t = -1, l = -1;
                    int_of(e, "adapter", 0, 255, a) && int_of(e, "target", 0, INT_MAX, t) &&
                    int_of(e, "lun", 0, INT_MAX, l) && a == d.at.adapter && t == d.at.target &&
                    l == d.at.lun)
                    now = &e;
            const std::string serial = now ? text_of(*now, "serial") : "";
            // If both serials are empty, the product alone tells the drives apart.
            if (!now || serial != d.serial || text_of(*now, "product") != d.product) {
                notes.push_back(
                    address_text(d.at) + ": " +
                    (now ? "serial " + serial + " is not the drive " + d.serial + " of the run"
                         : "no drive there now") +
                    ": not resumed");
                // cut_short is written to status.json, so another resume leaves this drive alone
                // too, even if the right one is back.
                d.cut_short = true;
                finished = true;
            }
        }
        if (finished) {
            // done keeps the drive out of main's question and out of start_drives; started only
            // says whether it ever began.
            d.started = !d.start_time.empty();
            d.done = true;
            if (d.end_time.empty()) d.end_time = utc_now();
            write_drive_records(plan, d);
        } else {
            // started and done stay false here, so main asks about this drive again and
            // start_drives takes it up at next_run.
            notes.push_back(address_text(d.at) + ": " + std::to_string(d.next_run) + " of " +
                            std::to_string(d.runs.size()) + " tests ended: resumed");
        }
        drives.push_back(d);
    }
    return drives;
}

}  // namespace station
