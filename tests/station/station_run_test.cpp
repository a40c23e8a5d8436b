// The station end to end on a simulated bus of eight disks: the drives it finds, the verdict
// each one earns, the records it leaves, the question before anything is written, and the
// plans it cannot use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "catalog/tests.h"
#include "support/e2e_run.h"

namespace fs = std::filesystem;
using nlohmann::json;
using qvt::contains;
using qvt::file_text;

namespace {

// Eight disks on two adapters: two with bad blocks (1 and 4), one never ready (5).
std::string eight_disks() {
    std::string bus = "[[adapter]]\nhost_id = 7\n";
    for (int i = 0; i < 7; ++i) {
        bus += "[[adapter.device]]\nid = " + std::to_string(i) +
               "\nmodel = \"disk\"\nblocks = 20000\nserial = \"SN-" + std::to_string(i) + "\"\n";
        if (i == 1 || i == 4)
            bus += "bad_blocks = [" + std::to_string(100 + i) + ", " + std::to_string(12000 + i) +
                   "]\n";
        if (i == 5) bus += "not_ready = true\n";
    }
    return bus +
           "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 0\nmodel = \"disk\"\n"
           "blocks = 20000\nserial = \"SN-B0\"\n";
}

constexpr const char* WRITING_PLAN = R"(bus = "sim:bus.toml"
destructive = true
technician = "A. Tester"
comments = ["shelf 3"]
[[test]]
name = "Verify"
[[test]]
name = "Sequential Write/Read"
pattern = "5A"
)";

struct StationRun {
    int exit_code = -1;
    std::string out, err;
    fs::path dir;
    std::shared_ptr<void> owner;  // removes dir with the last copy
};

// Where a run's files go and what it has besides the plan and the bus file.
struct RunSetup {
    std::string bus = eight_disks();
    std::string plan_at = "plan.toml";  // the plan's path in the run's directory
    std::string env;                    // more settings of the station, "NAME=value ..."
    std::string data_dir;               // a directory of the run to copy the data files into
    std::string qvtest = QVTEST_BINARY;
};

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Runs the station in a fresh directory on the virtual clock, with stdin as typed; the bus
// file lies beside the plan.
StationRun run_station(const std::string& plan, const std::string& typed, const RunSetup& set) {
    StationRun r;
    r.dir = fs::temp_directory_path() /
            ("station-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    fs::create_directories(r.dir);
    r.owner = std::shared_ptr<void>(nullptr, [d = r.dir](void*) {
        std::error_code ec;
        if (!std::getenv("QV_KEEP_E2E")) fs::remove_all(d, ec);
    });
    const fs::path plan_path = r.dir / set.plan_at;
    put(plan_path.parent_path() / "bus.toml", set.bus);
    put(plan_path, plan);
    put(r.dir / "typed", typed);
    if (!set.data_dir.empty()) {
        fs::create_directories(r.dir / set.data_dir);
        for (const char* name : {"help.dat", "sense.dat", "commands.dat"})
            fs::copy_file(fs::path(QV_DATA_DIR) / name, r.dir / set.data_dir / name);
    }
    std::string cmd = "cd '" + r.dir.string() + "' && env -i PATH=\"$PATH\" QV_CLOCK=virtual " +
                      set.env + " QV_QVTEST='" + set.qvtest + "' '" QVSTATION_BINARY "' '" +
                      set.plan_at + "' <typed >out 2>err";
    int status = std::system(cmd.c_str());
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = file_text(r.dir / "out");
    r.err = file_text(r.dir / "err");
    return r;
}

StationRun run_station(const std::string& plan, const std::string& typed,
                       const std::string& bus = eight_disks()) {
    RunSetup set;
    set.bus = bus;
    return run_station(plan, typed, set);
}

json summary(const StationRun& r, const std::string& drive) {
    return json::parse(file_text(r.dir / "station-run" / drive / "summary.json"));
}

}  // namespace

