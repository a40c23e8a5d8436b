// qvtest-station PLAN.toml: every drive of a plan tested at once, each drive's tests by its
// own qvtest --test runs one after the other, one live view, a record per drive. Exit 0 when
// nothing failed (every drive passed, or had only blank tapes to read) and every record was
// written, 1 when any drive did not pass, 2 when the plan could not be used.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "station/db.h"
#include "station/live.h"
#include "station/plan.h"
#include "station/station.h"
#include "station/view.h"

namespace fs = std::filesystem;
using namespace station;
using nlohmann::json;

namespace {

constexpr uint64_t TICK_MS = 250;          // the view's redraw and the events' reading
constexpr uint64_t DISCOVERY_MS = 300000;  // a discovery that takes longer is given up
constexpr size_t MAX_PLAN = 1 << 20;

volatile sig_atomic_t signalled = 0;
bool unwritten = false;  // a record could not be written
void on_signal(int sig) {
    signalled = sig;
}

int unusable(const std::string& why) {
    std::fprintf(stderr, "qvtest-station: %s\n", why.c_str());
    return 2;
}

bool read_text(const std::string& path, std::string& out, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return error = path + ": " + std::strerror(errno), false;
    if (!S_ISREG(st.st_mode)) return error = path + ": not a regular file", false;
    if (size_t(st.st_size) > MAX_PLAN) return error = path + ": larger than 1 MB", false;
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    if (!f) return error = path + ": cannot be read", false;
    out = s.str();
    return true;
}

// Reaps the child; true when it has ended.
bool reaped(pid_t pid, int& code) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r != pid) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// The discovery: qvtest --list --json, in a scratch directory of its own that goes with it
// (nothing of the station's is written before YES).
bool discover(const Plan& p, std::vector<json>& listed, std::string& error) {
    char tmpl[] = "/tmp/qvtest-station-XXXXXX";
    if (!::mkdtemp(tmpl)) return error = std::string("mkdtemp: ") + std::strerror(errno), false;
    const std::string dir = tmpl;
    struct Remove {
        std::string d;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    } remove{dir};
    pid_t pid = start_qvtest(p, dir, {"--list", "--json"}, "list.json", error);
    if (pid < 0) return false;
    int code = -1;
    uint64_t until = now_ms() + DISCOVERY_MS;
    while (!reaped(pid, code)) {
        if (now_ms() > until || signalled) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            error = signalled ? "stopped during the discovery of the drives"
                              : "the discovery of the drives did not end in 300 s";
            return false;
        }
        ::usleep(20000);
    }
    std::ifstream err(dir + "/qvtest.err");
    std::string last, unusable_entry;
    for (std::string line; std::getline(err, line);) {
        if (!line.empty()) last = line;
        // An entry of the bus that could not be used: the rest would be another bus, its
        // adapters numbered otherwise. One sg node that cannot be opened ("sg: /dev/sgN:
        // ...") leaves its host and the others where they were: that drive is not listed,
        // and a plan that names it says so, but the rack's other drives go on.
        if (line.rfind("QV_SCSI: ", 0) == 0 && line.rfind("QV_SCSI: sg: ", 0) != 0 &&
            unusable_entry.empty())
            unusable_entry = line.substr(9);
    }
    if (code != 0) {
        // Its last line says why (the lines before it, what it met on the way).
        error = "the listing of the bus ended with exit code " + std::to_string(code) +
                (last.empty() ? "" : ": " + last);
        return false;
    }
    if (!unusable_entry.empty()) return error = "the bus cannot be used: " + unusable_entry, false;
    std::ifstream f(dir + "/list.json");
    json doc = json::parse(f, nullptr, false);
    if (doc.is_discarded() || !doc.contains("drives") || !doc["drives"].is_array()) {
        error = "the listing of the bus is no JSON listing";
        return false;
    }
    for (const json& d : doc["drives"]) listed.push_back(d);
    return true;
}

