// The tape tests' shared pieces and the Exabyte reset, in process on the sim bus: the drive
// families, the rate from the bytes moved, and what the reset leaves on the drive.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi_fixture.h"
#include "tape/common.h"
#include "tapetests/tape_tests.h"

using namespace qvt;

TEST(TapeFamily, FromVendorAndVersion) {
    struct Case {
        const char* vendor;
        int version, family;
    } cases[] = {
        {"EXABYTE ", 2, FAMILY_EXABYTE},  {"EXABYTE ", 1, FAMILY_EXABYTE},
        {"HP      ", 2, FAMILY_HP},       {"HP      ", 1, FAMILY_OTHER},
        {"WangDAT ", 2, FAMILY_WANGDAT2}, {"WangDAT ", 1, FAMILY_WANGDAT1},
        {"WANGDAT ", 2, FAMILY_OTHER},    {"ARCHIVE ", 2, FAMILY_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tape_family_of(c.vendor, c.version), c.family) << c.vendor << c.version;
}

TEST(TapeRateTest, FromTheBytesMovedOverTheAverageInterval) {
    fresh_machine("");
    TapeRate rate(3);  // a rate every two good transfers
    rate.restart();
    int64_t kb = 0;
    plat::delay_ms(1000);
    EXPECT_FALSE(rate.count(10240, kb));
    EXPECT_TRUE(rate.count(10240, kb));
    EXPECT_EQ(kb, 20);  // 20 KB in one second
    // The next interval lasts 3 s: the average is 2 s.
    plat::delay_ms(3000);
    EXPECT_FALSE(rate.count(10240, kb));
    EXPECT_TRUE(rate.count(10240, kb));
    EXPECT_EQ(kb, 10);
    // An interval shorter than a second is not rounded to whole seconds.
    plat::delay_ms(250);
    rate.count(10240, kb);
    rate.count(10240, kb);
    EXPECT_EQ(kb, 20 * 1000 / 1125);
}

class ResetExabyte : public ScsiBus {};

TEST_F(ResetExabyte, SetsTheFormatBufferedWith1KBlocksAndWritesAFilemark) {
    use_bus("[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"exb-8505\"\n");
    start("3 Enter Enter");
    g.device.cur_target = 4;
    test_unit_ready(4);  // the power-on unit attention
    reset_exabyte_tapes();
    EXPECT_TRUE(script_done());
    get_tape_block_size();
    EXPECT_EQ(xfer()[2], 0x10);  // buffered mode
    EXPECT_EQ(xfer()[4], 0x90);  // 8200c
    EXPECT_EQ(xfer()[9] << 16 | xfer()[10] << 8 | xfer()[11], 1024);
    EXPECT_EQ(tape_rewind(), 0);
    tape_read(4);  // the filemark at the beginning of the tape
    EXPECT_EQ(g.request.last_status, 2);
    EXPECT_EQ(g.request.sense_data[2] & 0x80, 0x80);
    EXPECT_EQ(g.request.sense_data[13], 0x01);
}
