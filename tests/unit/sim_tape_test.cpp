// The simulated tape drives command by command: fixed and variable blocks, filemarks and end
// of data, spacing both ways, early warning and the end of the medium, mode and log pages,
// vendor sense bytes.
#include <fstream>

#include "support/cdb.h"
#include "support/sim_harness.h"

using namespace qvt;
using plat::aspi::Dir;

namespace {

const Bytes REWIND = {0x01, 0, 0, 0, 0, 0};

// Fixed blocks of 1024 bytes, each filled with its own number.
Bytes blocks(int first, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.insert(b.end(), 1024, uint8_t(first + i));
    return b;
}

class SimTape : public SimBus {
  protected:
    void SetUp() override {
        SimBus::SetUp();
        ready(0, 4);
        ready(1, 1);
        ready(1, 2);
    }
    Reply write_fixed(int first, int n, int t = 4) {
        return run({0, t, cdb6(0x0A, 1, uint32_t(n)), Dir::Out, 0, blocks(first, n)});
    }
    Reply read_fixed(int n, int t = 4) {
        return run({0, t, cdb6(0x08, 1, uint32_t(n)), Dir::In, uint32_t(n) * 1024});
    }
    Reply filemark(int t = 4) { return run({0, t, cdb6(0x10, 0, 1)}); }
    Reply space(uint8_t code, int32_t n, int t = 4) {
        return run({0, t, cdb6(0x11, code, uint32_t(n) & 0xFFFFFF)});
    }
    // Blocks 0-9, a filemark, blocks 10-12, a filemark, blocks 13-14, end of data.
    void two_files() {
        ASSERT_TRUE(good(write_fixed(0, 10)));
        ASSERT_TRUE(good(filemark()));
        ASSERT_TRUE(good(write_fixed(10, 3)));
        ASSERT_TRUE(good(filemark()));
        ASSERT_TRUE(good(write_fixed(13, 2)));
        ASSERT_TRUE(good(run({0, 4, REWIND})));
    }
    uint8_t block_no(const Reply& r) { return r.data.at(0); }
};

TEST_F(SimTape, FixedReadsStopAtFilemarksAndEndOfDataWithTheResidue) {
    ASSERT_TRUE(good(write_fixed(0, 10)));
    ASSERT_TRUE(good(filemark()));
    ASSERT_TRUE(good(write_fixed(10, 3)));
    ASSERT_TRUE(good(run({0, 4, REWIND})));

    Reply r = read_fixed(10);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data, blocks(0, 10));
    r = read_fixed(10);
    EXPECT_TRUE(check(r, 0x00, 0x00, 0x01));
    EXPECT_TRUE(r.filemark());
    EXPECT_TRUE(r.valid());
    EXPECT_EQ(r.info(), 10u);
    r = read_fixed(10);  // three blocks, then the end of data
    EXPECT_TRUE(check(r, 0x08, 0x00, 0x05));
    EXPECT_EQ(r.info(), 7u);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 3072), blocks(10, 3));
    r = read_fixed(1);  // and there it stays
    EXPECT_TRUE(check(r, 0x08, 0x00, 0x05));
    EXPECT_EQ(r.info(), 1u);
}

