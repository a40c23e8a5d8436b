// The event stream of QV_REPORT: what a run writes for the devices of the scan, each test's
// start, its errors and its end, and the verdict each kind of run earns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/tests.h"
#include "support/e2e_run.h"

using namespace qvt;
using nlohmann::json;

namespace {

// A clean disk, one with two bad blocks and a serial number, one never ready.
constexpr const char* BUS = R"([[adapter]]
host_id = 7
[[adapter.device]]
id = 1
model = "disk"
blocks = 20000
[[adapter.device]]
id = 2
model = "disk"
blocks = 20000
serial = "SN-TWO"
bad_blocks = [100, 15000]
[[adapter.device]]
id = 3
model = "disk"
blocks = 20000
not_ready = true
[[adapter.device]]
id = 4
model = "exb-8500"
capacity = "2M"
)";

const std::string VERIFY = test_keys(TestId::Verify);

std::vector<json> events(const RunResult& r, const std::string& kind = "") {
    std::vector<json> out;
    std::istringstream in(r.file("ev.jsonl"));
    for (std::string line; std::getline(in, line);) {
        json j = json::parse(line);  // every line is one whole object
        if (kind.empty() || j["event"] == kind) out.push_back(j);
    }
    return out;
}

RunResult run_on_bus(const std::string& keys) {
    return run_qvtest(
        "x " + keys,
        options(
            {{"QV_SCSI", "sim:bus.toml"}, {"QV_REPORT", "ev.jsonl"}, {"QV_ANSWERS", "answers.txt"}},
            {{"bus.toml", BUS}, {"answers.txt", standing_answers()}}));
}

}  // namespace

TEST(Report, EachRunEndsWithTheVerdictItEarned) {
    const std::string SEQUENTIAL_WRITE_READ = test_keys(TestId::SequentialWriteRead),
                      TAPE_WRITE = test_keys(TestId::TapeWrite),
                      TAPE_READ = test_keys(TestId::TapeRead);
    struct Case {
        std::string keys;
        const char* verdict;
        int errors;
    } cases[] = {
        {"d 1 " + VERIFY + " Space e", "passed", 0},
        {"d 2 " + VERIFY + " Space e", "failed", 2},
        // Refused before it began: the drive is not ready.
        {"d 3 " + VERIFY + " e", "not run", 0},
        // Cut short at the quit question, or by Ctrl-C.
        {"d 1 " + VERIFY + " @check:20 Space y Enter e", "interrupted", 0},
        {"d 1 " + VERIFY + " @check:20 @sig:INT Enter", "interrupted", 0},
        // A guard refuses a writing test while Destructive is off.
        {"d 1 " + SEQUENTIAL_WRITE_READ + " e", "not run", 0},
        // A tape read or written to its end: the end is counted on the screen, and fails
        // nothing; a blank tape read moves nothing.
        {"o d Enter d 4 " + TAPE_WRITE + " e", "passed", 1},
        {"d 4 " + TAPE_READ + " e", "not run", 1},
    };
    for (const Case& c : cases) {
        RunResult r = run_on_bus(c.keys);
        EXPECT_EQ(r.exit_code, 0) << c.keys << r.err;
        std::vector<json> ends = events(r, "test_end");
        ASSERT_EQ(ends.size(), 1u) << c.keys << r.err;
        EXPECT_EQ(ends[0]["verdict"], c.verdict) << c.keys;
        EXPECT_EQ(ends[0]["errors"], c.errors) << c.keys;
        std::vector<json> starts = events(r, "test_start");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0]["test"], ends[0]["test"]);
    }
}

TEST(Report, DescribesTheDrivesAndEachErrorAsTheWindowShowsIt) {
    RunResult r = run_on_bus("d 2 " + VERIFY + " Space e");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<json> scan = events(r, "scan_device");
    ASSERT_EQ(scan.size(), 4u);
    EXPECT_EQ(scan[3]["type"], 1);  // the tape: no blocks of a disk
    EXPECT_FALSE(scan[3].contains("blocks"));
    EXPECT_EQ(scan[1]["target"], 2);
    EXPECT_EQ(scan[1]["serial"], "SN-TWO");
    EXPECT_EQ(scan[1]["blocks"], 20000);
    EXPECT_EQ(scan[2]["ready"], false);
    EXPECT_FALSE(scan[2].contains("blocks"));

    json start = events(r, "test_start").at(0);
    EXPECT_EQ(start["test"], "Verify");
    EXPECT_EQ(start["id"], "verify");  // the catalog's stable name
    EXPECT_EQ(start["serial"], "SN-TWO");
    EXPECT_EQ(start["block_size"], 512);
    for (const char* key : {"time", "adapter", "target", "lun", "vendor", "product", "revision"})
        EXPECT_TRUE(start.contains(key)) << key;

    std::vector<json> errors = events(r, "error");
    ASSERT_EQ(errors.size(), 2u);
    const int blocks[] = {100, 15000};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i]["block"], blocks[i]);
        EXPECT_EQ(errors[i]["opcode"], 0x2F);  // VERIFY(10)
        EXPECT_EQ(errors[i]["status"], 2);
        EXPECT_EQ(errors[i]["sense_key"], 3);
        EXPECT_EQ(errors[i]["asc"], 0x11);
        EXPECT_EQ(errors[i]["text"], "Medium Error, Read Error");
    }
    // Progress on the program's clock, never more than four a second.
    std::vector<json> progress = events(r, "progress");
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i]["ms"].get<int64_t>() - progress[i - 1]["ms"].get<int64_t>(), 250);
    EXPECT_EQ(progress[0]["total"], 20000);
}

