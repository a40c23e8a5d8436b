// The pieces the disk tests share: the random address, transfer sizing, per-second figures.
#include <gtest/gtest.h>

#include <climits>

#include "disktests/common.h"
#include "disktests/random_tests.h"
#include "platform/dos.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "support/inproc.h"

using namespace qvt;

TEST(RandomAddress, FollowsTheGeneratorsFormula) {
    // A = 1000 r1 / 32768, B = M r2 / 32768, L = A B, for the generator's own draws.
    plat::dos_srand(7);
    int32_t r1 = plat::dos_rand(), r2 = plat::dos_rand();
    int32_t expected = (1000 * r1 / 32768) * (25595 * r2 / 32768);
    ASSERT_GT(expected, 0);
    plat::dos_srand(7);
    EXPECT_EQ(random_address(25595, INT32_MAX), expected);
}

TEST(RandomAddress, StaysBelowTheLimitOrTakesTheReplacement) {
    fresh_machine("");
    plat::dos_srand(1);
    for (int i = 0; i < 2000; ++i) {
        int32_t l = random_address(25595, 4194303);
        EXPECT_GT(l, -1);
        EXPECT_LT(l, 4194303);
    }
    // A disk below 1000 blocks: the loop still ends; the replacement ignores the limit.
    for (int32_t limit : {1, 2, 500}) {
        for (int i = 0; i < 200; ++i) {
            int32_t l = random_address(25595, limit);
            EXPECT_GE(l, 0);
            EXPECT_LT(l, 25000);
        }
    }
}

// The random tests' addresses reach the whole disk, evenly, at every size: ten equal shares
// of the disk each get their tenth of the draws (within a fifth of it), and none falls past the
// last block.
TEST(RandomBlock, CoversTheWholeDiskEvenlyAtEverySize) {
    fresh_machine("");
    plat::dos_srand(3);
    struct Case {
        int64_t last_lba;
        uint64_t last;  // the last block drawn over
    } cases[] = {
        {9, 9},
        {999999, 999999},
        {4399999999, 4399999999},  // 4.4e9 blocks: the disk the old formula missed
        {-2, 4294967294},          // a 32-bit answer taken as signed
        {0, 10000},                // size unknown: one of 10000 blocks
        {INT64_MAX - 1, uint64_t(INT64_MAX) - 1},
    };
    constexpr int DRAWS = 20000, SHARES = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_lba);
        g.device.last_lba = c.last_lba;
        BlockDraw draw;
        int count[SHARES] = {};
        for (int i = 0; i < DRAWS; ++i) {
            uint64_t b = draw_random_block(draw);
            ASSERT_LE(b, c.last);
            ++count[int((unsigned __int128)b * SHARES / (c.last + 1))];
        }
        for (int k = 0; k < SHARES; ++k) {
            EXPECT_GT(count[k], DRAWS / SHARES * 4 / 5) << "share " << k;
            EXPECT_LT(count[k], DRAWS / SHARES * 6 / 5) << "share " << k;
        }
    }
    // A disk of one block, and the whole 64-bit range.
    BlockDraw draw;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(draw.next(0), 0u);
    bool high = false;
    for (int i = 0; i < 100; ++i) high |= draw.next(UINT64_MAX) >> 63;
    EXPECT_TRUE(high);
}

TEST(PerSecond, WholeSecondsOrTheFinerReading) {
    struct Case {
        int64_t count;
        uint64_t ns;
        int64_t result;
    } cases[] = {
        {5000, 3000000000u, 1666},                        // whole seconds, truncated
        {5000, 1999999999u, 5000},                        // 1 whole second
        {5000, 500000000u, 10000},                        // under a second: from the nanoseconds
        {10240000, 250000000u, 40960000}, {5000, 0, -1},  // no time at all: nothing to show
    };
    for (const Case& c : cases) EXPECT_EQ(per_second(c.count, c.ns), c.result) << c.ns;
}

TEST(BlocksPerTransfer, BoundedByTheBufferAndTheCount) {
    struct Case {
        int32_t block_size;
        uint32_t buffer;
        int32_t max_bytes;
        uint16_t n;
        const char* refusal;
    } cases[] = {
        {512, 65536, 65535, 127, nullptr},
        {512, 65536, 65536, 128, nullptr},
        {1024, 65536, 65535, 63, nullptr},
        {2048, 65536, 65535, 31, nullptr},
        {512, 20000, 65536, 39, nullptr},  // a buffer start-up made smaller
        {1, 65536, 65536, 32767, nullptr},
        {65536, 65536, 65535, 1, nullptr},  // one block longer than a transfer's limit
        {0, 65536, 65535, 0, "Target number 3 is not a disk."},
        {4096, 2048, 4096, 0, "Buffer too small for 4096 byte blocks"},
    };
    for (const Case& c : cases) {
        fresh_machine("@dump:box Enter");
        g.device.cur_target = 3;
        g.device.block_size = c.block_size;
        g.request.xfer_buf_size = c.buffer;
        EXPECT_EQ(blocks_per_transfer(c.max_bytes), c.n) << c.block_size << " " << c.buffer;
        if (c.refusal) {
            const plat::ScreenDump& d = scripted().dumps().back();
            std::string row;
            for (int i = 0; i < 80; ++i) row += char(d.cells[11 * 160 + i * 2]);
            EXPECT_NE(row.find(c.refusal), std::string::npos) << row;
        }
        EXPECT_EQ(script_done(), c.refusal != nullptr);
    }
}

TEST(PrintAt, TabStandsForEightBlanks) {
    fresh_machine("");
    print_at(5, 4, "\t   Title");
    EXPECT_EQ(screen_text(4, 3, 16), "           Title");
}
