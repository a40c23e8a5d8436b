// The drive's health and self-test from the command line: the outcome and its health or
// self_test object as --json prints them and the event stream writes them, on drives that
// report log pages, SMART behind SAT, or nothing at all; a grown defect list that grows
// between two snapshots; a self-test that fails at a block.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/e2e_run.h"

using namespace qvt;
using nlohmann::json;

namespace {

// A sas disk at 45 degrees with three grown defects, a sata disk, a CD-ROM, a sas disk that
// has used nearly all its spares, a sas disk whose self-tests fail at 4242 and which grows
// a defect every 5000 blocks read, a sata disk with a bad block.
constexpr const char* BUS = R"([[adapter]]
[[adapter.device]]
id = 0
model = "sas"
blocks = 20000
grown_defects = 3
temperature = 45
[[adapter.device]]
id = 1
model = "sata"
blocks = 20000
grown_defects = 2
temperature = 41
[[adapter.device]]
id = 2
model = "cdrom"
blocks = 1000
[[adapter.device]]
id = 3
model = "sas"
blocks = 20000
spares = 10
grown_defects = 9
[[adapter.device]]
id = 4
model = "sas"
blocks = 20000
self_test_fails_at = 4242
grown_defects_every = 5000
[[adapter.device]]
id = 5
model = "sata"
blocks = 20000
bad_blocks = [777]
)";

RunOptions cli(std::vector<std::string> args) {
    RunOptions o =
        options({{"QV_SCSI", "sim:bus.toml"}, {"QV_CLOCK", "virtual"}}, {{"bus.toml", BUS}});
    o.args = std::move(args);
    o.scripted = false;
    return o;
}

json outcome(const RunResult& r) {
    json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    return j.is_discarded() ? json::object() : j;
}

