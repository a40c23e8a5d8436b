// Conditions a healthy drive reports now and then, and what the screens and the event stream
// make of them: a recovered error is a success, an aborted command or a unit attention is tried
// again, and only what still fails is an error.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/tests.h"
#include "support/e2e_run.h"

using namespace qvt;
using nlohmann::json;

namespace {

std::string disk_at_1(const std::string& keys, int64_t blocks = 2000) {
    return "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = " +
           std::to_string(blocks) + "\n" + keys;
}

RunResult run_on(const std::string& bus, const std::string& keys) {
    return run_qvtest(
        "x " + keys,
        options(
            {{"QV_SCSI", "sim:bus.toml"}, {"QV_REPORT", "ev.jsonl"}, {"QV_ANSWERS", "answers.txt"}},
            {{"bus.toml", bus}, {"answers.txt", standing_answers()}}));
}

std::vector<json> events(const RunResult& r, const std::string& kind) {
    std::vector<json> out;
    std::istringstream in(r.file("ev.jsonl"));
    for (std::string line; std::getline(in, line);) {
        json j = json::parse(line);
        if (j["event"] == kind) out.push_back(j);
    }
    return out;
}

// Error marks on the block map's rows.
int error_marks(const plat::ScreenDump& d) {
    int n = 0;
    for (int r = 8; r <= 19; ++r)
        for (int c = 0; c < 80; ++c) n += char_at(d, c, r) == 'E';
    return n;
}

}  // namespace

