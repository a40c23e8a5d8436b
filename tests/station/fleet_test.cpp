// The station's records beyond one host and one run: every run in a database (SQLite here,
// PostgreSQL on a server the test starts), a drive's history across stations, the live files
// for the rack's dashboards, and the resume of a run cut off by a SIGKILL.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "station/db.h"
#include "station/live.h"
#include "station/plan.h"
#include "support/e2e_run.h"

namespace fs = std::filesystem;
using nlohmann::json;
using qvt::contains;
using qvt::file_text;

namespace {

// Two disks: SN-1 sound, SN-2 with two bad blocks.
constexpr const char* BUS = R"([[adapter]]
host_id = 7
[[adapter.device]]
id = 1
model = "disk"
blocks = 20000
serial = "SN-1"
[[adapter.device]]
id = 2
model = "disk"
blocks = 20000
serial = "SN-2"
bad_blocks = [300, 15000]
)";

constexpr const char* PLAN_TESTS =
    "[[test]]\nname = \"Verify\"\n[[test]]\nname = \"Sequential Read\"\n";

struct Scratch {
    fs::path dir;
    explicit Scratch(const std::string& name) {
        dir = fs::temp_directory_path() / ("fleet-" + name + "-" + std::to_string(::getpid()) +
                                           "-" + std::to_string(std::rand()));
        fs::create_directories(dir);
        put("bus.toml", BUS);
    }
    ~Scratch() {
        std::error_code ec;
        if (!std::getenv("QV_KEEP_E2E")) fs::remove_all(dir, ec);
    }
    void put(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::trunc) << text;
    }
};

// The station started in dir with these arguments, on the virtual clock; its streams go to
// out-TAG and err-TAG there.
pid_t spawn_station(const fs::path& dir, const std::vector<std::string>& args,
                    const std::string& tag, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env{std::string("PATH=") + std::getenv("PATH"), "QV_CLOCK=virtual",
                                 "QV_QVTEST=" QVTEST_BINARY};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv_s{QVSTATION_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::vector<char*> argv, envp;
    for (std::string& a : argv_s) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::alarm(120);  // a station that waits for ever fails the test rather than hangs it
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(("out-" + tag).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(("err-" + tag).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// Its exit code, -1 when a signal ended it, -2 when it stopped itself (it holds its
// database transaction open).
int wait_station(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, WUNTRACED) != pid) return -3;
    if (WIFSTOPPED(st)) return -2;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int run_station(const fs::path& dir, const std::vector<std::string>& args, const std::string& tag,
                const std::vector<std::string>& extra_env = {}) {
    return wait_station(spawn_station(dir, args, tag, extra_env));
}

std::string all_text_under(const fs::path& dir) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() != ".img") all += file_text(e.path());
    return all;
}

}  // namespace

TEST(Fleet, AnAddressIsShownWithItsPasswordMasked) {
    struct Case {
        const char* address;
        const char* shown;
    } cases[] = {
        {"postgresql://qv:s3cret@db.rack/fleet", "postgresql://qv:***@db.rack/fleet"},
        {"postgres://qv@/fleet?host=/run/pg&password=s3cret&sslmode=disable",
         "postgres://qv@/fleet?host=/run/pg&password=***&sslmode=disable"},
        {"postgresql:///fleet?host=/run/pg", "postgresql:///fleet?host=/run/pg"},
        {"iscsi://chap%s3cret@127.0.0.1/iqn.x/1", "iscsi://chap%***@127.0.0.1/iqn.x/1"},
        {"/var/lib/qvtest/station.db", "/var/lib/qvtest/station.db"},
        {"postgresql://db.rack/fleet?user=a@b", "postgresql://db.rack/fleet?user=a@b"},
    };
    for (const Case& c : cases) EXPECT_EQ(station::mask_address(c.address), c.shown) << c.address;
}

