// The command helpers against the default sim bus: the request block each one posts (CDB,
// lengths, direction, buffer) and what each leaves in program state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi/watchdog.h"
#include "scsi_fixture.h"
#include "scsiui/errors.h"

using namespace qvt;

namespace {
constexpr int DISK = 0, BAD_DISK = 1, TAPE = 4, NOBODY = 5;
}

TEST_F(ScsiBus, EveryHelperPostsItsCommand) {
    struct Case {
        const char* name;
        std::function<int16_t()> call;
        int target;
        std::vector<uint8_t> cdb;
        uint32_t len;
        uint8_t flags;
    } cases[] = {
        {"test_unit_ready", [] { return test_unit_ready(DISK); }, DISK, {0, 0, 0, 0, 0, 0}, 0, 0},
        {"read_blocks",
         [] { return read_blocks(DISK, 0x12345678, 3); },
         DISK,
         {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 3, 0},
         1536,
         0x08},
        {"write_blocks",
         [] { return write_blocks(DISK, 0x00ABCDEF, 0x0102); },
         DISK,
         {0x2A, 0, 0x00, 0xAB, 0xCD, 0xEF, 0, 1, 2, 0},
         512 * 0x102,
         0x10},
        {"write_verify_blocks",
         [] { return write_verify_blocks(DISK, 7, 1); },
         DISK,
         {0x2E, 0, 0, 0, 0, 7, 0, 0, 1, 0},
         512,
         0x10},
        // VERIFY moves no data but names the buffer with 65,535 bytes, device to host.
        {"verify_blocks",
         [] { return verify_blocks(DISK, 0x01020304, 16); },
         DISK,
         {0x2F, 0, 1, 2, 3, 4, 0, 0, 16, 0},
         65535,
         0x08},
        {"tape_read", [] { return tape_read(TAPE); }, TAPE, {0x08, 1, 0, 0, 10, 0}, 5120, 0x08},
        {"tape_write", [] { return tape_write(TAPE); }, TAPE, {0x0A, 1, 0, 0, 10, 0}, 5120, 0x10},
        {"write_filemark", [] { return write_filemark(TAPE); }, TAPE, {0x10, 0, 0, 0, 1, 0}, 0, 0},
        {"space_forward", [] { return space_forward(TAPE); }, TAPE, {0x11, 1, 0, 0, 1, 0}, 0, 0},
        {"space_reverse",
         [] { return space_reverse(TAPE); },
         TAPE,
         {0x11, 1, 0xFF, 0xFF, 0xFF, 0},
         0,
         0},
        {"reassign_block",
         [] { return reassign_block(BAD_DISK, 1000); },
         BAD_DISK,
         {0x07, 0, 0, 0, 0, 0},
         8,
         0x10},
        {"mode_sense",
         [] { return mode_sense(DISK, 0x40, 0x08); },
         DISK,
         {0x1A, 0, 0x48, 0, 0xFF, 0},
         255,
         0x08},
        {"get_tape_block_size",
         [] { return get_tape_block_size(); },
         TAPE,
         {0x1A, 0, 0, 0, 12, 0},
         12,
         0x08},
        {"inquiry_device",
         [] { return inquiry_device(TAPE), int16_t(0); },
         TAPE,
         {0x12, 0, 0, 0, 0xFF, 0},
         255,
         0x08},
        {"user_cmd_in",
         [] { return user_cmd_in(DISK); },
         DISK,
         {0x28, 0, 0, 0, 0, 1, 0, 0, 2, 0},
         1024,
         0x08},
        {"user_cmd_out",
         [] { return user_cmd_out(DISK); },
         DISK,
         {0x28, 0, 0, 0, 0, 1, 0, 0, 2, 0},
         1024,
         0x10},
    };
    const uint32_t xfer_far = plat::far_ptr(g.request.xfer_buf.data(), g.request.xfer_buf.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.device.block_size = 512;
        g.device.tape_block_size = 512;
        g.device.cur_target = int16_t(c.target);
        static constexpr uint8_t USER[] = {0x28, 0, 0, 0, 0, 1, 0, 0, 2, 0};
        std::memcpy(g.request.user_cdb, USER, sizeof USER);
        g.request.user_cdb_len = 10;
        g.request.user_data_len = 1024;
        std::memset(srb(), 0xEE, SRB_SIZE);
        g.request.last_status = -7;
        int16_t r = c.call();
        const uint8_t* b = srb();
        EXPECT_EQ(b[srb::COMMAND], 0x02);
        EXPECT_NE(b[srb::STATUS], 0x00);  // completed
        EXPECT_EQ(b[srb::ADAPTER], 0);
        EXPECT_EQ(b[srb::FLAGS], c.flags);
        EXPECT_EQ(get_le32(&b[srb::RESERVED]), 0u);
        EXPECT_EQ(b[srb::TARGET], c.target);
        EXPECT_EQ(b[srb::LUN], 0);
        EXPECT_EQ(get_le32(&b[srb::DATA_LEN]), c.len);
        EXPECT_EQ(b[srb::SENSE_LEN], 128);
        EXPECT_EQ(get_le32(&b[srb::DATA_PTR]), xfer_far);  // the transfer buffer, also for none
        EXPECT_EQ(get_le32(&b[srb::LINK_PTR]), 0u);
        EXPECT_EQ(get_le32(&b[srb::POST_PTR]), 0u);
        EXPECT_EQ(b[srb::CDB_LEN], c.cdb.size());
        EXPECT_EQ(std::vector<uint8_t>(b + srb::CDB, b + srb::CDB + c.cdb.size()), c.cdb);
        EXPECT_EQ(g.watchdog.cur_opcode.load(), c.cdb[0]);
        EXPECT_NE(g.request.last_status, -7);  // every one reports the target status
        bool returns_status =
            std::strcmp(c.name, "get_tape_block_size") && std::strcmp(c.name, "inquiry_device");
        if (returns_status) {
            EXPECT_EQ(r, g.request.last_status);
        }
        EXPECT_EQ(g.watchdog.cmd_in_flight.load(), 0);
    }
}