TEST(Station, EveryDriveOfTheBusGetsTheVerdictItDeserves) {
    StationRun r = run_station(WRITING_PLAN, "YES\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;  // not every drive passed
    // The question lists every drive it will write, with its serial number.
    for (const char* sn : {"SN-0", "SN-1", "SN-4", "SN-5", "SN-6", "SN-B0"})
        EXPECT_TRUE(contains(r.out, std::string("serial ") + sn)) << sn;
    struct Want {
        const char* drive;
        const char* verdict;
        int errors;
    } wants[] = {
        {"0-0-0", "passed", 0}, {"0-1-0", "failed", 4}, {"0-2-0", "passed", 0},
        {"0-3-0", "passed", 0}, {"0-4-0", "failed", 4}, {"0-5-0", "not run", 0},
        {"0-6-0", "passed", 0}, {"1-0-0", "passed", 0},
    };
    for (const Want& w : wants) {
        json s = summary(r, w.drive);
        EXPECT_EQ(s["verdict"], w.verdict) << w.drive;
        int errors = 0;
        for (const json& t : s["tests"]) errors += t["errors"].get<int>();
        EXPECT_EQ(errors, w.errors) << w.drive;
        EXPECT_EQ(s["tests"].size(), 2u) << w.drive;
        // Each run ended with its test's verdict: passed, failed or not run.
        const int code = std::string(w.verdict) == "passed" ? 0 : w.errors ? 1 : 3;
        EXPECT_EQ(s["exit_codes"].back(), code) << w.drive << s["exit_codes"];
        EXPECT_EQ(s["runs"].size(), 2u) << w.drive;
    }
    // A bad block is named by the test that found it; the never-ready drive is told apart.
    json bad = summary(r, "0-1-0");
    EXPECT_EQ(bad["serial"], "SN-1");
    EXPECT_EQ(bad["tests"][0]["verdict"], "failed");
    EXPECT_EQ(bad["tests"][1]["bad_blocks"], 2);
    EXPECT_EQ(summary(r, "0-5-0")["ready_at_scan"], false);

    std::string cert = file_text(r.dir / "station-run/0-4-0/certificate.txt");
    for (const char* line : {"S/N        SN-4", "TECH       A. Tester", "COMMENTS\n  shelf 3",
                             "Verify                   failed              2", "Verdict    failed"})
        EXPECT_TRUE(contains(cert, line)) << line << "\n" << cert;
    std::string csv = file_text(r.dir / "station-run/summary.csv");
    EXPECT_TRUE(contains(csv, "\"0:5:0\",\"SEAGATE\",\"ST32550N\",\"SN-5\",\"not run\",2,0,0"))
        << csv;
    EXPECT_TRUE(contains(file_text(r.dir / "station-run/summary.txt"), "1:0:0    SEAGATE"));
}

TEST(Station, WritesNothingUnlessTheWordYesIsTyped) {
    for (const char* typed : {"yes\n", "", "YES please\n"}) {
        StationRun r = run_station(WRITING_PLAN, typed);
        EXPECT_EQ(r.exit_code, 2) << typed;
        EXPECT_EQ(r.err, "qvtest-station: not confirmed: no drive was started\n");
        // Nothing at all: the listing ran in a scratch directory of its own.
        EXPECT_FALSE(fs::exists(r.dir / "station-run")) << typed;
        EXPECT_FALSE(fs::exists(r.dir / "sim-a0-t1.img")) << typed;
    }
    // A plan that only reads asks nothing.
    StationRun r = run_station(
        "bus = \"sim:bus.toml\"\ndrives = [\"0:2\", \"0:7:1\"]\n"
        "[[test]]\nname = \"Verify\"\n",
        "");
    EXPECT_EQ(r.exit_code, 1);  // 0:7:1 holds no drive: not run
    EXPECT_FALSE(contains(r.out, "Type YES"));
    EXPECT_EQ(summary(r, "0-2-0")["verdict"], "passed");
    EXPECT_EQ(summary(r, "0-7-1")["refused"], "no drive at this address");
}

TEST(Station, APlanItCannotUseEndsWithOneLineAndExitTwo) {
    StationRun r = run_station("bus = \"sim:bus.toml\"\n[[test]]\nname = \"Quick QC\"\n", "");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "qvtest-station: plan.toml: Quick QC writes on the drives: the plan needs "
              "destructive = true\n");
    r = run_station("bus = \"sim:missing.toml\"\n[[test]]\nname = \"Verify\"\n", "");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err,
                         "qvtest-station: the listing of the bus ended with exit code 8: "
                         "qvtest: no SCSI manager (see QV_SCSI)"))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// What the program decided is what the records say: a hung command's test failed (its end
