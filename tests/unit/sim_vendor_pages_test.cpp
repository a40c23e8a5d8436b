// The vendor pages of the simulated drives: the Exabyte sense bytes and mode pages, the HP
// and WangDAT log pages, the Choice RAID page, with values that follow what the drive did,
// and ILLEGAL REQUEST for a page a drive does not have.
#include "platform/aspi/sim/tape.h"
#include "scsi/cdb.h"
#include "support/sim_harness.h"

using namespace qvt;
using plat::aspi::Dir;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes REQUEST_SENSE = {0x03, 0, 0, 0, 0xFF, 0};
Bytes mode_sense(uint8_t page) {
    return {0x1A, 0, page, 0, 0xFF, 0};
}
Bytes log_sense(uint8_t page) {
    return {0x4D, 0, uint8_t(0x40 | page), 0, 0, 0, 0, 0x10, 0xFF, 0};
}
uint32_t be(const Reply& r, int at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | r.data.at(at + i);
    return v;
}

class SimVendorPages : public SimBus {
  protected:
    void SetUp() override {
        SimBus::SetUp();
        for (auto [a, t] : {std::pair{0, 4}, {1, 1}, {1, 2}, {1, 3}}) ready(a, t);
    }
    Reply ask(int a, int t, const Bytes& cdb, uint32_t len = 1024) {
        return run({a, t, cdb, Dir::In, len});
    }
    Reply write_blocks(int a, int t, int n) {
        Bytes data(size_t(n) * 1024, 0x5A);
        return run({a, t, {0x0A, 1, 0, 0, uint8_t(n), 0}, Dir::Out, 0, data});
    }
    plat::aspi::sim::TapeCounters& counters(int a, int t) {
        return dynamic_cast<plat::aspi::sim::Tape&>(*device(a, t)).counters();
    }
};

TEST_F(SimVendorPages, ExabyteSenseCarriesCountersRemainingTapeAndRetries) {
    Reply r = ask(0, 4, REQUEST_SENSE, 255);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[7], 29 - 8);
    const uint32_t full = be(r, 23, 3);
    EXPECT_EQ(full, 160u * 1024);  // the default cartridge
    // The counters of the model show where the drive reports them: 00 01 00 is 256.
    auto& n = counters(0, 4);
    n.read_corrected = 200;
    n.write_uncorrected = 56;
    n.tracking_retries = 3;
    n.rw_retries = 9;
    n.fault_symptom = 0x2C;
    ASSERT_TRUE(good(write_blocks(0, 4, 10)));
    r = ask(0, 4, REQUEST_SENSE, 255);
    EXPECT_EQ(Bytes(r.data.begin() + 16, r.data.begin() + 19), (Bytes{0x00, 0x01, 0x00}));
    EXPECT_LT(be(r, 23, 3), full);  // the tape written is gone from what remains
    EXPECT_EQ(Bytes(r.data.begin() + 26, r.data.begin() + 29), (Bytes{3, 9, 0x2C}));
    EXPECT_EQ(r.data[19] & 0x01, 0);  // no longer at the beginning of the tape
}

TEST_F(SimVendorPages, ExabyteModePagesFollowTheMediumAndTheDensity) {
    Reply r = ask(0, 4, mode_sense(0x20), 255);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[1], 0x81);  // medium type: a P6-15 cartridge
    EXPECT_EQ(r.data[2], 0x10);  // buffered, not write protected
    EXPECT_EQ(r.data[4], 0x15);  // density: 8500
    EXPECT_EQ(r.data[12], 0x20);
    EXPECT_EQ(r.data[15], 0x00);  // reads and writes the 8500 format
    EXPECT_EQ(r.data[16], 0x80);  // motion threshold
    EXPECT_EQ(r.data[17], 0x07);  // gap threshold
    // MODE SELECT of density 14h: the 8200 format, read and written.
    Bytes select = {0, 0, 0x10, 8, 0x14, 0, 0, 0, 0, 0, 0x04, 0};
    ASSERT_TRUE(good(run({0, 4, {0x15, 0x10, 0, 0, 12, 0}, Dir::Out, 0, select})));
    r = ask(0, 4, mode_sense(0x20), 255);
    EXPECT_EQ(r.data[4], 0x14);
    EXPECT_EQ(r.data[15], 0x24);
    // The SCSI-2 pages of the summary screen, and no compression on an 8500.
    r = ask(0, 4, mode_sense(0x01), 255);
    EXPECT_EQ(r.data[15], 20);  // read retries
    EXPECT_EQ(r.data[20], 10);  // write retries
    r = ask(0, 4, mode_sense(0x10), 255);
    EXPECT_EQ(r.data[20] & 0x40, 0x40);  // BIS
    r = ask(0, 4, mode_sense(0x0F), 255);
    EXPECT_EQ(r.data[14] & 0x40, 0);

    // The EXB-8200 answers page 0 with its thresholds; a write-protected cartridge shows in
    // the header.
    open_bus(R"([[adapter]]
[[adapter.device]]
id = 4
model = "exb-8200"
write_protect = true
)");
    ready(0, 4);
    r = run({0, 4, {0x1A, 0, 0, 0, 0xFF, 0}, Dir::In, 1024});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[2] & 0x80, 0x80);
    EXPECT_EQ(Bytes(r.data.begin() + 14, r.data.begin() + 17), (Bytes{0x80, 0x40, 0x07}));
    r = ask(0, 4, REQUEST_SENSE, 255);
    EXPECT_EQ(r.data[7], 26 - 8);        // no retry bytes on the 8200
    EXPECT_EQ(r.data[20] & 0x20, 0x20);  // WP
}

