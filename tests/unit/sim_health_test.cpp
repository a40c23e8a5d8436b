// The health the simulated disks report: the sas model's log pages, the grown defect list of
// READ DEFECT DATA as it grows, background self-tests and their results, the sata model's
// SMART behind ATA PASS-THROUGH(16), and a drive slower than its model.
#include "platform/clock.h"
#include "support/sim_harness.h"

using namespace qvt;
using plat::aspi::Dir;

namespace {

using Bytes = std::vector<uint8_t>;

// A sas disk with three grown defects that gains two every 1000 blocks read, at 65 degrees,
// whose self-tests fail at block 5000; a sata disk the same; a plain disk; a CD-ROM; a sas
// disk at half its model's rate.
constexpr const char* BUS = R"([[adapter]]
[[adapter.device]]
id = 0
model = "sas"
blocks = 100000
grown_defects = 3
grown_defects_every = 1000
grown_defects_step = 2
temperature = 65
self_test_fails_at = 5000
[[adapter.device]]
id = 1
model = "sata"
blocks = 100000
grown_defects = 3
temperature = 41
self_test_fails_at = 5000
bad_blocks = [777]
[[adapter.device]]
id = 2
model = "disk"
blocks = 100000
[[adapter.device]]
id = 3
model = "cdrom"
blocks = 1000
[[adapter.device]]
id = 4
model = "sas"
blocks = 100000
rate_percent = 50
)";

Bytes log_sense(uint8_t page) {
    return {0x4D, 0, uint8_t(0x40 | page), 0, 0, 0, 0, 0x04, 0x00, 0};
}
const Bytes GROWN_HEADER = {0x37, 0, 0x08, 0, 0, 0, 0, 0, 4, 0};
const Bytes SHORT_SELF_TEST = {0x1D, 0x20, 0, 0, 0, 0};
const Bytes EXTENDED_SELF_TEST = {0x1D, 0x40, 0, 0, 0, 0};
const Bytes ABORT_SELF_TEST = {0x1D, 0x80, 0, 0, 0, 0};

// ATA PASS-THROUGH(16) of a SMART command: features, the LBA low register, data in or none.
Bytes smart(uint8_t features, uint8_t lba_low, bool data_in) {
    return {0x85,
            uint8_t(data_in ? 4 << 1 : 3 << 1),
            uint8_t(data_in ? 0x0E : 0x20),
            0,
            features,
            0,
            1,
            0,
            lba_low,
            0,
            0x4F,
            0,
            0xC2,
            0,
            0xB0,
            0};
}

uint64_t be(const Bytes& d, size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | d.at(at + size_t(i));
    return v;
}
uint64_t le(const Bytes& d, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width; i-- > 0;) v = v << 8 | d.at(at + size_t(i));
    return v;
}
// A SMART attribute's raw value, from the 512 bytes of READ DATA.
uint64_t raw(const Bytes& d, uint8_t id) {
    for (size_t at = 2; at + 12 <= 362; at += 12)
        if (d[at] == id) return le(d, at + 5, 6);
    return ~0ull;
}