// written before the watchdog ended the program), and counts past 16 bits kept whole.
TEST(Station, RecordsTheProgramsVerdictsAndCountsWhole) {
    const std::string disk =
        "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\n";
    StationRun hung =
        run_station("bus = \"sim:bus.toml\"\ndrives = [\"0:1\"]\n[[test]]\nname = \"Verify\"\n", "",
                    disk + "blocks = 20000\nhang_opcode = 0x2F\n");
    EXPECT_EQ(hung.exit_code, 1) << hung.err;
    json s = summary(hung, "0-1-0");
    EXPECT_EQ(s["verdict"], "failed") << s.dump(2);
    ASSERT_EQ(s["tests"].size(), 1u) << s.dump(2);
    EXPECT_EQ(s["tests"][0]["verdict"], "failed");
    EXPECT_EQ(s["tests"][0]["reason"], "hung");

    // Every write refused and every read-back unlike the pattern: two errors a block, 34,000
    // in all, past what a 16-bit count holds.
    StationRun wp = run_station(
        "bus = \"sim:bus.toml\"\ndrives = [\"0:1\"]\ndestructive = true\n"
        "[[test]]\nname = \"Sequential Write/Read\"\n",
        "YES\n", disk + "blocks = 17000\nwrite_protect = true\n");
    EXPECT_EQ(wp.exit_code, 1) << wp.err;
    s = summary(wp, "0-1-0");
    EXPECT_EQ(s["verdict"], "failed") << s.dump(2);
    ASSERT_EQ(s["tests"].size(), 1u) << s.dump(2);
    EXPECT_EQ(s["tests"][0]["errors"].get<int64_t>(), 34000) << s.dump(2);
    EXPECT_EQ(s["tests"][0]["bad_blocks"], 0);
    EXPECT_TRUE(contains(file_text(wp.dir / "station-run/summary.csv"), ",1,34000,0,"))
        << file_text(wp.dir / "station-run/summary.csv");
}

// Every prompt of the tests is answered by its id: nothing the station hands qvtest holds a
// word of what the screen shows, so a reworded prompt cannot leave a run waiting.
TEST(Station, AnswersEveryPromptByIdWithNoScreenText) {
    StationRun r = run_station(R"(bus = "sim:bus.toml"
destructive = true
drives = ["0:1", "0:2"]
[[test]]
name = "Sequential Write/Read"
passes = 2
pattern = "3C"
[[test]]
name = "butterfly-seek"
[[test]]
name = "Quick QC"
[[test]]
name = "Verify"
)",
                               "YES\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;  // 0:1 has bad blocks
    for (const char* drive : {"0-1-0", "0-2-0"}) {
        json s = summary(r, drive);
        ASSERT_EQ(s["runs"].size(), 4u) << drive;  // one qvtest --test a test
        for (const json& code : s["exit_codes"]) EXPECT_LE(code.get<int>(), 1) << drive;
        ASSERT_EQ(s["tests"].size(), 4u) << drive;
        for (const json& t : s["tests"]) EXPECT_NE(t["verdict"], "interrupted") << drive << t;
        const std::string handed = s["runs"].dump();
        for (const PromptRow& p : PROMPTS) {
            if (*p.wording) {
                EXPECT_FALSE(contains(handed, p.wording)) << p.wording;
            }
        }
        EXPECT_TRUE(contains(handed, "\"--pattern\",\"3C\"")) << handed;
    }
    EXPECT_EQ(summary(r, "0-2-0")["verdict"], "passed");
    EXPECT_EQ(summary(r, "0-1-0")["verdict"], "failed");
}

