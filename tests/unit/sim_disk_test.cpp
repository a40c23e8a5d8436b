// The simulated disks and CD-ROM command by command, as a SCSI conformance suite checks a
// target: raw CDBs, expected status and sense, and the data that come back.
#include <algorithm>

#include "platform/aspi/sim/device.h"
#include "support/cdb.h"
#include "support/sim_harness.h"

using namespace qvt;
using plat::aspi::Dir;

namespace {

class SimDisk : public SimBus {
  protected:
    void SetUp() override {
        SimBus::SetUp();
        for (int t : {0, 1, 2, 3}) ready(0, t);
        ready(1, 5);
    }
};

// The ILLEGAL REQUEST cases: bad fields point at the byte (and bit) that is wrong.
TEST_F(SimDisk, IllegalRequestsAnswerWithTheStandardSense) {
    struct Case {
        const char* what;
        int target;
        Bytes cdb;
        Dir dir;
        uint32_t len;
        uint8_t asc;
        int field;  // -1: no field pointer expected
        int bit;
    } cases[] = {
        {"unknown opcode", 0, {0x02, 0, 0, 0, 0, 0}, Dir::None, 0, 0x20, -1, -1},
        {"group 3 opcode", 0, {0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, 0x20, -1, -1},
        {"reserved byte in TEST UNIT READY", 0, {0x00, 0, 0x01, 0, 0, 0}, Dir::None, 0, 0x24, 2, 0},
        {"link bit", 0, {0x00, 0, 0, 0, 0, 0x01}, Dir::None, 0, 0x24, 5, 0},
        {"relative addressing", 0, cdb10(0x28, 0, 1, 0x01), Dir::In, 512, 0x24, 1, 0},
        {"INQUIRY of a page it has not",
         0,
         {0x12, 0x01, 0xC5, 0, 0xFF, 0},
         Dir::In,
         255,
         0x24,
         2,
         7},
        {"INQUIRY page without EVPD", 0, {0x12, 0, 0x80, 0, 0xFF, 0}, Dir::In, 255, 0x24, 2, 7},
        {"INQUIRY CmdDt", 0, {0x12, 0x02, 0, 0, 0xFF, 0}, Dir::In, 255, 0x24, 1, 1},
        {"REPORT LUNS of a kind it has not",
         0,
         {0xA0, 0, 0x03, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         Dir::In,
         256,
         0x24,
         2,
         7},
        {"REPORT LUNS reserved byte",
         2,
         {0xA0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0},
         Dir::In,
         256,
         0x24,
         4,
         4},
        {"LOG SENSE of a page it has not",
         0,
         {0x4D, 0, 0x42, 0, 0, 0, 0, 0, 0xFF, 0},
         Dir::In,
         255,
         0x24,
         2,
         5},
        {"LOG SENSE saving parameters",
         2,
         {0x4D, 0x01, 0x40, 0, 0, 0, 0, 0, 0xFF, 0},
         Dir::In,
         255,
         0x24,
         1,
         0},
        {"READ CAPACITY address without PMI",
         0,
         {0x25, 0, 0, 0, 0, 1, 0, 0, 0, 0},
         Dir::In,
         8,
         0x24,
         2,
         -1},
        {"MODE SENSE of a page it has not",
         0,
         {0x1A, 0, 0x05, 0, 0xFF, 0},
         Dir::In,
         255,
         0x24,
         2,
         5},
        {"MODE SELECT saving pages", 0, {0x15, 0x11, 0, 0, 0, 0}, Dir::None, 0, 0x24, 1, 0},
        {"a short CDB", 0, {0x28, 0, 0, 0, 0, 0}, Dir::In, 512, 0x24, 6, -1},
        {"ejecting a fixed disk", 0, {0x1B, 0, 0, 0, 0x02, 0}, Dir::None, 0, 0x24, 4, 1},
        {"READ past the last block", 0, cdb10(0x28, 4194304, 1), Dir::In, 512, 0x21, -1, -1},
        {"READ across the last block", 0, cdb10(0x28, 4194303, 2), Dir::In, 1024, 0x21, -1, -1},
        {"SEEK past the last block", 3, cdb10(0x2B, 512000, 0), Dir::None, 0, 0x21, -1, -1},
        {"CD-ROM WRITE(10)", 2, cdb10(0x2A, 0, 1), Dir::Out, 2048, 0x20, -1, -1},
        {"CD-ROM FORMAT UNIT", 2, {0x04, 0, 0, 0, 0, 0}, Dir::None, 0, 0x20, -1, -1},
    };
    for (const Case& c : cases) {
        Reply r = run({0, c.target, c.cdb, c.dir, c.len});
        EXPECT_TRUE(check(r, 0x05, c.asc, 0x00)) << c.what;
        if (c.field >= 0) {
            EXPECT_EQ(r.sense[15] & 0xC0, 0xC0) << c.what;  // SKSV, in the CDB
            EXPECT_EQ(r.sense[17], c.field) << c.what;
            EXPECT_EQ(r.sense[15] & 0x0F, c.bit >= 0 ? 0x08 | c.bit : 0) << c.what;
        }
        if (c.asc == 0x21) {
            EXPECT_TRUE(r.valid()) << c.what;
            EXPECT_EQ(r.info(), get_be32(&c.cdb[2])) << c.what;
        }
    }
}

TEST_F(SimDisk, UnitAttentionOnceAfterPowerOnButNotForInquiryOrRequestSense) {
    open("sim");
    Bytes inquiry = {0x12, 0, 0, 0, 36, 0};
    Reply r = run({0, 0, inquiry, Dir::In, 36});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 36), "SEAGATE ST32550N        0021");
    EXPECT_TRUE(check(run({0, 0, {0x02, 0, 0, 0, 0, 0}}), 0x06, 0x29, 0x00));  // even for this
    EXPECT_TRUE(good(run({0, 0, {0, 0, 0, 0, 0, 0}})));
    // REQUEST SENSE reports a pending attention as data and so clears it.
    r = run({0, 1, {0x03, 0, 0, 0, 18, 0}, Dir::In, 18});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[2], 0x06);
    EXPECT_EQ(r.data[12], 0x29);
    EXPECT_TRUE(good(run({0, 1, {0, 0, 0, 0, 0, 0}})));
}

