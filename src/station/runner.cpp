// The drives' runs: their key scripts, the qvtest children and what their events say.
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

// The windows a run raises as often as its drive makes them, and the ends of the tests,
// answered by their prompts' ids whenever they come up.
constexpr struct {
    PromptId prompt;
    const char* answer;
} STANDING[] = {
    {PromptId::ErrorWindow, "Enter"},  // a decoded error: back to the test
    {PromptId::MessageBox, "Enter"},
    {PromptId::FlawList, "n"},
    {PromptId::CompareError, "Space"},
    {PromptId::TestEnd, "Space"},
    {PromptId::TapePassEnd, ""},
    {PromptId::TapeQcEnd, "Space"},
    {PromptId::More, ""},
    {PromptId::ScanCurve, "Space"},
    {PromptId::BlockSizeNotice, "Space"},
};

// The answer the plan gives a test's own prompt; false for a prompt the station cannot answer.
bool plan_answer(const PlanTest& t, PromptId p, std::string& out) {
    switch (p) {
        case PromptId::BeginBlock:  // the range the test offers: the whole disk
        case PromptId::EndBlock:
            out = "";
            return true;
        case PromptId::Passes:
            out = std::to_string(t.passes);
            return true;
        case PromptId::Pattern:
            out = t.pattern;  // "": the test's own default
            return true;
        case PromptId::QcConfirm:
        case PromptId::BeginTest:
            out = "y";
            return true;
        case PromptId::Amount:
            out = std::to_string(t.amount);
            return true;
        default:
            return false;
    }
}

// Each prompt of a test the station runs has its answer from the plan.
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

std::string repeat(const char* key, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(key) + " ";
    return s;
}

// The keys of one test from the main bar: the Test menu and the test's hot key. Its prompts
// are answered by id.
std::string test_keys(const PlanTest& t, unsigned type) {
    return std::string("t ") + t.row(type)->hot + "\n";
}

std::string utc(time_t t) {
    struct tm tm;
    gmtime_r(&t, &tm);
    char s[32];
    std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &tm);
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

// Every LUN the plan names on every adapter: Right moves to the next adapter (the target menu
// scans it again), C-Right and C-Left the LUN. Esc leaves the menu, e the program.
std::string discovery_script(const Plan& p) {
    std::string s = "x d\n";
    for (int a = 0; a < p.adapters; ++a) {
        if (a) s += "Right\n";
        int lun = 0;
        for (int want : p.luns) {
            while (lun < want) s += "C-Right ", ++lun;
            while (lun > want) s += "C-Left ", --lun;
            s += "\n";
        }
        s += repeat("C-Left", lun) + "\n";
    }
    return s + "Esc e\n";
}

std::string drive_script(const Plan& p, const Drive& d) {
    std::string s = "# qvtest-station: " + address_text(d.at) + " " + model(d) + "\n";
    s += "x\n";
    if (plan_writes(p, d.type)) s += "o d Enter\n";  // Destructive on
    if (d.at.target == 0) s += "o l Enter\n";        // target 0 is locked from the start
    s += "d " + repeat("Right", d.at.adapter) + repeat("C-Right", d.at.lun) +
         std::to_string(d.at.target) + "\n";
    for (int pass = 0; pass < p.passes; ++pass)
        for (const PlanTest* t : tests_for(p, d.type)) s += test_keys(*t, d.type);
    return s + "e\n";
}

std::string drive_answers(const Plan& p, const Drive& d) {
    std::string s = "# qvtest-station: " + address_text(d.at) + " " + model(d) + "\n";
    for (const auto& a : STANDING) {
        s += prompt_row(a.prompt).name;
        s += *a.answer ? std::string(" ") + a.answer + "\n" : "\n";
    }
    // A test's answers in the order the runs ask them: each asking takes the next.
    for (int pass = 0; pass < p.passes; ++pass)
        for (const PlanTest* t : tests_for(p, d.type)) {
            const TestRow& row = *t->row(d.type);
            for (PromptId id : row.prompts) {
                std::string answer;
                if (id == PromptId::None || !plan_answer(*t, id, answer)) continue;
                s += std::string(row.name) + "." + prompt_row(id).name;
                s += answer.empty() ? "\n" : " " + answer + "\n";
            }
        }
    return s;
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
        found[d.at] = d;
    }
    std::vector<Drive> out;
    if (p.all_drives) {
        for (auto& [at, d] : found)
            if ((d.type == 0 || d.type == 1) && !tests_for(p, d.type).empty()) out.push_back(d);
    } else if (!p.serials.empty()) {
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
    // A run that ended before its script did (killed, or out of step with its drive) did
    // not do all it was asked to.
    if (d.done && d.exit_code != 0) interrupted = true;
    if (failed) return "failed";
    if (interrupted) return "interrupted";
    if (not_run || !passed) return "not run";  // nothing the drive could do was tried
    return "passed";
}

pid_t start_qvtest(const Plan& p, const std::string& dir, const std::string& script,
                   const std::string& answers, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = dir + ": " + ec.message();
        return -1;
    }
    {
        std::ofstream k(dir + "/keys.txt", std::ios::trunc);
        k << script;
        if (!k) {
            error = dir + "/keys.txt: cannot be written";
            return -1;
        }
    }
    if (!answers.empty()) {
        std::ofstream a(dir + "/answers.txt", std::ios::trunc);
        a << answers;
        if (!a) {
            error = dir + "/answers.txt: cannot be written";
            return -1;
        }
    }
    fs::remove(dir + "/events.jsonl", ec);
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
    env.push_back("QV_SCRIPT=keys.txt");
    env.push_back("QV_SCRIPT_OUT=screens.txt");
    env.push_back("QV_REPORT=events.jsonl");
    if (!answers.empty()) env.push_back("QV_ANSWERS=answers.txt");
    env.push_back(clock_setting);
    env.push_back("QV_SCSI=" + p.bus);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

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
        int out = ::open("qvtest.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open("qvtest.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        char* argv[] = {const_cast<char*>(qvtest.c_str()), nullptr};
        ::execve(qvtest.c_str(), argv, envp.data());
        ::dprintf(2, "qvtest-station: %s: %s\n", qvtest.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

std::string utc_now() {
    return utc(::time(nullptr));
}

}  // namespace station