TEST_F(SimTape, SpaceOverBlocksAndFilemarksBothWays) {
    two_files();
    EXPECT_TRUE(good(space(1, 1)));  // over the first filemark
    Reply r = read_fixed(1);
    EXPECT_EQ(block_no(r), 10);
    EXPECT_TRUE(good(space(1, -1)));  // back over block 10 and the filemark: before it
    r = read_fixed(1);
    EXPECT_TRUE(check(r, 0x00, 0x00, 0x01));
    EXPECT_EQ(r.info(), 1u);
    EXPECT_EQ(block_no(read_fixed(1)), 10);

    r = space(0, -5);  // block 10, then the filemark stops it, on its BOT side
    EXPECT_TRUE(check(r, 0x00, 0x00, 0x01));
    EXPECT_TRUE(r.filemark());
    EXPECT_EQ(r.info(), 4u);
    r = space(0, -20);  // ten blocks back to BOT
    EXPECT_TRUE(check(r, 0x00, 0x00, 0x04));
    EXPECT_TRUE(r.eom());
    EXPECT_EQ(r.info(), 10u);
    EXPECT_EQ(block_no(read_fixed(1)), 0);

    EXPECT_TRUE(good(run({0, 4, REWIND})));
    r = space(0, 12);  // ten blocks, then over the filemark
    EXPECT_TRUE(check(r, 0x00, 0x00, 0x01));
    EXPECT_EQ(r.info(), 2u);
    EXPECT_EQ(block_no(read_fixed(1)), 10);

    EXPECT_TRUE(good(run({0, 4, REWIND})));
    r = space(1, 5);  // two filemarks, then the end of data
    EXPECT_TRUE(check(r, 0x08, 0x00, 0x05));
    EXPECT_EQ(r.info(), 3u);
    EXPECT_TRUE(good(run({0, 4, REWIND})));
    EXPECT_TRUE(good(space(3, 0)));
    EXPECT_TRUE(check(space(0, 1), 0x08, 0x00, 0x05));
    EXPECT_TRUE(good(space(0, -2)));
    EXPECT_EQ(block_no(read_fixed(1)), 13);
    EXPECT_TRUE(check(space(4, 1), 0x05, 0x24, 0x00));  // setmarks: not supported
}

TEST_F(SimTape, WritingInTheMiddleEndsTheData) {
    two_files();
    EXPECT_TRUE(good(space(0, 5)));
    ASSERT_TRUE(good(write_fixed(50, 1)));
    EXPECT_TRUE(good(run({0, 4, REWIND})));
    EXPECT_TRUE(check(space(1, 1), 0x08, 0x00, 0x05));  // the filemarks are gone
    EXPECT_TRUE(good(space(0, -1)));
    EXPECT_EQ(block_no(read_fixed(1)), 50);
}

TEST_F(SimTape, VariableBlocksReportIncorrectLengthWithTheResidue) {
    // The HP DAT starts in variable-block mode.
    auto wr = [&](uint32_t n, uint8_t fill) {
        return run({1, 1, cdb6(0x0A, 0, n), Dir::Out, 0, Bytes(n, fill)});
    };
    auto rd = [&](uint32_t n, uint8_t b1 = 0) {
        return run({1, 1, cdb6(0x08, b1, n), Dir::In, 65535});
    };
    ASSERT_TRUE(good(wr(100, 0xA1)));
    ASSERT_TRUE(good(wr(300, 0xB2)));
    ASSERT_TRUE(good(wr(0, 0)));  // nothing written, nothing moves
    ASSERT_TRUE(good(run({1, 1, REWIND})));

    Reply r = rd(200);  // short block: residue positive
    EXPECT_TRUE(check(r, 0x00, 0x00, 0x00));
    EXPECT_TRUE(r.ili());
    EXPECT_EQ(r.info(), 100u);
    EXPECT_EQ(r.data[99], 0xA1);
    EXPECT_EQ(r.data[100], 0x00);
    r = rd(50);  // long block: residue negative, only 50 bytes come
    EXPECT_TRUE(r.ili());
    EXPECT_EQ(r.info(), uint32_t(50 - 300));
    EXPECT_EQ(r.data[49], 0xB2);
    EXPECT_EQ(r.data[50], 0x00);
    ASSERT_TRUE(good(run({1, 1, REWIND})));
    EXPECT_TRUE(good(rd(200, 0x02)));  // SILI: a short block is fine
    EXPECT_TRUE(rd(200, 0x02).ili());  // a long one is not

    // Fixed-block commands need a block length first.
    r = run({1, 1, cdb6(0x08, 1, 1), Dir::In, 1024});
    EXPECT_TRUE(check(r, 0x05, 0x24, 0x00));
    EXPECT_EQ(r.sense[17], 1);
    Bytes sel = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00};  // 512-byte blocks
    ASSERT_TRUE(good(run({1, 1, {0x15, 0x10, 0, 0, 12, 0}, Dir::Out, 0, sel})));
    ASSERT_TRUE(good(run({1, 1, REWIND})));
    r = run({1, 1, cdb6(0x08, 1, 3), Dir::In, 1536});  // the 100-byte block is the first
    EXPECT_TRUE(r.ili());
    EXPECT_EQ(r.info(), 3u);
    EXPECT_TRUE(
        check(run({1, 1, cdb6(0x08, 3, 1), Dir::In, 512}), 0x05, 0x24, 0x00));  // SILI+FIXED
}