TEST_F(SimDisk, ALogicalUnitThatDoesNotExist) {
    Reply r = run({0, 0, {0x12, 0, 0, 0, 36, 0}, Dir::In, 36, {}, 1});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[0], 0x7F);
    EXPECT_TRUE(check(run({0, 0, {0, 0, 0, 0, 0, 0}, Dir::None, 0, {}, 1}), 0x05, 0x25, 0x00));
    r = run({0, 0, {0x03, 0, 0, 0, 18, 0}, Dir::In, 18, {}, 1});
    EXPECT_EQ(r.data[12], 0x25);
}

// Vital product data: the pages it has, a serial number of its own that stays from run to
// run (or the bus file's), the names of the unit; the header's length even when cut short.
TEST_F(SimDisk, VitalProductDataNameTheUnit) {
    auto vpd = [&](int adapter, int target, uint8_t page, uint8_t alloc = 0xFF) {
        return run({adapter, target, {0x12, 0x01, page, 0, alloc, 0}, Dir::In, 255});
    };
    auto text = [](const Reply& r, size_t from, size_t n) {
        return std::string(r.data.begin() + long(from), r.data.begin() + long(from + n));
    };
    Reply r = vpd(0, 2, 0x00);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 8), (Bytes{5, 0, 0, 3, 0, 0x80, 0x83, 0}));
    r = vpd(0, 0, 0x80);
    ASSERT_TRUE(good(r));
    ASSERT_EQ(r.data[3], 10);
    const std::string serial0 = text(r, 4, 10);
    EXPECT_EQ(serial0.rfind("QV", 0), 0u) << serial0;
    EXPECT_NE(text(vpd(0, 1, 0x80), 4, 10), serial0);  // each device its own
    open("sim");
    EXPECT_EQ(text(vpd(0, 0, 0x80), 4, 10), serial0);  // and the same after a power cycle
    r = vpd(0, 0, 0x80, 6);
    EXPECT_EQ(r.data[3], 10);  // the page's length, though only 6 bytes were asked for
    EXPECT_EQ(Bytes(r.data.begin() + 6, r.data.end()), Bytes(249, 0));

    open_bus(R"([[adapter]]
[[adapter.device]]
id = 0
model = "disk"
size = "1G"
serial = "3BT1A2B4"
[[adapter.device]]
id = 1
model = "disk"
size = "1G"
serial = "3BT1A2B5"
[[adapter.device]]
id = 4
model = "exb-8200"
)");
    r = vpd(0, 0, 0x80);
    EXPECT_EQ(text(r, 0, 12), std::string("\0\x80\0\x08", 4) + "3BT1A2B4");
    r = vpd(0, 0, 0x83);
    ASSERT_TRUE(good(r));
    ASSERT_EQ(get_be16(&r.data[2]), 4 + 32 + 4 + 8);
    EXPECT_EQ(Bytes(r.data.begin() + 4, r.data.begin() + 8), (Bytes{0x02, 0x01, 0, 32}));
    EXPECT_EQ(text(r, 8, 32), "SEAGATE ST32550N        3BT1A2B4");
    EXPECT_EQ(Bytes(r.data.begin() + 40, r.data.begin() + 44), (Bytes{0x01, 0x03, 0, 8}));
    EXPECT_EQ(r.data[44] >> 4, 3);  // NAA 3: locally assigned
    const Bytes naa0(r.data.begin() + 44, r.data.begin() + 52);
    r = vpd(0, 1, 0x83);
    EXPECT_NE(Bytes(r.data.begin() + 44, r.data.begin() + 52), naa0);
    // A SCSI-1 drive has neither; a LUN without a unit has none.
    EXPECT_TRUE(check(vpd(0, 4, 0x00), 0x05, 0x24, 0x00));
    EXPECT_TRUE(check(run({0, 4, {0xA0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, Dir::In, 256}), 0x05,
                      0x20, 0x00));
    EXPECT_TRUE(
        check(run({0, 0, {0x12, 0x01, 0, 0, 0xFF, 0}, Dir::In, 255, {}, 1}), 0x05, 0x25, 0x00));
}