TEST(Misjudged, RecoveredAndTransientConditionsFailNothing) {
    const std::string SEQ_READ = test_keys(TestId::SequentialRead) + " @dump:end Space e";
    const std::string VERIFY = test_keys(TestId::Verify) + " @dump:end Space e";
    const std::string WRITE_READ = "o d Enter d 1 " + test_keys(TestId::SequentialWriteRead) +
                                   " \"0\" Enter \"599\" Enter Enter Enter @dump:end Space e";
    const std::string SCAN =
        test_keys(TestId::SurfaceScan) + " \"0\" Enter \"1999\" Enter @dump:end Space Space e";
    struct Case {
        const char* what;
        const char* fault;
        std::string keys;  // after the disk is selected (a write test selects it itself)
        const char* verdict;
        int64_t errors;
        bool recovered, retried;
        const char* never;  // text the end screen must not show
    } cases[] = {
        {"Sequential Read meets recovered errors", "recovered_every = 3", "d 1 " + SEQ_READ,
         "passed", 0, true, false, "Sense Key"},
        {"Sequential Write/Read meets recovered writes", "recovered_every = 7", WRITE_READ,
         "passed", 0, true, false, "Command Failed"},
        {"Surface Scan meets recovered reads", "recovered_every = 2", "d 1 " + SCAN, "passed", 0,
         true, false, "reads failed"},
        {"Sequential Read meets aborted commands", "aborted_every = 5", "d 1 " + SEQ_READ, "passed",
         0, false, true, "Sense Key"},
        {"Verify meets resets", "unit_attention_every = 4", "d 1 " + VERIFY, "passed", 0, false,
         true, "Sense Key"},
        // Aborted every time: each READ is sent four times, then it is an error.
        {"Sequential Read of a drive that aborts everything", "aborted_every = 1",
         "d 1 " + SEQ_READ, "failed", 16, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run_on(disk_at_1(std::string(c.fault) + "\n"), c.keys);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<json> ends = events(r, "test_end");
        ASSERT_EQ(ends.size(), 1u) << r.file("ev.jsonl");
        const json& e = ends[0];
        EXPECT_EQ(e["verdict"], c.verdict) << e.dump();
        EXPECT_EQ(e["errors"], c.errors) << e.dump();
        EXPECT_EQ(e.value("recovered", 0) > 0, c.recovered) << e.dump();
        EXPECT_EQ(e.value("retries", 0) > 0, c.retried) << e.dump();
        // Each recovered command and each retry is an event of its own.
        EXPECT_EQ(int64_t(events(r, "recovered").size()), e.value("recovered", int64_t(0)));
        EXPECT_EQ(int64_t(events(r, "retry").size()), e.value("retries", int64_t(0)));
        if (c.errors) {
            EXPECT_EQ(e["retries"], 3 * c.errors) << e.dump();
            continue;
        }
        const plat::ScreenDump& end = r.dump("end");
        EXPECT_EQ(error_marks(end), 0) << screen_lines(end);
        EXPECT_FALSE(contains(screen_lines(end), c.never)) << screen_lines(end);
    }
}

// A test runs on the selected disk's capacity and block length, not on those of the last disk
// the device scan listed: Verify steps 65535 / block length blocks a command.
TEST(Misjudged, ATestRunsOnTheSelectedDisksBlockLength) {
    struct Case {
        int selected, listed_last;  // block lengths of the disks at ids 1 and 5
    } cases[] = {{512, 4096}, {4096, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        const std::string bus =
            "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\nmodel = "
            "\"disk\"\nblocks = 20000\nblock_size = " +
            std::to_string(c.selected) +
            "\n[[adapter.device]]\nid = 5\nmodel = \"disk\"\nblocks = "
            "20000\nblock_size = " +
            std::to_string(c.listed_last) + "\n";
        RunResult r = run_on(bus, "d 1 " + test_keys(TestId::Verify) + " Space e");
        std::vector<json> ends = events(r, "test_end");
        ASSERT_EQ(ends.size(), 1u) << r.file("ev.jsonl");
        EXPECT_EQ(ends[0]["verdict"], "passed");
        // The steps, the blocks of the last one (past the end) verified one by one, and the
        // few commands of the test's own checks.
        const int64_t n = 65535 / c.selected, want = (20000 + n - 1) / n + 20000 % n;
        EXPECT_GE(ends[0]["commands"].get<int64_t>(), want);
        EXPECT_LE(ends[0]["commands"].get<int64_t>(), want + 5) << ends[0].dump();
    }
}

// A drive without SEEK (tgtd refuses it as an invalid opcode) is no worse for it: the seek
// tests and the confidence test's seek stage say so once, and fail nothing.
TEST(Misjudged, ADriveWithoutSeekFailsNoSeekTest) {
    struct Case {
        const char* what;
        std::string keys;
        int col, row;  // where the end screen says it (0-based)
        const char* says;
        bool boxed = false;  // in a message box
    } cases[] = {
        {"Butterfly Seek", test_keys(TestId::ButterflySeek) + " Enter Enter Enter", 20, 11,
         "SEEK is not supported by this drive", true},
        {"Seek Performance", test_keys(TestId::SeekPerformance), 24, 14,
         "SEEK is not supported by this drive"},
        {"Disk Confidence",
         "o d Enter d 1 " + test_keys(TestId::DiskConfidence) + " y Enter Enter 1 Enter", 1, 9,
         "Seek Test       - Not Supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string keys = c.keys.rfind("o d", 0) == 0 ? c.keys : "d 1 " + c.keys;
        RunResult r = run_qvtest(
            "x " + keys + " @dump:end Enter @dump:fin Enter e",
            options({{"QV_SCSI", "sim:bus.toml"},
                     {"QV_REPORT", "ev.jsonl"},
                     {"QV_ANSWERS", "answers.txt"}},
                    {{"bus.toml", disk_at_1("refused_opcodes = [0x0B, 0x2B]\n")},
                     {"answers.txt",
                      std::string(prompt_row(PromptId::ErrorWindow).name) + " Enter\n"}}));
        const plat::ScreenDump& end = r.dump("end");
        EXPECT_EQ(cells_text(end, c.col, c.row, int(std::string(c.says).size())), c.says)
            << screen_lines(end);
        // Said once: the key that took it away ended the seek test.
        if (c.boxed) {
            EXPECT_FALSE(contains(screen_lines(r.dump("fin")), c.says))
                << screen_lines(r.dump("fin"));
        }
        for (const char* never : {"Sense Key", "with Errors", "Failed"})
            EXPECT_FALSE(contains(screen_lines(end), never)) << screen_lines(end);
        std::vector<json> ends = events(r, "test_end");
        ASSERT_EQ(ends.size(), 1u) << r.file("ev.jsonl");
        EXPECT_EQ(ends[0]["verdict"], "not supported") << ends[0].dump();
        EXPECT_EQ(ends[0]["errors"], 0) << ends[0].dump();
        EXPECT_TRUE(events(r, "error").empty()) << r.file("ev.jsonl");
    }
}

// Random Read reaches the whole of a disk of 4.4e9 blocks: its marks fall all over the map, not
// only in the first cells.
TEST(Misjudged, RandomReadReachesTheWholeOfALargeDisk) {
    RunResult r = run_on(disk_at_1("", 4400000000), "d 1 " + test_keys(TestId::RandomRead) +
                                                        " @check:2000 @dump:run Space y Enter e");
    const plat::ScreenDump& d = r.dump("run");
    int rows = 0, first_half = 0, marks = 0;
    for (int row = 8; row <= 18; ++row) {
        int here = 0;
        for (int c = 1; c < 79; ++c) here += char_at(d, c, row) == '*';
        rows += here > 0;
        marks += here;
        if (row < 13) first_half += here;
    }
    EXPECT_GE(rows, 9) << screen_lines(d);
    EXPECT_LT(first_half, marks) << screen_lines(d);
}

// A unit that answers INQUIRY with peripheral qualifier 3 and type 1Fh (the sim and tgtd
// answer so for a LUN they have not) is no device: listed as not available, never selected.
TEST(Misjudged, ALogicalUnitWithoutADeviceCannotBeSelected) {
    struct Case {
        const char* keys;
        const char* status;  // row 24
    } cases[] = {{"d 1", "T1 L0 H0 Disk"}, {"d C-Right 1", "Unable to select that device"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        RunResult r = run_on(disk_at_1(""), std::string(c.keys) + " @dump:after e");
        const plat::ScreenDump& d = r.dump("after");
        EXPECT_EQ(cells_text(d, 0, 24, int(std::strlen(c.status))), c.status) << screen_lines(d);
        EXPECT_FALSE(contains(screen_lines(d), "Type 31")) << screen_lines(d);
    }
}

// A tape whose target stops answering in the middle of a read or a write: "Unit Offline",
// counted as the run's error and written as an event, and nothing more is sent to it.
TEST(Misjudged, ATapeThatStopsAnsweringEndsTheTestAsFailed) {
    struct Case {
        const char* what;
        int offline_after;
        std::string keys;
        size_t ends;     // test_end events; the last one is the test that met it
        int64_t errors;  // of that test
        const char* test;
    } cases[] = {
        // Written to its end first, then read until the unit goes.
        {"read", 400, test_keys(TestId::TapeWrite) + " " + test_keys(TestId::TapeRead), 2, 1,
         "Sequential Read"},
        // The failed WRITE in the error window, then the unit that is gone.
        {"write", 100, test_keys(TestId::TapeWrite), 1, 2, "Sequential Write"},
        {"certify", 100, test_keys(TestId::CertifyTape), 1, 2, "Certify Tape"},
        // The tape confidence test's write phase: the test ends there, no file mark written.
        {"confidence", 100, test_keys(TestId::TapeConfidence) + " \"y\" Enter Enter", 1, 2,
         "Tape Confidence Test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bus =
            "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 4\nmodel = "
            "\"exb-8500\"\ncapacity = \"2M\"\noffline_after = " +
            std::to_string(c.offline_after) + "\n";
        RunResult r = run_on(bus, "o d Enter d 4 " + c.keys + " e");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<json> ends = events(r, "test_end");
        ASSERT_EQ(ends.size(), c.ends) << r.file("ev.jsonl");
        const json& e = ends.back();
        EXPECT_EQ(e["verdict"], "failed") << e.dump();
        EXPECT_EQ(e["errors"], c.errors) << e.dump();
        std::vector<json> errors = events(r, "error");
        ASSERT_FALSE(errors.empty());
        // The last error: nothing went to the unit after it.
        EXPECT_EQ(errors.back()["text"], "Unit Offline the unit does not answer");
        EXPECT_EQ(errors.back()["test"], c.test);
    }
}
