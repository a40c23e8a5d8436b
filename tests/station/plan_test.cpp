// The station's plan: what a plan says once read, and each plan it refuses with its reason.
#include "station/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "station/station.h"

using namespace station;

namespace {

Plan parsed(const std::string& text) {
    Plan p;
    std::string error;
    EXPECT_TRUE(parse_plan(text, "plan.toml", "/base", p, error)) << error;
    return p;
}

}  // namespace

TEST(StationPlan, ReadsDrivesTestsAndTheirAnswers) {
    Plan p = parsed(R"(
bus = "sim:bus.toml"
destructive = true
drives = ["0:1", "1:2:3"]
passes = 2
technician = "A. Tester"
comments = ["shelf 3"]
[[test]]
name = "Sequential Write/Read"
passes = 3
pattern = "5A"
[[test]]
name = "Disk Confidence"
amount = 4
[[test]]
name = "Sequential Write"
)");
    EXPECT_EQ(p.bus, "sim:/base/bus.toml");  // the bus file counts from the plan's directory
    // The records go where the station is started, not where the plan lies.
    EXPECT_EQ(p.work_dir, (std::filesystem::current_path() / "station-run").string());
    ASSERT_EQ(p.addresses.size(), 2u);
    EXPECT_EQ(p.addresses[1], (Address{1, 2, 3}));
    EXPECT_FALSE(p.all_drives);
    ASSERT_EQ(p.tests.size(), 3u);
    EXPECT_EQ(p.tests[0].passes, 3);
    EXPECT_EQ(p.tests[0].pattern, "5A");
    EXPECT_EQ(p.tests[1].amount, 4);
    // Each kind of drive gets the tests of its own Test menu.
    EXPECT_EQ(tests_for(p, 0).size(), 2u);
    ASSERT_EQ(tests_for(p, 1).size(), 1u);
    EXPECT_EQ(tests_for(p, 1)[0]->name, "Sequential Write");
    EXPECT_EQ(tests_for(p, 1)[0]->row(1)->id, TestId::TapeWrite);

    // Each test of the list is one qvtest --test run, every pass of the list; its prompts are
    // answered by the command line's options as the plan says.
    Drive d;
    d.at = {1, 0, 2};
    const std::vector<std::vector<std::string>> once = {
        {"--test", "sequential-write-read", "--device", "1:0:2", "--destructive", "--passes", "3",
         "--pattern", "5A"},
        {"--test", "disk-confidence", "--device", "1:0:2", "--destructive", "--passes", "1",
         "--amount", "4"}};
    std::vector<std::vector<std::string>> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(drive_runs(p, d), twice);
}

// The self-test's kind and Surface Scan's whole-disk range are answered on the command line.
TEST(StationPlan, TheSelfTestAndSurfaceScanRunsAnswerTheirPrompts) {
    Plan p;
    std::string error;
    ASSERT_TRUE(
        parse_plan("bus = \"sim\"\n[[test]]\nname = \"self-test\"\nkind = "
                   "\"extended\"\n[[test]]\nname = \"Surface Scan\"\n",
                   "plan.toml", "", p, error))
        << error;
    Drive d;
    d.at = {0, 3, 0};
    const std::vector<std::vector<std::string>> runs = {
        {"--test", "self-test", "--device", "0:3:0", "--self-test", "extended"},
        {"--test", "surface-scan", "--device", "0:3:0"}};
    EXPECT_EQ(drive_runs(p, d), runs);
    EXPECT_EQ(health_run(d),
              (std::vector<std::string>{"--test", "health", "--device", "0:3:0", "--json"}));
}