// REPORT LUNS: LUN 0 alone, asked of any LUN and with a unit attention pending; the list's
// length stays in the header when the allocation length cuts the list.
TEST_F(SimDisk, ReportLunsListsLunZero) {
    auto luns = [&](uint32_t alloc, uint8_t select = 0, int lun = 0) {
        Bytes cdb = {0xA0, 0, select, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        put_be(&cdb[6], alloc, 4);
        return run({0, 0, cdb, Dir::In, 64, {}, lun});
    };
    open("sim");  // power-on: the unit attention is pending
    const Bytes one = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        uint32_t alloc;
        uint8_t select;
        int lun;
        Bytes want;  // what lands of the 64 bytes offered
    } cases[] = {
        {"all", 64, 0, 0, one},
        {"all, of LUN 3", 64, 2, 3, one},
        {"well-known LUNs only", 64, 1, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"cut to 8 bytes", 8, 0, 0, {0, 0, 0, 8, 0, 0, 0, 0}},
        {"cut to 3 bytes", 3, 0, 0, {0, 0, 0}},
        {"nothing asked for", 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        Reply r = luns(c.alloc, c.select, c.lun);
        ASSERT_TRUE(good(r)) << c.what;
        Bytes want = c.want;
        want.resize(64, 0);
        EXPECT_EQ(r.data, want) << c.what;
    }
    EXPECT_TRUE(check(run({0, 0, {0, 0, 0, 0, 0, 0}}), 0x06, 0x29, 0x00));  // still pending
}

// LOG SENSE page 00h on every kind: a disk and a CD-ROM list only it.
TEST_F(SimDisk, LogSenseListsTheSupportedPages) {
    for (int target : {0, 2, 3}) {
        Reply r = run({0, target, {0x4D, 0, 0x00, 0, 0, 0, 0, 0, 0xFF, 0}, Dir::In, 255});
        ASSERT_TRUE(good(r)) << target;
        EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 6), (Bytes{0, 0, 0, 1, 0, 0})) << target;
    }
}