// Surface Scan reports its progress over the range it scans, as the mapped tests do, and
// ends failed by the bad blocks it met.
TEST(Report, SurfaceScanReportsItsProgressOverItsRange) {
    RunResult r = run_on_bus("d 2 " + test_keys(TestId::SurfaceScan) +
                             R"( "1000" Enter "18999" Enter Space Space e)");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<json> progress = events(r, "progress");
    ASSERT_FALSE(progress.empty());
    int64_t last = 0;
    for (const json& p : progress) {
        EXPECT_EQ(p["test"], "Surface Scan");
        EXPECT_EQ(p["total"], 18000);
        EXPECT_GE(p["done"].get<int64_t>(), last);
        last = p["done"].get<int64_t>();
    }
    EXPECT_LE(last, 18000);
    json end = events(r, "test_end").at(0);
    EXPECT_EQ(end["verdict"], "failed");  // block 15000 is bad
}

TEST(Report, AFileThatCannotBeWrittenIsNamedOnceAndTheRunGoesOn) {
    RunResult r = run_qvtest("x d 2 " + VERIFY + " Space e",
                             options({{"QV_SCSI", "sim:bus.toml"},
                                      {"QV_REPORT", "/dev/full"},
                                      {"QV_ANSWERS", "answers.txt"}},
                                     {{"bus.toml", BUS}, {"answers.txt", standing_answers()}}));
    EXPECT_EQ(r.exit_code, 0);
    size_t first = r.err.find("QV_REPORT");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("QV_REPORT", first + 1), std::string::npos) << r.err;
}

namespace {

// On a bus of its own, the standing windows answered by id unless the keys answer them.
RunResult run_on(const std::string& bus, const std::string& keys, bool preset = true) {
    return run_qvtest(
        "x " + keys,
        options(
            {{"QV_SCSI", "sim:bus.toml"}, {"QV_REPORT", "ev.jsonl"}, {"QV_ANSWERS", "answers.txt"}},
            {{"bus.toml", bus}, {"answers.txt", preset ? standing_answers() : ""}}));
}

std::string disk_at_1(const std::string& keys) {
    return "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\n"
           "blocks = 20000\n" +
           keys;
}

}  // namespace

// The verdicts the stream used to get wrong: a run stopped after an error it counted, a
// command left at its first question, a drive that refuses every write.
TEST(Report, TheVerdictIsWhatTheRunSawNotHowItEnded) {
    struct Case {
        const char* what;
        std::string bus;
        const char* keys;
        const char* verdict;
        int64_t errors;
        std::vector<int64_t> bad_lbas;
        bool preset = true;  // the standing windows answered by id
    } cases[] = {
        // The bad block at 100 is met and answered, then the user stops the run before 15000.
        {"an error, then a quit", BUS, "d 2 t 3 @check:150 Space y Enter e", "failed", 1, {100}},
        // The error window and the flaw question answered by the script, then Ctrl-C.
        {"an error, then Ctrl-C",
         BUS,
         "d 2 t 3 Enter n Enter @sig:INT Enter",
         "failed",
         1,
         {100},
         false},
        {"User Defined Command left at its first question", BUS, "d 1 c 1 Esc e", "not run", 0, {}},
        // Every write is refused: errors, and not one block found bad.
        {"Quick QC of a write-protected disk",
         disk_at_1("write_protect = true\n"),
         "o d Enter d 1 t 6 y e",
         "failed",
         600,
         {}},
        {"Verify names the blocks it found bad", BUS, "d 2 t 3 Space e", "failed", 2, {100, 15000}},
    };
    for (const Case& c : cases) {
        RunResult r = run_on(c.bus, c.keys, c.preset);
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        std::vector<json> ends = events(r, "test_end");
        ASSERT_EQ(ends.size(), 1u) << c.what << r.err;
        const json& e = ends[0];
        EXPECT_EQ(e["verdict"], c.verdict) << c.what << " " << e.dump();
        EXPECT_EQ(e["errors"], c.errors) << c.what << " " << e.dump();
        EXPECT_EQ(e["bad_blocks"], int64_t(c.bad_lbas.size())) << c.what << " " << e.dump();
        EXPECT_EQ(e.value("bad_lbas", std::vector<int64_t>{}), c.bad_lbas) << c.what;
    }
}

