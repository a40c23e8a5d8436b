// Confirm Drive from both Test menus on every device of the default sim bus: the INQUIRY
// sentences of each, and the vendor pages of the Exabyte, HP, WangDAT and Choice RAID drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_run.h"

using namespace qvt;

TEST(ConfirmDrive, EveryDefaultDeviceShowsItsOwnReport) {
    struct Case {
        const char* keys;  // select the device and start Confirm Drive
        int pauses;        // key waits from the report on: "(more)"s and the last one
        std::vector<std::string> report;
        const char* page;  // the title of its first vendor screen, or nothing
        std::vector<std::string> on_page;
    } cases[] = {
        {"o l Enter d 0 t 7",
         1,
         {"Vendor  is 'SEAGATE '", "Product is 'ST32550N        '", "Firmware Revision is '0021'",
          "This is a SCSI 2 device", "This is a FIXED media device", "This unit is ON LINE"},
         nullptr,
         {}},
        {"d 1 t 7", 1, {"Vendor  is 'IBM     '", "Product is 'DORS-31080      '"}, nullptr, {}},
        {"d 2 t 7",
         1,
         {"This device is a SCSI Device Type  5", "This is a REMOVEABLE media device"},
         nullptr,
         {}},
        {"d 3 t 7",
         1,
         {"Vendor  is 'QV      '", "This device supports linked commands"},
         nullptr,
         {}},
        {"d 4 t 4",
         3,
         {"Product is 'EXB-8500        '", "This device is a SCSI Device Type  1", "(more)"},
         "EXABYTE Specific Information",
         {"Remaining Tape =  163840 blocks",
          "Cart = P6-15, Not Write Protected, Buffered Mode, "
          "8500 Mode, "}},
        {"d Right 1 t 4",
         2,
         {"Vendor  is 'HP      '", "(more)"},
         "HP Specific Information",
         {"Tape Capacity =  204800 blocks", "Tape Load Count =  1 "}},
        {"d Right 2 t 4",
         2,
         {"Vendor  is 'WangDAT '", "This unit is OFF LINE", "(more)"},
         "WangDat Specific Information",
         {"Under-Run Count =  0 ", "Mount Count =  0 "}},  // no cartridge yet
        {"d Right 3 t 7",
         3,
         {"Vendor  is 'CHOICE  '", "(more)"},
         "Choice RAID Specific Information",
         {"RAID Level = 05", "LUN # of Blocks =  00 80 00 00"}},
        {"d Right 5 t 7", 1, {"This is a FIXED media device", "This unit is ON LINE"}, nullptr, {}},
    };
    for (const Case& c : cases) {
        std::string keys = std::string("x ") + c.keys + " @dump:report Enter";
        if (c.pauses > 1) keys += " @dump:page Enter";
        for (int i = 2; i < c.pauses; ++i) keys += " Enter";
        RunResult r = run_qvtest(keys + " e");
        EXPECT_EQ(r.exit_code, 0) << c.keys << r.err;
        const std::string report = screen_lines(r.dump("report"));
        EXPECT_TRUE(contains(report, "Confirm Drive Information")) << c.keys;
        for (const std::string& s : c.report) EXPECT_TRUE(contains(report, s)) << c.keys << s;
        if (!c.page) {
            EXPECT_FALSE(contains(report, "(more)")) << c.keys;
            EXPECT_TRUE(contains(report, " Press any key to Continue  ")) << c.keys;
            continue;
        }
        const std::string page = screen_lines(r.dump("page"));
        EXPECT_TRUE(contains(page, c.page)) << c.keys << page;
        for (const std::string& s : c.on_page) EXPECT_TRUE(contains(page, s)) << c.keys << s;
    }
}

TEST(ConfirmDrive, WangDatScsi1GetsOneScreenAndScsi2Two) {
    RunResult one = run_qvtest("x d Right 2 t 4 Enter @dump:page Enter e");
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_TRUE(contains(screen_lines(one.dump("page")), " Press any key to Continue  "));

    RunOptions o =
        options({{"QV_SCSI", "sim:bus.toml"}}, {{"bus.toml",
                                                 "[[adapter]]\n[[adapter.device]]\nid = 2\nmodel = "
                                                 "\"wangdat-2\"\n"}});
    RunResult two = run_qvtest("x d 2 t 4 Enter @dump:page Enter @dump:second Enter e", o);
    EXPECT_EQ(two.exit_code, 0) << two.err;
    const std::string page = screen_lines(two.dump("page"));
    EXPECT_TRUE(contains(page, "Mount Count =  1 ")) << page;
    EXPECT_TRUE(contains(page, "(more)")) << page;
    EXPECT_TRUE(contains(screen_lines(two.dump("second")), "Read Retry Count = 20"));
}