TEST_F(SimDisk, CapacityAndInquiryOfEveryDefaultDisk) {
    struct Case {
        int adapter, target;
        uint32_t last, block;
        uint8_t type;
        const char* vendor;
    } cases[] = {
        {0, 0, 4194303, 512, 0, "SEAGATE "}, {0, 1, 2097151, 512, 0, "IBM     "},
        {0, 2, 332799, 2048, 5, "TOSHIBA "}, {0, 3, 511999, 1024, 0, "QV      "},
        {1, 3, 8388607, 512, 0, "CHOICE  "}, {1, 5, 2097151, 4096, 0, "SEAGATE "},
    };
    for (const Case& c : cases) {
        if (c.adapter == 1 && c.target == 3) ready(1, 3);
        Reply r = run({c.adapter, c.target, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 8});
        ASSERT_TRUE(good(r)) << c.target;
        EXPECT_EQ(get_be32(r.data.data()), c.last) << c.target;
        EXPECT_EQ(get_be32(r.data.data() + 4), c.block) << c.target;
        r = run({c.adapter, c.target, {0x12, 0, 0, 0, 0xFF, 0}, Dir::In, 255});
        EXPECT_EQ(r.data[0], c.type);
        EXPECT_EQ(r.data[1], c.type == 5 ? 0x80 : 0x00);
        EXPECT_EQ(r.data[4], 31);
        EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), c.vendor);
    }
}

TEST_F(SimDisk, BadBlocksFailUntilReassignedAndTheCureIsKept) {
    // Blocks 4318-4322 hold bad block 4321: the three before it arrive, then the error.
    std::vector<uint8_t> data(2560, 0x11);
    ASSERT_TRUE(good(run({0, 1, cdb10(0x2A, 4318, 5), Dir::Out, 0, data})));  // writes land
    Reply r = run({0, 1, cdb10(0x28, 4318, 5), Dir::In, 2560});
    EXPECT_TRUE(check(r, 0x03, 0x11, 0x00));
    EXPECT_TRUE(r.valid());
    EXPECT_EQ(r.info(), 4321u);
    EXPECT_TRUE(
        std::all_of(r.data.begin(), r.data.begin() + 1536, [](uint8_t b) { return b == 0x11; }));
    EXPECT_TRUE(check(run({0, 1, cdb10(0x2F, 4300, 100), Dir::In, 65535}), 0x03, 0x11, 0x00));
    EXPECT_TRUE(
        check(run({0, 1, cdb10(0x2E, 4321, 1), Dir::Out, 0, Bytes(512)}), 0x03, 0x11, 0x00));

    Bytes list = {0, 0, 0, 4, 0, 0, 0x10, 0xE1};  // 4321
    EXPECT_TRUE(good(run({0, 1, {0x07, 0, 0, 0, 0, 0}, Dir::Out, 8, list})));
    EXPECT_TRUE(good(run({0, 1, cdb10(0x28, 4318, 5), Dir::In, 2560})));
    EXPECT_TRUE(good(run({0, 1, cdb10(0x2F, 4300, 100), Dir::In, 65535})));

    open("sim");  // the grown defect list outlives a power cycle; the other bad blocks stay
    ready(0, 1);
    EXPECT_TRUE(good(run({0, 1, cdb10(0x28, 4321, 1), Dir::In, 512})));
    r = run({0, 1, cdb10(0x28, 250000, 1), Dir::In, 512});
    EXPECT_TRUE(check(r, 0x03, 0x11, 0x00));
    EXPECT_EQ(r.info(), 250000u);
}