TEST(Health, EachKindOfDriveGivesItsOwnFiguresOrIsNotSupported) {
    struct Case {
        const char* device;
        int exit;
        const char* verdict;
        const char* kind;  // "" when there is no health object
        const char* key;
        int64_t value;
    } cases[] = {
        {"0:0:0", 0, "passed", "scsi", "temperature_c", 45},
        {"0:0:0", 0, "passed", "scsi", "grown_defects", 3},
        {"0:1:0", 0, "passed", "ata", "reallocated_sectors", 2},
        {"0:1:0", 0, "passed", "ata", "temperature_c", 41},
        {"0:2:0", 4, "not supported", "", "", 0},
        // Nine of ten spares used: the drive predicts its failure (5D/00).
        {"0:3:0", 1, "failed", "scsi", "grown_defects", 9},
    };
    for (const Case& c : cases) {
        RunResult r = run_qvtest("", cli({"--test", "health", "--device", c.device, "--json"}));
        EXPECT_EQ(r.exit_code, c.exit) << c.device << r.err;
        json o = outcome(r);
        EXPECT_EQ(o.value("verdict", ""), c.verdict) << c.device;
        EXPECT_EQ(o.value("id", ""), "health");
        if (!*c.kind) {
            EXPECT_FALSE(o.contains("health")) << o.dump();
            EXPECT_NE(o.value("reason", "").find("no health"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(o.contains("health")) << o.dump();
        EXPECT_EQ(o["health"].value("kind", ""), c.kind) << c.device;
        EXPECT_EQ(o["health"].value(c.key, int64_t(-1)), c.value) << c.device << " " << c.key;
        if (c.exit == 1) {
            EXPECT_EQ(o.value("reason", ""), "the drive predicts its failure (5D/00)");
        }
    }
}

// The SCSI snapshot has every page's figures; the event stream's test_end carries the same.
TEST(Health, TheEventStreamsTestEndCarriesTheSnapshot) {
    RunOptions o = cli({"--test", "health", "--device", "0:0:0", "--json"});
    o.env["QV_REPORT"] = "ev.jsonl";
    RunResult r = run_qvtest("", o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json out = outcome(r);
    const json& h = out["health"];
    for (const char* key : {"write_errors", "read_errors", "verify_errors", "non_medium_errors",
                            "temperature_c", "start_stop_cycles", "self_tests", "background_scan",
                            "informational_exceptions", "grown_defects"})
        EXPECT_TRUE(h.contains(key)) << key;
    EXPECT_TRUE(h["read_errors"].contains("total_uncorrected"));
    std::istringstream in(r.file("ev.jsonl"));
    json end;
    for (std::string line; std::getline(in, line);) {
        json e = json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == "test_end") end = e;
    }
    EXPECT_EQ(end["health"], h);
}

// Two snapshots around a read of the whole disk: the grown list kept what the read added.
TEST(Health, GrownDefectsThatGrowDuringARunShowInTheNextSnapshot) {
    RunResult before = run_qvtest("", cli({"--test", "health", "--device", "0:4:0", "--json"}));
    ASSERT_EQ(before.exit_code, 0) << before.err;
    RunOptions read = cli({"--test", "sequential-read", "--device", "0:4:0"});
    read.work_dir = before.work_dir;
    ASSERT_EQ(run_qvtest("", read).exit_code, 0);
    RunOptions again = cli({"--test", "health", "--device", "0:4:0", "--json"});
    again.work_dir = before.work_dir;
    RunResult after = run_qvtest("", again);
    EXPECT_EQ(outcome(before)["health"].value("grown_defects", -1), 0);
    EXPECT_EQ(outcome(after)["health"].value("grown_defects", -1), 4);  // 20000 blocks, one a 5000
}

TEST(SelfTest, TheDrivesResultFromItsLogIsTheVerdict) {
    struct Case {
        const char* device;
        const char* kind;
        int exit;
        const char* verdict;
        const char* log;    // "scsi" or "ata"
        int64_t failed_at;  // -1: none
    } cases[] = {
        {"0:0:0", "short", 0, "passed", "scsi", -1},
        {"0:1:0", "extended", 0, "passed", "ata", -1},
        {"0:4:0", "short", 1, "failed", "scsi", 4242},
        {"0:5:0", "short", 0, "passed", "ata", -1},
        {"0:5:0", "extended", 1, "failed", "ata", 777},  // the whole surface: the bad block
        {"0:2:0", "short", 4, "not supported", "", -1},
    };
    for (const Case& c : cases) {
        RunResult r = run_qvtest("", cli({"--test", "self-test", "--device", c.device,
                                          "--self-test", c.kind, "--json"}));
        EXPECT_EQ(r.exit_code, c.exit) << c.device << " " << c.kind << r.err;
        json o = outcome(r);
        EXPECT_EQ(o.value("verdict", ""), c.verdict) << c.device << " " << c.kind;
        if (!*c.log) continue;
        ASSERT_TRUE(o.contains("self_test")) << o.dump();
        EXPECT_EQ(o["self_test"].value("kind", ""), c.log);
        EXPECT_EQ(o["self_test"].value("test", ""), c.kind);
        if (c.failed_at < 0) {
            EXPECT_EQ(o["self_test"].value("result", -1), 0) << o.dump();
            continue;
        }
        EXPECT_EQ(o["self_test"].value("first_failure_lba", int64_t(-1)), c.failed_at);
        EXPECT_EQ(o["bad_lbas"], json::array({c.failed_at}));
        EXPECT_EQ(o.value("reason", ""),
                  "the self-test failed at block " + std::to_string(c.failed_at));
    }
}

TEST(SelfTest, ItsKindIsAskedAndTheOptionThatAnswersItNamed) {
    RunResult r = run_qvtest("", cli({"--test", "self-test", "--device", "0:0:0"}));
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_TRUE(contains(r.err, "--self-test short|extended")) << r.err;
    r = run_qvtest("", cli({"--test", "self-test", "--device", "0:0:0", "--self-test", "long"}));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "--self-test takes short or extended")) << r.err;
}

}  // namespace