TEST(StationPlan, RefusesAPlanItCannotRunWithItsReason) {
    const std::string BUS = "bus = \"sim\"\n";
    const std::string VERIFY = "[[test]]\nname = \"Verify\"\n";
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {VERIFY, "plan.toml: the plan names no bus (bus = \"QV_SCSI value\")"},
        {BUS, "plan.toml: the plan names no [[test]]"},
        {BUS + "colour = 1\n" + VERIFY, "plan.toml:2: unknown key colour"},
        {BUS + "[[test]]\nname = \"Format\"\n",
         "plan.toml:3: unknown test \"Format\" (one of sequential-read, verify, "
         "sequential-write-read, quick-qc, butterfly-seek, disk-confidence, surface-scan, "
         "tape-read, tape-write, tape-quick-qc, certify-tape, tape-confidence, self-test)"},
        {BUS + "[[test]]\npasses = 2\n", "plan.toml:2: a [[test]] needs a name"},
        {BUS + VERIFY + "[rules]\nmax_bad = 1\n",
         "plan.toml:5: unknown rule max_bad (one of max_defect_growth, no_uncorrected_errors, "
         "temperature_below_c, max_slow_reads, min_rate_percent)"},
        {BUS + VERIFY + "[rules]\nmin_rate_percent = 0\n",
         "plan.toml:5: min_rate_percent must be a whole number from 1 to 100"},
        {BUS + VERIFY + "[rules]\nno_uncorrected_errors = 1\n",
         "plan.toml:5: no_uncorrected_errors must be true or false"},
        {BUS + "rules = 3\n" + VERIFY, "plan.toml:2: rules are given as a [rules] table"},
        {BUS + VERIFY + "[rules]\nmax_slow_reads = 3\n",
         "plan.toml: the rule max_slow_reads needs a surface-scan [[test]]"},
        {BUS + "[[test]]\nname = \"self-test\"\nkind = \"long\"\n",
         "plan.toml:4: kind must be \"short\" or \"extended\""},
        {BUS + "[[test]]\nname = \"health\"\n",
         "plan.toml:3: unknown test \"health\" (one of sequential-read, verify, "
         "sequential-write-read, quick-qc, butterfly-seek, disk-confidence, surface-scan, "
         "tape-read, tape-write, tape-quick-qc, certify-tape, tape-confidence, self-test)"},
        {BUS + "[[test]]\nname = \"Verify\"\npasses = 2\n",
         "plan.toml:4: the test Verify takes no key passes"},
        {BUS + "destructive = true\n[[test]]\nname = \"Sequential Write/Read\"\npasses = 0\n",
         "plan.toml:5: passes must be a whole number from 1 to 32767"},
        {BUS + "destructive = true\n[[test]]\nname = \"Sequential Write/Read\"\npattern = \"XY\"\n",
         "plan.toml:5: pattern must be 1 to 4 hexadecimal digits"},
        {BUS + "destructive = true\n[[test]]\nname = \"Disk Confidence\"\namount = 5\n",
         "plan.toml:5: amount must be a whole number from 1 to 4"},
        // Nothing that writes without the plan saying so.
        {BUS + "[[test]]\nname = \"Quick QC\"\n",
         "plan.toml: Quick QC writes on the drives: the plan needs destructive = true"},
        {BUS + "drives = [\"0:8\"]\n" + VERIFY,
         "plan.toml:2: drive \"0:8\" is no address A:T[:L] (T and L 0 to 7), /dev path or "
         "serial:SERIAL"},
        {BUS + "drives = [\"0:1:x\"]\n" + VERIFY,
         "plan.toml:2: drive \"0:1:x\" is no address A:T[:L] (T and L 0 to 7), /dev path or "
         "serial:SERIAL"},
        {BUS + "drives = \"some\"\n" + VERIFY,
         "plan.toml:2: drives must be \"all\" or a list of addresses \"A:T[:L]\""},
        {BUS + "drives = [\"0:1\"]\nserials = [\"X\"]\n" + VERIFY,
         "plan.toml: drives and serials cannot both choose the drives"},
        {BUS + "luns = [9]\n" + VERIFY, "plan.toml:2: a LUN must be a whole number from 0 to 7"},
        {BUS + "technician = \"a\\u0007b\"\n" + VERIFY,
         "plan.toml:2: technician holds a control character"},
        {"bus = \n", "plan.toml:1: Error while parsing key-value pair: expected value, saw '\\n'"},
    };
    for (const Case& c : cases) {
        Plan p;
        std::string error;
        EXPECT_FALSE(parse_plan(c.text, "plan.toml", "/base", p, error)) << c.text;
        EXPECT_EQ(error, c.reason) << c.text;
    }
}