// A plan in a directory whose name is no UTF-8 text: every record is still written, each
// string from outside made valid text, and a record that cannot be written (here a drive's
// summary.json, a directory in its way) takes no other record with it.
TEST(Station, WritesEveryRecordWhateverBytesItsPathsHold) {
    RunSetup set;
    set.plan_at = "\xff\xfe-plans/plan.toml";
    const fs::path blocked = "station-run/0-2-0/summary.json";
    StationRun r = run_station(
        "bus = \"sim:bus.toml\"\ndrives = [\"0:0\", \"0:2\"]\n[[test]]\nname = \"Verify\"\n", "",
        set);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json s = summary(r, "0-0-0");
    EXPECT_EQ(s["verdict"], "passed");
    const std::string bus = s["bus"];
    EXPECT_TRUE(contains(bus, "/\xef\xbf\xbd\xef\xbf\xbd-plans/bus.toml")) << bus;
    for (const char* f : {"station-run/summary.csv", "station-run/summary.txt",
                          "station-run/station.json", "station-run/0-2-0/summary.json"})
        EXPECT_TRUE(fs::exists(r.dir / f)) << f;

    fs::remove(r.dir / blocked);
    fs::create_directories(r.dir / blocked);  // the next run cannot write this record
    StationRun again =
        run_station("bus = \"sim:bus.toml\"\ndrives = [\"0:0\", \"0:2\"]\nwork_dir = \"" +
                        (r.dir / "station-run").string() + "\"\n[[test]]\nname = \"Verify\"\n",
                    "", set);
    // Both drives passed, but a record missing is no run to call good.
    EXPECT_EQ(again.exit_code, 1) << again.err;
    EXPECT_TRUE(contains(again.err, "0-2-0/summary.json could not be written")) << again.err;
    EXPECT_TRUE(
        contains(file_text(r.dir / "station-run/0-2-0/certificate.txt"), "Verdict    passed"));
    EXPECT_EQ(summary(r, "0-0-0")["verdict"], "passed");
    EXPECT_TRUE(contains(file_text(r.dir / "station-run/summary.csv"), "\"0:2:0\""));
}

// A relative bus file is found beside the plan in a bus of several entries as in one of a
// single entry; a bus that cannot be used refuses the plan rather than test another bus. A
// drive named three times is tested once.
TEST(Station, FindsEveryBusFileOfThePlanOrRefusesIt) {
    RunSetup set;
    set.plan_at = "plans/plan.toml";
    StationRun r = run_station(
        "bus = \"sim:bus.toml;sim\"\ndrives = [\"0:1\", \"0:1\", \"0:1:0\"]\n"
        "[[test]]\nname = \"Verify\"\n",
        "", set);
    EXPECT_EQ(r.exit_code, 1) << r.err;  // the bus file's 0:1 has bad blocks
    json s = summary(r, "0-1-0");
    EXPECT_EQ(s["serial"], "SN-1") << s.dump(2);
    EXPECT_EQ(s["verdict"], "failed");
    EXPECT_EQ(s["runs"].size(), 1u);
    const std::string csv = file_text(r.dir / "station-run/summary.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;  // the header and 0:1:0

    r = run_station("bus = \"sim:missing.toml;sim\"\n[[test]]\nname = \"Verify\"\n", "", set);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "qvtest-station: the bus cannot be used: sim:" + r.dir.string() +
                                    "/plans/missing.toml: "))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(r.dir / "station-run"));
}