TEST_F(ScsiBus, ReadCapacityTakesBothFieldsFromItsAnswerArea) {
    use_bus(R"([[adapter]]
[[adapter.device]]
id = 0
model = "disk"
blocks = 2097152
)");
    EXPECT_EQ(test_unit_ready(0), 2);  // the unit attention after power-on
    EXPECT_EQ(read_capacity(0), 0);
    EXPECT_EQ(g.device.last_lba, 2097151);
    EXPECT_EQ(g.device.block_size, 512);
    const uint8_t* b = srb();
    EXPECT_EQ(b[srb::CDB_LEN], 10);
    EXPECT_EQ(b[srb::CDB], 0x25);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(b[srb::CDB + i], 0) << i;
    EXPECT_EQ(get_le32(&b[srb::DATA_LEN]), 8u);
    EXPECT_EQ(b[srb::FLAGS], 0x08);
    EXPECT_EQ(get_le32(&b[srb::DATA_PTR]), plat::far_ptr(g.request.capacity_answer, 8));
    static constexpr uint8_t ANSWER[] = {0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
    EXPECT_EQ(std::memcmp(g.request.capacity_answer, ANSWER, 8), 0);

    // A failed READ CAPACITY still leaves whatever the answer area holds.
    std::memcpy(g.request.capacity_answer, "\x00\x00\x10\x00\x00\x00\x08\x00", 8);
    read_capacity(NOBODY);  // nothing answers there
    EXPECT_EQ(g.device.last_lba, 0x1000);
    EXPECT_EQ(g.device.block_size, 0x800);
}

TEST_F(ScsiBus, TestUnitReadyAsksForTheTypeFirst) {
    // The first TEST UNIT READY after power-on collects the unit attention.
    EXPECT_EQ(test_unit_ready(DISK), 2);
    EXPECT_EQ(g.request.sense_data[2] & 0x0F, 6);
    EXPECT_EQ(g.request.sense_data[12], 0x29);
    EXPECT_EQ(test_unit_ready(DISK), 0);
    EXPECT_EQ(g.device.dev_type.load(), 0);
    EXPECT_EQ(test_unit_ready(TAPE), 2);
    EXPECT_EQ(g.device.dev_type.load(), 1);

    // Nobody at the id: -1, the type of the tape kept, and no TEST UNIT READY is sent.
    std::memset(srb(), 0xEE, SRB_SIZE);
    g.request.last_status = 0x55;
    EXPECT_EQ(test_unit_ready(NOBODY), -1);
    EXPECT_EQ(g.device.dev_type.load(), 1);
    EXPECT_EQ(g.request.last_status, 0x55);
    EXPECT_EQ(srb()[srb::CDB], 0xEE);
}

TEST_F(ScsiBus, TapeBlockSizeIsTheMiddleByteOfTheDescriptorLength) {
    auto select_length = [](uint32_t len) {
        // MODE SELECT(6): header, one block descriptor with the block length.
        uint8_t* p = g.request.xfer_buf.data();
        std::memset(p, 0, 12);
        p[2] = 0x10;
        p[3] = 8;
        cdb::put_be(&p[9], len, 3);
        cdb::Cdb c = cdb::cdb6(cdb::OP_MODE_SELECT6, 0x10, 12);
        int16_t st = -1;
        scsi_exec(g.request.io_srb, TAPE, c.data(), c.len, xfer_area(), 12, 0, &st);
        return st;
    };
    g.device.cur_target = TAPE;
    test_unit_ready(TAPE);  // the unit attention
    struct Case {
        uint32_t len;
        int16_t size;
    } cases[] = {{0x400, 1024}, {0x200, 512}, {0x000, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(select_length(c.len), 0) << c.len;
        EXPECT_EQ(get_tape_block_size(), c.size) << c.len;
        EXPECT_EQ(g.device.tape_block_size, c.size);
        EXPECT_EQ(cdb::get_be24(xfer() + 9), c.len);
    }
    // Variable blocks: the tape helpers then ask for nothing at all.
    tape_read(TAPE);
    EXPECT_EQ(get_le32(&srb()[srb::DATA_LEN]), 0u);
    EXPECT_EQ(srb()[srb::FLAGS], 0x00);
}

TEST_F(ScsiBus, ReassignWritesItsListOverAClearedBufferAndCuresTheBlock) {
    std::memset(g.request.xfer_buf.data(), 0xAA, 1024);
    g.device.block_size = 512;
    EXPECT_EQ(test_unit_ready(BAD_DISK), 2);  // the unit attention
    EXPECT_EQ(reassign_block(BAD_DISK, 1000), 0);
    static constexpr uint8_t LIST[] = {0, 0, 0, 4, 0, 0, 0x03, 0xE8};
    EXPECT_EQ(std::memcmp(xfer(), LIST, 8), 0);
    for (int i = 8; i < 512; ++i) ASSERT_EQ(xfer()[i], 0) << i;
    EXPECT_EQ(xfer()[512], 0xAA);

    // 4321 is one of the disk's bad blocks.
    EXPECT_EQ(read_blocks(BAD_DISK, 4321, 1), 2);
    EXPECT_EQ(g.request.sense_data[2] & 0x0F, 3);
    EXPECT_EQ(g.request.sense_data[12], 0x11);
    EXPECT_EQ(reassign_block(BAD_DISK, 4321), 0);
    EXPECT_EQ(read_blocks(BAD_DISK, 4321, 1), 0);
}

TEST_F(ScsiBus, InquiryTakesTheIdentificationFromWhatTheDriveSent) {
    inquiry_device(TAPE);
    EXPECT_STREQ(g.device.inq_vendor, "EXABYTE ");
    EXPECT_EQ(std::string(g.device.inq_product).substr(0, 8), "EXB-8500");
    EXPECT_EQ(std::strlen(g.device.inq_product), 16u);

    // Nothing answered: no identification, not what the buffer held before.
    std::memset(g.request.xfer_buf.data(), 'Z', 64);
    inquiry_device(NOBODY);
    EXPECT_STREQ(g.device.inq_vendor, "");
    EXPECT_STREQ(g.device.inq_product, "");
}

TEST_F(ScsiBus, BlockBytesCountTheBlocksOfTheDiskAndTheTape) {
    g.device.block_size = 1024;
    read_blocks(3, 0, 64);
    EXPECT_EQ(get_le32(&srb()[srb::DATA_LEN]), 65536u);
    g.device.tape_block_size = 4;  // the value before any query
    tape_write(TAPE);
    EXPECT_EQ(get_le32(&srb()[srb::DATA_LEN]), 40u);
}

TEST_F(ScsiBus, AHelperThatNeverRanKeepsThePreviousStatus) {
    setenv("QV_SCSI", "bogus", 1);
    plat::aspi::close_manager();
    g.request.last_status = 8;
    EXPECT_EQ(read_blocks(DISK, 0, 1), 8);
    EXPECT_EQ(test_unit_ready(DISK), -1);
    EXPECT_EQ(g.request.last_status, 8);
}

// A drive that reports descriptor-format sense: the failing block of a read beyond 2^32
// blocks comes back whole in the information descriptor, and a tape's residue keeps its sign.
TEST_F(ScsiBus, DescriptorSenseNamesTheFailingBlock) {
    use_bus(R"([[adapter]]
[[adapter.device]]
id = 1
model = "disk"
blocks = 5000000000
bad_blocks = [4300000000]
sense_format = "descriptor"
)");
    test_unit_ready(1);  // the power-on unit attention
    read_capacity(1);
    ASSERT_EQ(g.device.last_lba, 4999999999);
    EXPECT_EQ(read_blocks(1, 4300000000u - 1, 4), 2);
    EXPECT_EQ(g.request.sense_data[0], 0x72);
    Sense v = decode_sense(g.request.sense_data, sizeof g.request.sense_data);
    EXPECT_TRUE(v.descriptor);
    EXPECT_EQ(v.key, 3);
    EXPECT_EQ(v.asc, 0x11);
    EXPECT_TRUE(v.info_valid);
    EXPECT_EQ(v.info, 4300000000u);
}