// The work directory is one station's at a time: a lock on a file in it, held until the
// station ends however it ends. Without create, only a directory that has the file is checked
// (nothing is made before the question); false with the reason when another station holds it.
bool hold_work_dir(const std::string& dir, bool create, int& fd, std::string& error) {
    if (fd >= 0) return true;
    const std::string path = dir + "/station.lock";
    int f = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (f < 0) {
        if (!create && errno == ENOENT) return true;
        return error = path + ": " + std::strerror(errno), false;
    }
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        char pid[24] = {};
        ssize_t n = ::pread(f, pid, sizeof pid - 1, 0);
        ::close(f);
        if (why != EWOULDBLOCK) return error = path + ": " + std::strerror(why), false;
        long holder = n > 0 ? std::strtol(pid, nullptr, 10) : 0;
        error = dir + ": in use by another station" +
                (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string());
        return false;
    }
    const std::string mine = std::to_string(::getpid()) + "\n";
    if (::ftruncate(f, 0) != 0 || ::pwrite(f, mine.data(), mine.size(), 0) < 0) {
        // The lock holds all the same; only the name of its holder is missing.
    }
    fd = f;
    return true;
}

// Asks once for the word YES before any drive is written; false leaves every drive alone.
bool confirmed(const Plan& p, const std::vector<Drive>& drives) {
    std::vector<const Drive*> written;
    for (const Drive& d : drives)
        if (d.refused.empty() && plan_writes(p, d.type)) written.push_back(&d);
    if (written.empty()) return true;
    std::printf("This plan DESTROYS THE DATA of these drives:\n");
    for (const Drive* d : written)
        std::printf("  %-8s %-26s serial %s\n", address_text(d->at).c_str(), model(*d).c_str(),
                    d->serial.empty() ? "(none reported)" : d->serial.c_str());
    std::printf("Type YES to go on: ");
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    return answer == "YES";
}

void stop(Drive& d, uint64_t now) {
    if (d.pid < 0 || d.done || d.stopping) return;
    ::kill(d.pid, SIGINT);  // qvtest's Ctrl-C: its open test ends as interrupted
    d.stopping = true;
    d.stop_sent_ms = now;
}

void handle_key(View& v, int key, std::vector<Drive>& drives, uint64_t now) {
    int n = int(drives.size());
    if (!v.question.empty()) {
        if (key == 'y' || key == 'Y') {
            if (v.asking_for < 0)
                for (Drive& d : drives) stop(d, now);
            else if (v.asking_for < n)
                stop(drives[size_t(v.asking_for)], now);
        }
        v.question.clear();
        return;
    }
    if (key == VIEW_UP && v.selected > 0) --v.selected;
    if (key == VIEW_DOWN && v.selected + 1 < n) ++v.selected;
    if ((key == 's' || key == 'S') && n > 0) {
        v.asking_for = v.selected;
        v.question = "Stop drive " + address_text(drives[size_t(v.selected)].at) + "? (y/n)";
    } else if (key == 'a' || key == 'A' || key == 'q' || key == 'Q') {
        v.asking_for = -1;
        v.question = "Stop every drive? (y/n)";
    }
}

// The refusals the plan makes before anything starts, and each drive's record folder.
void settle_drives(const Plan& plan, std::vector<Drive>& drives) {
    for (Drive& d : drives) {
        // A drive of the machine that is in use takes no writes: refused as qvtest refuses it.
        if (d.refused.empty() && !d.protection.empty() && plan_writes(plan, d.type))
            d.refused = "in use: " + d.protection;
        if (d.refused.empty() && tests_for(plan, d.type).empty())
            d.refused = "the plan has no test for this kind of drive";
        if (d.at.adapter >= 0)
            d.dir = plan.work_dir + "/" + std::to_string(d.at.adapter) + "-" +
                    std::to_string(d.at.target) + "-" + std::to_string(d.at.lun);
    }
}

