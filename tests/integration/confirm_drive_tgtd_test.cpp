// Confirm Drive on tgtd's virtual devices: the IET identification and tgtd's SPC-3 version
// in plain sentences, and no vendor page (none of them is a product that has one).
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_run.h"
#include "support/tgtd.h"

using namespace qvt;

TEST(ConfirmDriveOnTgtd, IetVirtualDevicesAreReportedAsTheyAnswer) {
    Tgtd tgtd;
    std::string skip;
    if (!tgtd.start(skip)) GTEST_SKIP() << "no tgtd: " << skip;
    RunOptions opt;
    opt.env["QV_SCSI"] = tgtd.url();
    // LUN 1: the disk is target 1, the tape target 2.
    RunResult r = run_qvtest("x d C-Right 1 t 7 @dump:disk Enter d 2 t 4 @dump:tape Enter e", opt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct Want {
        const char* label;
        std::vector<std::string> lines;
    } wants[] = {
        {"disk",
         {"Vendor  is 'IET     '", "Product is 'VIRTUAL-DISK    '",
          "This device is a SCSI Device Type  0", "This is a FIXED media device",
          "This unit is ON LINE"}},
        {"tape",
         {"Vendor  is 'IET     '", "Product is 'VIRTUAL-TAPE    '",
          "This device is a SCSI Device Type  1", "This is a REMOVEABLE media device"}},
    };
    for (const Want& w : wants) {
        const std::string s = screen_lines(r.dump(w.label));
        for (const std::string& line : w.lines) EXPECT_TRUE(contains(s, line)) << w.label << s;
        EXPECT_TRUE(contains(s, "This device supports the SCSI-2 Response Data Format")) << s;
        EXPECT_FALSE(contains(s, "(more)")) << s;
        EXPECT_FALSE(contains(s, "not reported")) << s;
    }
}
