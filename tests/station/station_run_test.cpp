// The station end to end on a simulated bus of eight disks: the drives it finds, the verdict
// each one earns, the records it leaves, the question before anything is written, and the
// plans it cannot use.
#include <gtest/gtest.h>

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

// Runs the station in a fresh directory on the virtual clock, with stdin as typed.
StationRun run_station(const std::string& plan, const std::string& typed,
                       const std::string& bus = eight_disks()) {
    StationRun r;
    r.dir = fs::temp_directory_path() /
            ("station-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    fs::create_directories(r.dir);
    r.owner = std::shared_ptr<void>(nullptr, [d = r.dir](void*) {
        std::error_code ec;
        if (!std::getenv("QV_KEEP_E2E")) fs::remove_all(d, ec);
    });
    auto put = [&](const char* name, const std::string& text) {
        FILE* f = std::fopen((r.dir / name).c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    put("bus.toml", bus);
    put("plan.toml", plan);
    put("typed", typed);
    std::string cmd = "cd '" + r.dir.string() + "' && env -i PATH=\"$PATH\" QV_CLOCK=virtual " +
                      "QV_QVTEST='" QVTEST_BINARY "' '" QVSTATION_BINARY
                      "' plan.toml <typed >out 2>err";
    int status = std::system(cmd.c_str());
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = file_text(r.dir / "out");
    r.err = file_text(r.dir / "err");
    return r;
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