// The plan's keys of the fleet: files count from where the station starts, a database address
// stays as given.
TEST(Fleet, ThePlanNamesTheDatabaseTheStationAndTheTextfile) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        const char* keys;
        const char* error;  // "" when the plan is good
        std::string database, station, textfile;
    } cases[] = {
        {"", "", "", "", ""},
        {"database = \"fleet.db\"\nstation = \"rack-3\"\nprometheus_textfile = \"/x/q.prom\"\n", "",
         cwd + "/fleet.db", "rack-3", "/x/q.prom"},
        {"database = \"postgresql://qv@db/fleet\"\n", "", "postgresql://qv@db/fleet", "", ""},
        {"database = \"\"\n", "p.toml:1: database must not be empty", "", "", ""},
        {"station = 3\n", "p.toml:1: station must be a string", "", "", ""},
    };
    for (const Case& c : cases) {
        station::Plan p;
        std::string error;
        const bool ok =
            station::parse_plan(std::string(c.keys) + "bus = \"sim:b.toml\"\n" + PLAN_TESTS,
                                "p.toml", "/plans", p, error);
        EXPECT_EQ(error, c.error) << c.keys;
        if (!ok) continue;
        EXPECT_EQ(p.database, c.database) << c.keys;
        EXPECT_EQ(p.station, c.station) << c.keys;
        EXPECT_EQ(p.prometheus_textfile, c.textfile) << c.keys;
        EXPECT_EQ(p.file, "/plans/p.toml");
        EXPECT_EQ(station::database_address(p),
                  c.database.empty() ? p.work_dir + "/station.db" : c.database);
    }
}

// A dashboard never reads a verdict before the drive has one, and the textfile is what
// node_exporter's textfile collector parses.
TEST(Fleet, TheLiveFilesShowAVerdictOnlyOnceTheDriveIsDone) {
    station::Plan plan;
    plan.work_dir = "/w";
    station::LiveFiles live;
    live.run = {"0123abcd", "rack \"3\"", "2030-01-01T00:00:00.000Z"};
    std::vector<station::Drive> drives(3);
    drives[0].at = {0, 1, 0}, drives[0].serial = "SN-1", drives[0].vendor = "SEAGATE";
    drives[0].started = true, drives[0].current = "Verify";
    drives[0].done_blocks = 500, drives[0].total_blocks = 2000, drives[0].rate = 100;
    drives[0].block_size = 512;
    drives[0].results.push_back({"Verify", "", "", 0, 0, 0, false, 0, "", 0});  // no end yet
    drives[1].at = {0, 2, 0}, drives[1].serial = "SN-2", drives[1].started = true;
    drives[1].done = true;
    drives[1].results.push_back({"Verify", "failed", "", 2, 2, 1.5, true, 0, "", 0});
    drives[2].at = {-1, -1, -1}, drives[2].serial = "GONE";
    drives[2].refused = "serial number not found on the bus";

    json s = station::status_json(live, plan, drives, 0);
    EXPECT_EQ(s["drives"][0]["state"], "running");
    EXPECT_TRUE(s["drives"][0]["verdict"].is_null()) << s["drives"][0];
    EXPECT_DOUBLE_EQ(s["drives"][0]["progress"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(s["drives"][0]["rate_bytes_per_second"].get<double>(), 51200);
    EXPECT_EQ(s["drives"][1]["verdict"], "failed");
    EXPECT_EQ(s["drives"][2]["verdict"], "not run");
    EXPECT_EQ(s["finished"], false);

    const std::string prom = station::prometheus_text(live, drives);
    // Each line a comment of HELP or TYPE, or a sample: name{label="value",...} number.
    const std::regex help(R"(# HELP [a-z_]+ .+)"), type(R"(# TYPE [a-z_]+ gauge)"),
        sample(R"re([a-z_]+\{([a-z_]+="([^"\\]|\\.)*",)*[a-z_]+="([^"\\]|\\.)*"\} -?[0-9.e+]+)re");
    std::istringstream in(prom);
    std::string typed;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# TYPE ", 0) == 0) typed = line.substr(7, line.find(' ', 7) - 7);
        EXPECT_TRUE(std::regex_match(line, help) || std::regex_match(line, type) ||
                    (std::regex_match(line, sample) && line.rfind(typed, 0) == 0))
            << line;
    }
    EXPECT_TRUE(contains(prom, "station=\"rack \\\"3\\\"\""));
    const std::string running =
        "qvtest_station_drive_state{station=\"rack \\\"3\\\"\",address=\"0:1:0\","
        "serial=\"SN-1\",model=\"SEAGATE\",state=";
    EXPECT_TRUE(contains(prom, running + "\"running\"} 1")) << prom;
    EXPECT_TRUE(contains(prom, running + "\"passed\"} 0")) << prom;
    EXPECT_TRUE(contains(prom, "address=\"0:2:0\",serial=\"SN-2\",model=\"\",state=\"failed\"} 1"));
    EXPECT_TRUE(contains(prom,
                         "qvtest_station_drive_progress_ratio{station=\"rack \\\"3\\\"\","
                         "address=\"0:1:0\",serial=\"SN-1\",model=\"SEAGATE\"} 0.25"));

    // Written whole: the name holds the new text, no temporary file is left beside it.
    Scratch sc("atomic");
    const std::string path = (sc.dir / "x.prom").string();
    ASSERT_TRUE(station::write_atomically(path, "old\n"));
    ASSERT_TRUE(station::write_atomically(path, prom));
    EXPECT_EQ(file_text(path), prom);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(sc.dir)) files += e.path().filename() != "bus.toml";
    EXPECT_EQ(files, 1u);
}