// Two stations on one work directory: the second is refused while the first holds it, and
// the first one's records are its own.
TEST(Station, ASecondStationOnTheSameWorkDirectoryIsRefused) {
    const std::string bus =
        "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\n"
        "model = \"disk\"\nsize = \"1T\"\n[[adapter.device]]\nid = 2\n"
        "model = \"disk\"\nblocks = 2000\n";
    StationRun first;
    first.dir = fs::temp_directory_path() / ("station-lock-" + std::to_string(::getpid()));
    fs::create_directories(first.dir);
    first.owner = std::shared_ptr<void>(nullptr, [d = first.dir](void*) {
        std::error_code ec;
        if (!std::getenv("QV_KEEP_E2E")) fs::remove_all(d, ec);
    });
    put(first.dir / "bus.toml", bus);
    put(first.dir / "plan.toml",
        "bus = \"sim:bus.toml\"\ndrives = [\"0:1\"]\n[[test]]\nname = \"Verify\"\n");
    const std::string cmd =
        "cd '" + first.dir.string() +
        "' && exec env -i PATH=\"$PATH\" QV_CLOCK=virtual QV_QVTEST='" QVTEST_BINARY
        "' '" QVSTATION_BINARY "' plan.toml </dev/null >out 2>err";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The first one is under way once its drive's Verify says how far it has come.
    const fs::path events = first.dir / "station-run/0-1-0/events.jsonl";
    bool under_way = false;
    for (int i = 0; i < 3000 && !under_way; ++i) {
        under_way = contains(file_text(events), "\"progress\"");
        if (!under_way) ::usleep(10000);
    }
    EXPECT_TRUE(under_way) << file_text(first.dir / "err");

    RunSetup set;
    set.bus = bus;
    StationRun second =
        run_station("bus = \"sim:bus.toml\"\ndrives = [\"0:2\"]\nwork_dir = \"" +
                        (first.dir / "station-run").string() + "\"\n[[test]]\nname = \"Verify\"\n",
                    "", set);
    EXPECT_EQ(second.exit_code, 2) << second.out;
    EXPECT_EQ(second.err, "qvtest-station: " + (first.dir / "station-run").string() +
                              ": in use by another station (pid " + std::to_string(pid) + ")\n");
    EXPECT_FALSE(fs::exists(first.dir / "station-run/0-2-0"));

    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 1);  // a drive stopped is no drive passed
    EXPECT_EQ(summary(first, "0-1-0")["verdict"], "interrupted");
    EXPECT_EQ(file_text(first.dir / "station-run/summary.csv").find("0:2:0"), std::string::npos);
}

// A rack read by a plan that only reads: a blank tape is "not run: blank" with no error, and
// as nothing failed the station says so; a serial that is not on the bus is named as not
// found. The children find the data files where the station's own directory or its
// QV_DATA_DIR holds them.
TEST(Station, BlankTapesFailNothingAndEveryChildFindsTheDataFiles) {
    const std::string bus =
        "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\n"
        "model = \"disk\"\nblocks = 2000\nserial = \"SN-D\"\n"
        "[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\nserial = \"T4\"\n"
        "[[adapter.device]]\nid = 5\nmodel = \"exb-8500\"\nserial = \"T5\"\n";
    const std::string read = "[[test]]\nname = \"Sequential Read\"\n";
    struct Case {
        const char* plan;
        const char* data_dir;
        const char* env;
        int exit_code;
        std::vector<const char*> drives;
        const char* shown;  // a line of the plain view
    } cases[] = {
        {"", ".", "", 0, {"0-1-0", "0-4-0", "0-5-0"}, "0:5:0 EXABYTE EXB-8500: not run: blank"},
        {"serials = [\"T4\", \"NO-SUCH\"]\n",
         "data",
         "QV_DATA_DIR=data",
         1,
         {"0-4-0"},
         "serial NO-SUCH: not run: serial number not found on the bus"},
    };
    for (const Case& c : cases) {
        RunSetup set;
        set.bus = bus;
        set.data_dir = c.data_dir;
        set.env = c.env;
        StationRun r =
            run_station("bus = \"sim:bus.toml\"\n" + std::string(c.plan) + read, "", set);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.plan << r.out << r.err;
        for (const char* drive : c.drives) {
            const std::string err = file_text(r.dir / "station-run" / drive / "qvtest.err");
            EXPECT_FALSE(contains(err, "not found")) << c.env << " " << drive << "\n" << err;
        }
        json tape = summary(r, "0-4-0");
        EXPECT_EQ(tape["verdict"], "not run") << tape.dump(2);
        EXPECT_EQ(tape["reason"], "blank") << tape.dump(2);
        EXPECT_EQ(tape["tests"][0]["errors"], 0) << tape.dump(2);
        EXPECT_EQ(tape["tests"][0]["reason"], "blank");
        const std::string table = file_text(r.dir / "station-run/summary.txt");
        EXPECT_TRUE(contains(table, "not run: blank")) << table;
        EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
        EXPECT_FALSE(contains(r.out, "-1:-1:-1")) << r.out;
    }
}