TEST(StationPlan, ChoosesTheDrivesThePlanNames) {
    using nlohmann::json;
    auto dev = [](int a, int t, int lun, unsigned type, const char* serial) {
        return json{
            {"adapter", a}, {"target", t}, {"lun", lun}, {"type", type}, {"serial", serial}};
    };
    // The discovery walks round to adapter 0 again: its devices come twice.
    const std::vector<json> scan = {dev(0, 1, 0, 0, "D1"), dev(0, 2, 0, 5, "CD"),
                                    dev(0, 4, 0, 1, "T4"), dev(1, 3, 0, 0, "D13"),
                                    dev(0, 1, 0, 0, "D1")};
    auto chosen = [&](const std::string& lines) {
        std::string text = "bus = \"sim\"\n" + lines, error;
        Plan p;
        EXPECT_TRUE(parse_plan(text, "plan.toml", "/", p, error)) << error;
        std::string out;
        for (const Drive& d : choose_drives(p, scan))
            out += (d.at.adapter < 0 ? "-" : address_text(d.at)) +
                   (d.refused.empty() ? "" : " (" + d.refused + ")") + "; ";
        return out;
    };
    const std::string VERIFY = "[[test]]\nname = \"Verify\"\n";
    // All: the disks a disk plan has tests for, not the CD-ROM, and the tape only with a
    // tape test in the plan.
    EXPECT_EQ(chosen(VERIFY), "0:1:0; 1:3:0; ");
    EXPECT_EQ(chosen(VERIFY + "[[test]]\nname = \"Sequential Read\"\n"), "0:1:0; 0:4:0; 1:3:0; ");
    EXPECT_EQ(chosen("drives = [\"0:2\", \"0:5\"]\n" + VERIFY),
              "0:2:0; 0:5:0 (no drive at this address); ");
    EXPECT_EQ(chosen("serials = [\"D13\", \"NONE\"]\n" + VERIFY),
              "1:3:0; - (serial number not found on the bus); ");
}

// A drive's verdict from its tests' verdicts as the program decided them: a failure wins,
// then a cut-off run; a test the drive has no command for fails nothing and passes nothing.
TEST(Station, ADrivesVerdictComesFromItsTestsVerdicts) {
    struct Case {
        std::vector<std::pair<const char*, bool>> tests;  // verdict, test_end written
        const char* want;
    } cases[] = {
        {{{"passed", true}, {"passed", true}}, "passed"},
        {{{"passed", true}, {"not supported", true}}, "passed"},
        {{{"not supported", true}}, "not run"},
        {{{"passed", true}, {"failed", true}, {"interrupted", true}}, "failed"},
        {{{"passed", true}, {"interrupted", true}}, "interrupted"},
        {{{"passed", true}, {"", false}}, "interrupted"},
        {{{"not run", true}, {"passed", true}}, "not run"},
        {{}, "not run"},
    };
    for (const Case& c : cases) {
        station::Drive d;
        std::string shown;
        for (auto [verdict, ended] : c.tests) {
            station::TestResult r;
            r.verdict = verdict;
            r.ended = ended;
            d.results.push_back(r);
            shown += std::string(verdict) + (ended ? " " : "(cut off) ");
        }
        EXPECT_EQ(station::drive_verdict(d), c.want) << shown;
    }
}

// A bus file counts from the plan's directory in every sim entry of the bus, as in one alone.
TEST(StationPlan, EveryBusFileCountsFromThePlansDirectory) {
    const std::pair<const char*, const char*> cases[] = {
        {"sim:bus.toml", "sim:/base/bus.toml"},
        {"sim:bus.toml;sim", "sim:/base/bus.toml;sim"},
        {"sim;sim:racks/b.toml", "sim;sim:/base/racks/b.toml"},
        {"sim:a.toml; sim:/abs/b.toml ;iscsi://127.0.0.1",
         "sim:/base/a.toml;sim:/abs/b.toml;"
         "iscsi://127.0.0.1"},
        {"iscsi://127.0.0.1:3261", "iscsi://127.0.0.1:3261"},
    };
    for (auto [bus, want] : cases) {
        Plan p = parsed("bus = \"" + std::string(bus) + "\"\n[[test]]\nname = \"Verify\"\n");
        EXPECT_EQ(p.bus, want) << bus;
    }
}

