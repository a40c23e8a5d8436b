// The tape tests on tgtd's tape LUN (its SSC emulation, vendor IET: a drive of no family the
// tests know): writing, filemarks, spacing and reading work; what tgtd refuses or answers in
// its own way is decoded in the error window, never shown as figures.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_run.h"
#include "support/tgtd.h"

namespace {

using namespace qvt;

// Destructive on, then the tape: target 2 on LUN 1.
constexpr const char* SELECT_TAPE = "x o d Enter d C-Right 2 ";

class TapeOnTgtd : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string skip;
        if (!tgtd_.start(skip)) GTEST_SKIP() << "no tgtd: " << skip;
        opt_.env["QV_SCSI"] = tgtd_.url();
    }
    Tgtd tgtd_;
    RunOptions opt_;
};

TEST_F(TapeOnTgtd, QuickQcPassesEveryStepAndCertifyLogsItsHeading) {
    // tgtd wants MODE SELECT with the page format bit: the plain form's refusal is answered
    // by sending it again with PF, so the 1 KB fixed blocks are set.
    RunResult r = run_qvtest(std::string(SELECT_TAPE) +
                                 "t 3 y @dump:qc Enter t 5 @check:300 @dump:certify Space y "
                                 "Enter t 6 2 Enter @dump:reset Enter e",
                             opt_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string qc = screen_lines(r.dump("qc"));
    for (const char* step : {"Rewinding . . . passed", "Writing File Mark  . . . passed",
                             "Space Forward . . . passed", "Space Reverse . . . passed"})
        EXPECT_TRUE(contains(qc, step)) << qc;
    EXPECT_FALSE(contains(qc, "failed")) << qc;
    EXPECT_FALSE(contains(qc, "Sense Key")) << qc;
    EXPECT_EQ(cells_text(r.dump("qc"), 24, 17, 29), "Test Complete - Press any key");

    std::string certify = screen_lines(r.dump("certify"));
    EXPECT_TRUE(contains(certify, "Certify Tape Test . . . Press Any Key to Interrupt"));
    EXPECT_FALSE(contains(certify, "Error Count")) << certify;  // no figures of an IET drive
    EXPECT_EQ(r.file("tape.dat"), "\r\nIET      VIRTUAL-TAPE    \r\n");
    EXPECT_TRUE(contains(screen_lines(r.dump("reset")), "Reset Tape Completed"));
}

TEST_F(TapeOnTgtd, SequentialWriteAndReadBack) {
    // Written without a filemark, tgtd's tape has no end-of-data mark behind the data: the
    // read meets its MEDIUM ERROR there, decoded, and Esc ends the test.
    RunResult r = run_qvtest(std::string(SELECT_TAPE) +
                                 "t 2 @check:250 @dump:write Space y Enter t 1 @dump:end Esc "
                                 "@dump:back e",
                             opt_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string write = screen_lines(r.dump("write"));
    EXPECT_TRUE(contains(write, "Writing To Tape . . .")) << write;
    EXPECT_TRUE(contains(write, "Average Transfer Rate =")) << write;
    EXPECT_FALSE(contains(write, "Sense Key")) << write;
    std::string end = screen_lines(r.dump("end"));
    EXPECT_TRUE(contains(end, "Sequential Tape Read Test")) << end;
    EXPECT_TRUE(contains(end, "Average Transfer Rate =")) << end;  // the data came back
    EXPECT_TRUE(contains(end, "Sense Key = ")) << end;
    EXPECT_FALSE(contains(screen_lines(r.dump("back")), "Sequential Tape Read Test"));
}

TEST_F(TapeOnTgtd, WriteStopsAtTheEndOfItsTape) {
    // tgtd says no more than the EOM bit at the end of its 100 MB tape: one "End of data".
    RunResult r = run_qvtest(
        std::string(SELECT_TAPE) + "t 2 @dump:eom Enter @dump:eod Enter @dump:back e", opt_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen_lines(r.dump("eom")), "Sense Key = 0"))
        << screen_lines(r.dump("eom"));
    EXPECT_TRUE(contains(screen_lines(r.dump("eod")), "End of data"));
    EXPECT_FALSE(contains(screen_lines(r.dump("back")), "End of data"));
}

}  // namespace