TEST_F(SimVendorPages, HpLogPagesCountLoadsBlocksAndErrors) {
    Reply r = ask(1, 1, log_sense(0x30));
    ASSERT_TRUE(good(r));
    const uint32_t loads = be(r, 90, 2);
    EXPECT_EQ(loads, 1u);
    // Unload and load again: one more load.
    ASSERT_TRUE(good(run({1, 1, {0x1B, 0, 0, 0, 0, 0}})));
    ASSERT_TRUE(good(run({1, 1, {0x1B, 0, 0, 0, 1, 0}})));
    r = ask(1, 1, log_sense(0x30));
    EXPECT_EQ(be(r, 90, 2), loads + 1);

    auto& n = counters(1, 1);
    n.write_corrected = 4;
    n.write_uncorrected = 1;
    n.read_corrected = 7;
    r = ask(1, 1, log_sense(0x37));
    ASSERT_TRUE(good(r));
    EXPECT_EQ(be(r, 17, 3), 5u);  // write errors
    EXPECT_EQ(be(r, 25, 3), 7u);  // read errors
    r = ask(1, 1, log_sense(0x02));
    EXPECT_EQ(be(r, 8, 2), 4u);   // soft
    EXPECT_EQ(be(r, 30, 2), 1u);  // hard
}

// Both WangDAT models, the SCSI-1 one too: the error counter pages carry the errors in the
// standard parameters and the blocks in the drive's own parameter 8000h.
TEST_F(SimVendorPages, WangDatCountsErrorsAndTheBlocksOfTheSession) {
    for (const char* model : {"wangdat", "wangdat-2"}) {
        SCOPED_TRACE(model);
        open_bus(std::string("[[adapter]]\n[[adapter.device]]\nid = 2\nmodel = \"") + model +
                 "\"\n");
        ready(0, 2);
        ASSERT_TRUE(good(write_blocks(0, 2, 6)));
        auto& n = counters(0, 2);
        n.write_corrected = 3, n.write_uncorrected = 1, n.read_corrected = 5;
        struct {
            uint8_t page;
            uint16_t code;
            int at, width;
            uint64_t want;
        } rows[] = {
            {0x02, 0x0003, 0, 4, 3}, {0x02, 0x0006, 0, 4, 1}, {0x02, 0x0005, 0, 8, 6 * 1024},
            {0x02, 0x8000, 0, 4, 6},                           // total
            {0x02, 0x8000, 4, 4, 0}, {0x02, 0x8000, 8, 4, 6},  // previous, this session
            {0x03, 0x0003, 0, 4, 5}, {0x03, 0x0006, 0, 4, 0}, {0x03, 0x8000, 8, 4, 0},
        };
        for (const auto& w : rows) {
            Reply r = ask(0, 2, log_sense(w.page));
            ASSERT_TRUE(good(r));
            uint64_t v = ~0ull;
            EXPECT_TRUE(cdb::log_parameter(r.data.data(), r.data.size(), w.code, w.at, w.width, v));
            EXPECT_EQ(v, w.want) << int(w.page) << " " << w.code << " +" << w.at;
        }
        Reply r = ask(0, 2, {0x4D, 0, 0x41, 0, 0, 0, 0, 0x04, 0, 0});
        ASSERT_TRUE(good(r));
        EXPECT_EQ(r.data[0], 0x01);
        r = ask(0, 2, log_sense(0x32));
        EXPECT_EQ(be(r, 8, 4), 1u);  // mounted once
    }
}

TEST_F(SimVendorPages, ChoiceRaidPageDescribesTheLun) {
    Reply r = ask(1, 3, mode_sense(0x2B), 1024);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[12], 0x2B);
    EXPECT_EQ(r.data[15], 0x05);  // RAID level 5
    EXPECT_EQ(be(r, 17, 4), 512u);
    Reply cap = run({1, 3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 8});
    EXPECT_EQ(be(r, 23, 4), be(cap, 0, 4) + 1);  // blocks of the LUN
    EXPECT_EQ(r.data[48], 0x1F);                 // five member disks
    EXPECT_GE(r.data[0] + 1, 112);
}

TEST_F(SimVendorPages, APageTheDriveDoesNotHaveIsAnIllegalRequest) {
    struct {
        const char* what;
        int a, t;
        Bytes cdb;
    } cases[] = {
        {"HP: no Exabyte page 20h", 1, 1, mode_sense(0x20)},
        {"disk: no Choice RAID page", 0, 1, mode_sense(0x2B)},
        {"WangDAT SCSI-2: no HP page 30h", 0, 2, log_sense(0x30)},
        {"EXB-8500: no capacity page 31h", 0, 4, log_sense(0x31)},
    };
    open_bus(R"([[adapter]]
[[adapter.device]]
id = 1
model = "disk"
blocks = 1000
[[adapter.device]]
id = 2
model = "wangdat-2"
[[adapter.device]]
id = 4
model = "exb-8500"
[[adapter]]
[[adapter.device]]
id = 1
model = "hp-dat"
)");
    for (auto& c : cases) {
        ready(c.a, c.t);
        EXPECT_TRUE(check(ask(c.a, c.t, c.cdb), 0x05, 0x24, 0x00)) << c.what;
    }
}

}  // namespace