// The drive's next test; false when it has none left or it could not start (then refused if
// it is the first).
// A health snapshot comes before the first test and after the last.
bool start_next(const Plan& plan, Drive& d) {
    std::vector<std::string> args;
    d.in_health = d.health_step == 0 || (d.next_run >= d.runs.size() && d.health_step == 1);
    if (d.in_health) {
        ++d.health_step;
        args = health_run(d);
    } else if (d.next_run < d.runs.size()) {
        args = d.runs[d.next_run++];
    } else {
        return false;
    }
    std::string error;
    d.pid = start_qvtest(plan, d.dir, args, "qvtest.out", error);
    if (d.pid >= 0) return true;
    if (!d.started && d.results.empty()) d.refused = error;
    d.cut_short = d.started || !d.results.empty();
    return false;
}

// The first test of every drive that is not refused; a drive whose qvtest cannot start is
// refused.
void start_drives(const Plan& plan, std::vector<Drive>& drives) {
    for (Drive& d : drives) {
        if (!d.refused.empty() || d.done) continue;
        d.start_ms = now_ms();
        if (d.runs.empty()) {  // a resumed drive keeps its runs, its start and its events
            d.start_time = utc_now();
            d.runs = drive_runs(plan, d);
            std::error_code ec;
            for (const char* f : {"events.jsonl", "surface.csv", "surface.svg"})
                fs::remove(d.dir + "/" + f, ec);
        }
        if (start_next(plan, d)) d.started = true;
    }
}

// The live view until every qvtest has ended: their events and ends at each tick, the keys
// between, a signal stopping every drive (a second one killing them).
void supervise(const Plan& plan, std::vector<Drive>& drives, LiveFiles& live) {
    View view;
    view_start(view);
    bool stopping_all = false;
    uint64_t last_draw = 0, last_poll = 0;
    for (;;) {
        uint64_t now = now_ms();
        if (signalled && !stopping_all) {
            stopping_all = true;
            signalled = 0;
            for (Drive& d : drives) stop(d, now);
        } else if (signalled && stopping_all) {
            // A second signal: nothing waits any longer.
            for (Drive& d : drives)
                if (d.pid > 0 && !d.done) ::kill(-d.pid, SIGKILL);
            signalled = 0;
        }
        // The children and their events at each tick; keys in between.
        const bool tick = now - last_poll >= TICK_MS;
        if (tick) last_poll = now;
        bool running = false;
        for (Drive& d : drives) {
            if (!d.started || d.done) continue;
            if (!tick) {
                running = true;
                continue;
            }
            read_events(d, now);
            if (reaped(d.pid, d.exit_code)) {
                read_events(d, now);
                if (!d.in_health) d.exit_codes.push_back(d.exit_code);
                if (!verdict_exit(d.exit_code)) d.cut_short = true;
                // The next test, unless the drive was stopped, its run was cut short or a
                // command of it never returned (the drive needs a reset first: 6).
                if (!d.stopping && !d.cut_short && d.exit_code != 6 && start_next(plan, d)) {
                    running = true;
                    continue;
                }
                d.done = true;
                d.end_ms = now;
                d.end_time = utc_now();
                unwritten |= !write_drive_records(plan, d);
                continue;
            }
            if (d.stopping && now - d.stop_sent_ms > uint64_t(plan.stop_grace_s) * 1000)
                ::kill(-d.pid, SIGKILL);
            running = true;
        }
        for (int key; (key = view_key(view)) >= 0;) handle_key(view, key, drives, now);
        if (now - last_draw >= TICK_MS || !running) {
            view_draw(view, drives, now);
            last_draw = now;
        }
        live_update(live, plan, drives, now, !running);
        if (!running) break;
        ::usleep(useconds_t(TICK_MS * 1000 / 5));  // keys answered within 50 ms
    }
    view_end(view);
}