class SimHealth : public SimBus {
  protected:
    void SetUp() override {
        SimBus::SetUp();
        open_bus(BUS);
        for (int t = 0; t < 5; ++t) ready(0, t);
    }
    Reply in(int t, const Bytes& cdb, uint32_t len = 512) { return run({0, t, cdb, Dir::In, len}); }
    Reply none(int t, const Bytes& cdb) { return run({0, t, cdb}); }
    uint64_t grown(int t) {
        Reply r = in(t, GROWN_HEADER, 4);
        EXPECT_TRUE(good(r));
        EXPECT_EQ(r.data[1] & 0x18, 0x08);  // the grown list, block format
        return be(r.data, 2, 2) / 4;
    }
    // The latest self-test's result code of page 10h, and the block it failed at.
    uint8_t last_result(int t, uint64_t* lba = nullptr) {
        Reply r = in(t, log_sense(0x10), 1024);
        EXPECT_TRUE(good(r)) << describe(r);
        EXPECT_EQ(be(r.data, 4, 2), 1u);  // parameter 0001h, the latest
        if (lba) *lba = be(r.data, 12, 8);
        return r.data[8] & 0x0F;
    }
    void wait_minutes(uint64_t m) { plat::clock().charge_ns(m * 60'000'000'000ull); }
};

TEST_F(SimHealth, TheSasModelListsItsHealthPagesWithItsOwnFigures) {
    Reply r = in(0, log_sense(0x00));
    ASSERT_TRUE(good(r));
    EXPECT_EQ(Bytes(r.data.begin() + 4, r.data.begin() + 4 + r.data[3]),
              (Bytes{0x00, 0x02, 0x03, 0x05, 0x06, 0x0D, 0x0E, 0x10, 0x15, 0x2F}));
    r = in(0, log_sense(0x0D));
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[9], 65);  // parameter 0000h, byte 5: degrees
    // At 65 degrees, over its reference of 60, the drive warns: 0B/01.
    r = in(0, log_sense(0x2F));
    ASSERT_TRUE(good(r));
    EXPECT_EQ(Bytes(r.data.begin() + 8, r.data.begin() + 11), (Bytes{0x0B, 0x01, 65}));
    // The read errors page counts the bytes read (parameter 0005h, after five of 8 bytes).
    ASSERT_TRUE(good(in(0, {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 1024)));
    r = in(0, log_sense(0x03));
    ASSERT_TRUE(good(r));
    EXPECT_EQ(be(r.data, 44, 2), 5u);
    EXPECT_EQ(be(r.data, 48, 8), 1024u);
    // A plain disk of its years has none of these pages.
    EXPECT_TRUE(check(in(2, log_sense(0x0D)), 5, 0x24, 0));
}

TEST_F(SimHealth, TheGrownDefectListGrowsWithTheBlocksReadAndTheBlocksReassigned) {
    EXPECT_EQ(grown(0), 3u);
    // 2500 blocks read: two steps of two.
    for (uint32_t lba = 0; lba < 2500; lba += 250)
        ASSERT_TRUE(
            good(in(0, {0x28, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, 250, 0}, 250 * 512)));
    EXPECT_EQ(grown(0), 7u);
    Bytes list = {0, 0, 0, 4, 0, 0, 0x10, 0};
    ASSERT_TRUE(good(run({0, 0, {0x07, 0, 0, 0, 0, 0}, Dir::Out, 0, list})));
    EXPECT_EQ(grown(0), 8u);
    // The whole list, each entry a block of the disk.
    Reply r = in(0, {0x37, 0, 0x08, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(be(r.data, 2, 2), 32u);
    EXPECT_EQ(be(r.data, 4 + 7 * 4, 4), 0x1000u);
    // Neither a CD-ROM nor an ATA drive behind SAT has the command.
    EXPECT_TRUE(check(in(3, GROWN_HEADER, 4), 5, 0x20, 0));
    EXPECT_TRUE(check(in(1, GROWN_HEADER, 4), 5, 0x20, 0));
}

TEST_F(SimHealth, ABackgroundSelfTestRunsItsTimeAndLogsItsResult) {
    ASSERT_TRUE(good(none(0, SHORT_SELF_TEST)));
    EXPECT_EQ(last_result(0), 0xF);  // in progress
    wait_minutes(1);
    EXPECT_EQ(last_result(0), 0xF);
    wait_minutes(2);
    uint64_t lba = 0;
    EXPECT_EQ(last_result(0, &lba), 7);  // failed reading
    EXPECT_EQ(lba, 5000u);
    // An abort ends the one running; the earlier result moves down to parameter 0002h.
    ASSERT_TRUE(good(none(0, EXTENDED_SELF_TEST)));
    ASSERT_TRUE(good(none(0, ABORT_SELF_TEST)));
    EXPECT_EQ(last_result(0), 1);
    Reply r = in(0, log_sense(0x10), 1024);
    EXPECT_EQ(be(r.data, 24, 2), 2u);
    EXPECT_EQ(r.data[28], 0x27);  // short (1) in bits 7-5, failed (7)
    // The extended self-test's time is in the control page, from the disk's size.
    r = in(0, {0x1A, 0x08, 0x0A, 0, 0xFF, 0}, 255);
    ASSERT_TRUE(good(r));
    EXPECT_GE(be(r.data, 4 + 10, 2), 60u);
    // The drive of the SCSI-2 years takes only the default self-test.
    EXPECT_TRUE(good(none(2, {0x1D, 0x04, 0, 0, 0, 0})));
    EXPECT_TRUE(check(none(2, SHORT_SELF_TEST), 5, 0x24, 0));
}

TEST_F(SimHealth, TheSataModelAnswersSmartThroughAtaPassThrough) {
    Reply r = in(1, smart(0xD0, 0, true));
    ASSERT_TRUE(good(r)) << describe(r);
    uint8_t sum = 0;
    for (uint8_t b : r.data) sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0);                 // the checksum of byte 511
    EXPECT_EQ(raw(r.data, 5), 3u);     // reallocated: the grown defects
    EXPECT_EQ(raw(r.data, 194), 41u);  // temperature
    EXPECT_EQ(raw(r.data, 197), 1u);   // pending: the bad block not yet reassigned
    EXPECT_EQ(r.data[363], 0);         // no self-test run
    // A short self-test, in progress with tenths remaining, then failed in the log at 5000.
    ASSERT_TRUE(good(none(1, smart(0xD4, 1, false))));
    r = in(1, smart(0xD0, 0, true));
    EXPECT_EQ(r.data[363] >> 4, 0xF);
    EXPECT_GT(r.data[363] & 0x0F, 0);
    wait_minutes(3);
    r = in(1, smart(0xD0, 0, true));
    EXPECT_EQ(r.data[363] >> 4, 7);
    r = in(1, smart(0xD5, 0x06, true));
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[508], 1);               // one descriptor, the latest
    EXPECT_EQ(r.data[2], 1);                 // short, off-line mode
    EXPECT_EQ(r.data[3], 0x70);              // read failure
    EXPECT_EQ(le(r.data, 2 + 5, 4), 5000u);  // at the block
    // An extended one meets the bad block first.
    ASSERT_TRUE(good(none(1, smart(0xD4, 2, false))));
    wait_minutes(120);
    r = in(1, smart(0xD5, 0x06, true));
    EXPECT_EQ(r.data[508], 2);
    EXPECT_EQ(le(r.data, 2 + 24 + 5, 4), 777u);
    // What is not SMART is aborted; a SCSI drive has no pass-through.
    Bytes identify = smart(0xD0, 0, true);
    identify[14] = 0xEC;
    EXPECT_TRUE(check(in(1, identify), 0xB, 0, 0));
    EXPECT_TRUE(check(in(0, smart(0xD0, 0, true)), 5, 0x20, 0));
    // SAT takes no background self-test codes of SEND DIAGNOSTIC.
    EXPECT_TRUE(check(none(1, SHORT_SELF_TEST), 5, 0x24, 0));
}

TEST_F(SimHealth, ADriveAtHalfItsModelsRateTakesTwiceItsTimeToRead) {
    auto cost = [&](int t) {
        EXPECT_TRUE(good(in(t, {0x28, 0, 0, 0, 0, 0, 0, 0, 200, 0}, 200 * 512)));
        return device(0, t)->cost_ns();
    };
    const uint64_t model = cost(0), slow = cost(4);
    // The same command overheads, twice the transfer.
    EXPECT_GT(slow, model * 3 / 2);
    EXPECT_LT(slow, model * 2);
}

}  // namespace
