// The disk confidence test from the Test menu on the sim bus: disktest.log byte for byte on a
// clean run, the failure and closing records of a bad block, Esc at a decoded error, stages a
// key cut short, the readiness budget shared by the ten starts, a disk that never comes ready
// or cannot give its capacity, a log that cannot be opened, the dialogue and its refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

// Destructive on, disk 1, B. Disk Confidence Test, begin, one pass, 10 percent.
constexpr const char* START = "x o d Enter d 1 t B y Enter Enter 1 Enter ";

// Disk 1 of 40000 blocks (above the 32767 the seeks reach) with the given extra keys, and
// disk 0 of 5120 blocks, listed by the scan before it.
RunOptions disk_with(const std::string& keys, const std::string& blocks = "40000") {
    return options({{"QV_SCSI", "sim:bus.toml"}, {"TZ", "UTC"}},
                   {{"bus.toml",
                     "[[adapter]]\n[[adapter.device]]\nid = 0\nmodel = \"disk\"\nblocks = 5120\n"
                     "[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = " +
                         blocks + "\n" + keys}});
}

std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string STARS(54, '*');
const std::string HEADER = "\n" + STARS + "\n" + STARS +
                           "\nDisk Confidence Test - Write Test \nDevice ID = 1\n"
                           "Maximun LBA = 39999 \nWrite Test Run Over 3999 Blocks\n"
                           "Time tested = 1/1/2027 00:00\nRunning the Write Data test";

std::string screen(const RunResult& r, const std::string& label) {
    return screen_lines(r.dump(label));
}

}  // namespace

TEST(DiskConfidence, CleanPassLogsTheRecordsByteForByte) {
    // A spin-up of 4.5 s: every start is polled five times, 50 of the 60 polls in all.
    RunResult r = run_qvtest(std::string(START) + "@dump:done Enter @dump:fin Enter e",
                             disk_with("spin_up_ms = 4500\n"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.file("disktest.log"),
              crlf(HEADER + "\n*** Write Test Passed with no errors ***\n"
                            "*** Read Test Passed with no errors ***\n"
                            "*** Seek Test passed with no errors ***\n"
                            "*** Start/Stop Test passed with no errors ***\n"));
    const plat::ScreenDump& done = r.dump("done");
    EXPECT_EQ(cells_text(done, 29, 4, 29), "Disk Confidence Test - Pass 1");
    EXPECT_EQ(cells_text(done, 1, 7, 24), "Write Test      - Passed");
    EXPECT_EQ(cells_text(done, 1, 8, 24), "Read Test       - Passed");
    EXPECT_EQ(cells_text(done, 1, 9, 24), "Seek Test       - Passed");
    EXPECT_TRUE(contains(screen(r, "done"), "Test Complete with no errors"));
    EXPECT_TRUE(contains(screen(r, "fin"), "Test Finished"));
    // The counting pattern went to the disk: 1 to 255, then 1 again.
    const std::string img = r.file("sim-a0-t1.img");
    ASSERT_GE(img.size(), 512u);
    EXPECT_EQ(uint8_t(img[0]), 1);
    EXPECT_EQ(uint8_t(img[254]), 255);
    EXPECT_EQ(uint8_t(img[255]), 1);
}

TEST(DiskConfidence, BlocksTooLargeForTwentyInTheBufferGoInPieces) {
    // 20 blocks of 4096 bytes are more than the 64 KB buffer holds.
    RunResult r = run_qvtest(std::string(START) + "@dump:done Enter Enter e",
                             disk_with("block_size = 4096\n"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.file("disktest.log"), "*** Write Test Passed with no errors ***"));
    EXPECT_TRUE(contains(r.file("disktest.log"), "*** Read Test Passed with no errors ***"));
    EXPECT_TRUE(contains(screen(r, "done"), "Test Complete with no errors"));
}

TEST(DiskConfidence, BadBlockLogsTheFailureAndAFailedStage) {
    RunResult r =
        run_qvtest(std::string(START) + "@dump:box Enter @dump:win Enter @dump:done Enter Enter e",
                   disk_with("bad_blocks = [105]\n"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "box"), "Read Command Failed at Block 100"));
    EXPECT_TRUE(contains(screen(r, "win"), "Sense Key = 3, Sense Code = 11"));
    // Writes land on a bad block without complaint; its READ fails, and the read stage says
    // so instead of "Passed with no errors".
    EXPECT_EQ(r.file("disktest.log"),
              crlf(HEADER + "\n*** Write Test Passed with no errors ***\n"
                            "***Drive failed Write  -Sense data; Byte 2 = 03, Byte 12 = 11, "
                            "Byte 13 = 00***"
                            "\n*** Read Test Failed, failed commands = 1 ***\n"
                            "*** Seek Test passed with no errors ***\n"
                            "*** Start/Stop Test passed with no errors ***\n"));
    const plat::ScreenDump& done = r.dump("done");
    EXPECT_EQ(cells_text(done, 1, 8, 24), "Read Test       - Failed");
    EXPECT_TRUE(contains(screen(r, "done"), "Test Complete with errors"));
}