TEST_F(SimDisk, ReassignChecksItsParameterList) {
    struct Case {
        Bytes list;
        uint32_t len;
        uint8_t key, asc;
    } cases[] = {
        {{0, 0, 0, 3, 0, 0, 0}, 7, 0x05, 0x26},        // not a multiple of 4
        {{0, 0, 0, 4, 0, 0x20, 0, 0}, 8, 0x05, 0x21},  // beyond the last block
    };
    for (const Case& c : cases) {
        Reply r = run({0, 1, {0x07, 0, 0, 0, 0, 0}, Dir::Out, c.len, c.list});
        EXPECT_TRUE(check(r, c.key, c.asc, 0));
    }
    // A list longer than the data the host gives is a data over-run, not a device error.
    Reply r = run({0, 1, {0x07, 0, 0, 0, 0, 0}, Dir::Out, 4, {0, 0, 0, 8}});
    EXPECT_EQ(r.status, srb::SS_ERR);
    EXPECT_EQ(r.host, srb::HS_DATA_OVERRUN);
    EXPECT_EQ(r.target, 0);
}

TEST_F(SimDisk, FaultsStoppedSpindleAndWriteProtect) {
    auto* disk = device(0, 0);
    disk->faults().write_protect = true;
    EXPECT_TRUE(check(run({0, 0, cdb10(0x2A, 0, 1), Dir::Out, 0, Bytes(512)}), 0x07, 0x27, 0x00));
    Reply r = run({0, 0, {0x1A, 0x08, 0x3F, 0, 0xFF, 0}, Dir::In, 255});
    EXPECT_EQ(r.data[2] & 0x80, 0x80);  // the mode header says so too
    disk->faults().write_protect = false;
    disk->faults().not_ready = true;
    EXPECT_TRUE(check(run({0, 0, {0, 0, 0, 0, 0, 0}}), 0x02, 0x04, 0x00));
    EXPECT_TRUE(good(run({0, 0, {0x12, 0, 0, 0, 36, 0}, Dir::In, 36})));  // INQUIRY still works
    disk->faults().not_ready = false;

    EXPECT_TRUE(good(run({0, 0, {0x1B, 0, 0, 0, 0x00, 0}})));  // stop
    EXPECT_TRUE(check(run({0, 0, {0, 0, 0, 0, 0, 0}}), 0x02, 0x04, 0x02));
    EXPECT_TRUE(check(run({0, 0, cdb10(0x28, 0, 1), Dir::In, 512}), 0x02, 0x04, 0x02));
    r = run({0, 0, {0x03, 0, 0, 0, 18, 0}, Dir::In, 18});
    ASSERT_TRUE(good(r));  // REQUEST SENSE describes the condition
    EXPECT_EQ(r.data[2], 0x02);
    EXPECT_EQ(r.data[13], 0x02);
    EXPECT_TRUE(good(run({0, 0, {0x1B, 0, 0, 0, 0x01, 0}})));  // start
    EXPECT_TRUE(good(run({0, 0, {0, 0, 0, 0, 0, 0}})));
}

TEST_F(SimDisk, CdRomEjectAndReload) {
    EXPECT_TRUE(good(run({0, 2, {0x1B, 0, 0, 0, 0x02, 0}})));  // eject
    EXPECT_TRUE(check(run({0, 2, {0, 0, 0, 0, 0, 0}}), 0x02, 0x3A, 0x00));
    EXPECT_TRUE(good(run({0, 2, {0x1B, 0, 0, 0, 0x03, 0}})));  // load
    EXPECT_TRUE(check(run({0, 2, {0, 0, 0, 0, 0, 0}}), 0x06, 0x28, 0x00));
    EXPECT_TRUE(good(run({0, 2, cdb10(0x28, 332799, 1), Dir::In, 2048})));
}