// The rules of a resume, each drive's events as a SIGKILL or a power loss left them.
TEST(Fleet, AResumeTakesEachDriveFromItsEvents) {
    const std::string start = R"({"event":"test_start","test":"Verify"})",
                      start2 = R"({"event":"test_start","test":"Sequential Read"})",
                      progress = R"({"event":"progress","done":100,"total":20000})",
                      error = R"({"event":"error","errors":1})",
                      passed = R"({"event":"test_end","test":"Verify","verdict":"passed"})",
                      stopped = R"({"event":"test_end","test":"Verify","verdict":"interrupted"})",
                      hung = R"({"event":"test_end","test":"Verify","verdict":"failed",)"
                             R"("reason":"hung"})";
    struct Case {
        const char* what;
        std::vector<std::string> events;
        const char* torn;          // a last line without its end
        const char* serial_now;    // the listing's serial at the address
        bool resumed;              // runs again
        size_t next_run, results;  // the first test to run, the tests kept
        const char* verdict;       // the drive's, when it is not resumed
    } cases[] = {
        {"cut off in its second test",
         {start, passed, start2, progress},
         "",
         "SN-1",
         true,
         1,
         1,
         ""},
        {"a power loss tore the last line",
         {start, passed, start2},
         R"({"event":"prog)",
         "SN-1",
         true,
         1,
         1,
         ""},
        // What a child wrote is untrusted here too: lines of any shape read as nothing.
        {"events of any shape",
         {R"({"event":true})", start, R"({"event":"progress","done":"x"})", passed, start2},
         "",
         "SN-1",
         true,
         1,
         1,
         ""},
        {"cut off in its first test, twice",
         {start, progress, start, progress},
         "",
         "SN-1",
         true,
         0,
         0,
         ""},
        {"cut off after an error: it stays", {start, error}, "", "SN-1", true, 0, 1, ""},
        {"stopped by the user", {start, stopped}, "", "SN-1", false, 1, 1, "interrupted"},
        {"a command hung", {start, hung}, "", "SN-1", false, 1, 1, "failed"},
        {"every test ended",
         {start, passed, start2, R"({"event":"test_end","verdict":"passed"})"},
         "",
         "SN-1",
         false,
         2,
         2,
         "passed"},
        {"another drive at its address", {start, passed}, "", "SN-7", false, 1, 1, "interrupted"},
    };
    for (const Case& c : cases) {
        Scratch sc("resume");
        station::Plan plan;
        std::string error;
        ASSERT_TRUE(station::parse_plan(std::string("bus = \"sim:bus.toml\"\n") + PLAN_TESTS,
                                        "p.toml", sc.dir.string(), plan, error))
            << error;
        plan.work_dir = sc.dir.string();
        fs::create_directories(sc.dir / "0-1-0");
        std::string events;
        for (const std::string& e : c.events) events += e + "\n";
        events += c.torn;
        sc.put("0-1-0/events.jsonl", events);
        json status = {{"drives",
                        {{{"at", {{"adapter", 0}, {"target", 1}, {"lun", 0}}},
                          {"serial", "SN-1"},
                          {"product", "ST32550N"},
                          {"state", "running"},
                          {"started", "2030-01-01T00:00:00.000Z"}}}}};
        std::vector<json> listed{{{"adapter", 0},
                                  {"target", 1},
                                  {"lun", 0},
                                  {"serial", c.serial_now},
                                  {"product", "ST32550N"}}};
        std::vector<std::string> notes;
        std::vector<station::Drive> d = station::resume_drives(plan, status, listed, notes);
        ASSERT_EQ(d.size(), 1u) << c.what;
        EXPECT_EQ(!d[0].done, c.resumed) << c.what;
        EXPECT_EQ(d[0].next_run, c.next_run) << c.what;
        EXPECT_EQ(d[0].results.size(), c.results) << c.what;
        EXPECT_EQ(d[0].read_at, fs::file_size(sc.dir / "0-1-0/events.jsonl")) << c.what;
        EXPECT_EQ(file_text(sc.dir / "0-1-0/events.jsonl").back(), '\n') << c.what;
        if (c.resumed) {
            EXPECT_FALSE(fs::exists(sc.dir / "0-1-0/summary.json")) << c.what;
        } else {
            json s = json::parse(file_text(sc.dir / "0-1-0/summary.json"));
            EXPECT_EQ(s["verdict"], c.verdict) << c.what;
        }
        // A drive that met an error in the test cut off fails, whatever its rerun shows.
        if (c.results > c.next_run && c.resumed) {
            EXPECT_EQ(station::drive_verdict(d[0]), "failed") << c.what;
        }
    }
}