TEST_F(SimTape, EarlyWarningThenVolumeOverflow) {
    // 64 KB of tape, early warning 16 KB before the end; a 1 KB block takes 1 KB of it (the
    // record headers are the image file's, not the tape's).
    open_bus(R"([[adapter]]
[[adapter.device]]
id = 4
model = "exb-8500"
capacity = 65536
early_warning = 16384
)");
    ready(0, 4);
    int good_writes = 0, warnings = 0;
    Reply r;
    for (;;) {
        r = write_fixed(0, 1);
        if (good(r)) {
            ASSERT_EQ(warnings, 0);
            ++good_writes;
            continue;
        }
        if (r.key() != 0x00) break;
        EXPECT_TRUE(check(r, 0x00, 0x00, 0x02));
        EXPECT_TRUE(r.eom());
        EXPECT_EQ(r.info(), 0u);
        ++warnings;
    }
    EXPECT_EQ(good_writes, 47);
    EXPECT_EQ(warnings, 64 - 47);
    EXPECT_TRUE(check(r, 0x0D, 0x00, 0x02));
    EXPECT_TRUE(r.eom());
    EXPECT_EQ(r.info(), 1u);
    Reply s = run({0, 4, {0x03, 0, 0, 0, 0xFF, 0}, Dir::In, 255});
    EXPECT_EQ(s.data[21] & 0x04, 0x04);                               // PEOT
    EXPECT_EQ((s.data[23] << 16 | s.data[24] << 8 | s.data[25]), 0);  // remaining tape, KB

    // Ten blocks at a time: the last command writes what fits and reports the rest.
    ASSERT_TRUE(good(run({0, 4, REWIND})));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(good(write_fixed(0, 10)));
    EXPECT_TRUE(check(write_fixed(0, 10), 0x00, 0x00, 0x02));
    EXPECT_TRUE(check(write_fixed(0, 10), 0x00, 0x00, 0x02));
    r = write_fixed(0, 10);
    EXPECT_TRUE(check(r, 0x0D, 0x00, 0x02));
    EXPECT_EQ(r.info(), 6u);
    ASSERT_TRUE(good(run({0, 4, REWIND})));
    r = space(0, 100);
    EXPECT_TRUE(check(r, 0x08, 0x00, 0x05));
    EXPECT_EQ(r.info(), 100u - 64);
}

