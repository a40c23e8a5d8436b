// The rules that decide a run's verdict, as one table: what a run saw, fed to a tally as the
// tests feed it, and the verdict, reason and counts the decision gives.
#include "outcome/outcome.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

Result sense(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0) {
    Result r;
    r.verdict = Verdict::CheckCondition;
    r.status = 2;
    r.sense.present = true;
    r.sense.key = key;
    r.sense.asc = asc;
    r.sense.ascq = ascq;
    return r;
}
Result at(Result r, uint64_t info) {
    r.sense.info_valid = true;
    r.sense.info = info;
    return r;
}
Result host(Verdict v) {
    Result r;
    r.verdict = v;
    r.status = 0xBB;
    return r;
}
Result eom(Result r) {
    r.sense.eom = true;
    return r;
}

constexpr LbaRange READ_100_4{100, 4};
constexpr LbaRange NONE{};

}  // namespace

TEST(OutcomeRules, EachKindOfRunGetsItsVerdict) {
    struct Case {
        const char* what;
        std::function<void(RunState&)> feed;
        TestVerdict verdict;
        const char* reason;
        int64_t errors;
        std::vector<uint64_t> bad;
        int64_t recovered = 0;
        int64_t end_conditions = 0;
    } cases[] = {
        {"a clean run", [](RunState&) {}, TestVerdict::Passed, "", 0, {}},
        {"nothing sent",
         [](RunState& r) { r.commands = 0; },
         TestVerdict::NotRun,
         "nothing sent",
         0,
         {}},
        {"an error, then the user quit",
         [](RunState& r) {
             tally_failed(r, at(sense(3, 0x11), 102), READ_100_4, false);
             r.quit = true;
         },
         TestVerdict::Failed,
         "bad blocks",
         1,
         {102}},
        {"a compare error, then a signal",
         [](RunState& r) {
             tally_error(r);
             r.aborted = true;
         },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"quit without errors",
         [](RunState& r) { r.quit = true; },
         TestVerdict::Interrupted,
         "stopped by the user",
         0,
         {}},
        {"a signal without errors",
         [](RunState& r) { r.aborted = true; },
         TestVerdict::Interrupted,
         "signal",
         0,
         {}},
        {"a hang", [](RunState& r) { r.hung = true; }, TestVerdict::Failed, "hung", 0, {}},
        {"a hang after a quit",
         [](RunState& r) {
             r.quit = true;
             r.hung = true;
         },
         TestVerdict::Failed,
         "hung",
         0,
         {}},
        {"a transport failure",
         [](RunState& r) { tally_failed(r, host(Verdict::HostFailure), READ_100_4, false); },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"a request that timed out",
         [](RunState& r) { tally_failed(r, host(Verdict::TimedOut), READ_100_4, false); },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"an aborted command (the transport's failure too)",
         [](RunState& r) { tally_failed(r, at(sense(0xB, 0x47), 101), READ_100_4, false); },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"a unit attention after a new login",
         [](RunState& r) { tally_failed(r, sense(6, 0x29), READ_100_4, false); },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"a write refused on a protected drive",
         [](RunState& r) { tally_failed(r, sense(7, 0x27), READ_100_4, false); },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"a medium error at the block the sense names, twice",
         [](RunState& r) {
             tally_failed(r, at(sense(3, 0x11), 103), READ_100_4, false);
             tally_failed(r, at(sense(3, 0x11), 103), READ_100_4, false);
             tally_failed(r, at(sense(3, 0x11), 7), {7, 1}, false);
         },
         TestVerdict::Failed,
         "bad blocks",
         3,
         {7, 103}},
        {"a hardware error without a valid information field: the command's blocks",
         [](RunState& r) { tally_failed(r, sense(4, 0x44), READ_100_4, false); },
         TestVerdict::Failed,
         "bad blocks",
         1,
         {100, 101, 102, 103}},
        {"a medium error of a command that names no block (a tape's READ)",
         [](RunState& r) { tally_failed(r, sense(3, 0x11), NONE, true); },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"a recovered error is counted apart, and fails nothing",
         [](RunState& r) { tally_failed(r, at(sense(1, 0x18), 101), READ_100_4, false); },
         TestVerdict::Passed,
         "",
         0,
         {},
         1},
        {"a tape's end of medium after blocks moved",
         [](RunState& r) {
             r.blocks_moved = 10;
             tally_failed(r, eom(sense(0)), NONE, true);
         },
         TestVerdict::Passed,
         "",
         1,
         {},
         0,
         1},
        {"a blank tape: end of data before any block moved",
         [](RunState& r) { tally_failed(r, sense(8), NONE, true); },
         TestVerdict::NotRun,
         "blank",
         1,
         {}},
        {"a blank tape and an error",
         [](RunState& r) {
             tally_failed(r, sense(8), NONE, true);
             tally_failed(r, sense(4), NONE, true);
         },
         TestVerdict::Failed,
         "errors",
         2,
         {}},
        {"end of medium on a disk is an error",
         [](RunState& r) { tally_failed(r, eom(sense(0)), READ_100_4, false); },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"an optional command the drive does not have, counted by the window",
         [](RunState& r) {
             tally_failed(r, sense(5, 0x20), NONE, false);
             EXPECT_TRUE(tally_unsupported(r, sense(5, 0x20), "SEEK", true));
         },
         TestVerdict::NotSupported,
         "SEEK",
         1,
         {}},
        {"an optional command refused for another reason is no such thing",
         [](RunState& r) {
             tally_failed(r, sense(5, 0x24), NONE, false);
             EXPECT_FALSE(tally_unsupported(r, sense(5, 0x24), "SEEK", true));
         },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"an unsupported command does not hide a real error",
         [](RunState& r) {
             tally_failed(r, sense(3, 0x11), NONE, false);
             tally_unsupported(r, sense(5, 0x20), "SEEK", false);
         },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
        {"a test's own refusal",
         [](RunState& r) { r.refusal = "Target number 1 is not a disk."; },
         TestVerdict::NotRun,
         "Target number 1 is not a disk.",
         0,
         {}},
        {"a refusal after an error the window counted",
         [](RunState& r) {
             tally_failed(r, sense(5, 0x24), NONE, true);
             r.refusal = "Tape Block Length is Variable - Test Not Run";
         },
         TestVerdict::Failed,
         "errors",
         1,
         {}},
    };
    for (const Case& c : cases) {
        RunState r;
        r.commands = 5;
        r.start_ns = 1'000'000'000;
        c.feed(r);
        Outcome o = decide(r, 3'500'000'000);
        EXPECT_EQ(verdict_text(o.verdict), std::string(verdict_text(c.verdict))) << c.what;
        EXPECT_EQ(o.reason, c.reason) << c.what;
        EXPECT_EQ(o.errors, c.errors) << c.what;
        EXPECT_EQ(o.bad_blocks, c.bad) << c.what;
        EXPECT_EQ(o.recovered, c.recovered) << c.what;
        EXPECT_EQ(o.end_conditions, c.end_conditions) << c.what;
        EXPECT_DOUBLE_EQ(o.seconds, 2.5) << c.what;
    }
}

TEST(OutcomeRules, TheVerdictsReadAsTheRecordsWriteThem) {
    EXPECT_STREQ(verdict_text(TestVerdict::Passed), "passed");
    EXPECT_STREQ(verdict_text(TestVerdict::Failed), "failed");
    EXPECT_STREQ(verdict_text(TestVerdict::Interrupted), "interrupted");
    EXPECT_STREQ(verdict_text(TestVerdict::NotRun), "not run");
    EXPECT_STREQ(verdict_text(TestVerdict::NotSupported), "not supported");
}

TEST(OutcomeRules, ACommandsBlocksAreReadFromItsCdb) {
    struct Case {
        std::vector<uint8_t> cdb;
        uint64_t first, count;
    } cases[] = {
        {{0x08, 0x1F, 0xFF, 0xFF, 0x00, 0}, 0x1FFFFF, 256},  // READ(6): 21 bits, 0 is 256
        {{0x28, 0, 0, 0, 0x10, 0, 0, 0x00, 0x80, 0}, 0x1000, 128},
        {{0x2F, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0}, 0x12345678, 1},  // a count of 0: one
        {{0x2B, 0, 0, 0, 0, 9, 0, 0, 0, 0}, 9, 1},                       // SEEK(10)
        {{0x88, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0}, 0x100000002ull, 8},
        {{0x00, 0, 0, 0, 0, 0}, 0, 0},  // TEST UNIT READY names none
    };
    for (const Case& c : cases) {
        LbaRange r = addressed_range(c.cdb.data(), int(c.cdb.size()));
        EXPECT_EQ(r.first, c.first) << int(c.cdb[0]);
        EXPECT_EQ(r.count, c.count) << int(c.cdb[0]);
    }
}

TEST(OutcomeRules, TheScreensFigureStopsAtItsLargest) {
    int16_t n = 32766;
    add_saturated(n);
    EXPECT_EQ(n, 32767);
    add_saturated(n);
    EXPECT_EQ(n, 32767);
}