// A drive is tested once per plan, however often the plan names it: by address, with or
// without its LUN, by serial, or by both. A serial the bus shows at two addresses is one drive
// seen twice: the second is shown as such, never tested beside the first.
TEST(StationPlan, TestsADriveOncePerPlan) {
    using nlohmann::json;
    auto dev = [](int a, int t, const char* serial) {
        return json{{"adapter", a}, {"target", t}, {"lun", 0}, {"type", 0}, {"serial", serial}};
    };
    const std::vector<json> scan = {dev(0, 1, "D1"), dev(0, 2, "D2"), dev(1, 1, "D1"),
                                    dev(0, 3, "")};
    const std::pair<const char*, const char*> cases[] = {
        {"drives = [\"0:1\", \"0:1\", \"0:1:0\"]", "0:1:0; "},
        {"drives = [\"serial:D2\"]\nserials = [\"D2\"]", "0:2:0; "},
        {"serials = [\"D2\", \"D2\"]", "0:2:0; "},
        {"serials = [\"NONE\", \"NONE\"]", "- (serial number not found on the bus); "},
        {"drives = [\"0:5\", \"0:5:0\"]", "0:5:0 (no drive at this address); "},
        {"serials = [\"D1\"]",
         "0:1:0; 1:1:0 (the same serial number as 0:1:0: one drive seen twice); "},
        {"drives = \"all\"",
         "0:1:0; 0:2:0; 0:3:0; 1:1:0 (the same serial number as 0:1:0: one drive seen twice); "},
    };
    for (auto [lines, want] : cases) {
        Plan p = parsed("bus = \"sim\"\n" + std::string(lines) + "\n[[test]]\nname = \"Verify\"\n");
        std::string out;
        for (const Drive& d : choose_drives(p, scan))
            out += (d.at.adapter < 0 ? "-" : address_text(d.at)) +
                   (d.refused.empty() ? "" : " (" + d.refused + ")") + "; ";
        EXPECT_EQ(out, want) << lines;
    }
}

// The events and the listing come from another program: a wrong type or a value out of range
// is read as missing, never thrown on, and no count goes below zero or past 64 bits.
TEST(Station, ReadsEventsAndListingsOfAnyShape) {
    using nlohmann::json;
    struct Case {
        const char* events;  // one a line, applied in order after a test_start
        int64_t errors, done, total, bad_blocks;
        const char* verdict;
    } cases[] = {
        {R"({"event":true})", 0, 0, 0, 0, ""},
        {R"({"event":"progress","done":"x","total":1e300,"rate":"fast"})", 0, 0, 0, 0, ""},
        {R"({"event":"progress","done":-5,"total":18446744073709551615,"rate":-1})", 0, 0,
         INT64_MAX, 0, ""},
        {R"({"event":"error","errors":null})", 0, 0, 0, 0, ""},
        {R"({"event":"test_end","verdict":3,"reason":{},"errors":-4,"bad_blocks":1.5e300,)"
         R"("seconds":"long","test":[]})",
         0, 0, 0, 0, ""},
        {R"({"event":"test_end","verdict":"failed","errors":18446744073709551615,"bad_blocks":2})",
         INT64_MAX, 0, 0, 2, "failed"},
        {R"({"event":"test_start","test":5})"
         "\n"
         R"({"event":"test_end","test":"Verify","verdict":"passed","errors":0})",
         0, 0, 0, 0, "passed"},
    };
    for (const Case& c : cases) {
        Drive d;
        apply_event(d, json{{"event", "test_start"}, {"test", "Verify"}}, 0);
        std::string text = c.events;
        for (size_t at = 0; at <= text.size();) {
            size_t nl = std::min(text.find('\n', at), text.size());
            apply_event(d, json::parse(text.substr(at, nl - at)), 1);
            at = nl + 1;
        }
        ASSERT_FALSE(d.results.empty()) << c.events;
        const TestResult& r = d.results.back();
        EXPECT_EQ(r.errors, c.errors) << c.events;
        EXPECT_EQ(r.bad_blocks, c.bad_blocks) << c.events;
        EXPECT_EQ(d.done_blocks, c.done) << c.events;
        EXPECT_EQ(d.total_blocks, c.total) << c.events;
        EXPECT_EQ(r.verdict, c.verdict) << c.events;
        EXPECT_GE(d.rate, 0) << c.events;
        EXPECT_GE(r.seconds, 0) << c.events;
    }
    // A listing entry without a whole address is no drive; other fields of a wrong type are
    // read as unknown.
    Plan p = parsed("bus = \"sim\"\n[[test]]\nname = \"Verify\"\n");
    std::vector<json> scan = {
        json::parse(R"({"adapter":0,"target":1,"lun":0,"type":0,"vendor":7,"serial":["S"],)"
                    R"("blocks":"many","block_size":1e300,"ready":"yes"})"),
        json::parse(R"({"adapter":"x","target":2})"),
        json::parse(R"({"adapter":0,"target":3,"type":-1})"), json::parse("[1]")};
    std::vector<Drive> drives = choose_drives(p, scan);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(address_text(drives[0].at), "0:1:0");
    EXPECT_EQ(drives[0].vendor, "");
    EXPECT_EQ(drives[0].blocks, 0);
    EXPECT_EQ(drives[0].block_size, 0);
}
