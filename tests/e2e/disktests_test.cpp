// The disk tests run from the Test menu on the sim bus: their screens, their ends, the quit
// question, and the failures they report through the error window and the block map.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <utility>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

std::string screen(const plat::ScreenDump& d) {
    return screen_lines(d);
}
// Marks of a kind on the map rows (console rows 9-19: the first fill also covers row 9).
int marks(const plat::ScreenDump& d, char mark) {
    int n = 0;
    for (int r = 8; r <= 18; ++r)
        for (int c = 0; c < 80; ++c) n += char_at(d, c, r) == uint8_t(mark);
    return n;
}
std::string repeat(const std::string& keys, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += keys + " ";
    return s;
}

constexpr const char* DESTRUCTIVE = "x o d Enter ";

// A bus of small disks: 1 plain (above the 25000 blocks a random address may reach), 2 with
// every block bad, 3 not ready, 5 under 10 MB.
std::string small_bus() {
    std::string bad;
    for (int i = 0; i < 30000; ++i) bad += (i ? ", " : "") + std::to_string(i);
    return "[[adapter]]\nhost_id = 7\n"
           "[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 30000\n"
           "[[adapter.device]]\nid = 2\nmodel = \"disk\"\nblocks = 30000\nbad_blocks = [" +
           bad +
           "]\n"
           "[[adapter.device]]\nid = 3\nmodel = \"disk\"\nblocks = 20000\nnot_ready = true\n"
           "[[adapter.device]]\nid = 5\nmodel = \"disk\"\nblocks = 10000\n";
}
RunOptions on_small_bus() {
    return options({{"QV_SCSI", "sim:bus.toml"}}, {{"bus.toml", small_bus()}});
}

// Block n of a sim image file (sparse files read back zeros past their written end).
std::string image_block(const std::string& image, int n, int size = 512) {
    std::string b =
        image.size() >= size_t(n + 1) * size ? image.substr(size_t(n) * size, size) : std::string();
    if (b.size() < size_t(size)) b.resize(size, '\0');
    return b;
}

}  // namespace

TEST(RandomRead, MarksTheMapAndAsksBeforeQuitting) {
    RunResult r = run_qvtest(
        "x d 1 t 1 @check:200 @dump:run Space @dump:ask n Enter @check:100 @dump:still Space "
        "y Enter @dump:back e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& run = r.dump("run");
    EXPECT_EQ(cells_text(run, 15, 3, 54), "Random Disk Read Test . . . Press Any Key to Interrupt");
    EXPECT_EQ(cells_text(run, 15, 5, 54), std::string(54, '-'));
    EXPECT_EQ(cells_text(run, 29, 4, 23), "(Each . = 2621  blocks)");
    // The map's first and last cells: drawn, and marked only by a read that fell there.
    for (auto [col, row] : {std::pair{1, 9}, {78, 18}})
        EXPECT_TRUE(char_at(run, col, row) == '.' || char_at(run, col, row) == '*');
    // A single mark every fifth read, never a fill.
    int stars = marks(run, '*');
    EXPECT_GE(stars, 20);
    EXPECT_LE(stars, 40);
    // The total stands in column 35 whatever the digits of the block before it.
    EXPECT_TRUE(std::regex_search(screen(run), std::regex("Block # \\d+ +Total Blocks = 2097151")))
        << screen(run);
    EXPECT_TRUE(contains(screen(r.dump("ask")), "Do you want to Quit this Function?"));
    // No goes on reading; yes ends the test and the main bar comes back over a clear screen.
    EXPECT_GT(marks(r.dump("still"), '*'), stars);
    const plat::ScreenDump& back = r.dump("back");
    EXPECT_EQ(cells_text(back, 15, 3, 20), std::string(20, ' '));
    EXPECT_EQ(attr_at(back, 25, 1), 0x07u);  // Test highlighted on the main bar
}

TEST(RandomRead, ReportsEveryFailedRead) {
    RunResult r = run_qvtest(
        "x d 2 t 1 @dump:box Enter @dump:win Enter @dump:box2 Enter @dump:win2 Esc @dump:back e",
        on_small_bus());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& box = r.dump("box");
    EXPECT_EQ(cells_text(box, 22, 11, 16), "Error on Drive 2");
    EXPECT_EQ(attr_at(box, 22, 11), 0x4Fu);
    for (const char* w : {"win", "win2"}) {
        std::string s = screen(r.dump(w));
        EXPECT_TRUE(contains(s, "Sense Key = 3, Sense Code = 11, Subsense Code = 0")) << s;
        EXPECT_TRUE(contains(s, "Medium Error, Read Error")) << s;
    }
    // The first failure left its mark and counter before the second one was shown.
    std::string s = screen(r.dump("box2"));
    EXPECT_TRUE(contains(s, "- Total Blocks = 29999")) << s;
    EXPECT_GE(marks(r.dump("box2"), 'E') + marks(r.dump("win2"), 'E'), 1) << s;
    // Esc in the error window ends the test.
    EXPECT_EQ(cells_text(r.dump("back"), 15, 3, 20), std::string(20, ' '));
}

TEST(RandomRead, TargetThatIsNotReadyIsNotAvailable) {
    RunResult r = run_qvtest("x d 3 t 1 @dump:box Enter @dump:back e", on_small_bus());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r.dump("box")), "Target number 3 is not available."));
    EXPECT_EQ(attr_at(r.dump("box"), 22, 11), 0x4Fu);
    EXPECT_EQ(cells_text(r.dump("box"), 1, 18, 78), std::string(78, ' '));  // no map drawn
}

