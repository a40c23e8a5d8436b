// Quick QC: the confirmation, three zones that stay inside the disk whatever its size, the
// blocks they leave holding the test pattern, unreadable blocks decoded and marked, and the
// tape step lines that keep their rows when commands fail.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

RunOptions on_disks() {
    return options({{"QV_SCSI", "sim:bus.toml"}},
                   {{"bus.toml",
                     "[[adapter]]\n"
                     "[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 3000\n"
                     "[[adapter.device]]\nid = 2\nmodel = \"disk\"\nblocks = 500\n"}});
}

// Which 512-byte blocks of an image hold only the pattern (past the file's end: zeros).
std::string pattern_map(const std::string& image, int blocks) {
    std::string map;
    for (int b = 0; b < blocks; ++b) {
        std::string block = size_t(b + 1) * 512 <= image.size() ? image.substr(b * 512, 512) : "";
        map += block == std::string(512, 'Z') ? 'Z' : '.';
    }
    return map;
}

}  // namespace

TEST(QuickQc, DiskZonesStayInsideTheDiskAndHoldThePattern) {
    RunResult r = run_qvtest(
        "x o d Enter d 1 t 6 n @dump:declined t 6 y @dump:done1 Enter d 2 t 6 y @dump:done2 "
        "Enter e",
        on_disks());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(screen_lines(r.dump("declined")), "Final Block"));
    for (const char* l : {"done1", "done2"}) {
        std::string s = screen_lines(r.dump(l));
        EXPECT_TRUE(contains(s, "Final Block Written/Read")) << s;
        EXPECT_FALSE(contains(s, "Sense Key")) << s;
    }
    // 3000 blocks: 0-999, 1499-2498 and 1998-2997; the last two blocks are not in a zone.
    std::string want = std::string(1000, 'Z') + std::string(499, '.') + std::string(1499, 'Z') +
                       std::string(2, '.');
    EXPECT_EQ(pattern_map(r.file("sim-a0-t1.img"), 3000), want);
    // 500 blocks: every zone is the whole disk.
    EXPECT_EQ(pattern_map(r.file("sim-a0-t2.img"), 500), std::string(500, 'Z'));
    // The map's scale over the title leaves nothing of the title behind.
    EXPECT_EQ(cells_text(r.dump("done2"), 29, 4, 24), "(Each . = 1  blocks)    ");
}

TEST(QuickQc, UnreadableBlocksAreDecodedCountedMarkedAndTheZonesGoOn) {
    // The default bus's disk 1: bad blocks 1048576 (middle zone) and 2097000 (last zone).
    RunResult r = run_qvtest(
        "x o d Esc d 1 t 6 y @dump:box Enter @dump:win Enter @dump:box2 Enter Enter "
        "@dump:final Enter @dump:after e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen_lines(r.dump("box")), "Read Command Failed at Block 1048575"));
    EXPECT_TRUE(contains(screen_lines(r.dump("win")), "Sense Key = 3, Sense Code = 11"));
    EXPECT_TRUE(contains(screen_lines(r.dump("box2")), "Read Command Failed at Block 2097000"));
    const plat::ScreenDump& f = r.dump("final");
    std::string s = screen_lines(f);
    EXPECT_FALSE(contains(s, "Data Compare Error")) << s;
    // The last zone ran to its end, and the marks after each error left its "E" in place.
    EXPECT_TRUE(contains(s, "Final Block Written/Read")) << s;
    EXPECT_TRUE(contains(s, "Block # 2097150")) << s;
    EXPECT_EQ(char_at(f, 75, 13), 'E') << s;
    EXPECT_EQ(char_at(f, 70, 18), 'E') << s;
}

TEST(QuickQc, TapeStepLinesKeepTheirRowsWhenCommandsFail) {
    // A bad spot under the 49th write of the first line (byte 500000 of 1024-byte blocks,
    // ten a write), read back as unreadable:
    // " failed" and the stars after it end at the screen's edge, and each decoded window
    // leaves the cursor where the line goes on.
    RunResult r =
        run_qvtest("x o d Enter d 4 t 3 y Enter Enter @dump:done Enter e",
                   options({{"QV_SCSI", "sim:bus.toml"}},
                           {{"bus.toml",
                             "[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\n"
                             "capacity = \"20M\"\nhard_errors = [\"500000\"]\n"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("done");
    const std::string s = screen_lines(d);
    const char* labels[] = {"Rewinding . . . passed",     "Writing 500 Blocks . . .",
                            "Writing 500 Blocks . . .",   "Writing File Mark  . . . passed",
                            "Rewinding . . . passed",     "Reading 500 blocks . . .",
                            "Reading 500 blocks . . .",   "Rewinding . . . passed",
                            "Space Forward . . . passed", "Space Reverse . . . passed"};
    const std::regex transfer_line("^[RW][a-z]+ 500 [Bb]locks \\. \\. \\.[* failed]{50,56}$");
    int row = 6;  // console row 7
    for (const char* l : labels) {
        const std::string text = cells_text(d, 5, row, 75), label = l;
        EXPECT_EQ(text.substr(0, label.size()), label) << s;
        if (contains(label, "500"))
            EXPECT_TRUE(std::regex_match(text, transfer_line)) << text;
        else
            EXPECT_EQ(text.substr(label.size()), std::string(75 - label.size(), ' ')) << s;
        ++row;
    }
    for (int first : {7, 11}) EXPECT_TRUE(contains(cells_text(d, 29, first, 51), " f")) << s;
    EXPECT_EQ(cells_text(d, 0, 16, 80), std::string(80, ' ')) << s;
    // Steps failed: the closing line does not call the test complete.
    EXPECT_EQ(cells_text(d, 24, 17, 29), "Test Failed - Press any key  ");
}
