// The command line: the listing of the drives, a drive named by its address, and one test run
// without the menus, with its verdict line, its JSON and its exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/e2e_run.h"

using namespace qvt;
using nlohmann::json;

namespace {

// A bus of its own: a clean disk at 1, a disk with a bad block at 2, a disk without SEEK at
// 3, a blank tape at 4, a disk whose VERIFY never returns at 5.
constexpr const char* BUS = R"([[adapter]]
host_id = 7
[[adapter.device]]
id = 1
model = "disk"
serial = "CLEAN0001"
blocks = 20000
[[adapter.device]]
id = 2
model = "disk"
blocks = 20000
bad_blocks = [1234]
[[adapter.device]]
id = 3
model = "disk"
blocks = 20000
refused_opcodes = [0x2B]
[[adapter.device]]
id = 4
model = "exb-8500"
[[adapter.device]]
id = 5
model = "disk"
blocks = 20000
hang_opcode = 0x2F
)";

// qvtest with these arguments and no terminal, on the virtual clock.
RunResult run_cli(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    RunOptions o =
        options({{"QV_SCSI", "sim:bus.toml"}, {"QV_CLOCK", "virtual"}}, {{"bus.toml", BUS}});
    for (auto& [k, v] : env) o.env[k] = v;
    o.args = std::move(args);
    o.scripted = false;
    return run_qvtest("", o);
}

std::vector<json> events(const RunResult& r, const std::string& kind) {
    std::vector<json> out;
    std::istringstream in(r.file("ev.jsonl"));
    for (std::string line; std::getline(in, line);) {
        json e = json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == kind) out.push_back(e);
    }
    return out;
}

}  // namespace

// Each exit code a test run can end with, with its verdict line (a usage error or a missing
// drive has none: its reason goes to standard error).
TEST(CommandLine, ATestEndsWithItsVerdictsExitCode) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        const char* out;  // in the verdict line
        const char* err;  // in standard error
    } cases[] = {
        {"passed", {"--test", "sequential-read", "--device", "0:1:0"}, 0, "): passed", ""},
        {"a bad block fails it",
         {"--test", "verify", "--device", "0:2:0"},
         1,
         "): failed (1 errors, 1 bad blocks)",
         ""},
        {"a writing test needs --destructive",
         {"--test", "sequential-write-read", "--device", "0:1:0"},
         2,
         "",
         "--destructive"},
        {"no such test", {"--test", "format-unit", "--device", "0:1:0"}, 2, "", "format-unit"},
        {"a disk test on a tape",
         {"--test", "verify", "--device", "0:4:0"},
         2,
         "",
         "verify is a test of a disk"},
        {"an answer the test does not ask",
         {"--test", "verify", "--device", "0:1:0", "--passes", "2"},
         2,
         "",
         "verify asks no passes"},
        {"a blank tape is not run",
         {"--test", "tape-read", "--device", "0:4:0"},
         3,
         "): not run: blank",
         ""},
        {"a drive without SEEK",
         {"--test", "butterfly-seek", "--device", "0:3:0"},
         4,
         "): not supported",
         ""},
        {"a hang", {"--test", "verify", "--device", "0:5:0"}, 6, "): failed", ""},
        {"a prompt no option answers",
         {"--test", "disk-confidence", "--device", "0:1:0", "--destructive"},
         7,
         "): interrupted: no answer for amount",
         "(--amount 1-4)"},
        {"nothing at the address",
         {"--test", "verify", "--device", "0:6:0"},
         8,
         "",
         "nothing answers at 0:6:0"},
        {"no such name", {"--test", "verify", "--device", "/dev/nonesuch"}, 8, "", "/dev/nonesuch"},
    };
    for (const Case& c : cases) {
        RunResult r = run_cli(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.out << r.err;
        EXPECT_TRUE(*c.out ? contains(r.out, c.out) : r.out.empty()) << c.what << "\n" << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << c.what << "\n" << r.err;
    }
}

