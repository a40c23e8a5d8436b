// The drives' runs: qvtest's command line for each test, the qvtest children and what their
// events say.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "station/station.h"

extern char** environ;

namespace station {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The options that answer a test's own prompts from the plan; false for a prompt the station
// cannot answer (every one the rows of unattended tests ask has one: checked below).
bool plan_option(const PlanTest& t, PromptId p, std::vector<std::string>& out) {
    switch (p) {
        case PromptId::BeginBlock:  // the range the test offers: the whole disk
        case PromptId::EndBlock:
        case PromptId::QcConfirm:  // confirmations: the command line is the confirmation
        case PromptId::BeginTest:
            return true;
        case PromptId::Passes:
            out.insert(out.end(), {"--passes", std::to_string(t.passes)});
            return true;
        case PromptId::Pattern:
            if (!t.pattern.empty()) out.insert(out.end(), {"--pattern", t.pattern});
            return true;
        case PromptId::Amount:
            out.insert(out.end(), {"--amount", std::to_string(t.amount)});
            return true;
        case PromptId::SelfTestKind:
            out.insert(out.end(), {"--self-test", t.kind});
            return true;
        default:
            return false;
    }
}

constexpr bool station_answers(PromptId p) {
    switch (p) {
        case PromptId::None:
        case PromptId::BeginBlock:
        case PromptId::EndBlock:
        case PromptId::Passes:
        case PromptId::Pattern:
        case PromptId::QcConfirm:
        case PromptId::BeginTest:
        case PromptId::Amount:
        case PromptId::SelfTestKind:
            return true;
        default:
            return false;
    }
}
constexpr bool every_prompt_answered() {
    for (const TestRow& t : TESTS)
        if (t.traits & UNATTENDED)
            for (PromptId p : t.prompts)
                if (!station_answers(p)) return false;
    return true;
}
static_assert(every_prompt_answered(), "a test the station runs asks what no plan answers");

// A drive the plan names that the bus does not have: refused, with its name kept.
Drive not_found(const std::string& path, const std::string& serial, const char* why) {
    Drive d;
    d.at = {-1, -1, -1};
    d.type = 0x1F;
    d.path = path;
    d.serial = serial;
    d.refused = why;
    return d;
}

std::string utc_ms(int64_t ms) {
    time_t t = time_t(ms / 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    char s[40];
    size_t n = std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(s + n, sizeof s - n, ".%03dZ", int(ms % 1000));
    return s;
}

}  // namespace

// What a child wrote is read as untrusted input: a field of another type, or a count out of
// range, reads as missing, so no event or listing can throw or wrap a count.
std::string text_of(const json& e, const char* key) {
    auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// A count: a whole number, 0 below zero, INT64_MAX above it.
int64_t count_of(const json& e, const char* key) {
    auto it = e.find(key);
    if (it == e.end()) return 0;
    if (it->is_number_unsigned())
        return int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    if (it->is_number_integer()) return std::max<int64_t>(0, it->get<int64_t>());
    return 0;
}
// A figure such as seconds or a rate: finite and not negative, else 0.
double figure_of(const json& e, const char* key) {
    auto it = e.find(key);
    if (it == e.end() || !it->is_number()) return 0;
    double v = it->get<double>();
    return std::isfinite(v) && v > 0 ? v : 0;
}
bool flag_of(const json& e, const char* key, bool otherwise) {
    auto it = e.find(key);
    return it != e.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}
// A whole number from lo to hi; false when the field is there but no such number.
bool int_of(const json& e, const char* key, int lo, int hi, int& out) {
    auto it = e.find(key);
    if (it == e.end()) return true;
    if (!it->is_number_integer() || it->get<int64_t>() < lo || it->get<int64_t>() > hi)
        return false;
    out = int(it->get<int64_t>());
    return true;
}

void identity_of(const json& e, const char* protection_key, Drive& d) {
    int type = 0;
    d.type = int_of(e, "type", 0, 31, type) ? unsigned(type) : 0x1F;
    d.vendor = text_of(e, "vendor");
    d.product = text_of(e, "product");
    d.revision = text_of(e, "revision");
    d.serial = text_of(e, "serial");
    d.protection = text_of(e, protection_key);
    d.ready = flag_of(e, "ready", true);
    d.blocks = count_of(e, "blocks");
    int size = 0;
    d.block_size = int_of(e, "block_size", 0, INT_MAX, size) ? size : 0;
    d.path = text_of(e, "path");
    d.kernel = text_of(e, "kernel");
    d.node = text_of(e, "node");
    d.by_id = text_of(e, "by_id");
    d.wwn = text_of(e, "wwn");
}

uint64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

std::string model(const Drive& d) {
    std::string m = d.vendor;
    if (!d.product.empty()) m += (m.empty() ? "" : " ") + d.product;
    return m;
}

std::vector<std::vector<std::string>> drive_runs(const Plan& p, const Drive& d) {
    std::vector<std::vector<std::string>> runs;
    const std::string device = address_text(d.at);
    for (int pass = 0; pass < p.passes; ++pass)
        for (const PlanTest* t : tests_for(p, d.type)) {
            const TestRow& row = *t->row(d.type);
            std::vector<std::string> args{"--test", row.name, "--device", device};
            if (row.writes()) args.push_back("--destructive");
            for (PromptId id : row.prompts)
                if (id != PromptId::None) plan_option(*t, id, args);
            runs.push_back(args);
        }
    return runs;
}

std::vector<std::string> health_run(const Drive& d) {
    return {"--test", "health", "--device", address_text(d.at), "--json"};
}

bool verdict_exit(int code) {
    // passed, failed, not run, not supported, hung (its run's end says failed)
    return code == 0 || code == 1 || code == 3 || code == 4 || code == 6;
}

std::vector<Drive> choose_drives(const Plan& p, const std::vector<json>& scan) {
    std::map<Address, Drive> found;
    for (const json& e : scan) {
        Drive d;
        // An entry without a whole address is no drive; a type out of range is no disk or tape.
        if (!e.is_object() || !e.contains("adapter") || !e.contains("target") ||
            !int_of(e, "adapter", 0, 255, d.at.adapter) ||
            !int_of(e, "target", 0, INT_MAX, d.at.target) ||
            !int_of(e, "lun", 0, INT_MAX, d.at.lun))
            continue;
        if (found.count(d.at)) continue;  // the discovery's adapter walk comes round again
        identity_of(e, "protected", d);
        found[d.at] = d;
    }
    std::vector<Drive> out;
    if (p.all_drives) {
        for (auto& [at, d] : found)
            if ((d.type == 0 || d.type == 1) && !tests_for(p, d.type).empty()) out.push_back(d);
    } else if (!p.paths.empty() || !p.serials.empty()) {
        for (const std::string& name : p.paths) {
            std::error_code ec;
            const fs::path c = fs::canonical(name, ec);
            bool any = false;
            for (auto& [at, d] : found) {
                bool same = false;
                for (const std::string* n : {&d.path, &d.node, &d.by_id}) {
                    if (n->empty()) continue;
                    std::error_code ec2;
                    same |= *n == name || (!ec && fs::canonical(*n, ec2) == c && !ec2);
                }
                if (same) out.push_back(d), any = true;
            }
            if (!any) out.push_back(not_found(name, "", "no drive of the bus has this name"));
        }
        for (const std::string& s : p.serials) {
            bool any = false;
            for (auto& [at, d] : found)
                if (d.serial == s) out.push_back(d), any = true;
            if (!any) out.push_back(not_found("", s, "serial number not found on the bus"));
        }
    } else {
        for (const Address& a : p.addresses) {
            auto it = found.find(a);
            if (it != found.end()) {
                out.push_back(it->second);
                continue;
            }
            Drive d;
            d.at = a;
            d.type = 0x1F;
            d.refused = "no drive at this address";
            out.push_back(d);
        }
    }
    // A drive is tested once: named again (by address, serial or path) it is the same drive,
    // and a serial number seen at a second address is the same drive by another way (two
    // runs on it would be two writers on one disk).
    std::vector<Drive> once;
    for (Drive& d : out) {
        bool again = false;
        for (const Drive& o : once)
            again |= d.at.adapter >= 0
                         ? o.at == d.at
                         : o.at.adapter < 0 && o.serial == d.serial && o.path == d.path;
        if (again) continue;
        if (d.at.adapter >= 0 && d.refused.empty() && !d.serial.empty())
            for (const Drive& o : once)
                if (o.at.adapter >= 0 && o.refused.empty() && o.serial == d.serial) {
                    d.refused = "the same serial number as " + address_text(o.at) +
                                ": one drive seen twice";
                    break;
                }
        once.push_back(d);
    }
    return once;
}

void apply_event(Drive& d, const json& e, uint64_t now) {
    const std::string kind = text_of(e, "event");
    // A health snapshot is no test of the drive: its record is kept, the first one as the
    // snapshot before the tests, the next as the one after.
    if (kind == "test_start" && text_of(e, "id") == "health") {
        d.health_open = true;
        d.current = text_of(e, "test");
        d.done_blocks = d.total_blocks = 0;
        d.rate = 0;
        return;
    }
    if (d.health_open && kind == "test_end") {
        d.health_open = false;
        d.current.clear();
        const bool before = d.health_before_verdict.empty();
        (before ? d.health_before_verdict : d.health_after_verdict) = text_of(e, "verdict");
        auto h = e.find("health");
        (before ? d.health_before : d.health_after) = h != e.end() && h->is_object() ? *h : json();
        return;
    }
    if (d.health_open) {
        if (kind == "error" && !flag_of(e, "end_condition", false)) ++d.errors;
        return;
    }
    if (kind == "test_start") {
        d.current = text_of(e, "test");
        d.results.push_back({});
        d.results.back().test = d.current;
        d.done_blocks = d.total_blocks = 0;
        d.rate = 0;
        d.test_start_ms = now;
    } else if (kind == "progress") {
        d.done_blocks = count_of(e, "done");
        d.total_blocks = count_of(e, "total");
        if (e.contains("rate")) d.rate = figure_of(e, "rate");
    } else if (kind == "error") {
        // A tape's end condition (filemark, end of data or of medium, a blank tape) is where
        // the data ends, no error of the drive: the screen counts it, the records do not.
        const bool end = flag_of(e, "end_condition", false);
        if (!end) ++d.errors;
        if (d.results.empty()) return;
        TestResult& r = d.results.back();
        if (end) ++r.end_events;
        r.errors = std::max<int64_t>(0, count_of(e, "errors") - r.end_events);
    } else if (kind == "test_end") {
        if (d.results.empty()) d.results.push_back({});
        TestResult& r = d.results.back();
        if (std::string test = text_of(e, "test"); !test.empty()) r.test = test;
        // The verdict as the program decided it, a hang's included: the station reads it.
        r.verdict = text_of(e, "verdict");
        r.reason = text_of(e, "reason");
        const int64_t ends = std::max(count_of(e, "end_conditions"), r.end_events);
        r.errors = std::max<int64_t>(0, count_of(e, "errors") - ends);
        r.bad_blocks = count_of(e, "bad_blocks");
        r.seconds = figure_of(e, "seconds");
        r.id = text_of(e, "id");
        r.blocks_done = count_of(e, "blocks_done");
        r.ended = true;
        d.current.clear();
    }
}

void read_events(Drive& d, uint64_t now) {
    std::ifstream f(d.dir + "/events.jsonl", std::ios::binary);
    if (!f) return;
    f.seekg(std::streamoff(d.read_at));
    std::string chunk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    d.read_at += chunk.size();
    d.partial += chunk;
    // No event is a megabyte long: a line that never ends is dropped, not kept growing.
    if (d.partial.find('\n') == std::string::npos && d.partial.size() > (1u << 20))
        d.partial.clear();
    size_t nl;
    while ((nl = d.partial.find('\n')) != std::string::npos) {
        std::string line = d.partial.substr(0, nl);
        d.partial.erase(0, nl + 1);
        json e = json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.is_object()) apply_event(d, e, now);
    }
}

namespace {
bool blank(const TestResult& r) {
    return r.ended && r.verdict == "not run" && r.reason == "blank";
}
}  // namespace

std::string drive_verdict(const Drive& d) {
    if (!d.refused.empty()) return "not run";
    // A snapshot before the tests that failed (or hung) leaves no test run: the drive failed.
    if (d.results.empty())
        return d.health_before_verdict == "failed" || d.health_after_verdict == "failed"
                   ? "failed"
                   : "not run";
    bool failed = false, interrupted = false, not_run = false, passed = false, blanks = false;
    for (const TestResult& r : d.results) {
        // Cut off with no end written (killed): failed all the same after decoded errors.
        if (!r.ended && r.errors > 0)
            failed = true;
        else if (!r.ended || r.verdict == "interrupted")
            interrupted = true;
        else if (r.verdict == "failed")
            failed = true;
        else if (r.verdict == "not supported")
            continue;  // the drive lacks an optional command: no fault of the drive
        else if (blank(r))
            blanks = true;  // a tape with nothing to read: nothing tried, nothing failed
        else if (r.verdict != "passed")
            not_run = true;
        else
            passed = true;
    }
    // A drive that reports its own failure in a snapshot, or breaks a rule of the plan, fails;
    // one that has no health to report is none the worse for it.
    for (const std::string* h : {&d.health_before_verdict, &d.health_after_verdict})
        failed |= *h == "failed";
    for (const RuleResult& r : d.rules) failed |= r.verdict == "failed";
    // A run that ended without a verdict (killed, or a question nobody answered) did not do
    // all it was asked to.
    if (d.cut_short) interrupted = true;
    if (failed) return "failed";
    if (interrupted) return "interrupted";
    if (not_run || blanks || !passed) return "not run";  // nothing the drive could do was tried
    return "passed";
}

std::string drive_reason(const Drive& d) {
    if (!d.refused.empty()) return d.refused;
    if (drive_verdict(d) != "not run") return "";
    bool blanks = false;
    for (const TestResult& r : d.results) {
        if (r.verdict == "not supported") continue;
        if (!blank(r) && r.verdict != "passed") return "";
        blanks |= blank(r);
    }
    return blanks ? "blank" : "";
}

std::string verdict_shown(const Drive& d) {
    const std::string reason = drive_reason(d);
    return drive_verdict(d) + (reason.empty() ? "" : ": " + reason);
}

bool drive_clean(const Drive& d) {
    const std::string verdict = drive_verdict(d);
    return verdict == "passed" ||
           (verdict == "not run" && d.refused.empty() && drive_reason(d) == "blank");
}

std::string data_dir_for_runs() {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec)
        for (const char* name : {"help.dat", "sense.dat", "commands.dat"})
            if (fs::exists(here / name, ec)) return here.string();
    const char* setting = std::getenv("QV_DATA_DIR");
    if (!setting || !*setting) return "";
    return fs::absolute(setting, ec).lexically_normal().string();
}