// Two stations, one database file: each run whole, a drive's runs on both, newest first, and
// a station killed while it writes leaves nothing of its run.
TEST(Fleet, EveryRunGoesIntoTheDatabaseAndTheHistoryListsThemNewestFirst) {
    Scratch sc("sqlite");
    for (const char* name : {"a", "b", "c"})
        sc.put(std::string("plan-") + name + ".toml",
               std::string("bus = \"sim:bus.toml\"\nstation = \"rack-") + name +
                   "\"\nwork_dir = \"run-" + name + "\"\ndatabase = \"fleet.db\"\n" + PLAN_TESTS);
    EXPECT_EQ(run_station(sc.dir, {"plan-a.toml"}, "a"), 1) << file_text(sc.dir / "err-a");
    // B holds its transaction open while C writes and ends; then B goes on.
    pid_t b = spawn_station(sc.dir, {"plan-b.toml"}, "b", {"QV_STATION_DB_HOLD=1"});
    ASSERT_EQ(wait_station(b), -2);
    pid_t c = spawn_station(sc.dir, {"plan-c.toml"}, "c");
    ::kill(b, SIGCONT);
    EXPECT_EQ(wait_station(b), 1) << file_text(sc.dir / "err-b");
    EXPECT_EQ(wait_station(c), 1) << file_text(sc.dir / "err-c");
    for (const char* t : {"a", "b", "c"})
        EXPECT_EQ(file_text(sc.dir / ("err-" + std::string(t))), "");

    // A fourth station stopped in its transaction and killed there.
    sc.put("plan-d.toml", std::string("bus = \"sim:bus.toml\"\nstation = \"rack-d\"\nwork_dir = "
                                      "\"run-d\"\ndatabase = \"fleet.db\"\n") +
                              PLAN_TESTS);
    pid_t d = spawn_station(sc.dir, {"plan-d.toml"}, "d", {"QV_STATION_DB_HOLD=1"});
    ASSERT_EQ(wait_station(d), -2);
    ::kill(d, SIGKILL);
    EXPECT_EQ(wait_station(d), -1);

    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-2", "--db", "fleet.db"}, "h"), 0);
    const std::string h = file_text(sc.dir / "out-h");
    EXPECT_TRUE(contains(h, "Runs of the drive SN-2 in fleet.db: 3, newest first")) << h;
    std::vector<size_t> at;
    for (const char* s : {"rack-a", "rack-b", "rack-c"}) at.push_back(h.find(s));
    EXPECT_FALSE(contains(h, "rack-d")) << h;
    EXPECT_LT(at[0], std::string::npos);
    EXPECT_LT(at[1], at[0]) << h;  // B began after A
    EXPECT_LT(at[2], at[0]) << h;
    EXPECT_TRUE(contains(h,
                         "0:2:0    SEAGATE ST32550N         failed            4          4  "
                         "Verify failed, Sequential Read failed"))
        << h;
    // The plan's database is the same one; a drive it has not seen, none.
    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-1", "plan-a.toml"}, "h1"), 0);
    EXPECT_TRUE(contains(file_text(sc.dir / "out-h1"), ": 3, newest first"));
    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-9", "plan-a.toml"}, "h9"), 1);
    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-1", "--db", "none.db"}, "hx"), 2);
    EXPECT_EQ(file_text(sc.dir / "err-hx"), "qvtest-station: none.db: no database there\n");
    EXPECT_FALSE(fs::exists(sc.dir / "none.db"));

    // What the database holds: the killed run nowhere, each drive's snapshots, no rule (the
    // plan has none).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((sc.dir / "fleet.db").c_str(), &db), SQLITE_OK);
    auto count = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
        int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    };
    EXPECT_EQ(count("SELECT count(*) FROM qv_run"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM qv_drive"), 6);
    EXPECT_EQ(count("SELECT count(*) FROM qv_test"), 12);
    EXPECT_EQ(count("SELECT count(*) FROM qv_drive WHERE health_before LIKE '%\"passed\"%' AND "
                    "health_after LIKE '%\"passed\"%'"),
              6);
    EXPECT_EQ(count("SELECT count(*) FROM qv_rule"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM qv_run WHERE station = 'rack-d'"), 0);
    sqlite3_close(db);
}

// A station killed mid-run: --resume rebuilds the drives from their events and runs only what
// had not ended, so the records come out as an uncut run's would, under the run's own id.
TEST(Fleet, AResumedRunEndsAsAnUncutRunWould) {
    Scratch sc("resume-run");
    sc.put("plan.toml", std::string("bus = \"sim:bus.toml\"\n") + PLAN_TESTS);
    ASSERT_EQ(run_station(sc.dir, {"plan.toml"}, "1"), 1) << file_text(sc.dir / "err-1");
    const fs::path run = sc.dir / "station-run";
    json status = json::parse(file_text(run / "status.json"));
    EXPECT_EQ(status["finished"], true);
    const std::string run_id = status["run_id"];

    // What a SIGKILL in SN-1's second test (after its first snapshot and test) leaves: its events
    // up to that test's start and a progress line torn in two, no records of it, the run's records
    // and database not written.
    std::istringstream in(file_text(run / "0-1-0/events.jsonl"));
    std::string kept;
    int starts = 0;
    for (std::string line; std::getline(in, line);) {
        kept += line + "\n";
        if (contains(line, "\"test_start\"") && !contains(line, "\"id\":\"health\"") &&
            ++starts == 2)
            break;
    }
    std::ofstream(run / "0-1-0/events.jsonl", std::ios::trunc)
        << kept << R"({"event":"progress","done":)";
    json& sn1 = status["drives"][0];
    ASSERT_EQ(sn1["serial"], "SN-1");
    sn1["state"] = "running", sn1["verdict"] = nullptr, sn1["exit_codes"] = json::array({0});
    status["finished"] = false;
    std::ofstream(run / "status.json", std::ios::trunc) << status.dump(2);
    for (const char* f : {"0-1-0/summary.json", "0-1-0/certificate.txt", "summary.txt",
                          "summary.csv", "station.db"})
        fs::remove(run / f);
    const std::string sn2_events = file_text(run / "0-2-0/events.jsonl");

    EXPECT_EQ(run_station(sc.dir, {"--resume", "station-run"}, "2"), 1)
        << file_text(sc.dir / "err-2");
    EXPECT_TRUE(contains(file_text(sc.dir / "out-2"), "0:1:0: 1 of 2 tests ended: resumed"))
        << file_text(sc.dir / "out-2");
    json s1 = json::parse(file_text(run / "0-1-0/summary.json"));
    EXPECT_EQ(s1["verdict"], "passed") << s1.dump(2);
    EXPECT_EQ(s1["exit_codes"], json::array({0, 0}));
    ASSERT_EQ(s1["tests"].size(), 2u);
    EXPECT_EQ(s1["tests"][1]["test"], "Sequential Read");
    // Only the test cut off ran again; the finished drive did not run at all.
    EXPECT_EQ(file_text(run / "0-2-0/events.jsonl"), sn2_events);
    EXPECT_EQ(json::parse(file_text(run / "0-2-0/summary.json"))["verdict"], "failed");
    EXPECT_TRUE(contains(file_text(run / "summary.csv"),
                         "\"0:1:0\",\"SEAGATE\",\"ST32550N\","
                         "\"SN-1\",\"passed\",2,0,0"));
    EXPECT_EQ(json::parse(file_text(run / "status.json"))["finished"], true);
    const std::string prom = file_text(run / "qvtest-station.prom");
    EXPECT_TRUE(contains(prom, "serial=\"SN-1\",model=\"SEAGATE ST32550N\",state=\"passed\"} 1"))
        << prom;
    EXPECT_TRUE(contains(prom, "serial=\"SN-2\",model=\"SEAGATE ST32550N\",state=\"failed\"} 1"))
        << prom;
    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-1"}, "h"), 0);
    EXPECT_TRUE(contains(file_text(sc.dir / "out-h"), ": 1, newest first"));
    EXPECT_TRUE(contains(file_text(sc.dir / "out-h"), run_id.substr(0, 8)));

    // A resume of a run that had finished rebuilds its records and writes it once.
    EXPECT_EQ(run_station(sc.dir, {"--resume", "station-run"}, "3"), 1);
    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-1"}, "h2"), 0);
    EXPECT_TRUE(contains(file_text(sc.dir / "out-h2"), ": 1, newest first"));
    // Nor a run a station still holds.
    {
        int fd = ::open((run / "station.lock").c_str(), O_RDWR);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(run_station(sc.dir, {"--resume", "station-run"}, "5"), 2);
        EXPECT_TRUE(contains(file_text(sc.dir / "err-5"), "a station is still running this run"));
        ::close(fd);
    }
    // A plan changed since the run began is not resumed.
    sc.put("plan.toml", std::string("bus = \"sim:bus.toml\"\npasses = 2\n") + PLAN_TESTS);
    EXPECT_EQ(run_station(sc.dir, {"--resume", "station-run"}, "4"), 2);
    EXPECT_TRUE(contains(file_text(sc.dir / "err-4"), "the plan has changed since the run began"));
}

// A real SIGKILL, wherever it falls once the run has begun: the resumed run's verdicts are
// those of an uncut run.
TEST(Fleet, AStationKilledMidRunIsResumedToTheSameVerdicts) {
    Scratch sc("sigkill");
    sc.put("plan.toml", std::string("bus = \"sim:bus.toml\"\n") + PLAN_TESTS);
    pid_t p = spawn_station(sc.dir, {"plan.toml"}, "1");
    const fs::path status = sc.dir / "station-run/status.json";
    for (int i = 0; i < 20000 && !fs::exists(status); ++i) ::usleep(1000);
    ASSERT_TRUE(fs::exists(status));
    ::kill(p, SIGKILL);
    EXPECT_EQ(wait_station(p), -1);
    EXPECT_EQ(run_station(sc.dir, {"--resume", "station-run"}, "2"), 1)
        << file_text(sc.dir / "err-2");
    for (auto [drive, verdict] : {std::pair{"0-1-0", "passed"}, {"0-2-0", "failed"}}) {
        json s = json::parse(file_text(sc.dir / "station-run" / drive / "summary.json"));
        EXPECT_EQ(s["verdict"], verdict) << drive << s.dump(2);
        int ended = 0;
        for (const json& t : s["tests"]) ended += t["verdict"] != "interrupted";
        EXPECT_EQ(ended, 2) << drive << s.dump(2);
    }
}

namespace {

// A PostgreSQL server of the test's own: a cluster made by initdb in a scratch directory,
// listening on a Unix socket there and on no TCP port, a password asked of every client.
struct PgServer {
    fs::path dir, bin;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    std::string password = "pw-" + std::to_string(::getpid()) + "-Zq7";
    bool up = false;

    // Runs a server program as the cluster's owner (the server refuses root).
    int run_as_owner(const std::vector<std::string>& args) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(126);
            int log = ::open((dir / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(log, 1), ::dup2(log, 2);
            std::vector<std::string> a = args;
            std::vector<char*> argv;
            for (std::string& s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    bool start(std::string& skip) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
            if (fs::exists(e.path() / "bin/initdb") && e.path() / "bin" > bin)
                bin = e.path() / "bin";
        if (bin.empty())
            return skip =
                       "no /usr/lib/postgresql/*/bin/initdb (Debian's postgresql, see "
                       "scripts/setup.sh)",
                   false;
        if (::geteuid() == 0) {
            struct passwd* pw = ::getpwnam("postgres");
            if (!pw) pw = ::getpwnam("nobody");
            if (!pw) return skip = "running as root with no postgres or nobody user", false;
            uid = pw->pw_uid, gid = pw->pw_gid;
        }
        char tmpl[] = "/tmp/qvpg-XXXXXX";  // short: a socket's path has 107 bytes at most
        if (!::mkdtemp(tmpl)) return skip = "mkdtemp failed", false;
        dir = tmpl;
        std::ofstream(dir / "pw") << password << "\n";
        if (::chown(dir.c_str(), uid, gid) != 0 || ::chown((dir / "pw").c_str(), uid, gid) != 0)
            return skip = "cannot hand the scratch directory to the server's user", false;
        if (run_as_owner({(bin / "initdb").string(), "-D", (dir / "data").string(), "-U", "qv",
                          "--pwfile=" + (dir / "pw").string(), "--auth=scram-sha-256", "-E", "UTF8",
                          "--locale=C", "--no-sync"}) != 0)
            return skip = "initdb failed: " + file_text(dir / "server.log"), false;
        std::ofstream(dir / "data/postgresql.conf", std::ios::app)
            << "listen_addresses = ''\nunix_socket_directories = '" << dir.string()
            << "'\nfsync = off\n";
        up = run_as_owner({(bin / "pg_ctl").string(), "-D", (dir / "data").string(), "-w", "-t",
                           "60", "-l", (dir / "data/log").string(), "start"}) == 0;
        if (!up) return skip = "the server did not start: " + file_text(dir / "data/log"), false;
        return true;
    }
    std::string url(bool with_password) const {
        return "postgresql://qv" + (with_password ? ":" + password : std::string()) +
               "@/postgres?host=" + dir.string();
    }
    ~PgServer() {
        if (up)
            run_as_owner({(bin / "pg_ctl").string(), "-D", (dir / "data").string(), "-m",
                          "immediate", "-w", "stop"});
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

}  // namespace

// Many hosts' stations, one PostgreSQL database: two writing at once (one of them holding its
// transaction open while the other commits), one killed mid-write, the password taken from
// the address or from PGPASSFILE and never written down or shown.
TEST(FleetPostgres, StationsWriteAtOnceAndAKilledOneLeavesNothing) {
    PgServer pg;
    std::string skip;
    if (!pg.start(skip)) GTEST_SKIP() << skip;
    Scratch sc("pg");
    auto plan = [&](const char* name, bool with_password) {
        sc.put(std::string("plan-") + name + ".toml",
               std::string("bus = \"sim:bus.toml\"\nstation = \"host-") + name +
                   "\"\nwork_dir = \"run-" + name + "\"\ndatabase = \"" + pg.url(with_password) +
                   "\"\n" + PLAN_TESTS);
    };
    plan("a", true), plan("b", false), plan("c", true);
    sc.put("pgpass", "*:*:*:qv:" + pg.password + "\n");
    ::chmod((sc.dir / "pgpass").c_str(), 0600);
    const std::string pgpass = "PGPASSFILE=" + (sc.dir / "pgpass").string();

    pid_t a = spawn_station(sc.dir, {"plan-a.toml"}, "a", {"QV_STATION_DB_HOLD=1"});
    ASSERT_EQ(wait_station(a), -2) << file_text(sc.dir / "err-a");
    // B writes and commits while A's transaction is open, its password from PGPASSFILE.
    EXPECT_EQ(run_station(sc.dir, {"plan-b.toml"}, "b", {pgpass}), 1)
        << file_text(sc.dir / "err-b");
    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-1", "plan-a.toml"}, "h1"), 0);
    const std::string h1 = file_text(sc.dir / "out-h1");
    EXPECT_TRUE(contains(h1, ": 1, newest first")) << h1 << file_text(sc.dir / "err-h1");
    EXPECT_TRUE(contains(h1, "host-b") && !contains(h1, "host-a")) << h1;
    ::kill(a, SIGCONT);
    EXPECT_EQ(wait_station(a), 1) << file_text(sc.dir / "err-a");

    // C killed in its transaction: the server rolls it back.
    pid_t c = spawn_station(sc.dir, {"plan-c.toml"}, "c", {"QV_STATION_DB_HOLD=1"});
    ASSERT_EQ(wait_station(c), -2);
    ::kill(c, SIGKILL);
    EXPECT_EQ(wait_station(c), -1);

    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-2", "--db", pg.url(false)}, "h2", {pgpass}), 0);
    const std::string h2 = file_text(sc.dir / "out-h2");
    EXPECT_TRUE(contains(h2, "Runs of the drive SN-2 in " + pg.url(false) + ": 2, newest first"))
        << h2 << file_text(sc.dir / "err-h2");
    EXPECT_LT(h2.find("host-b"), h2.find("host-a")) << h2;  // B's run began later
    EXPECT_TRUE(contains(h2,
                         "failed            4          4  Verify failed, Sequential Read "
                         "failed"))
        << h2;
    EXPECT_FALSE(contains(h2, "host-c")) << h2;
    // The address with its password, shown: masked.
    EXPECT_EQ(run_station(sc.dir, {"--history", "SN-2", "plan-a.toml"}, "h3"), 0);
    EXPECT_TRUE(contains(file_text(sc.dir / "out-h3"), "postgresql://qv:***@/postgres?host="));
    // A wrong password is refused, and not repeated in the refusal.
    sc.put("plan-x.toml", std::string("bus = \"sim:bus.toml\"\nwork_dir = \"run-x\"\ndatabase = "
                                      "\"postgresql://qv:WrongPw9@/postgres?host=") +
                              pg.dir.string() + "\"\n" + PLAN_TESTS);
    EXPECT_EQ(run_station(sc.dir, {"plan-x.toml"}, "x"), 1);
    const std::string ex = file_text(sc.dir / "err-x");
    EXPECT_TRUE(contains(ex,
                         "qvtest-station: the run is not in the database: "
                         "postgresql://qv:***@/postgres?host="))
        << ex;
    EXPECT_FALSE(contains(ex, "WrongPw9")) << ex;

    // The password is nowhere but in the plans that give it and the password file.
    for (const char* f : {"plan-a.toml", "plan-c.toml", "pgpass"}) fs::remove(sc.dir / f);
    EXPECT_FALSE(contains(all_text_under(sc.dir), pg.password));

    PGconn* conn = PQconnectdb(pg.url(true).c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    auto one = [&](const char* sql) {
        PGresult* r = PQexec(conn, sql);
        std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                            ? PQgetvalue(r, 0, 0)
                            : std::string("error: ") + PQresultErrorMessage(r);
        PQclear(r);
        return v;
    };
    EXPECT_EQ(one("SELECT count(*) FROM qv_run"), "2");
    EXPECT_EQ(one("SELECT count(*) FROM qv_drive"), "4");
    EXPECT_EQ(one("SELECT count(*) FROM qv_test"), "8");
    EXPECT_EQ(one("SELECT count(*) FROM qv_drive WHERE health_before IS NULL"), "0");
    EXPECT_EQ(one(("SELECT count(*) FROM qv_run WHERE plan LIKE '%" + pg.password + "%'").c_str()),
              "0");
    EXPECT_EQ(one("SELECT count(*) FROM qv_run WHERE plan LIKE '%qv:***@%'"), "1");  // A's
    PQfinish(conn);
}