// A signal ends the test as interrupted, with the verdict's code, not Exit's 0.
TEST(CommandLine, ASignalEndsTheTestInterrupted) {
    RunOptions o =
        options({{"QV_SCSI", "sim:bus.toml"}, {"QV_CLOCK", "virtual"}}, {{"bus.toml", BUS}});
    o.args = {"--test", "sequential-read", "--device", "0:1:0"};
    RunResult r = run_qvtest("@check:50 @sig:INT Enter", o);
    EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "): interrupted")) << r.out;
}

// The options answer the test's own prompts: a range and passes reach the test as typed.
TEST(CommandLine, OptionsAnswerTheTestsPrompts) {
    RunResult r = run_cli({"--test", "sequential-write-read", "--device", "0:1:0", "--destructive",
                           "--range", "100-199", "--passes", "3", "--pattern", "5A", "--json"},
                          {{"QV_REPORT", "ev.jsonl"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    json out = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << r.out;
    EXPECT_EQ(out["verdict"], "passed");
    EXPECT_EQ(out["blocks_done"], 100) << out.dump();  // the range's 100 blocks
    // --json prints the run's test_end event itself.
    std::vector<json> ends = events(r, "test_end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], out);
}

// The listing names every drive of the bus with its identification; JSON says its format.
TEST(CommandLine, TheListingNamesEveryDrive) {
    RunResult text = run_cli({"--list"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::istringstream lines(text.out);
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);) rows.push_back(l);
    ASSERT_EQ(rows.size(), 5u) << text.out;
    EXPECT_EQ(rows[0].substr(0, 8), "0:1:0   ") << rows[0];
    EXPECT_TRUE(contains(rows[3], "tape")) << rows[3];

    RunResult j = run_cli({"--list", "--json"});
    ASSERT_EQ(j.exit_code, 0) << j.err;
    json doc = json::parse(j.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << j.out;
    EXPECT_EQ(doc["format"], 1);
    EXPECT_TRUE(doc["qvtest"].is_string());
    ASSERT_EQ(doc["drives"].size(), 5u);
    const json& d = doc["drives"][0];
    EXPECT_EQ(d["address"], "0:1:0");
    EXPECT_EQ(d["serial"], "CLEAN0001");
    EXPECT_EQ(d["blocks"], 20000);
    EXPECT_EQ(d["type_name"], "disk");
    EXPECT_EQ(doc["drives"][3]["type_name"], "tape");
}

// A drive named by its serial number is found through the listing.
TEST(CommandLine, ADriveIsNamedBySerial) {
    RunResult r = run_cli({"--test", "sequential-read", "--device", "serial:CLEAN0001"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "on serial:CLEAN0001 (0:1:0): passed")) << r.out;
}

// Every event of a run from the command line names its drive as the listing does, serial
// number included, though no scan ran.
TEST(CommandLine, EveryEventNamesTheDrive) {
    RunResult r = run_cli({"--test", "verify", "--device", "0:1:0"}, {{"QV_REPORT", "ev.jsonl"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    int seen = 0;
    for (const char* kind : {"test_start", "progress", "test_end"})
        for (const json& e : events(r, kind)) {
            EXPECT_EQ(e.value("serial", ""), "CLEAN0001") << e.dump();
            ++seen;
        }
    EXPECT_GE(seen, 3) << r.file("ev.jsonl");
    const std::vector<json> starts = events(r, "test_start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0].value("vendor", "").empty()) << starts[0].dump();
}

// --device chooses the drive before the menus open: the status line names it at once.
TEST(CommandLine, DeviceSelectsTheDriveInTheMenus) {
    RunOptions o = options({{"QV_SCSI", "sim:bus.toml"}}, {{"bus.toml", BUS}});
    o.args = {"--device", "0:1:0"};
    RunResult r = run_qvtest("x @dump:menus e", o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.row("menus", 24), "T1 L0 H0 Disk")) << r.row("menus", 24);
}

// Output that cannot be written is a failure, as for any command-line tool.
TEST(CommandLine, HelpToAFullDeviceFails) {
    for (const char* arg : {"--help", "--version", "--tests"}) {
        std::string cmd = std::string(QVTEST_BINARY) + " " + arg + " >/dev/full 2>/dev/null";
        int st = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << arg;
    }
}
