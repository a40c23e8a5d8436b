// Quick QC on disks: the confirmation, three zones that stay inside the disk whatever its
// size, and the blocks they leave holding the test pattern.
#include <gtest/gtest.h>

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
}