TEST(RandomWriteRead, WritesA5AndReadsItBack) {
    RunResult r = run_qvtest(
        std::string(DESTRUCTIVE) + "d 1 t 4 @check:300 @dump:run Space @dump:ask y Enter e",
        on_small_bus());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& run = r.dump("run");
    EXPECT_EQ(cells_text(run, 14, 3, 60),
              "Random Disk Write/Read Test . . . Press Any Key to Interrupt");
    EXPECT_EQ(cells_text(run, 14, 5, 60), std::string(60, '-'));
    EXPECT_GE(marks(run, '*'), 10);  // a mark on every tenth good cycle
    EXPECT_EQ(marks(run, 'E'), 0);
    EXPECT_FALSE(contains(screen(run), "Data Compare ERROR"));
    // Every block the test wrote holds A5h; the others were never touched.
    std::string image = r.file("sim-a0-t1.img");
    ASSERT_FALSE(image.empty());
    int written = 0;
    for (size_t i = 0; i < image.size(); i += 512) {
        std::string b = image_block(image, int(i / 512));
        if (b == std::string(512, '\0')) continue;
        EXPECT_EQ(b, std::string(512, '\xA5')) << "block " << i / 512;
        ++written;
    }
    EXPECT_GE(written, 100);
}

TEST(RandomWriteRead, FailedReadBackGoesThroughTheErrorWindow) {
    RunResult r =
        run_qvtest(std::string(DESTRUCTIVE) + "d 2 t 4 @dump:win Enter @dump:win2 Esc @dump:back e",
                   on_small_bus());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string s = screen(r.dump("win"));
    EXPECT_TRUE(contains(s, "Medium Error, Read Error")) << s;
    EXPECT_FALSE(contains(s, "Data Compare ERROR")) << s;
    std::string s2 = screen(r.dump("win2"));
    EXPECT_TRUE(contains(s2, "- Total Blocks = 29999")) << s2;
    EXPECT_GE(marks(r.dump("win2"), 'E'), 1) << s2;
}