pid_t start_qvtest(const Plan& p, const std::string& dir, const std::vector<std::string>& args,
                   const std::string& out_name, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = dir + ": " + ec.message();
        return -1;
    }
    std::string qvtest;
    if (const char* q = std::getenv("QV_QVTEST"); q && *q) {
        qvtest = q;
    } else {
        char self[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            error = "cannot find this program's directory";
            return -1;
        }
        self[n] = 0;
        qvtest = (fs::path(self).parent_path() / "qvtest").string();
    }
    // The wall clock for the drives' own times, unless the station's own setting says
    // otherwise (the tests run the drives on the virtual clock).
    const char* clock = std::getenv("QV_CLOCK");
    std::string clock_setting = std::string("QV_CLOCK=") + (clock && *clock ? clock : "real");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("QV_SCRIPT", 0) == 0 || s.rfind("QV_REPORT=", 0) == 0 ||
            s.rfind("QV_CLOCK=", 0) == 0 || s.rfind("QV_SCSI=", 0) == 0 ||
            s.rfind("QV_ANSWERS=", 0) == 0 || s.rfind("QV_DATA_DIR=", 0) == 0)
            continue;
        env.push_back(s);
    }
    // The run works in its drive's directory: it is told where the station finds the data.
    if (std::string data = data_dir_for_runs(); !data.empty()) env.push_back("QV_DATA_DIR=" + data);
    env.push_back("QV_REPORT=events.jsonl");
    env.push_back(clock_setting);
    env.push_back("QV_SCSI=" + p.bus);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s{qvtest};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t station = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // Its own process group: the station's terminal's Ctrl-C is the station's to pass on.
        ::setpgid(0, 0);
        // A station that is itself killed leaves no run behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != station) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int err = ::open("qvtest.err", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(qvtest.c_str(), argv.data(), envp.data());
        ::dprintf(2, "qvtest-station: %s: %s\n", qvtest.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

std::string utc_now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return utc_ms(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace station