TEST_F(SimTape, ModeSenseAndSelectOfTheBlockDescriptor) {
    Reply r = run({0, 4, {0x1A, 0, 0, 0, 12, 0}, Dir::In, 12});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data, (Bytes{11, 0x81, 0x10, 8, 0x15, 0, 0, 0, 0, 0, 0x04, 0x00}));

    struct Case {
        Bytes list;
        int field;
    } bad[] = {
        {{0, 0, 0x10, 8, 0x99, 0, 0, 0, 0, 0, 0x04, 0}, 4},  // unknown density
        {{0, 0, 0x20, 8, 0, 0, 0, 0, 0, 0, 0x04, 0}, 2},     // buffered mode 2
        {{0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0x03, 0xC0, 1}, 9},  // beyond the block limit
        {{0, 0, 0x10, 8, 0, 0, 0, 1, 0, 0, 0x04, 0}, 5},     // a block count
        {{0, 0, 0x10, 4, 0, 0, 0, 0, 0, 0, 0x04, 0}, 3},     // descriptor length 4
    };
    for (const Case& c : bad) {
        r = run({0, 4, {0x15, 0x10, 0, 0, 12, 0}, Dir::Out, 0, c.list});
        EXPECT_TRUE(check(r, 0x05, 0x26, 0x00)) << c.field;
        EXPECT_EQ(r.sense[15] & 0x80, 0) << c.field;  // its vendor bytes own 15-17
        // A drive with standard sense points at the field.
        if (c.field == 9) continue;  // within the HP's limit
        r = run({1, 1, {0x15, 0x10, 0, 0, 12, 0}, Dir::Out, 0, c.list});
        EXPECT_TRUE(check(r, 0x05, 0x26, 0x00)) << c.field;
        EXPECT_EQ(r.sense[15] & 0xC0, 0x80) << c.field;
        EXPECT_EQ(r.sense[17], c.field);
    }
    Bytes sel = {0, 0, 0x00, 8, 0x14, 0, 0, 0, 0, 0, 0x02, 0x00};  // 8200 format, 512, unbuffered
    ASSERT_TRUE(good(run({0, 4, {0x15, 0x10, 0, 0, 12, 0}, Dir::Out, 0, sel})));
    r = run({0, 4, {0x1A, 0, 0, 0, 12, 0}, Dir::In, 12});
    EXPECT_EQ(r.data, (Bytes{11, 0x81, 0x00, 8, 0x14, 0, 0, 0, 0, 0, 0x02, 0x00}));

    r = run({0, 4, {0x1A, 0, 0x0F, 0, 0xFF, 0}, Dir::In, 255});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[12], 0x0F);
    EXPECT_EQ(r.data[14] & 0xC0, 0x00);  // no compression
    r = run({0, 4, {0x05, 0, 0, 0, 0, 0}, Dir::In, 6});
    EXPECT_EQ(r.data, (Bytes{0, 0x03, 0xC0, 0x00, 0, 1}));

    // The 8200c format is for a compressing drive only.
    Bytes c8200 = {0, 0, 0x10, 8, 0x90, 0, 0, 0, 0, 0, 0x04, 0x00};
    EXPECT_TRUE(check(run({0, 4, {0x15, 0, 0, 0, 12, 0}, Dir::Out, 0, c8200}), 0x05, 0x26, 0x00));
    open_bus("[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"exb-8505\"\n");
    ready(0, 4);
    EXPECT_TRUE(good(run({0, 4, {0x15, 0, 0, 0, 12, 0}, Dir::Out, 0, c8200})));
    r = run({0, 4, {0x1A, 0, 0x0F, 0, 0xFF, 0}, Dir::In, 255});
    EXPECT_EQ(r.data[4], 0x90);
    EXPECT_EQ(r.data[14] & 0xC0, 0xC0);  // capable and enabled
}

TEST_F(SimTape, CartridgeStates) {
    EXPECT_TRUE(check(run({1, 2, {0, 0, 0, 0, 0, 0}}), 0x02, 0x3A, 0x00));  // WangDAT, empty
    EXPECT_TRUE(check(run({1, 2, {0x1B, 0, 0, 0, 1, 0}}), 0x02, 0x3A, 0x00));
    Reply r = run({1, 2, {0x1A, 0, 0, 0, 12, 0}, Dir::In, 12});
    EXPECT_EQ(r.data[1], 0x00);  // no medium type

    EXPECT_TRUE(good(run({1, 1, {0x1B, 0, 0, 0, 0, 0}})));  // unload the HP
    EXPECT_TRUE(check(run({1, 1, {0, 0, 0, 0, 0, 0}}), 0x02, 0x04, 0x02));
    EXPECT_TRUE(good(run({1, 1, {0x1B, 0, 0, 0, 1, 0}})));
    EXPECT_TRUE(good(run({1, 1, {0, 0, 0, 0, 0, 0}})));

    device(1, 1)->faults().write_protect = true;
    EXPECT_TRUE(check(run({1, 1, cdb6(0x0A, 0, 10), Dir::Out, 0, Bytes(10)}), 0x07, 0x27, 0x00));
    EXPECT_TRUE(check(run({1, 1, cdb6(0x10, 0, 1)}), 0x07, 0x27, 0x00));
    r = run({1, 1, {0x1A, 0, 0, 0, 12, 0}, Dir::In, 12});
    EXPECT_EQ(r.data[2] & 0x80, 0x80);
}