TEST(SequentialWriteRead, WritesThePatternOverTheRangeInEveryPass) {
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 1 t 5 @dump:ask \"10\" Enter \"99\" Enter \"2\" Enter "
                                 "\"15A\" Enter @dump:final Enter e",
                             on_small_bus());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& ask = r.dump("ask");
    EXPECT_EQ(cells_text(ask, 14, 3, 31), "Enter Beginning Block (0)    - ");
    const plat::ScreenDump& f = r.dump("final");
    EXPECT_EQ(cells_text(f, 6, 3, 64),
              "Sequential Disk Write/Read Test . . . Press Any Key to Interrupt");
    EXPECT_EQ(cells_text(f, 6, 5, 64), std::string(64, '-'));
    // After the last pass the line shows one pass beyond the count.
    EXPECT_EQ(cells_text(f, 12, 6, 54), "Startblock = 10  Endblock = 99 Data = 5A (Pass 3 of 2)");
    EXPECT_EQ(cells_text(f, 14, 21, 58),
              "Final Block Written/Read   . . . Press any Key to Continue");
    EXPECT_EQ(marks(f, 'E'), 0);
    std::string image = r.file("sim-a0-t1.img");
    EXPECT_EQ(image_block(image, 9), std::string(512, '\0'));
    EXPECT_EQ(image_block(image, 10), std::string(512, '\x5A'));
    EXPECT_EQ(image_block(image, 99), std::string(512, '\x5A'));
    EXPECT_EQ(image_block(image, 100), std::string(512, '\0'));
}

TEST(SequentialWriteRead, BadBlockGoesThroughTheErrorWindowAndTheMap) {
    // Block 4321 of target 1 reads back with a medium error, in each of the two passes.
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                             "d 1 t 5 \"4319\" Enter \"4323\" Enter \"2\" Enter Enter @dump:win "
                             "Enter @dump:win2 Enter @dump:final Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* w : {"win", "win2"})
        EXPECT_TRUE(contains(screen(r.dump(w)), "Medium Error, Read Error")) << w;
    const plat::ScreenDump& f = r.dump("final");
    EXPECT_EQ(char_at(f, 1, 9), 'E');  // block 4321 / 2621 per mark: index 1, column 2
    EXPECT_FALSE(contains(screen(f), "Data Compare Error"));
    EXPECT_TRUE(contains(screen(f), "Final Block Written/Read"));
}

TEST(SequentialWriteRead, EscAtAPromptAndTheQuitQuestion) {
    // Esc at the pattern prompt returns at once: no checks, no final message.
    RunResult esc =
        run_qvtest(std::string(DESTRUCTIVE) + "d 1 t 5 Enter Enter Enter Esc @dump:back e");
    EXPECT_EQ(esc.exit_code, 0) << esc.err;
    EXPECT_FALSE(contains(screen(esc.dump("back")), "Final Block"));

    // A yes still processes the ending block, then the passes end.
    RunResult q = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 1 t 5 Enter Enter Enter Enter @check:100 Space "
                                 "@dump:ask y Enter @dump:final Enter e",
                             on_small_bus());
    EXPECT_EQ(q.exit_code, 0) << q.err;
    EXPECT_TRUE(contains(screen(q.dump("ask")), "Do you want to Quit this Function?"));
    const plat::ScreenDump& f = q.dump("final");
    EXPECT_TRUE(contains(screen(f), "Startblock = 0  Endblock = 29999 Data = A5 (Pass 2 of 1)"))
        << screen(f);
    std::string image = q.file("sim-a0-t1.img");
    EXPECT_EQ(image_block(image, 29999), std::string(512, '\xA5'));
    EXPECT_EQ(image_block(image, 29000), std::string(512, '\0'));
}

TEST(SequentialWriteRead, EscAtTheErrorWindowEndsTheTestAtTheEndingBlock) {
    // The ending block fails its read-back (block 250000 is bad on target 1). Esc at the
    // read-back's window ends the test.
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                             "d 1 t 5 \"249999\" Enter \"250000\" Enter Enter Enter "
                             "@dump:win Esc @dump:final Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r.dump("win")), "Sense Key")) << screen(r.dump("win"));
    const plat::ScreenDump& f = r.dump("final");
    EXPECT_TRUE(contains(screen(f), "Final Block Written/Read")) << screen(f);
    EXPECT_FALSE(contains(screen(f), "Sense Key"));

    // An ending block past the end of the disk is refused at its prompt, before anything is
    // written.
    RunResult past = run_qvtest(std::string(DESTRUCTIVE) +
                                "d 1 t 5 \"2097150\" Enter \"2097155\" Enter @dump:box Enter e");
    EXPECT_EQ(past.exit_code, 0) << past.err;
    EXPECT_TRUE(
        contains(screen(past.dump("box")), "Block 2097155 is beyond the last block (2097151)"))
        << screen(past.dump("box"));
    EXPECT_EQ(past.file("sim-a0-t1.img").find_first_not_of('\0'), std::string::npos);
}