TEST_F(SimDisk, VerifyWithByteCheckComparesWithTheMedium) {
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    ASSERT_TRUE(good(run({0, 0, cdb10(0x2A, 100, 2), Dir::Out, 0, data})));
    EXPECT_TRUE(good(run({0, 0, cdb10(0x2F, 100, 2, 0x02), Dir::Out, 0, data})));
    data[600] ^= 1;
    Reply r = run({0, 0, cdb10(0x2F, 100, 2, 0x02), Dir::Out, 0, data});
    EXPECT_TRUE(check(r, 0x0E, 0x1D, 0x00));
    EXPECT_EQ(r.info(), 101u);
}

TEST_F(SimDisk, ReadSixCountsZeroAsTwoHundredFiftySixAndOverrunsAreTheHostsAffair) {
    Reply r = run({0, 0, {0x08, 0, 0, 0, 0, 0}, Dir::In, 256 * 512});
    EXPECT_TRUE(good(r));
    r = run({0, 0, cdb10(0x28, 0, 2), Dir::In, 512});  // two blocks into a one-block buffer
    EXPECT_EQ(r.status, srb::SS_ERR);
    EXPECT_EQ(r.host, srb::HS_DATA_OVERRUN);
    EXPECT_EQ(r.target, 0);
    r = run({0, 0, cdb10(0x28, 0, 0), Dir::None, 0});  // no blocks: nothing to move
    EXPECT_TRUE(good(r));
}

TEST_F(SimDisk, ModePagesSenseAndSelect) {
    // All pages: header, block descriptor, then pages 01h, 02h and 08h in order.
    Reply r = run({0, 0, {0x1A, 0, 0x3F, 0, 0xFF, 0}, Dir::In, 255});
    ASSERT_TRUE(good(r));
    const uint8_t* d = r.data.data();
    EXPECT_EQ(d[3], 8);
    EXPECT_EQ(get_be32(d + 8) & 0xFFFFFF, 512u);
    EXPECT_EQ(d[12], 0x01);
    EXPECT_EQ(d[13], 0x0A);
    EXPECT_EQ(d[24], 0x02);
    EXPECT_EQ(d[40], 0x08);
    EXPECT_EQ(d[0], 40 + 12 - 1);
    // Changeable values are a mask; the write retry count may change, the head offset not.
    r = run({0, 0, {0x1A, 0, 0x41, 0, 0xFF, 0}, Dir::In, 255});
    EXPECT_EQ(r.data[12 + 8], 0xFF);
    EXPECT_EQ(r.data[12 + 5], 0x00);

    Bytes sel = {0,    0,    0,    8,    0,    0, 0, 0, 0,    0, 0x02, 0x00,
                 0x01, 0x0A, 0xC0, 0x1B, 0x0B, 0, 0, 0, 0x05, 0, 0,    0};
    EXPECT_TRUE(good(run({0, 0, {0x15, 0x10, 0, 0, uint8_t(sel.size()), 0}, Dir::Out, 0, sel})));
    r = run({0, 0, {0x1A, 0x08, 0x01, 0, 0xFF, 0}, Dir::In, 255});
    EXPECT_EQ(r.data[3], 0);  // DBD: no descriptor
    EXPECT_EQ(r.data[4 + 8], 0x05);
    sel[17] = 0x01;  // head offset: not changeable
    r = run({0, 0, {0x15, 0x10, 0, 0, uint8_t(sel.size()), 0}, Dir::Out, 0, sel});
    EXPECT_TRUE(check(r, 0x05, 0x26, 0x00));
    EXPECT_EQ(r.sense[15] & 0x40, 0);  // in the parameter list
    EXPECT_EQ(r.sense[17], 17);
    sel[17] = 0;
    sel[10] = 0x04;  // a block length the medium does not have
    EXPECT_TRUE(check(run({0, 0, {0x15, 0x10, 0, 0, uint8_t(sel.size()), 0}, Dir::Out, 0, sel}),
                      0x05, 0x26, 0x00));
    EXPECT_TRUE(
        check(run({0, 0, {0x15, 0x10, 0, 0, 3, 0}, Dir::Out, 0, {0, 0, 0}}), 0x05, 0x1A, 0x00));
    EXPECT_TRUE(check(run({0, 0, {0x1A, 0, 0xC1, 0, 0xFF, 0}, Dir::In, 255}), 0x05, 0x39, 0x00));
}

