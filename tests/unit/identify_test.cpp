// Confirm Drive and the vendor pages: the INQUIRY sentences and the choice of vendor pages
// from crafted answers, then the pages on sim drives set up for each edge (family by the "5"
// and "2" characters, densities, medium types, counters, the cleaning bit, failed commands).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "identify/answers.h"
#include "identify/confirm_drive.h"
#include "platform/aspi/manager.h"
#include "platform/aspi/sim/bus.h"
#include "platform/aspi/sim/tape.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi_fixture.h"
#include "support/e2e_run.h"

using namespace qvt;

namespace {

// An INQUIRY answer: type, byte 1, version, response format, flags, vendor, product.
std::vector<uint8_t> inquiry(uint8_t type, uint8_t b1, uint8_t version, uint8_t format,
                             uint8_t flags, const char* vendor = "VENDOR",
                             const char* product = "PRODUCT") {
    // Bytes that are not set below stay zero, so a case controls exactly the bits it passes in.
    std::vector<uint8_t> d(255, 0);
    d[0] = type, d[1] = b1, d[2] = version, d[3] = format, d[7] = flags;
    // The 28 blanks cover bytes 8 to 35: vendor (8), product (16) and revision (4). The copies
    // below leave out the terminating zero, so a short name stays padded with blanks as a drive
    // sends it. A vendor must fit in 8 characters and a product in 16, because the later copies
    // overwrite whatever runs over.
    std::memset(&d[8], ' ', 28);
    std::memcpy(&d[8], vendor, std::strlen(vendor));
    std::memcpy(&d[16], product, std::strlen(product));
    std::memcpy(&d[32], "1.00", 4);
    return d;
}

// Console row r (1-based) from column 3, trailing blanks (or untouched cells) cut.
std::string trimmed(const std::string& s) {
    // The explicit length 2 keeps the zero byte in the set; a plain " \0" literal would end at the
    // blank. If the row holds nothing else, find_last_not_of gives npos, and npos + 1 wraps to 0,
    // so the result is an empty string.
    return s.substr(0, s.find_last_not_of(std::string(" \0", 2)) + 1);
}
// Reads the live screen, for tests that call a display function directly. The 76 characters from
// column 3 end at column 78, which leaves out the border columns on both sides.
std::string row_text(int r) {
    return trimmed(screen_text(2, r - 1, 76));
}
// Same columns and the same 1-based row as row_text, but taken from a dump made at a pause, since
// later output has replaced that screen by the time the test checks it.
std::string page_row(const plat::ScreenDump& d, int r) {
    return trimmed(cells_text(d, 2, r - 1, 76));
}

// Each case checks just the rows it lists. Byte 7 carries most of the answers: 38h has the 16 bit
// (20h), synchronous (10h) and linked (08h) bits; E3h has relative addressing (80h), 32 bit (40h),
// 16 bit (20h), queueing (02h) and soft reset (01h). Other bytes are masked before use: version
// 0Ah AND 7 is 2, type 25h AND 1Fh is 5, and format 12h AND 0Fh is 2.
TEST_F(ScsiBus, InquirySentencesFollowTheVersionAndTheBits) {
    struct Case {
        const char* what;
        std::vector<uint8_t> inq;
        std::vector<std::pair<int, std::string>> rows;
    } cases[] = {
        {"SCSI-2 disk, 38h",
         inquiry(0, 0, 2, 2, 0x38),
         {{10, "This is a SCSI 2 device"},
          {11, "This device is a SCSI Device Type  0"},
          {12, "This device supports the SCSI-2 Response Data Format"},
          {13, "This device supports synchronous data transfers"},
          {14, "This device does not support relative addressing"},
          {15, "This device does not support command queueing"},
          {16, "This device does not support soft resets"},
          {17, "This device supports linked commands"},
          {18, "This device supports 16 bit wide transfers"},
          {19, "This is a FIXED media device"}}},
        {"32 and 16 bit: 32 only; every other bit",
         inquiry(0x01, 0x80, 0x0A, 0x01, 0xE3),
         {{10, "This is a SCSI 2 device"},  // byte 2 AND 7
          {11, "This device is a SCSI Device Type  1"},
          {12, "This device supports the CCS Response Data Format"},
          {13, "This device does not support synchronous data transfers"},
          {14, "This device supports relative addressing"},
          {15, "This device supports command queueing"},
          {16, "This device supports soft resets"},
          {18, "This device supports 32 bit wide transfers"},
          {19, "This is a REMOVEABLE media device"}}},
        {"format 3 is SCSI-2; no width bits",
         inquiry(0x25, 0, 1, 0x03, 0x00),
         {{11, "This device is a SCSI Device Type  5"},
          {12, "This device supports the SCSI-2 Response Data Format"},
          {18, "This  device supports 8 bit wide transfers"}}},
        {"format 0 is SCSI-1",
         inquiry(0, 0, 1, 0x00, 0x00),
         {{12, "This device supports the SCSI-1 Response Data Format"}}},
        {"tgtd's SPC-3 disk",
         inquiry(0, 0, 5, 0x12, 0x02, "IET", "VIRTUAL-DISK"),
         {{7, "Vendor  is 'IET     '"},
          {8, "Product is 'VIRTUAL-DISK    '"},
          {10, "This is a SCSI 5 device"},
          {12, "This device supports the SCSI-2 Response Data Format"},
          {15, "This device supports command queueing"}}},
    };
    for (const Case& c : cases) {
        start("");
        // show_inquiry is called here without confirm_drive, so the test itself puts the names
        // into g.device. The tgtd case then shows that rows 7 and 8 quote them at full width,
        // blanks included.
        std::memcpy(g.device.inq_vendor, &c.inq[8], 8);
        std::memcpy(g.device.inq_product, &c.inq[16], 16);
        show_inquiry(Answer{c.inq.data(), true});
        for (const auto& [r, text] : c.rows) EXPECT_EQ(row_text(r), text) << c.what;
    }
    // A failed INQUIRY shows no identification at all.
    start("");
    // The bytes form a perfectly good answer and only the false flag says the command failed. A
    // display that looked at the data instead of the flag would print a SCSI 2 disk here and fail
    // the two checks.
    std::vector<uint8_t> stale = inquiry(0, 0, 2, 2, 0x38, "STALE");
    show_inquiry(Answer{stale.data(), false});
    EXPECT_EQ(row_text(7), "The drive did not answer INQUIRY: it has not identified itself");
    EXPECT_EQ(row_text(8), "");
}

// The four expected flags are in the order choice, exabyte, hp, wangdat, and all four are compared
// in each case, so a wrong extra page fails as surely as a missing one. Near misses sit beside the
// matches: "EXB-1234 8" does hold an 8, but as its tenth character, outside the first eight; HP is
// accepted with version 2 and refused with version 1.
TEST(ConfirmDrive, VendorPagesByPrefixVersionAndDeviceType) {
    struct Case {
        const char* what;
        std::vector<uint8_t> inq;
        uint16_t type;
        bool choice, exabyte, hp, wangdat;
    } cases[] = {
        {"Choice RAID disk", inquiry(0, 0, 2, 2, 0, "CHOICE"), 0, true, false, false, false},
        {"lower-case c h", inquiry(0, 0, 2, 2, 0, "choice"), 0, true, false, false, false},
        {"Exabyte tape", inquiry(1, 0x80, 2, 2, 0, "EXABYTE", "EXB-8500"), 1, false, true, false,
         false},
        {"no 8 in the first 8 characters", inquiry(1, 0x80, 2, 2, 0, "EXABYTE", "EXB-1234 8"), 1,
         false, false, false, false},
        {"Exabyte disk: tapes only", inquiry(0, 0, 2, 2, 0, "EXABYTE", "EXB-8500"), 0, false, false,
         false, false},
        {"lower-case ex: case-sensitive", inquiry(1, 0x80, 2, 2, 0, "exabyte", "EXB-8500"), 1,
         false, false, false, false},
        {"HP SCSI-2", inquiry(1, 0x80, 2, 2, 0, "HP", "HP35470A"), 1, false, false, true, false},
        {"HP SCSI-1", inquiry(1, 0x80, 1, 1, 0, "HP", "HP35470A"), 1, false, false, false, false},
        {"WangDAT", inquiry(1, 0x80, 1, 0, 0, "WangDAT"), 1, false, false, false, true},
        {"WANGDAT: case-sensitive", inquiry(1, 0x80, 1, 0, 0, "WANGDAT"), 1, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        // The device type goes in as its own argument beside the raw answer, so each case has to
        // keep it in step with byte 0 of its INQUIRY data.
        VendorPages p = vendor_pages_for(c.inq.data(), c.type);
        EXPECT_EQ(p.choice_raid, c.choice) << c.what;
        EXPECT_EQ(p.exabyte, c.exabyte) << c.what;
        EXPECT_EQ(p.hp, c.hp) << c.what;
        EXPECT_EQ(p.wangdat, c.wangdat) << c.what;
    }
}

// The pages on sim drives, through Confirm Drive as the menu calls it.
class VendorPage : public ScsiBus {
  protected:
    // Confirm Drive on adapter 0, id 4 of a bus with this device; keys end every pause.
    const std::vector<plat::ScreenDump>& confirm(const std::string& device,
                                                 void (*prepare)(plat::aspi::sim::Device&) = {}) {
        // The device text is appended inside the [[adapter.device]] table, so it must consist of
        // whole "key = value" lines, each ended by a line feed.
        use_bus("[[adapter]]\n[[adapter.device]]\nid = 4\n" + device);
        // One dump is taken before each Enter, so index 0 is the INQUIRY screen, 1 the first
        // vendor screen and 2 the second. An error screen with its own pause moves the later ones
        // up by one.
        start("@dump:inq Enter @dump:p1 Enter @dump:p2 Enter @dump:end Enter");
        g.device.cur_target = 4;
        // Must come before prepare and confirm_drive: a pending unit attention would make the
        // first MODE SELECT or MODE SENSE fail, and the page would show an error instead of the
        // drive's values.
        test_unit_ready(4);  // the power-on unit attention
        auto* bus = dynamic_cast<plat::aspi::sim::SimAdapter*>(plat::aspi::adapter_backend(0));
        // Runs after the unit attention is gone and before the pages read the drive, so a prepare
        // function may set counters or send commands of its own. The default argument is a null
        // pointer, which means the drive is left as configured.
        if (prepare && bus) prepare(*bus->device(4));
        confirm_drive();
        // This is a reference to the scripted keyboard's own list, not a copy, so a test with
        // several drives checks one drive's dumps before it calls confirm again.
        return scripted().dumps();
    }
    // Returns the live counters, so a change made through the reference is what the drive reports
    // next. Casting to a reference throws std::bad_cast if the device is not a tape, which ends
    // the test instead of writing to the wrong object.
    static plat::aspi::sim::TapeCounters& counters(plat::aspi::sim::Device& d) {
        return dynamic_cast<plat::aspi::sim::Tape&>(d).counters();
    }
};

// The cases vary one drive property at a time and name the rows it should move. With sense byte 21
// at 08h, both CLN = 1 and the cleaning sentence must change; medium type 85h turns P6-15 into
// P6-120; with no cartridge the Cart text disappears, TNP becomes 1 and LBOT becomes 0. The 8200
// layout differs in its row positions too, so a wrong family fails on several rows.
TEST_F(VendorPage, ExabyteFamiliesAndTheirEdges) {
    struct Case {
        const char* what;
        std::string device;
        void (*prepare)(plat::aspi::sim::Device&);
        std::vector<std::pair<int, std::string>> p1;  // rows of the first page screen
    } cases[] = {
        {"8500: counters, thresholds, LBOT",
         "model = \"exb-8500\"\n",
         [](plat::aspi::sim::Device& d) {
             // 256 is 100h, so it needs more than one byte: a page that used only the low byte of
             // the counter would show 0.
             counters(d).read_corrected = 256;
             counters(d).tracking_retries = 4;
             // The fault symptom code is printed in hex, so 1Ah appears as "1A", while the counts
             // on the same row are decimal.
             counters(d).fault_symptom = 0x1A;
         },
         {{7, "Error Count = 256   Remaining Tape =  262144 blocks"},
          {8, "Cart = P6-15, Not Write Protected, Buffered Mode, 8500 Mode,"},
          {9, "Even Byte Disconnect = 0, Parity Not Enabled, Auto Load Enabled,"},
          {10, "Read Tape Format = 8500, Write Tape Format = 8500"},
          {11, "Motion Threshold = 128, Gap Threshold = 7"},
          {12, "Tracking Retry = 4 Read/Write Retry = 0 Fault Symptom Code = 1A"},
          {13, "This drive does not need to be cleaned,"},
          {14, "Sense Key = 00 Additional Sense Code = 00 Additional Sense Qualifier = 00"},
          {15, "FMK = 0 EOM = 0 ILI = 0"},
          {16, "PF = 0 BPE = 0 FPE = 0 ME = 0 ECO = 0 TME = 0 TNP = 0 LBOT = 1"},
          {17, "TMD = 0 WP = 0 FMKE = 0 URE = 0 WEI = 0 SSE = 0 FE = 0"},
          {18, "RRR = 0 CLND = 0 CLN = 0 PEOT = 0 WSEB = 0 WSEO = 0"}}},
        {"needs cleaning, P6-120, write protected",
         "model = \"exb-8500\"\nsense_bytes = { 21 = 0x08 }\nmedium_type = 0x85\n"
         "write_protect = true\n",
         {},
         {{8, "Cart = P6-120, Write Protected, Buffered Mode, 8500 Mode,"},
          {13, "This drive NEEDS TO BE CLEANED,"},
          {17, "TMD = 0 WP = 1 FMKE = 0 URE = 0 WEI = 0 SSE = 0 FE = 0"},
          {18, "RRR = 0 CLND = 0 CLN = 1 PEOT = 0 WSEB = 0 WSEO = 0"}}},
        {"8500 family with 2 at character 5, density 14h",
         "model = \"exb-8505\"\nproduct = \"EXB-8205\"\n",
         [](plat::aspi::sim::Device&) {
             // MODE SELECT of the 8200 density.
             std::vector<uint8_t> sel = {0, 0, 0x10, 8, 0x14, 0, 0, 0, 0, 0, 0x04, 0};
             // A 4-byte header, whose last byte gives the 8-byte block descriptor that follows.
             // The descriptor starts with density 14h and ends with block length 00 04 00, which
             // is 1024. The list must be in the transfer buffer before the command goes out.
             std::memcpy(g.request.xfer_buf.data(), sel.data(), sel.size());
             // The 12 in byte 4 is the parameter list length. It has to match both the size of sel
             // and the length passed to scsi_exec. The status is not checked here; a refused
             // command would show up as "8500 Mode" in row 8.
             uint8_t c[6] = {0x15, 0x10, 0, 0, 12, 0};
             scsi_exec(g.request.io_srb, 4, c, 6, xfer_area(), 12, 0, &g.request.last_status);
         },
         {{8, "Cart = P6-15, Not Write Protected, Buffered Mode, 8200 Mode,"},
          {10, "No Disconnect during Data Transfer = 0, No Busy Enable = 0,"},
          {11, "Read Tape Format = 8200, Write Tape Format = 8200"}}},
        {"no cartridge: no medium type, density 0",
         "model = \"exb-8500\"\nloaded = false\n",
         {},
         {{7, "Error Count = 0   Remaining Tape =  0 blocks"},
          {8, "Not Write Protected, Buffered Mode, 8500 Mode,"},
          {16, "PF = 0 BPE = 0 FPE = 0 ME = 0 ECO = 0 TME = 0 TNP = 1 LBOT = 0"}}},
        {"8200: page 0, BOT, no second screen",
         "model = \"exb-8200\"\n",
         {},
         {{8, "Cart = P6-15, Not Write Protected, Buffered Mode, 8200 Mode,"},
          {10, "No Disconnect during Data Transfer = 0, No Busy Enable = 0,"},
          {11, "FMK = 0 EOM = 0 ILI = 0"},
          {13, "Motion Threshold = 128, Reconnect Threshold = 64, Gap Threshold = 7"},
          {14, "PF = 0 BPE = 0 FPE = 0 ME = 0 ECO = 0 TME = 0 TNP = 0 BOT = 1"},
          {15, "XFR = 0 TMD = 0 WP = 0 FMKE = 0 URE = 0 WEI = 0 SSE = 0 FE = 0"},
          {16, "WSEB = 0 WSEO = 0"}}},
        {"mode page missing: Mode Sense Error, values not reported",
         "model = \"hp-dat\"\nvendor = \"EXABYTE\"\nproduct = \"EXB-8500\"\n",
         {},
         {{8, "Read Tape Format = not reported, Write Tape Format = not reported"},
          {9, "Motion Threshold = not reported, Gap Threshold = not reported"}}},
    };
    for (const Case& c : cases) {
        const auto& dumps = confirm(c.device, c.prepare);
        // An ASSERT leaves the test at once, so dumps[1] is not read when the page never came up.
        ASSERT_GE(dumps.size(), 2u) << c.what;
        const plat::ScreenDump* page = &dumps[1];
        // When MODE SENSE fails, the page stops on an error screen first and the finished page is
        // one dump later. Row 7 must already hold the error count by then; its number is not
        // compared.
        if (contains(screen_lines(*page), "Mode Sense Error")) {
            EXPECT_EQ(page_row(*page, 7).substr(0, 14), "Error Count = ") << c.what;
            page = &dumps[2];
        }
        // cells_text counts columns and rows from 0, unlike page_row: row 4 here is the fifth line
        // of the screen.
        EXPECT_EQ(cells_text(*page, 24, 4, 28), "EXABYTE Specific Information") << c.what;
        for (const auto& [r, text] : c.p1) EXPECT_EQ(page_row(*page, r), text) << c.what;
    }
}

// No prepare function is used, so these figures are the simulated drive's own mode page settings.
// Row 14 depends on the drive supporting compression; the WangDAT test below expects that same row
// to be empty.
TEST_F(VendorPage, ExabyteSecondScreenSummarisesTheScsi2Pages) {
    const auto& dumps = confirm("model = \"exb-8505\"\n");
    ASSERT_GE(dumps.size(), 3u);
    const plat::ScreenDump& p2 = dumps[2];
    EXPECT_EQ(page_row(p2, 7), "Read Retry Count = 20, Write Retry Count = 10");
    EXPECT_EQ(page_row(p2, 8), "Buffer Full Ratio = 128, Buffer Empty Ratio = 128");
    EXPECT_EQ(page_row(p2, 9),
              "Bus Inactivity Limit = 0, Disconnect Time Limit = 0, Connect Time Limit = 0");
    EXPECT_EQ(page_row(p2, 10), "Maximum Burst Size = 128");
    EXPECT_EQ(page_row(p2, 11), "Write Buffer Full Ratio = 128, Read Buffer Empty Ratio = 128");
    EXPECT_EQ(page_row(p2, 12), "Write Delay Time = 100");
    EXPECT_EQ(page_row(p2, 13), "BIS = 1 REW = 0 EEG = 1 SEW = 1");
    EXPECT_EQ(page_row(p2, 14), "Data Compression Capable, Data Compression Enabled");
}

TEST_F(VendorPage, HpAndWangDatPages) {
    const auto& hp = confirm("model = \"hp-dat\"\n",
                             [](plat::aspi::sim::Device& d) { counters(d).loads = 300; });
    ASSERT_GE(hp.size(), 2u);
    EXPECT_EQ(cells_text(hp[1], 29, 4, 23), "HP Specific Information");
    EXPECT_EQ(page_row(hp[1], 8), "Tape Capacity =  262144 blocks Remaining Tape =  262144 blocks");
    // 300 does not fit in one byte; the low byte alone would give 44.
    EXPECT_EQ(page_row(hp[1], 9), "Tape Load Count =  300");
    EXPECT_EQ(page_row(hp[1], 10), "Tape Blocks Processed =  0 Soft Errors =  0 Hard Errors =  0");
    EXPECT_EQ(page_row(hp[1], 11), "Write Errors =  0 Read Errors =  0");
    EXPECT_TRUE(contains(screen_lines(hp[1]), " Press any key to Continue  "));  // one screen

    // The SCSI-2 WangDAT has a second screen; the SCSI-1 one reads the same log pages.
    const auto& w2 = confirm("model = \"wangdat-2\"\n");
    ASSERT_GE(w2.size(), 3u);
    EXPECT_EQ(page_row(w2[1], 8), "Under-Run Count =  0");
    EXPECT_EQ(page_row(w2[1], 15), "Mount Count =  1");
    EXPECT_EQ(page_row(w2[2], 7), "Read Retry Count = 20, Write Retry Count = 10");
    EXPECT_EQ(page_row(w2[2], 14), "");  // no compression line on a WangDAT

    // The session counts are the drive's blocks, beside the error counts on the same pages.
    const auto& w1 = confirm("model = \"wangdat\"\n", [](plat::aspi::sim::Device& d) {
        // The reference matters: a plain auto would change a copy and the drive would still report
        // its old counts.
        auto& n = counters(d);
        // The four values all differ, so a mixed-up field is visible: 6 blocks written with 2
        // corrected must show as 6, not as 2 or 8. The total of 6 is the previous session's 0 plus
        // the current 6.
        n.blocks_written = 6, n.write_corrected = 2, n.blocks_read = 4, n.read_corrected = 1;
    });
    ASSERT_GE(w1.size(), 2u);
    EXPECT_EQ(page_row(w1[1], 9), "Total Write Count =  6");
    EXPECT_EQ(page_row(w1[1], 10), "Previous Session Write Count =  0");
    EXPECT_EQ(page_row(w1[1], 11), "Current Session Write Count =  6");
    EXPECT_EQ(page_row(w1[1], 14), "Current Session Read Count =  4");
    EXPECT_EQ(page_row(w1[1], 15), "Mount Count =  1");
    EXPECT_TRUE(contains(screen_lines(w1[1]), " Press any key to Continue  "));  // one screen
}

TEST_F(VendorPage, ChoiceRaidShowsItsLunAndItsDisks) {
    // Set up by hand because confirm() is fixed to id 4. The size is chosen to be easy to follow
    // in a byte dump: 65536 blocks is 10000h.
    use_bus("[[adapter]]\n[[adapter.device]]\nid = 3\nmodel = \"choice-raid\"\nblocks = 65536\n");
    start("@dump:inq Enter @dump:p1 Enter @dump:p2 Enter");
    g.device.cur_target = 3;
    test_unit_ready(3);
    confirm_drive();
    const auto& d = scripted().dumps();
    ASSERT_GE(d.size(), 3u);
    // Column 5 with 74 characters ends at column 78, the same right edge as page_row.
    auto col5 = [](const plat::ScreenDump& s, int r) {
        return trimmed(cells_text(s, 4, r - 1, 74));
    };
    EXPECT_EQ(cells_text(d[0], 34, 19, 6), "(more)");  // Confirm Drive's
    EXPECT_EQ(cells_text(d[1], 34, 20, 6), "(more)");  // the page's own, a row lower
    EXPECT_EQ(col5(d[1], 7), "LUN Status = 00");
    EXPECT_EQ(col5(d[1], 8), "RAID Level = 05");
    EXPECT_EQ(col5(d[1], 10), "LUN Blocksize =  00 00 02 00");
    // Numbers are shown as raw hex bytes, highest first: 65536 blocks gives 00 01 00 00, just as
    // the block size of 512 gives 00 00 02 00 above.
    EXPECT_EQ(col5(d[1], 12), "LUN # of Blocks =  00 01 00 00");
    EXPECT_EQ(col5(d[1], 18), "Reconstruction Amount =  00 80");
    EXPECT_EQ(cells_text(d[2], 34, 6, 12), "Disk Bit Map");
    // Each byte takes three columns, a blank and two hex digits, so 9 characters are three bytes
    // and the 12 below are four.
    EXPECT_EQ(cells_text(d[2], 19, 9, 9), " 1F 00 00");
    EXPECT_EQ(cells_text(d[2], 19, 17, 12), " 00 00 00 01");  // third row: bytes 80 on
}

}  // namespace

namespace {

TEST_F(VendorPage, AFailedInquiryIdentifiesNothing) {
    use_bus("[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\n");
    // A single pause is scripted, because a drive that has not identified itself must get no
    // vendor page.
    start("@dump:report Enter");
    // The buffer and the state still hold an Exabyte's answer from before.
    std::vector<uint8_t> stale = inquiry(1, 0x80, 2, 2, 0x18, "EXABYTE", "EXB-8500");
    // The old answer is planted in the buffer, the vendor name and the device type, the three
    // places from which an Exabyte page could still be chosen.
    std::memcpy(g.request.xfer_buf.data(), stale.data(), stale.size());
    std::strcpy(g.device.inq_vendor, "EXABYTE");
    g.device.dev_type = 1;
    g.device.cur_target = 6;  // nothing answers there
    confirm_drive();
    // An exact count, where the other tests ask for a minimum: one more dump would mean that a
    // vendor page had opened.
    ASSERT_EQ(scripted().dumps().size(), 1u);
    const plat::ScreenDump& d = scripted().dumps()[0];
    EXPECT_EQ(page_row(d, 7), "The drive did not answer INQUIRY: it has not identified itself");
    EXPECT_EQ(page_row(d, 8), "");
    EXPECT_EQ(page_row(d, 20), "This unit is OFF LINE");
    EXPECT_FALSE(contains(screen_lines(d), "(more)"));
    // The old name must be cleared as well as hidden, or later code reading g.device would take
    // the silent id 6 for the Exabyte.
    EXPECT_STREQ(g.device.inq_vendor, "");
}

}  // namespace