TEST(DiskConfidence, AStageAKeyCutShortIsInterruptedOnScreenAndInTheLogAndTheTestGoesOn) {
    // The write and read sweeps look for a key 201 times each, the seeks 10,000 times.
    struct Case {
        const char* what;
        const char* keys;
        int row;  // of the pass summary that says "Interrupted"
        const char* record;
    } cases[] = {
        {"write", "@check:5 Space y Enter", 7, "\n***Write Test interrupted by keypress\n"},
        {"seek", "@check:500 Space", 9, "\n***Seek Test interrupted by keypress\n"},
        {"start/stop", "@check:10410 Space", 10, "\n***Start/Stop test interrupted by keypress\n"},
    };
    const std::string clean[] = {"\n*** Write Test Passed with no errors ***\n",
                                 "*** Read Test Passed with no errors ***\n",
                                 "*** Seek Test passed with no errors ***\n",
                                 "*** Start/Stop Test passed with no errors ***\n"};
    for (const Case& c : cases) {
        RunResult r = run_qvtest(
            std::string(START) + c.keys + " @dump:done Enter @dump:fin Enter e", disk_with(""));
        ASSERT_EQ(r.exit_code, 0) << c.what << r.err;
        std::string want = HEADER;
        for (int stage = 0; stage < 4; ++stage)
            want += stage == c.row - 7 ? std::string(c.record) : clean[stage];
        EXPECT_EQ(r.file("disktest.log"), crlf(want)) << c.what;
        const std::string s = screen(r, "done");
        // The summary row under the last box ("Start-Stop Test - In..." beside it).
        EXPECT_TRUE(contains(cells_text(r.dump("fin"), 1, c.row, 22), "- In")) << c.what << s;
        EXPECT_FALSE(contains(s, "no errors")) << s;
        EXPECT_TRUE(contains(s, "Test Incomplete - stages were interrupted")) << s;
    }
}

TEST(DiskConfidence, EscAtADecodedErrorEndsTheTest) {
    RunResult r = run_qvtest(std::string(START) + "Enter Esc @dump:fin Enter e",
                             disk_with("bad_blocks = [105]\n"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.file("disktest.log"),
              crlf(HEADER + "\n*** Write Test Passed with no errors ***\n"
                            "***Drive failed Write  -Sense data; Byte 2 = 03, Byte 12 = 11, "
                            "Byte 13 = 00***"
                            "\n*** Read Test Failed, failed commands = 1 ***\n"));
    const std::string s = screen(r, "fin");
    EXPECT_TRUE(contains(s, "Test Finished")) << s;
    EXPECT_FALSE(contains(s, "Complete")) << s;
}

TEST(DiskConfidence, SeeksOfADiskUnder32767BlocksStayOnIt) {
    RunResult r =
        run_qvtest(std::string(START) + "@dump:done Enter Enter e", disk_with("", "2000"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.file("disktest.log"), "*** Seek Test passed with no errors ***"));
    EXPECT_TRUE(contains(screen(r, "done"), "Test Complete with no errors"));
}

TEST(DiskConfidence, ADiskWithoutACapacityIsLoggedAsSuchAndNotTested) {
    RunResult r = run_qvtest(
        "x o d Enter d 1 t B y Enter @dump:box Enter @dump:win Enter "
        "@dump:fin Enter e",
        disk_with("not_ready = true\n"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "box"), "Drive failed Read Capacity"));
    EXPECT_TRUE(contains(screen(r, "win"), "Sense Key = 2, Sense Code = 4"));
    EXPECT_TRUE(contains(screen(r, "fin"), "Test Finished"));
    // Not disk 0's figures (5119), nor any run over blocks.
    EXPECT_EQ(r.file("disktest.log"),
              crlf("\n" + STARS + "\n" + STARS +
                   "\nDisk Confidence Test - Write Test \nDevice ID = 1\n"
                   "Time tested = 1/1/2027 00:00\n"
                   "***Drive failed Read Capacity -Sense data; Byte 2 = 02, Byte 12 = 04, Byte "
                   "13 = 00***\n"));
}

