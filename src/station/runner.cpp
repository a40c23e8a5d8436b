// The drives' runs: qvtest's command line for each test, the qvtest children and what their
// events say.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

bool verdict_exit(int code) {
    // passed, failed, not run, not supported, hung (its run's end says failed)
    return code == 0 || code == 1 || code == 3 || code == 4 || code == 6;
}

std::vector<Drive> choose_drives(const Plan& p, const std::vector<json>& scan) {
    std::map<Address, Drive> found;
    for (const json& e : scan) {
        Drive d;
        d.at = {e.value("adapter", 0), e.value("target", 0), e.value("lun", 0)};
        if (found.count(d.at)) continue;  // the discovery's adapter walk comes round again
        d.type = e.value("type", 0u);
        d.vendor = e.value("vendor", "");
        d.product = e.value("product", "");
        d.revision = e.value("revision", "");
        d.serial = e.value("serial", "");
        d.protection = e.value("protected", "");
        d.ready = e.value("ready", true);
        d.blocks = e.value("blocks", int64_t(0));
        d.block_size = e.value("block_size", 0);
        d.path = e.value("path", "");
        d.kernel = e.value("kernel", "");
        d.node = e.value("node", "");
        d.by_id = e.value("by_id", "");
        d.wwn = e.value("wwn", "");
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
            if (!any) {
                Drive d;
                d.at = {-1, -1, -1};
                d.type = 0x1F;
                d.path = name;
                d.refused = "no drive of the bus has this name";
                out.push_back(d);
            }
        }
        for (const std::string& s : p.serials) {
            bool any = false;
            for (auto& [at, d] : found)
                if (d.serial == s) out.push_back(d), any = true;
            if (!any) {
                Drive d;
                d.at = {-1, -1, -1};
                d.type = 0x1F;
                d.serial = s;
                d.refused = "serial number not found on the bus";
                out.push_back(d);
            }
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
    return out;
}

void apply_event(Drive& d, const json& e, uint64_t now) {
    const std::string kind = e.value("event", "");
    if (kind == "test_start") {
        d.current = e.value("test", "");
        d.results.push_back({d.current, "", "", 0, 0, 0, false});
        d.done_blocks = d.total_blocks = 0;
        d.rate = 0;
        d.test_start_ms = now;
    } else if (kind == "progress") {
        d.done_blocks = e.value("done", int64_t(0));
        d.total_blocks = e.value("total", int64_t(0));
        if (e.contains("rate")) d.rate = e.value("rate", 0.0);
    } else if (kind == "error") {
        ++d.errors;
        if (!d.results.empty()) d.results.back().errors = e.value("errors", int64_t(0));
    } else if (kind == "test_end") {
        if (d.results.empty()) d.results.push_back({});
        TestResult& r = d.results.back();
        r.test = e.value("test", "");
        // The verdict as the program decided it, a hang's included: the station reads it.
        r.verdict = e.value("verdict", "");
        r.reason = e.value("reason", "");
        r.errors = e.value("errors", int64_t(0));
        r.bad_blocks = e.value("bad_blocks", int64_t(0));
        r.seconds = e.value("seconds", 0.0);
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
    size_t nl;
    while ((nl = d.partial.find('\n')) != std::string::npos) {
        std::string line = d.partial.substr(0, nl);
        d.partial.erase(0, nl + 1);
        json e = json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.is_object()) apply_event(d, e, now);
    }
}

std::string drive_verdict(const Drive& d) {
    if (!d.refused.empty() || d.results.empty()) return "not run";
    bool failed = false, interrupted = false, not_run = false, passed = false;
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
        else if (r.verdict != "passed")
            not_run = true;
        else
            passed = true;
    }
    // A run that ended without a verdict (killed, or a question nobody answered) did not do
    // all it was asked to.
    if (d.cut_short) interrupted = true;
    if (failed) return "failed";
    if (interrupted) return "interrupted";
    if (not_run || !passed) return "not run";  // nothing the drive could do was tried
    return "passed";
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
            s.rfind("QV_ANSWERS=", 0) == 0)
            continue;
        env.push_back(s);
    }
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
