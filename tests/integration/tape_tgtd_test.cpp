// The tape tests on tgtd's tape LUN (its SSC emulation, vendor IET: a drive of no family the
// tests know): writing, filemarks, spacing and reading work; what tgtd refuses or answers in
// its own way is decoded in the error window, never shown as figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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
    EXPECT_EQ(r.file("tape.dat"),
              "\r\nIET      VIRTUAL-TAPE    \r\nRun interrupted after 300 writes, 0 failed\r\n");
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

// A tape that stops answering in the middle of a read ("Unit Offline": tgtd frozen with
// SIGSTOP until the Test menu is open again) is still the tape: the menu offers the tape
// tests, and once tgtd goes on they read from it again.
TEST_F(TapeOnTgtd, ATapeThatWasOfflineGetsItsOwnMenuBack) {
    char tmpl[] = "/tmp/qvtest-offline-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir(tmpl);
    std::shared_ptr<void> remove_dir(nullptr, [&](void*) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    opt_.work_dir = dir.string();
    // Every key after the freeze is typed at a key wait, none at the read loop's look (a dump
    // before such a key shows that wait). The quit question is answered no; then the frozen
    // command fails: a READ or TEST UNIT READY in the error window, then "Unit Offline" and
    // the next READ's error; or the INQUIRY before them, which is "Unit Offline" at once. "x"
    // goes on from each, and does nothing at the main bar when there was one window less.
    const std::string wait = "@check:1000000 ";
    const std::string script =
        std::string(SELECT_TAPE) + "t 2 @check:8000 Space y Enter t 1 @check:50 @dump:reading x " +
        wait + "Enter " + wait + "@dump:w1 x " + wait + "@dump:w2 x " + wait + "x " + wait +
        "t @dump:menu Esc t 1 @check:50 @dump:back Space y Enter e";
    std::atomic<bool> ended{false};
    // Waits until the run has written a dump of that label; false when it ended first.
    auto seen = [&](const std::string& label) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(50);
        while (!ended && std::chrono::steady_clock::now() < give_up) {
            if (file_text(dir / ".dumps").find("@@ " + label + " ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    RunResult r;
    std::thread run([&] {
        r = run_qvtest(script, opt_);
        ended = true;
    });
    bool stopped = seen("reading") && tgtd_.order("stop");
    bool resumed = seen("menu") && tgtd_.order("cont");
    run.join();
    if (!resumed) tgtd_.order("cont");
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(resumed);
    std::string all;
    for (const plat::ScreenDump& d : r.dumps) all += "---- " + d.label + "\n" + screen_lines(d);
    ASSERT_EQ(r.exit_code, 0) << r.err << all;
    EXPECT_TRUE(contains(screen_lines(r.dump("w1")) + screen_lines(r.dump("w2")), "Unit Offline"))
        << all;
    std::string menu = screen_lines(r.dump("menu"));
    EXPECT_TRUE(contains(menu, "1. Sequential Read")) << menu;
    EXPECT_TRUE(contains(menu, "7. Tape Confidence Test")) << menu;
    EXPECT_FALSE(contains(menu, "Random Read")) << menu;
    EXPECT_EQ(cells_text(r.dump("menu"), 0, 24, 16), "T2 L1 H0 Tape   ");
    std::string back = screen_lines(r.dump("back"));
    EXPECT_TRUE(contains(back, "Reading Tape . . .")) << back;
    EXPECT_TRUE(contains(back, "Average Transfer Rate =")) << back;
    EXPECT_FALSE(contains(back, "Sense Key")) << back;
}

}  // namespace