// The records of the drives never started, the run's records and the station's own cost;
// the summary on standard output. True when nothing failed and every record was written.
bool finish(const Plan& plan, std::vector<Drive>& drives, uint64_t run_start, LiveFiles& live) {
    bool all_passed = true;
    // The rules are decided once every drive has ended (the outlier rule needs its batch):
    // the records of the drives with rules are written again with them.
    decide_rules(plan, drives);
    for (Drive& d : drives) {
        if (!d.started || !d.rules.empty()) unwritten |= !write_drive_records(plan, d);
        if (!drive_clean(d)) all_passed = false;
    }
    live_update(live, plan, drives, now_ms(), true);
    unwritten |= !write_run_records(plan, drives);
    if (std::string error; !record_run(plan, live.run, drives, error))
        std::fprintf(stderr, "qvtest-station: the run is not in the database: %s\n", error.c_str());
    // The station's own cost, for the bench: CPU of this process alone against the wall time.
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    json run = {{"format", RECORDS_FORMAT}, {"qvtest", QV_VERSION},
                {"drives", drives.size()},  {"wall_s", double(now_ms() - run_start) / 1000.0},
                {"station_cpu_s", cpu},     {"passed", all_passed}};
    unwritten |= !write_record(plan.work_dir + "/station.json", json_record(run));
    std::ifstream t(plan.work_dir + "/summary.txt");
    std::cout << t.rdbuf();
    std::printf("Records in %s\n", valid_utf8(plan.work_dir).c_str());
    return all_passed && !unwritten;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "Usage: qvtest-station PLAN.toml | --resume DIR | --history SERIAL [--db ADDRESS |\n"
            "       PLAN.toml] | --help | --version\n"
            "Tests every drive the plan names at once, each drive's tests one after the\n"
            "other by qvtest --test, with a live view; a record per drive and a summary\n"
            "table in the plan's work_dir, under the current directory; status.json and a\n"
            "Prometheus textfile there while it runs; each run in the plan's database\n"
            "(station.db in work_dir unless it names one). --resume goes on with a run\n"
            "that was cut off; --history lists a drive's runs on every station, newest first.\n"
            "Exit status: 0 nothing failed (every drive passed, or had only blank tapes\n"
            "to read), 1 any drive failed, was stopped or not run, or a record could not\n"
            "be written, 2 the plan could not be used or its work_dir is another\n"
            "station's.\n");
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf(
            "qvtest-station (qvtest) %s\nLicense MIT: <https://opensource.org/licenses/MIT>.\n",
            QV_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--history") == 0) return history_command(argc, argv);
    const bool resume = argc == 3 && std::strcmp(argv[1], "--resume") == 0;
    if (argc != 2 && !resume) return unusable("usage: qvtest-station PLAN.toml");

    std::string text, error;
    Plan plan;
    LiveFiles live;
    json resumed;
    if (resume) {
        if (!resume_load(argv[2], plan, live, resumed, error)) return unusable(error);
    } else {
        if (!read_text(argv[1], text, error)) return unusable(error);
        std::string base = fs::absolute(argv[1]).parent_path().string();
        if (!parse_plan(text, argv[1], base, plan, error)) return unusable(error);
        live = live_begin(plan, text);
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Another station's work directory is refused before anything is asked. One lock for the
    // run: a resume already holds it (resume_load), and the live files keep the same one.
    if (!hold_work_dir(plan.work_dir, false, live.lock_fd, error)) return unusable(error);
    std::vector<json> listed;
    if (!discover(plan, listed, error)) return unusable(error);
    std::vector<std::string> notes;
    std::vector<Drive> drives =
        resume ? resume_drives(plan, resumed, listed, notes) : choose_drives(plan, listed);
    for (const std::string& n : notes) std::printf("%s\n", n.c_str());
    if (drives.empty()) return unusable("no drive of the bus matches the plan");
    if (!resume) settle_drives(plan, drives);
    std::vector<Drive> to_start;  // a resumed run asks only about the drives it goes on with
    std::copy_if(drives.begin(), drives.end(), std::back_inserter(to_start),
                 [](const Drive& d) { return !d.done; });
    if (!confirmed(plan, to_start)) {
        std::fprintf(stderr, "qvtest-station: not confirmed: no drive was started\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(plan.work_dir, ec);
    if (ec) return unusable(plan.work_dir + ": " + ec.message());
    if (!hold_work_dir(plan.work_dir, true, live.lock_fd, error)) return unusable(error);

    const uint64_t run_start = now_ms();
    start_drives(plan, drives);
    supervise(plan, drives, live);

    return finish(plan, drives, run_start, live) ? 0 : 1;
}