TEST_F(SimTape, LogPagesCountWhatWasWritten) {
    Reply r = run({1, 1, {0x4D, 0, 0x00, 0, 0, 0, 0, 0, 0xFF, 0}, Dir::In, 255});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 11),
              (Bytes{0, 0, 0, 6, 0x00, 0x02, 0x03, 0x30, 0x31, 0x37, 0}));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(good(run({1, 1, cdb6(0x0A, 0, 1000), Dir::Out, 0, Bytes(1000)})));
    const Bytes page02 = {0x4D, 0, 0x42, 0, 0, 0, 0, 0x10, 0xFF, 0};
    r = run({1, 1, page02, Dir::In, 1024});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[0], 0x02);
    EXPECT_EQ(r.data[8] << 8 | r.data[9], 0);                         // soft errors
    EXPECT_EQ((r.data[23] << 16 | r.data[24] << 8 | r.data[25]), 5);  // blocks
    EXPECT_EQ(r.data[30] << 8 | r.data[31], 0);                       // hard errors
    r = run({1, 1, {0x4D, 0, 0x71, 0, 0, 0, 0, 0x10, 0xFF, 0}, Dir::In, 1024});
    uint32_t remaining = r.data[9] << 16 | r.data[10] << 8 | r.data[11];
    uint32_t capacity = r.data[25] << 16 | r.data[26] << 8 | r.data[27];
    EXPECT_EQ(capacity, 200u * 1024);
    EXPECT_EQ(remaining, (200u * 1024 * 1024 - 5 * 1000) / 1024);

    EXPECT_TRUE(good(run({1, 1, {0x4C, 0x02, 0x40, 0, 0, 0, 0, 0, 0, 0}})));  // reset
    r = run({1, 1, page02, Dir::In, 1024});
    EXPECT_EQ(r.data[25], 0);
    EXPECT_TRUE(check(run({1, 1, {0x4D, 0, 0x45, 0, 0, 0, 0, 0, 0xFF, 0}, Dir::In, 255}), 0x05,
                      0x24, 0x00));
    EXPECT_TRUE(check(run({1, 1, {0x4D, 0x01, 0x42, 0, 0, 0, 0, 0, 0xFF, 0}, Dir::In, 255}), 0x05,
                      0x24, 0x00));
}

TEST_F(SimTape, VendorSenseBytes) {
    // Exabyte 8500: 29 bytes, BOT in byte 19, remaining tape (KB) in 23-25.
    Reply r = run({0, 4, {0x03, 0, 0, 0, 0xFF, 0}, Dir::In, 255});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[7], 29 - 8);
    EXPECT_EQ(r.data[19] & 0x01, 0x01);
    EXPECT_EQ((r.data[23] << 16 | r.data[24] << 8 | r.data[25]), 160 * 1024);
    ASSERT_TRUE(good(write_fixed(0, 1)));
    r = run({0, 4, {0x03, 0, 0, 0, 0xFF, 0}, Dir::In, 255});
    EXPECT_EQ(r.data[19] & 0x01, 0x00);
    // The auto-sense of a failure carries them too.
    r = read_fixed(1);
    EXPECT_TRUE(check(r, 0x08, 0x00, 0x05));
    EXPECT_EQ(r.sense[7], 29 - 8);

    // A drive that needs cleaning, by the bus file; the SCSI-1 WangDAT's counters, its
    // four-byte answer to allocation length 0 and its log pages.
    open_bus(R"([[adapter]]
[[adapter.device]]
id = 4
model = "exb-8500"
sense_bytes = { 21 = 0x08 }
[[adapter.device]]
id = 2
model = "wangdat"
)");
    r = run({0, 4, {0x03, 0, 0, 0, 0xFF, 0}, Dir::In, 255});
    EXPECT_EQ(r.data[21], 0x08);
    r = run({0, 2, {0x03, 0, 0, 0, 0, 0}, Dir::In, 255});
    EXPECT_EQ(r.data[4], 0x00);
    EXPECT_EQ(r.data[0], 0x70);
    r = run({0, 2, {0x4D, 0, 0x42, 0, 0, 0, 0, 0x04, 0, 0}, Dir::In, 1024});
    ASSERT_TRUE(good(r));
    // Seven standard error counter parameters, then the drive's own session counts.
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 8), (Bytes{0x02, 0, 0, 76, 0, 0, 0, 4}));
}