TEST(DiskConfidence, StartsThatUseUpTheReadinessBudgetTimeOut) {
    struct Case {
        const char* what;
        const char* keys;
        const char* cycle;  // the cycle on the screen when the budget ran out
    } cases[] = {
        {"never ready", "never_ready = true\n", "Cycle # 1"},
        // 5.5 s: six failed polls a start, so the tenth start finds the 60 used up.
        {"slow spin-up", "spin_up_ms = 5500\n", "Cycle # 19"},
    };
    for (const Case& c : cases) {
        RunResult r = run_qvtest(std::string(START) + "@dump:timeout Enter @dump:fin Enter e",
                                 disk_with(c.keys));
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        std::string s = screen(r, "timeout");
        EXPECT_TRUE(contains(s, "TUR Timeout")) << c.what << s;
        EXPECT_TRUE(contains(s, c.cycle)) << c.what << s;
        EXPECT_TRUE(contains(screen(r, "fin"), "Test Finished")) << c.what;
        // Byte 2 as the drive gave it: NOT READY, becoming ready.
        EXPECT_EQ(r.file("disktest.log"),
                  crlf(HEADER + "\n*** Write Test Passed with no errors ***\n"
                                "*** Read Test Passed with no errors ***\n"
                                "*** Seek Test passed with no errors ***\n"
                                "\n***Start/Stop TUR Failed - Byte 2 = 02, Byte 12 = 04, Byte "
                                "13 = 01***"))
            << c.what;
    }
}

TEST(DiskConfidence, ALogThatCannotBeOpenedIsNamedOnceAndTheTestRuns) {
    std::string dir = std::filesystem::temp_directory_path() / "qv-conf-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir.data()));
    std::filesystem::create_directory(std::filesystem::path(dir) / "disktest.log");
    RunOptions o = disk_with("");
    o.work_dir = dir;
    RunResult r = run_qvtest(std::string(START) + "@dump:told Enter @dump:done Enter Enter e", o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "told"), "Cannot open disktest.log")) << screen(r, "told");
    // Told once: the next box is the end of the run.
    EXPECT_TRUE(contains(screen(r, "done"), "Test Complete with no errors"));
    std::filesystem::remove_all(dir);
}

TEST(DiskConfidence, DialogueRefusesWhatCannotRunAndAsksAgain) {
    constexpr const char* PASSES = "Number of passes must be 1 to 32767";
    constexpr const char* AMOUNT = "Amount must be 1 to 4, or a divisor up to 32767";
    struct Case {
        const char* keys;  // after "y Enter"
        const char* why;
        int row;  // of the prompt asked again
        const char* blocks = "40000";
    } cases[] = {
        {"0", PASSES, 8},
        {"\"abc\"", PASSES, 8},
        {"\"-1\"", PASSES, 8},
        {"\"40000\"", PASSES, 8},
        {"1 Enter 0", AMOUNT, 14},
        {"1 Enter \"-1\"", AMOUNT, 14},
        {"1 Enter \"abc\"", AMOUNT, 14},
        {"1 Enter \"40000\"", AMOUNT, 14},
        {"1 Enter \"3000\"", "That amount leaves no block of this disk to test", 14, "2000"},
    };
    for (const Case& c : cases) {
        // The refusal, the prompt again with nothing left of the answer, Esc: nothing ran.
        RunResult r = run_qvtest(std::string("x o d Enter d 1 t B y Enter ") + c.keys +
                                     " Enter @dump:why Enter @dump:again Esc Enter e",
                                 disk_with("", c.blocks));
        ASSERT_EQ(r.exit_code, 0) << c.keys << r.err;
        EXPECT_TRUE(contains(screen(r, "why"), c.why)) << c.keys << screen(r, "why");
        std::string again = cells_text(r.dump("again"), 19, c.row, 50);
        EXPECT_TRUE(again.starts_with("Enter ")) << c.keys << again;
        EXPECT_EQ(again.find_first_not_of(' ', again.find(c.row == 8 ? "- " : ":") + 2),
                  std::string::npos)
            << c.keys << again;
        EXPECT_EQ(r.file("disktest.log"), "") << c.keys;
    }

    // Asked again, 2 is a quarter of the disk.
    RunResult r = run_qvtest(
        "x o d Enter d 1 t B y Enter 1 Enter 0 Enter Enter 2 Enter Enter Enter e", disk_with(""));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.file("disktest.log"), "Write Test Run Over 9999 Blocks\r\n"));

    // Anything but y returns at once; Esc at the passes ends with "Test Finished" and no log.
    r = run_qvtest("x o d Enter d 1 t B n Enter @dump:back t B y Enter Esc @dump:fin Enter e",
                   disk_with(""));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(attr_at(r.dump("back"), 25, 1), 0x07u);  // the main bar waits on Test
    EXPECT_TRUE(contains(screen(r, "fin"), "Test Finished"));
    EXPECT_EQ(r.file("disktest.log"), "");
}
