// Screens that must not hide a failure: the block map of a pass that met unreadable blocks,
// the status line's count at the end of a test, the counter beside an error window.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

// A disk of 20000 blocks (25 a map position) with four bad blocks, each in a place of its
// own: positions 4, 200, 493 and 799.
const char* const BAD_DISK =
    "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 20000\n"
    "bad_blocks = [100, 5000, 12345, 19990]\n";

std::string repeat(const std::string& keys, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += keys + " ";
    return s;
}

// 0-based screen position of map position q (81 a row over columns 2-79, rows 10-19).
int map_col(int q) {
    int c = q % 81;
    return (c < 2 ? 2 : c > 79 ? 79 : c) - 1;
}
int map_row(int q) {
    return 9 + q / 81;
}

}  // namespace

TEST(FailureScreens, EveryFailedBlockIsMarkedAndTheMapShowsTheWholePass) {
    struct Case {
        const char* what;
        const char* keys;  // the test's hot key and the answers to its four failures
    } cases[] = {
        {"Verify", "t 3 "},
        {"Sequential Read", "t 2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string each = std::string(c.what) == "Verify" ? "Enter Enter n Enter" : "Enter";
        RunResult r = run_qvtest(
            "x d 1 " + std::string(c.keys) + repeat(each, 4) + "@dump:final Enter @dump:after e",
            options({{"QV_SCSI", "sim:bus.toml"}}, {{"bus.toml", BAD_DISK}}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const plat::ScreenDump& f = r.dump("final");
        const std::string map = screen_lines(f);
        for (int q : {4, 200, 493, 799})
            EXPECT_EQ(char_at(f, map_col(q), map_row(q)), unsigned('E')) << q << "\n" << map;
        // Positions 0-799 hold the disk: each is read ("*") or failed ("E"), none left ".".
        for (int q = 0; q < 800; ++q) {
            unsigned ch = char_at(f, map_col(q), map_row(q));
            EXPECT_TRUE(ch == '*' || ch == 'E') << q << " is " << ch << "\n" << map;
            if (ch != '*' && ch != 'E') break;
        }
        // Nothing outside the map's columns.
        for (int row = 9; row <= 18; ++row) {
            EXPECT_EQ(char_at(f, 0, row), unsigned(' ')) << row;
            EXPECT_EQ(char_at(f, 79, row), unsigned(' ')) << row;
        }
        // At the end the status line counts the test's errors.
        EXPECT_EQ(cells_text(r.dump("after"), 45, 24, 10), "Errors = 4")
            << screen_lines(r.dump("after"));
    }
}

TEST(FailureScreens, QuickQcCountsWhereItStandsAndWhatItTouched) {
    // The default bus's disk 1: bad blocks 1048576 (middle zone, from 1048575) and 2097000
    // (last zone): the counter names the group the windows speak of, and the record the
    // 3000 blocks of the three zones.
    RunResult r = run_qvtest(
        "x o d Esc d 1 t 6 y @dump:box Enter @dump:win Enter @dump:box2 Enter @dump:win2 Enter "
        "@dump:final Enter e",
        options({{"QV_REPORT", "ev.jsonl"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (auto [dump, block] : {std::pair{"box", "1048575"},
                               {"win", "1048575"},
                               {"box2", "2097000"},
                               {"win2", "2097000"}}) {
        const std::string counter = "Block # " + std::string(block) + "- Total Blocks = 2097151";
        EXPECT_EQ(cells_text(r.dump(dump), 19, 21, int(counter.size())), counter)
            << dump << "\n"
            << screen_lines(r.dump(dump));
    }
    const std::string events = r.file("ev.jsonl");
    const size_t end = events.find("\"event\":\"test_end\"");
    ASSERT_NE(end, std::string::npos) << events;
    const std::string line = events.substr(events.rfind('\n', end) + 1);
    EXPECT_TRUE(contains(line, "\"blocks_done\":3000,")) << line;
}

TEST(FailureScreens, ViewRequestSenseShowsTheLastSenseAsItCame) {
    // Commands that bring no sense (a good INQUIRY, a target that is not there) come between
    // the failure and the look: the view shows the failed command's bytes where they belong.
    const char* const DISK =
        "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 20000\n"
        "bad_blocks = [5]\n";
    struct Case {
        const char* what;
        const char* keys;
        const char* bytes;  // 0-15
    } cases[] = {
        {"the unit attention after power-on", "d 1 c 2 @dump:view Enter",
         "70 00 06 00 00 00 00 0A 00 00 00 00 29 00 00 00"},
        {"a Sequential Write/Read whose read-back failed",
         "o d Enter d 1 t 5 \"0\" Enter \"9\" Enter Enter Enter Enter Enter c 2 @dump:view Enter",
         "F0 00 03 00 00 00 05 0A 00 00 00 00 11 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run_qvtest("x " + std::string(c.keys) + " e",
                                 options({{"QV_SCSI", "sim:bus.toml"}}, {{"bus.toml", DISK}}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Each byte " %2.2X " as the view prints it; bytes 16-31 are zeros.
        std::string want, zeros;
        for (size_t i = 0; i < 16; ++i) {
            want += std::string(" ") + c.bytes[3 * i] + c.bytes[3 * i + 1] + " ";
            zeros += " 00 ";
        }
        const plat::ScreenDump& d = r.dump("view");
        EXPECT_EQ(cells_text(d, 2, 9, 64), want) << screen_lines(d);
        EXPECT_EQ(cells_text(d, 2, 10, 64), zeros) << screen_lines(d);
    }
}

TEST(FailureScreens, ACertifyRunShorterThanAReportClosesWithItsFigures) {
    // A 2 MB cartridge holds some 200 writes, under the 400 of the first report: a write that
    // fails (a hard error at byte 500000) and the recovered errors of every 100 blocks still
    // reach tape.dat, with the run's verdict.
    const std::string bus =
        "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\n"
        "capacity = \"2M\"\nsoft_error_every = 100\nhard_errors = [\"500000\"]\n";
    RunResult r = run_qvtest(
        "x o d Enter d 4 t 5 e",
        options({{"QV_SCSI", "sim:bus.toml"}, {"QV_ANSWERS", "answers.txt"}},
                {{"bus.toml", bus}, {"answers.txt", "error-window Enter\nmessage-box Enter\n"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string log = r.file("tape.dat");
    EXPECT_EQ(log.substr(0, 29), "\r\nEXABYTE  EXB-8500        \r\n") << log;
    EXPECT_TRUE(contains(log, "\r\nRun failed after ")) << log;
    EXPECT_TRUE(contains(log, " writes, 1 failed: Error Count = ")) << log;
    EXPECT_FALSE(contains(log, "Error Count = 0,")) << log;
}

TEST(FailureScreens, ATapeReadBackCountsTheBlocksItRead) {
    // 300 writes of ten blocks, then the read back to the blank check: both records count
    // the 3000 blocks the cartridge holds, not the drive's remaining tape since its first
    // report.
    RunResult r =
        run_qvtest("x o d Enter d 4 t 2 @check:300 Space y Enter t 1 Enter Enter e",
                   options({{"QV_SCSI", "sim:bus.toml"}, {"QV_REPORT", "ev.jsonl"}},
                           {{"bus.toml",
                             "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 4\nmodel = "
                             "\"exb-8500\"\ncapacity = \"16M\"\n"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const long held = long(r.file("sim-a0-t4.tape").size() - 48 - 32) / (32 + 1024);
    EXPECT_EQ(held, 3000);
    const std::string events = r.file("ev.jsonl");
    int ends = 0;
    for (size_t at = events.find("\"test_end\""); at != std::string::npos;
         at = events.find("\"test_end\"", at + 1), ++ends) {
        const size_t from = events.rfind('\n', at) + 1;
        const std::string line = events.substr(from, events.find('\n', at) - from);
        EXPECT_TRUE(contains(line, "\"blocks_done\":3000,")) << line;
    }
    EXPECT_EQ(ends, 2) << events;
}