// What a child writes is read as untrusted input: a listing and events of the wrong types
// (a stand-in for qvtest that writes them) end in records, never in an abort.
TEST(Station, ReadsWhatAChildWroteAsUntrustedInput) {
    RunSetup set;
    StationRun r;
    {
        const fs::path fake =
            fs::temp_directory_path() / ("fake-qvtest-" + std::to_string(::getpid()) + ".sh");
        put(fake,
            "#!/bin/sh\n"
            "if [ \"$1\" = --list ]; then\n"
            "  echo '{\"drives\":[{\"adapter\":0,\"target\":1,\"lun\":0,\"type\":0,\"vendor\":7,"
            "\"serial\":[\"S\"],\"blocks\":\"many\",\"block_size\":1e300,\"ready\":\"yes\"},"
            "{\"adapter\":\"x\",\"target\":2},{\"adapter\":0,\"target\":3,\"type\":-1}]}'\n"
            "  exit 0\nfi\n"
            "cat >events.jsonl <<'END'\n"
            "{\"event\":true}\n"
            "{\"event\":\"test_start\",\"test\":5}\n"
            "{\"event\":\"progress\",\"done\":\"x\",\"total\":1e300,\"rate\":\"fast\"}\n"
            "{\"event\":\"error\",\"errors\":null,\"end_condition\":3}\n"
            "{\"event\":\"test_end\",\"test\":[],\"verdict\":3,\"reason\":{},\"errors\":-4,"
            "\"bad_blocks\":1.5e300,\"seconds\":\"long\",\"end_conditions\":\"x\"}\n"
            "[1,2]\n\"text\"\n{\"event\":\"test_end\",\"errors\":18446744073709551615}\n"
            "END\nexit 0\n");
        fs::permissions(fake, fs::perms::owner_all);
        set.qvtest = fake.string();
        r = run_station("bus = \"sim\"\ndrives = [\"0:1\"]\n[[test]]\nname = \"Verify\"\n", "",
                        set);
        fs::remove(fake);
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;  // nothing the drive did was a pass
    json s = summary(r, "0-1-0");
    EXPECT_EQ(s["verdict"], "not run") << s.dump(2);
    for (const json& t : s["tests"]) {
        EXPECT_GE(t["errors"].get<int64_t>(), 0) << t;
        EXPECT_GE(t["bad_blocks"].get<int64_t>(), 0) << t;
    }
}

// One sg node that cannot be opened leaves the rest of the bus where it was: the station
// tests the drives it has. An entry that could not be used at all changes the adapters'
// numbers, and refuses the plan.
TEST(Station, AnUnopenedNodeIsNoUnusableBus) {
    struct Case {
        const char* complaint;
        int exit_code;
    } cases[] = {
        {"QV_SCSI: sg: /dev/sg9: Permission denied", 0},
        {"QV_SCSI: 'bogus': not a known kind of adapter", 2},
    };
    for (const Case& c : cases) {
        RunSetup set;
        const fs::path fake =
            fs::temp_directory_path() / ("fake-qvtest-" + std::to_string(::getpid()) + ".sh");
        put(fake, std::string("#!/bin/sh\n"
                              "if [ \"$1\" = --list ]; then\n"
                              "  echo \"") +
                      c.complaint +
                      "\" >&2\n"
                      "  echo '{\"drives\":[{\"adapter\":0,\"target\":1,\"lun\":0,\"type\":0}]}'\n"
                      "  exit 0\nfi\n"
                      "echo '{\"event\":\"test_start\",\"test\":\"Verify\"}' >>events.jsonl\n"
                      "echo '{\"event\":\"test_end\",\"test\":\"Verify\",\"verdict\":\"passed\","
                      "\"errors\":0}' >>events.jsonl\nexit 0\n");
        fs::permissions(fake, fs::perms::owner_all);
        set.qvtest = fake.string();
        StationRun r =
            run_station("bus = \"sg\"\ndrives = [\"0:1\"]\n[[test]]\nname = \"Verify\"\n", "", set);
        fs::remove(fake);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.complaint << "\n" << r.err;
    }
}
