// Disks of 2^32 blocks and more: READ CAPACITY(16) gives their size, the 16-byte commands
// reach their blocks beyond 2^32, and nothing is cut to 32 bits on the way.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "disktests/sequential_tests.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi_fixture.h"
#include "scsiui/scan.h"

using namespace qvt;

namespace {

constexpr int64_t BLOCKS = 4294968296;   // 2^32 + 1000
constexpr uint64_t BEYOND = 4294967296;  // 2^32

class LargeDisk : public ScsiBus {
  protected:
    void SetUp() override {
        ScsiBus::SetUp();
        use_bus("[[adapter]]\n[[adapter.device]]\nid = 0\nmodel = \"disk\"\nblocks = " +
                std::to_string(BLOCKS) + "\n");
    }
    // Block n of the image file (sparse: blocks never written read as zeros).
    std::string image_block(uint64_t n) {
        std::ifstream f("sim-a0-t0.img", std::ios::binary);
        std::string b(512, '\0');
        f.seekg(std::streamoff(n * 512));
        f.read(b.data(), 512);
        return b;
    }
};

}  // namespace

TEST_F(LargeDisk, CapacityAndAddressesAreWhole) {
    test_unit_ready(0);
    EXPECT_EQ(read_capacity(0), 0);
    EXPECT_EQ(g.device.last_lba, BLOCKS - 1);
    EXPECT_EQ(g.device.block_size, 512);

    // Below 2^32 the 10-byte commands as ever; a range that reaches beyond goes by the 16-byte.
    struct Case {
        uint64_t lba;
        uint16_t count;
        uint8_t opcode, cdb_len;
    } cases[] = {
        {5, 1, 0x28, 10},
        {BEYOND - 1, 1, 0x28, 10},
        {BEYOND - 1, 2, 0x88, 16},
        {BEYOND + 5, 1, 0x88, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_blocks(0, c.lba, c.count), 0) << c.lba;
        EXPECT_EQ(srb()[srb::CDB], c.opcode) << c.lba;
        EXPECT_EQ(srb()[srb::CDB_LEN], c.cdb_len) << c.lba;
    }
    // The sense of a 16-byte command lands where it should: the block is beyond the disk.
    EXPECT_EQ(read_blocks(0, uint64_t(BLOCKS), 1), 2);
    EXPECT_EQ(g.request.sense_data[2] & 0x0F, 5);
    EXPECT_EQ(g.request.sense_data[12], 0x21);
}

TEST_F(LargeDisk, TheScanShowsTheWholeCapacity) {
    start("");
    scan_devices();
    EXPECT_NE(screen_text(16, 6, 50).find("Capacity = 4294968296 Blocks (512 Byte)"),
              std::string::npos)
        << screen_text(16, 6, 50);
}

TEST_F(LargeDisk, SequentialWriteReadWritesTheBlocksItNames) {
    // The range beyond 2^32 is written there, not over blocks 5 and 6.
    start("\"4294967301\" Enter \"4294967302\" Enter Enter Enter @dump:final Enter");
    g.device.cur_target = 0;
    test_unit_ready(0);  // the power-on unit attention
    sequential_write_read_test();
    EXPECT_TRUE(script_done());
    EXPECT_NE(screen_text(14, 21, 30).find("Final Block Written/Read"), std::string::npos);
    EXPECT_EQ(image_block(BEYOND + 5), std::string(512, '\xA5'));
    EXPECT_EQ(image_block(BEYOND + 6), std::string(512, '\xA5'));
    EXPECT_EQ(image_block(5), std::string(512, '\0'));
    EXPECT_EQ(image_block(BEYOND + 7), std::string(512, '\0'));
}