TEST(SequentialWriteRead, StatusRowOfTenDigitBlocksStaysInsideEightyColumns) {
    RunResult r =
        run_qvtest(std::string(DESTRUCTIVE) +
                       "d 1 t 5 \"5999999990\" Enter Enter Enter Enter @dump:final Enter e",
                   options({{"QV_SCSI", "sim:bus.toml"}},
                           {{"bus.toml",
                             "[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\n"
                             "blocks = 6000000000\n"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& f = r.dump("final");
    const std::string status = "Blocks 5999999990 - 5999999999 Data = A5 (Pass 2 of 1)";
    EXPECT_EQ(cells_text(f, 12, 6, 67), status + std::string(67 - status.size(), ' ')) << screen(f);
    EXPECT_EQ(char_at(f, 79, 6), unsigned(' ')) << screen(f);
    EXPECT_FALSE(contains(cells_text(f, 0, 7, 80), "Pass")) << screen(f);
}

TEST(SequentialRead, ReadsTheWholeDiskToItsLastBlock) {
    // Target 3: 512000 blocks of 1024 bytes, no bad blocks. The last read stops at the last
    // block, so a healthy disk ends without an error window.
    RunResult r = run_qvtest("x d 3 t 2 @dump:final Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& f = r.dump("final");
    EXPECT_EQ(cells_text(f, 15, 3, 58),
              "Sequential Disk Read Test . . . Press Any Key to Interrupt");
    EXPECT_EQ(cells_text(f, 15, 5, 58), std::string(58, '-'));
    EXPECT_EQ(cells_text(f, 29, 4, 22), "(Each . = 639  blocks)");
    EXPECT_EQ(cells_text(f, 14, 21, 50), "Final Block Read   . . . Press any Key to Continue");
    EXPECT_EQ(cells_text(f, 1, 17, 78), std::string(78, '*'));
    EXPECT_EQ(marks(f, 'E'), 0);
    // Under a second per 5 MB: the rate comes from the clock's nanoseconds (the sim disk
    // moves about 110 MB a second of virtual time at block 0, falling zone by zone to about
    // 64 at its last block, where the running average ends).
    std::smatch m;
    std::string row = cells_text(f, 0, 22, 80);
    ASSERT_TRUE(std::regex_search(
        row, m,
        std::regex("^ {9}Average Transfer Rate = (\\d+) KB/sec    Time to complete = "
                   "0:0:00")))
        << row;
    int rate = std::stoi(m[1]);
    EXPECT_GT(rate, 55000);
    EXPECT_LT(rate, 150000);
}

TEST(SequentialRead, SlowDriveRateAndEstimateInWholeSeconds) {
    // The CD-ROM reads about 0.7 MB a second: 5 MB take whole seconds.
    RunResult r = run_qvtest(
        "x d 2 t 2 @check:300 @dump:mid Space @dump:ask n Enter @dump:final "
        "Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string mid = cells_text(r.dump("mid"), 0, 22, 80);
    EXPECT_TRUE(std::regex_search(
        mid, std::regex("Average Transfer Rate = 833 KB/sec    Time to complete = 0:1\\d:00")))
        << mid;
    EXPECT_TRUE(contains(screen(r.dump("ask")), "Do you want to Quit this Function?"));
    std::string fin = screen(r.dump("final"));
    EXPECT_TRUE(contains(fin, "Final Block Read")) << fin;
    EXPECT_TRUE(contains(fin, "Time to complete = 0:0:00")) << fin;
}

TEST(SequentialRead, BadBlocksAreReportedAndTheReadGoesOn) {
    // Target 1 has six bad blocks: six error windows, then the end of the disk.
    RunResult r = run_qvtest("x d 1 t 2 @dump:win " + repeat("Enter", 5) +
                             "@dump:win6 Enter @dump:final Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* w : {"win", "win6"})
        EXPECT_TRUE(contains(screen(r.dump(w)), "Medium Error, Read Error")) << w;
    const plat::ScreenDump& f = r.dump("final");
    EXPECT_TRUE(contains(screen(f), "Final Block Read")) << screen(f);
    EXPECT_EQ(char_at(f, 1, 9), 'E');  // the first error mark, at block 4321's place
}

TEST(SequentialRead, QuitQuestionEndsTheTest) {
    RunResult r = run_qvtest("x d 3 t 2 @check:50 Space @dump:ask y Enter @dump:back e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r.dump("ask")), "Do you want to Quit this Function?"));
    EXPECT_FALSE(contains(screen(r.dump("back")), "Final Block"));
}

TEST(Verify, OffersEveryBadBlockForTheFlawListAndReassignsIt) {
    // Six bad blocks: yes for the first five, no for the last; a second Verify finds only the
    // one left, and after it is reassigned a third finds none.
    const std::string offer = "Enter Enter ";  // the decoded error, then "Error at Block #"
    const std::string yes = offer + "y Enter Enter ";
    std::string script =
        "x d 1 t 3 @dump:win Enter @dump:err Enter @dump:ask y Enter @dump:done "
        "Enter " +
        repeat(yes, 4) + offer + "n Enter @dump:final1 Enter " +
        "t 3 Enter @dump:again Enter y Enter Enter @dump:final2 Enter t 3 "
        "@dump:final3 Enter e";
    RunResult r = run_qvtest(script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(cells_text(r.dump("win"), 11, 3, 50),
              "Verify Media Test . . . Press Any Key to Interrupt");
    EXPECT_EQ(cells_text(r.dump("win"), 11, 5, 50), std::string(50, '-'));
    EXPECT_TRUE(contains(screen(r.dump("win")), "Medium Error, Read Error"));
    const plat::ScreenDump& err = r.dump("err");
    EXPECT_EQ(cells_text(err, 22, 11, 21), "Error at Block # 4321");
    EXPECT_EQ(attr_at(err, 22, 11), 0x4Fu);
    EXPECT_TRUE(contains(screen(r.dump("ask")), "Do you want to add this block to the flaw list?"));
    const plat::ScreenDump& done = r.dump("done");
    EXPECT_EQ(cells_text(done, 22, 11, 21), "Block 4321 Reassigned");
    EXPECT_EQ(attr_at(done, 22, 11), 0x30u);
    for (const char* f : {"final1", "final2", "final3"})
        EXPECT_TRUE(contains(screen(r.dump(f)),
                             "Final Block Verified . . . Press any Key to "
                             "Continue"))
            << f;
    EXPECT_TRUE(contains(screen(r.dump("again")), "Error at Block # 2097000"));
}

TEST(Verify, QuitQuestionEndsTheTest) {
    RunResult r = run_qvtest("x d 3 t 3 @check:50 Space @dump:ask y Enter @dump:back e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r.dump("ask")), "Do you want to Quit this Function?"));
    EXPECT_FALSE(contains(screen(r.dump("back")), "Final Block"));
}

TEST(ButterflySeek, PairsMeetAndCrossTheRange) {
    RunResult r = run_qvtest(
        "x d 1 t 8 @dump:ask \"0\" Enter @dump:end \"300\" Enter Enter @dump:done Enter "
        "t 8 \"50\" Enter \"50\" Enter \"3\" Enter @dump:none Enter "
        "t 8 Enter Esc @dump:esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& ask = r.dump("ask");
    EXPECT_EQ(cells_text(ask, 28, 4, 19), "Butterfly Seek Test");
    EXPECT_EQ(cells_text(ask, 28, 5, 19), std::string(19, '-'));
    EXPECT_EQ(char_at(ask, 0, 3), 0xDAu);  // the framed box over rows 3-22
    EXPECT_EQ(cells_text(ask, 14, 7, 31), "Enter Beginning Block (0)    - ");
    const plat::ScreenDump& done = r.dump("done");
    EXPECT_TRUE(contains(screen(done), "Test Complete"));
    // 300 pairs: the last progress line after the 300th, low at the end, high at the start.
    EXPECT_EQ(cells_text(done, 24, 17, 22), "Pass 1 of 1 - 300   0 ");
    // The ending block offered is the selected disk's last block.
    EXPECT_EQ(cells_text(r.dump("end"), 14, 8, 33), "Enter Ending Block (2097151)   - ");
    // Beginning equal to the end: no seeks, every pass counted, then the end.
    EXPECT_TRUE(contains(screen(r.dump("none")), "Test Complete"));
    EXPECT_FALSE(contains(screen(r.dump("none")), "Pass "));
    // Esc at a prompt returns at once.
    EXPECT_FALSE(contains(screen(r.dump("esc")), "Test Complete"));
}

TEST(ButterflySeek, QuitQuestionEndsTheTest) {
    RunResult r = run_qvtest(
        "x d 1 t 8 Enter Enter Enter @check:250 Space @dump:ask y Enter @dump:done Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r.dump("ask")), "Do you want to Quit this Function?"));
    std::string done = screen(r.dump("done"));
    // Cut short by the quit: the run is not called complete.
    EXPECT_TRUE(contains(done, "Test Stopped")) << done;
    EXPECT_FALSE(contains(done, "Complete")) << done;
    EXPECT_TRUE(contains(done, "Pass 1 of 1 - 200   2096951")) << done;
}

TEST(SeekPerformance, MeasuresOverheadAndSeeks) {
    RunResult r = run_qvtest("x d 1 t 9 @dump:res Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("res");
    EXPECT_EQ(cells_text(d, 28, 4, 21), "Seek Performance Test");
    EXPECT_EQ(cells_text(d, 19, 9, 42), "Measuring SCSI Command Response Time . . .");
    // 5000 commands of 50 us each take a quarter second: per second from the nanoseconds.
    EXPECT_EQ(cells_text(d, 24, 10, 33), "SCSI Commands per second = 20000 ");
    EXPECT_EQ(cells_text(d, 24, 11, 30), "SCSI Command overhead = 0.1 ms");
    EXPECT_EQ(cells_text(d, 19, 13, 45), "Performing 5,000 Random Seek Operations . . .");
    // The seeks take whole seconds.
    std::string s = screen(d);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s, m, std::regex("Elapsed Seek Time = (\\d+) seconds"))) << s;
    int e = std::stoi(m[1]);
    ASSERT_GT(e, 0);
    EXPECT_TRUE(contains(s, "Seeks per Second = " + std::to_string(5000 / e))) << s;
    char avg[40];
    std::snprintf(avg, sizeof avg, "Average Seek Time = %2.1f ms", 1000.0f / (5000.0f / e));
    EXPECT_TRUE(contains(s, avg)) << s;
    EXPECT_EQ(cells_text(d, 24, 18, 25), "Press Any Key to Continue");
}

TEST(SeekPerformance, KeyPressInvalidatesTheResults) {
    RunResult r = run_qvtest("x d 1 t 9 @check:100 Space @dump:box Enter @dump:inv Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& box = r.dump("box");
    EXPECT_EQ(cells_text(box, 22, 11, 16), "Test Interrupted");
    EXPECT_EQ(attr_at(box, 22, 11), 0x30u);
    const plat::ScreenDump& inv = r.dump("inv");
    EXPECT_EQ(cells_text(inv, 19, 13, 41), "Test Results are invalid due to key press");
    EXPECT_EQ(cells_text(inv, 19, 11, 41), std::string(41, ' '));
    EXPECT_EQ(cells_text(inv, 24, 15, 25), "Press Any Key to Continue");
    EXPECT_FALSE(contains(screen(inv), "Elapsed Seek Time"));
}

TEST(TransferPerformance, RatesInWholeSecondsAndFromTheFinerClock) {
    RunResult r = run_qvtest("x d 3 t a @dump:fast Enter d 2 t a @dump:slow Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& fast = r.dump("fast");
    EXPECT_EQ(cells_text(fast, 24, 4, 30), "Transfer Rate Performance Test");
    EXPECT_EQ(cells_text(fast, 19, 9, 46), "Reading 10 Mbytes from Target 3 Host Adapter 0");
    EXPECT_EQ(cells_text(fast, 19, 10, 47), "(156 Reads of 64 Blocks using 1024 byte blocks)");
    // Within the first second: 0 whole seconds, the rate from the nanoseconds.
    EXPECT_EQ(cells_text(fast, 19, 13, 33), "Elapsed Transfer Time = 0 seconds");
    std::string row = cells_text(fast, 19, 14, 60);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(row, m, std::regex("^Sustained Average Transfer Rate = (\\d+) KB/sec")))
        << row;
    EXPECT_GT(std::stoi(m[1]), 80000);
    // The CD-ROM: 14 whole seconds, 10,240,000 / 14 / 1000.
    const plat::ScreenDump& slow = r.dump("slow");
    EXPECT_EQ(cells_text(slow, 19, 10, 47), "(156 Reads of 32 Blocks using 2048 byte blocks)");
    EXPECT_EQ(cells_text(slow, 19, 13, 34), "Elapsed Transfer Time = 14 seconds");
    EXPECT_EQ(cells_text(slow, 19, 14, 44), "Sustained Average Transfer Rate = 731 KB/sec");
    EXPECT_EQ(cells_text(slow, 24, 16, 25), "Press Any Key to Continue");
}

TEST(TransferPerformance, ShortBufferKeyPressAndReadFailure) {
    // A buffer start-up made smaller holds 38 blocks a read.
    RunResult s =
        run_qvtest("x x d 1 t a @dump:res Enter e", options({{"QV_FREE_MEMORY", "40000"}}));
    EXPECT_EQ(s.exit_code, 0) << s.err;
    EXPECT_TRUE(contains(screen(s.dump("res")), "(526 Reads of 38 Blocks using 512 byte blocks)"))
        << screen(s.dump("res"));

    RunResult k = run_qvtest("x d 3 t a @check:20 Space @dump:box Enter @dump:inv Enter e");
    EXPECT_EQ(k.exit_code, 0) << k.err;
    EXPECT_EQ(cells_text(k.dump("box"), 22, 11, 16), "Test Interrupted");
    EXPECT_EQ(attr_at(k.dump("box"), 22, 11), 0x4Fu);
    EXPECT_TRUE(contains(screen(k.dump("inv")), "Test Results are invalid due to key press"));

    // A disk of fewer than 10 MB: the read past its end is decoded, no results follow.
    RunResult f = run_qvtest("x d 5 t a @dump:win Enter @dump:back e", on_small_bus());
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_TRUE(contains(screen(f.dump("win")), "Illegal Request, Block out of range"))
        << screen(f.dump("win"));
    EXPECT_FALSE(contains(screen(f.dump("back")), "Elapsed Transfer Time"));
}

TEST(LargeDisk, AddressesBeyond2To31BlocksAreUnsigned) {
    // 2 TB of 512-byte blocks: READ CAPACITY gives FFFFFFFFh, a negative last_lba.
    RunResult r = run_qvtest(
        "x d 1 t 1 @check:100 @dump:rr Space y Enter t 9 @dump:seek Enter t 8 Enter @dump:end Esc "
        "e",
        options({{"QV_SCSI", "sim:bus.toml"}},
                {{"bus.toml",
                  "[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nsize = \"2T\"\n"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string rr = screen(r.dump("rr"));
    EXPECT_TRUE(contains(rr, "(Each . = 5368709  blocks)")) << rr;
    EXPECT_TRUE(contains(rr, "Total Blocks = 4294967295")) << rr;
    EXPECT_GE(marks(r.dump("rr"), '*'), 1);  // the addresses all lie in the first marks
    EXPECT_TRUE(contains(screen(r.dump("seek")), "Seeks per Second = "));
    EXPECT_EQ(cells_text(r.dump("end"), 14, 8, 36), "Enter Ending Block (4294967295)   - ");
}

TEST(SeekPerformance, DriveThatIsNotReadyIsOffline) {
    RunResult r = run_qvtest("x d 3 t 9 @dump:off Enter @dump:back e", on_small_bus());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& off = r.dump("off");
    EXPECT_EQ(cells_text(off, 22, 11, 16), "Drive is offline");
    EXPECT_EQ(attr_at(off, 22, 11), 0x4Fu);
    EXPECT_FALSE(contains(screen(r.dump("back")), "Press Any Key to Continue"));
}