TEST_F(SimTape, TheTapeSurvivesAPowerCycleAndABlankOneMakesNoFile) {
    EXPECT_TRUE(check(read_fixed(1), 0x08, 0x00, 0x05));
    EXPECT_FALSE(std::filesystem::exists("sim-a0-t4.tape"));
    ASSERT_TRUE(good(write_fixed(7, 3)));
    ASSERT_TRUE(good(filemark()));
    open("sim");
    ready(0, 4);
    Reply r = read_fixed(3);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data, blocks(7, 3));
    EXPECT_TRUE(check(read_fixed(1), 0x00, 0x00, 0x01));
    EXPECT_TRUE(check(read_fixed(1), 0x08, 0x00, 0x05));
}

TEST_F(SimTape, TheCartridgeKeepsTheFormatItWasWrittenInAndTheDriveItsBlockLength) {
    const Bytes format_8200 = {0, 0, 0x10, 8, 0x14, 0, 0, 0, 0, 0, 0x02, 0x00};  // 512 bytes
    for (bool written : {false, true}) {
        std::filesystem::remove("sim-a0-t4.tape");
        open("sim");
        ready(0, 4);
        ASSERT_TRUE(good(run({0, 4, {0x15, 0, 0, 0, 12, 0}, Dir::Out, 0, format_8200})));
        if (written) {
            ASSERT_TRUE(good(filemark()));  // at BOT, as Reset Exabyte Tapes does
        }
        open("sim");
        ready(0, 4);
        Reply r = run({0, 4, {0x1A, 0, 0, 0, 12, 0}, Dir::In, 12});
        EXPECT_EQ(r.data[4], written ? 0x14 : 0x15) << written;
        EXPECT_EQ(get_be24(&r.data[9]), 1024u) << written;  // the drive's after power-on
    }
}

TEST_F(SimTape, ARecordChainThatDoesNotMoveOnIsACorruptMedium) {
    // The file of two_files(): BOT (48 bytes), then records of a 32-byte header and their
    // data; a header's prev is at byte 16 of it, its next at byte 24.
    auto rec = [](int n) { return uint64_t(48 + n * 1056); };    // blocks 0-9
    const uint64_t b11 = rec(10) + 32 + 1056, b12 = b11 + 1056;  // after the first filemark
    const Bytes two_back = cdb6(0x11, 1, uint32_t(-2) & 0xFFFFFF);
    struct Case {
        const char* what;
        uint64_t at;  // the header changed
        int field;    // 16 prev, 24 next
        uint64_t to;
        Bytes command;
    } cases[] = {
        {"next aimed back", rec(2), 24, rec(1), cdb6(0x11, 1, 1)},
        {"next of 0", rec(3), 24, 0, cdb6(0x11, 3, 0)},
        {"next at itself", rec(4), 24, rec(4), cdb6(0x11, 0, 100)},
        // From the end of data, two filemarks back: over the second, then blocks 12 and 11.
        {"prev aimed forward", b11, 16, b12, two_back},
        {"prev at itself", b12, 16, b12, two_back},
    };
    for (const Case& c : cases) {
        std::filesystem::remove("sim-a0-t4.tape");
        open("sim");
        ready(0, 4);
        two_files();
        {
            std::fstream f("sim-a0-t4.tape", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(c.at + c.field));
            f.write(reinterpret_cast<const char*>(&c.to), sizeof c.to);
        }
        open("sim");
        ready(0, 4);
        if (c.field == 16) {
            ASSERT_TRUE(good(space(3, 0))) << c.what;  // to the end of data
        }
        EXPECT_TRUE(check(run({0, 4, c.command}), 0x03, 0x31, 0x00)) << c.what;
        // A read that moves over the bad link finds it too.
        ASSERT_TRUE(good(run({0, 4, REWIND})));
        if (c.field == 24) {
            EXPECT_TRUE(check(read_fixed(10), 0x03, 0x31, 0x00)) << c.what;
        }
    }
}

}  // namespace