TEST_F(SimDisk, FormatUnitClearsTheMediumAndMapsOutListedBlocks) {
    ASSERT_TRUE(good(run({0, 1, cdb10(0x2A, 7, 1), Dir::Out, 0, Bytes(512, 0x77)})));
    Bytes list = {0, 0, 0, 4, 0, 0x03, 0xD0, 0x90};  // 250000
    EXPECT_TRUE(good(run({0, 1, {0x04, 0x10, 0, 0, 0, 0}, Dir::Out, 0, list})));
    Reply r = run({0, 1, cdb10(0x28, 7, 1), Dir::In, 512});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data, Bytes(512, 0));
    EXPECT_TRUE(good(run({0, 1, cdb10(0x28, 250000, 1), Dir::In, 512})));
    EXPECT_TRUE(check(run({0, 1, cdb10(0x28, 777777, 1), Dir::In, 512}), 0x03, 0x11, 0x00));
}

TEST_F(SimDisk, TheQvVendorRepeatsTheQualifierAsItsSubsense) {
    Reply r = run({0, 3, cdb10(0x28, 512000, 1), Dir::In, 1024});
    ASSERT_TRUE(check(r, 0x05, 0x21, 0x00));
    EXPECT_EQ(r.sense[7], 11);                                 // 19 bytes
    EXPECT_TRUE(good(run({0, 3, {0x1B, 0, 0, 0, 0x00, 0}})));  // stopped: 2/04/02
    r = run({0, 3, {0, 0, 0, 0, 0, 0}});
    EXPECT_TRUE(check(r, 0x02, 0x04, 0x02));
    EXPECT_EQ(r.sense[18], 0x02);
}

}  // namespace

// The every-Nth faults, counted over the reads, writes and verifies of blocks alone (as
// scsi_debug's every_nth): a recovered error does the command, an aborted command and a unit
// attention do not, and the command after them is due nothing; an opcode the drive is told it
// lacks is an invalid opcode, every time.
TEST_F(SimDisk, EveryNthFaultsAndRefusedOpcodes) {
    struct Case {
        const char* what;
        const char* key;
        Bytes cdb;  // the second counted command (a TEST UNIT READY between counts nothing)
        uint8_t sense[3];
        bool read_back;  // the second command read the block the first one wrote
        bool third_good;
    } cases[] = {
        {"recovered", "recovered_every = 2", cdb10(0x28, 5, 1), {0x1, 0x18, 0x00}, true, true},
        {"aborted", "aborted_every = 2", cdb10(0x28, 5, 1), {0xB, 0x4B, 0x03}, false, true},
        {"reset", "unit_attention_every = 2", cdb10(0x28, 5, 1), {0x6, 0x29, 0x00}, false, true},
        {"refused", "refused_opcodes = [0x2B]", cdb10(0x2B, 5, 0), {0x5, 0x20, 0x00}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_bus(std::string("[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\n"
                             "blocks = 100\n") +
                 c.key + "\n");
        ready(0, 1);
        ASSERT_TRUE(good(run({0, 1, cdb10(0x2A, 5, 1), Dir::Out, 512, Bytes(512, 0x5A)})));
        ASSERT_TRUE(good(run({0, 1, {0, 0, 0, 0, 0, 0}})));
        const bool read = c.cdb[0] == 0x28;
        const Cmd second{0, 1, c.cdb, read ? Dir::In : Dir::None, read ? 512u : 0u};
        Reply r = run(second);
        EXPECT_TRUE(check(r, c.sense[0], c.sense[1], c.sense[2]));
        if (read) {
            EXPECT_EQ(r.data[0] == 0x5A, c.read_back);
        }
        EXPECT_EQ(bool(good(run(second))), c.third_good);
    }
}
