// The disk's time model: media rates falling zone by zone from block 0 to the last block, slow
// blocks that cost their extra time once per range a read or verify reaches, and a timed
// disk that streams the commands that go on where the last one ended.
#include "platform/aspi/scsi.h"
#include "support/cdb.h"
#include "support/sim_harness.h"

using namespace qvt;
using plat::aspi::Dir;

namespace {

class SimDiskTiming : public SimBus {
  protected:
    // The time a READ(10) of count blocks at lba takes with the heads already there: no seek.
    uint64_t read_ns(int id, uint32_t lba, uint16_t count, Reply* reply = nullptr) {
        EXPECT_TRUE(good(run({0, id, cdb10(plat::aspi::OP_SEEK10, lba, 0)})));
        Reply r = run({0, id, cdb10(plat::aspi::OP_READ10, lba, count), Dir::In, count * 512u});
        if (reply) *reply = r;
        return device(0, id)->cost_ns();
    }
    // One command's time where the heads are left: the fixed 50 us and what the media took.
    uint64_t cmd_ns(int id, uint8_t op, uint32_t lba, uint16_t count, Dir dir) {
        Reply r = run({0, id, cdb10(op, lba, count), dir, count * 512u});
        EXPECT_TRUE(good(r)) << int(op) << " at " << lba;
        return device(0, id)->cost_ns();
    }
};

// A command's own time (50 us) and a media access (100 us) before the transfer.
constexpr uint64_t FIXED_NS = 150'000;

TEST_F(SimDiskTiming, RatesFallZoneByZoneFromTheOuterEdge) {
    open_bus(
        "[[adapter]]\n"
        "[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 800000\n"
        "[[adapter.device]]\nid = 2\nmodel = \"disk\"\nblocks = 800000\n"
        "timing = { media_rate = \"10M\", inner_rate = \"4M\", zones = 4 }\n"
        "[[adapter.device]]\nid = 3\nmodel = \"disk\"\nblocks = 800000\n"
        "timing = { media_rate = \"10M\", zones = 1 }\n");
    for (int id : {1, 2, 3}) ready(0, id);
    // The model's own: 150 MB/s at block 0, half of it in the last of 8 zones.
    EXPECT_EQ(read_ns(1, 0, 128), FIXED_NS + 65536ull * 1'000'000'000 / 150'000'000);
    EXPECT_EQ(read_ns(1, 799872, 128), FIXED_NS + 65536ull * 1'000'000'000 / 75'000'000);
    uint64_t previous = 0;
    for (uint32_t zone = 0; zone < 8; ++zone) {
        uint64_t ns = read_ns(1, zone * 100000, 128);
        EXPECT_GT(ns, previous) << "zone " << zone;
        EXPECT_EQ(read_ns(1, zone * 100000 + 99872, 128), ns) << "one rate within a zone";
        previous = ns;
    }
    // The bus file's figures: 10 MiB/s falling by 2 MiB/s a zone to 4; one zone is one rate.
    EXPECT_EQ(read_ns(2, 0, 128), FIXED_NS + 6'250'000);
    EXPECT_EQ(read_ns(2, 400000, 128), FIXED_NS + 65536ull * 1'000'000'000 / (6 << 20));
    EXPECT_EQ(read_ns(2, 799872, 128), FIXED_NS + 15'625'000);
    EXPECT_EQ(read_ns(3, 799872, 128), FIXED_NS + 6'250'000);
}

TEST_F(SimDiskTiming, SlowRangesCostTheirTimeOncePerRangeReached) {
    open_bus(
        "[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 100000\n"
        "timing = { zones = 1 }\n"
        "bad_blocks = [6000]\n"
        "slow_blocks = [{ from = 1000, to = 1009, ms = 40 }, { from = 1005, ms = 7 },\n"
        "  { from = 5000, ms = 100 }, { from = 6000, ms = 3 }, { from = 6050, ms = 500 }]\n");
    ready(0, 1);
    const uint64_t base = read_ns(1, 0, 128);
    EXPECT_EQ(device(0, 1)->fault_ns(), 0u);
    struct Case {
        uint32_t lba;
        uint16_t count;
        uint64_t extra_ms;
    } cases[] = {
        {900, 128, 47},    // both ranges about block 1005, each once
        {1010, 128, 0},    // just past the first range
        {4873, 128, 100},  // a range at the last block of the read
        {5001, 128, 0},
        {5950, 128, 3},  // the read stops at the bad block 6000: the range past it is not read
    };
    for (const Case& c : cases) {
        Reply r;
        uint64_t ns = read_ns(1, c.lba, c.count, &r);
        EXPECT_EQ(device(0, 1)->fault_ns(), c.extra_ms * 1'000'000) << c.lba;
        if (c.lba == 5950) {
            EXPECT_TRUE(check(r, 3, 0x11, 0));
        } else {
            EXPECT_TRUE(good(r)) << c.lba;
            EXPECT_EQ(ns, base + c.extra_ms * 1'000'000) << c.lba;
        }
    }
    // VERIFY reads the medium too.
    EXPECT_TRUE(good(run({0, 1, cdb10(plat::aspi::OP_VERIFY10, 1009, 1)})));
    EXPECT_EQ(device(0, 1)->fault_ns(), 40'000'000u);
}

TEST_F(SimDiskTiming, ATimedDiskStreamsSequentialCommandsAtTheZonesMediaRate) {
    // 150 MB/s at 7200 rpm: a READ of 127 blocks moves 65,024 bytes in 433,493 ns.
    open_bus(
        "[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 800000\n"
        "bad_blocks = [20000]\n"
        "timing = { rpm = 7200, seek_ms = 12, zones = 1 }\n");
    ready(0, 1);
    using namespace plat::aspi;
    const uint64_t xfer = 65024ull * 1'000'000'000 / 150'000'000, half_turn = 4'166'666;
    // The first read after a seek waits for its block; those that follow stream.
    EXPECT_EQ(read_ns(1, 0, 127), FIXED_NS + half_turn + xfer);
    uint64_t total = 0;
    for (uint32_t lba = 127; lba < 127 * 101; lba += 127) {
        uint64_t ns = cmd_ns(1, OP_READ10, lba, 127, Dir::In);
        EXPECT_EQ(ns, xfer) << "the command's own time overlaps the read-ahead, at " << lba;
        total += ns;
    }
    EXPECT_NEAR(65024.0 * 100 * 1e9 / double(total), 150e6, 1e3) << "the media rate";
    // A VERIFY that goes on from the last read streams too; a gap, a write after a read, or
    // a read after a seek to where the heads are, waits for the block again.
    EXPECT_EQ(cmd_ns(1, OP_VERIFY10, 127 * 101, 127, Dir::None), xfer);
    const uint64_t seek = 1'000'000 + 11'000'000ull * 254 / 800000;
    EXPECT_EQ(cmd_ns(1, OP_READ10, 127 * 104, 127, Dir::In), FIXED_NS + seek + half_turn + xfer);
    EXPECT_EQ(cmd_ns(1, OP_WRITE10, 127 * 105, 127, Dir::Out), FIXED_NS + half_turn + xfer);
    EXPECT_EQ(cmd_ns(1, OP_WRITE10, 127 * 106, 127, Dir::Out), xfer) << "writes stream";
    EXPECT_EQ(read_ns(1, 127 * 107, 127), FIXED_NS + half_turn + xfer);
    // Small commands: the read-ahead fills during each command's own time and carries over.
    EXPECT_EQ(cmd_ns(1, OP_READ10, 127 * 108, 1, Dir::In), 50'000u);
    // A read that gives up at a bad block breaks the stream.
    EXPECT_TRUE(good(run({0, 1, cdb10(OP_SEEK10, 19900, 0)})));
    EXPECT_TRUE(check(run({0, 1, cdb10(OP_READ10, 19900, 127), Dir::In, 65024}), 3, 0x11, 0));
    EXPECT_TRUE(check(run({0, 1, cdb10(OP_READ10, 20000, 1), Dir::In, 512}), 3, 0x11, 0));
    EXPECT_EQ(device(0, 1)->cost_ns(), FIXED_NS + half_turn) << "no good block to move";
}

TEST_F(SimDiskTiming, AnUntimedDiskChargesEveryAccessAsBefore) {
    open_bus("[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 800000\n");
    ready(0, 1);
    const uint64_t xfer = 65024ull * 1'000'000'000 / 150'000'000;
    EXPECT_EQ(read_ns(1, 0, 127), FIXED_NS + xfer);
    EXPECT_EQ(cmd_ns(1, plat::aspi::OP_READ10, 127, 127, Dir::In), FIXED_NS + xfer);
}

}  // namespace