// A command that never returns ends the program from the watchdog: the run's end is written
// before it does, failed and hung, once.
TEST(Report, AHungCommandEndsItsRunAsFailedBeforeTheProgramEnds) {
    RunResult r = run_on(disk_at_1("hang_opcode = 0x2F\n"), "d 1 t 3");
    EXPECT_EQ(r.exit_code, 6) << r.err;
    std::vector<json> ends = events(r, "test_end");
    ASSERT_EQ(ends.size(), 1u) << r.file("ev.jsonl");
    EXPECT_EQ(ends[0]["test"], "Verify");
    EXPECT_EQ(ends[0]["verdict"], "failed");
    EXPECT_EQ(ends[0]["reason"], "hung");
}

// Answers that cannot be used end the program before it starts, with the line at fault.
TEST(Report, UnusableAnswersEndTheRunBeforeItStarts) {
    RunResult r = run_qvtest(
        "x e", options({{"QV_ANSWERS", "answers.txt"}},
                       {{"answers.txt", "message-box Enter\npasses 1 2 3 4 5 6 7 8\n"}}));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "QV_ANSWERS: answers.txt:2: passes takes at most 14 characters\n");
}

// Every way out the program is told of writes the open run's end, as Ctrl-C does: SIGTERM
// ends the program at once, with the signal's number in the status as its own end would give
// (a hang-up on a real terminal: PtyExit).
TEST(Report, EveryWayOutWritesTheRunsEnd) {
    struct Case {
        const char* sig;
        int exit_code;
    } cases[] = {{"INT", 0}, {"TERM", 128 + SIGTERM}};
    for (const Case& c : cases) {
        RunResult r = run_on_bus("d 1 " + VERIFY + " @check:20 @sig:" + c.sig + " Enter");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.sig << r.err;
        std::vector<json> ends = events(r, "test_end");
        ASSERT_EQ(ends.size(), 1u) << c.sig << r.file("ev.jsonl");
        EXPECT_EQ(ends[0]["test"], "Verify") << c.sig;
        EXPECT_EQ(ends[0]["verdict"], "interrupted") << c.sig;
    }
}

// blocks_done counts the blocks a run went over, whichever test: all of the disk's 20000.
TEST(Report, BlocksDoneIsACountOfBlocks) {
    for (TestId id : {TestId::Verify, TestId::SequentialRead}) {
        RunResult r = run_on_bus("d 1 " + test_keys(id) + " Space e");
        std::vector<json> ends = events(r, "test_end");
        ASSERT_EQ(ends.size(), 1u) << test_row(id).name << r.err;
        EXPECT_EQ(ends[0]["verdict"], "passed") << test_row(id).name;
        EXPECT_EQ(ends[0]["blocks_done"], 20000) << test_row(id).name;
    }
}

namespace {

// A work directory of the test's own, with the bus and the answers in it.
struct WorkDir {
    std::string path;
    WorkDir() {
        char tmpl[] = "/tmp/qvtest-fifo-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string at(const char* name) const { return path + "/" + name; }
};

RunOptions fifo_options(const WorkDir& w) {
    RunOptions o = options(
        {{"QV_SCSI", "sim:bus.toml"}, {"QV_REPORT", "ev.fifo"}, {"QV_ANSWERS", "answers.txt"}},
        {{"bus.toml", BUS}, {"answers.txt", standing_answers()}});
    o.work_dir = w.path;
    return o;
}

}  // namespace

// A pipe for the stream is never waited on: with no reader the program says so and runs on
// without the stream.
TEST(Report, APipeWithNoReaderHoldsNothingUp) {
    WorkDir w;
    ASSERT_EQ(::mkfifo(w.at("ev.fifo").c_str(), 0600), 0);
    // (A program that waits for a reader holds this test until ctest's time-out.)
    RunResult r = run_qvtest("x d 1 " + VERIFY + " Space e", fifo_options(w));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("QV_REPORT ev.fifo: a pipe with no reader"), std::string::npos) << r.err;
}

// A reader that goes away mid-run: the write that fails is named once, and the run goes on to
// its end (no SIGPIPE).
TEST(Report, APipeWhoseReaderLeavesEndsNothing) {
    WorkDir w;
    ASSERT_EQ(::mkfifo(w.at("ev.fifo").c_str(), 0600), 0);
    // The reader leaves as soon as the program has opened the pipe (its open returns then),
    // long before the run has written the last of its events.
    std::thread reader([&] {
        int fd = ::open(w.at("ev.fifo").c_str(), O_RDONLY);
        if (fd >= 0) ::close(fd);
    });
    RunResult r = run_qvtest("x d 1 " + VERIFY + " Space e", fifo_options(w));
    // Had the program never opened the pipe, the reader would still wait: a writer ends it.
    int unblock = ::open(w.at("ev.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    reader.join();
    if (unblock >= 0) ::close(unblock);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    size_t named = r.err.find("QV_REPORT");
    ASSERT_NE(named, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("QV_REPORT", named + 1), std::string::npos) << r.err;
}
