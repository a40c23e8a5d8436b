// Drives that answer wrongly or stop answering: what a drive reports is checked where it is
// used, a request the manager could not complete is never taken for a good one, and a range
// outside the disk is refused before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "disktests/common.h"
#include "disktests/random_tests.h"
#include "disktests/sequential_tests.h"
#include "platform/aspi/sim/bus.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi_fixture.h"
#include "scsiui/errors.h"
#include "scsiui/scan.h"

using namespace qvt;

namespace {

constexpr int DISK = 0, QV_DISK = 3, NOBODY = 5;

plat::aspi::sim::Device* sim_device(int id) {
    auto* a = dynamic_cast<plat::aspi::sim::SimAdapter*>(plat::aspi::adapter_backend(0));
    return a ? a->device(id) : nullptr;
}

// Row r of a dump (0-based).
std::string row_text(const plat::ScreenDump& d, int r) {
    std::string s;
    for (int c = 0; c < 80; ++c) s += char(d.cells[r * 160 + c * 2]);
    return s;
}
std::string screen_now() {
    std::string s;
    for (int r = 0; r < 25; ++r) s += screen_text(0, r, 80) + "\n";
    return s;
}

}  // namespace

TEST_F(ScsiBus, ABlockLengthReadAnewIsCheckedBeforeTheBufferIsFilled) {
    // The first READ CAPACITY of each test tells the truth; the ones after it (the block
    // map's among them) report a block length the 64 KB buffer cannot hold, or a negative one.
    struct Case {
        const char* name;
        Outcome (*test)();
        const char* keys;
        size_t true_answers;
        uint32_t lie;
        const char* refusal;
    } cases[] = {
        {"random read", random_read_test, "", 1, 1u << 20,
         "Buffer too small for 1048576 byte blocks"},
        {"random write/read", random_write_read_test, "", 1, 1u << 20,
         "Buffer too small for 1048576 byte blocks"},
        {"random write/read", random_write_read_test, "", 1, 0x80000000u,
         "Target number 0 is not a disk."},
        {"sequential write/read", sequential_write_read_test, "Enter Enter Enter Enter ", 2,
         1u << 20, "Buffer too small for 1048576 byte blocks"},
        {"sequential write/read", sequential_write_read_test, "Enter Enter Enter Enter ", 2,
         0xFFFFFE00u, "Target number 0 is not a disk."},
        {"sequential read", sequential_read_test, "", 1, 1u << 20,
         "Buffer too small for 1048576 byte blocks"},
    };
    for (const Case& c : cases) {
        start(std::string(c.keys) + "@dump:box Enter");
        g.device.cur_target = DISK;
        test_unit_ready(DISK);  // the power-on unit attention
        auto& lie = sim_device(DISK)->faults().capacity_block_lengths;
        lie.assign(c.true_answers, 512);
        lie.insert(lie.end(), 4, c.lie);
        c.test();
        ASSERT_FALSE(scripted().dumps().empty()) << c.name;
        EXPECT_NE(row_text(scripted().dumps().back(), 11).find(c.refusal), std::string::npos)
            << c.name << " " << std::hex << c.lie << "\n"
            << row_text(scripted().dumps().back(), 11);
        EXPECT_TRUE(script_done()) << c.name;
        EXPECT_FALSE(std::filesystem::exists("sim-a0-t0.img")) << c.name << ": it wrote";
    }
}

TEST(AskRange, RefusesWhatIsNotABlockOfTheDiskOrACountOfPasses) {
    struct Case {
        const char *begin, *end, *passes;
        const char* refusal;  // null: taken
        int64_t b, e;
        int16_t p;
    } cases[] = {
        {"", "", "", nullptr, 0, 2097151, 1},
        {"10", "2097151", "32767", nullptr, 10, 2097151, 32767},
        {"20", "10", "1", nullptr, 20, 10, 1},  // begin above end: the passes end at once
        {"4294967296", nullptr, nullptr, "Block 4294967296 is beyond the last block (2097151)", 0,
         0, 0},
        {"0", "2097152", nullptr, "Block 2097152 is beyond the last block (2097151)", 0, 0, 0},
        {"-4294967291", nullptr, nullptr, "-4294967291 is not a block number", 0, 0, 0},
        {"-5", nullptr, nullptr, "-5 is not a block number", 0, 0, 0},
        {"0", "1 2", nullptr, "1 2 is not a block number", 0, 0, 0},
        {"0x10", nullptr, nullptr, "0x10 is not a block number", 0, 0, 0},
        {"0", "", "40000", "Number of passes must be 1 to 32767", 0, 0, 0},
        {"0", "", "0", "Number of passes must be 1 to 32767", 0, 0, 0},
        {"0", "", "-1", "Number of passes must be 1 to 32767", 0, 0, 0},
        {"0", "", "2x", "Number of passes must be 1 to 32767", 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string keys;
        for (const char* a : {c.begin, c.end, c.passes})
            if (a) keys += (*a ? "\"" + std::string(a) + "\" " : std::string()) + "Enter ";
        if (c.refusal) keys += "@dump:box Enter";
        fresh_machine(keys);
        g.device.last_lba = 2097151;
        RangeAnswers r;
        bool taken = ask_range(4, r);
        EXPECT_EQ(taken, c.refusal == nullptr) << c.begin;
        EXPECT_TRUE(script_done()) << c.begin;
        if (c.refusal) {
            ASSERT_FALSE(scripted().dumps().empty());
            std::string row = row_text(scripted().dumps().back(), 11);
            EXPECT_NE(row.find(c.refusal), std::string::npos) << row;
        } else {
            EXPECT_EQ(r.begin, c.b);
            EXPECT_EQ(r.end, c.e);
            EXPECT_EQ(r.passes, c.p);
        }
    }
}

// A 2^48-block disk's block numbers have fifteen digits: each is taken whole, and one longer
// than any block number is refused, never cut to what the field held.
TEST(AskRange, TakesALargeDisksBlockWholeOrRefusesIt) {
    struct Case {
        const char *begin, *end;
        const char* refusal;  // null: taken
        int64_t b, e;
    } cases[] = {
        {"281474976710600", "", nullptr, 281474976710600, 281474976710655},
        {"0", "281474976710655", nullptr, 0, 281474976710655},
        {"12345678901234567890123", nullptr, "1234567890123456789... is not a block number", 0, 0},
        {"0", "2814749767106000000000", "2814749767106000000... is not a block number", 0, 0},
    };
    for (const Case& c : cases) {
        std::string keys;
        for (const char* a : {c.begin, c.end})
            if (a) keys += (*a ? "\"" + std::string(a) + "\" " : std::string()) + "Enter ";
        keys += c.refusal ? "@dump:box Enter" : "Enter";
        fresh_machine(keys);
        g.device.last_lba = (int64_t(1) << 48) - 1;
        RangeAnswers r;
        bool taken = ask_range(4, r);
        EXPECT_EQ(taken, c.refusal == nullptr) << c.begin;
        EXPECT_TRUE(script_done()) << c.begin;
        if (c.refusal) {
            ASSERT_FALSE(scripted().dumps().empty());
            std::string row = row_text(scripted().dumps().back(), 11);
            EXPECT_NE(row.find(c.refusal), std::string::npos) << row;
        } else {
            EXPECT_EQ(r.begin, c.b);
            EXPECT_EQ(r.end, c.e);
        }
    }
}

TEST_F(ScsiBus, ABlockBeyondTheDiskWritesNothing) {
    // 2^32 would have been block 0 once cut to the 32 bits of the WRITE command.
    start("\"4294967296\" Enter @dump:box Enter");
    g.device.cur_target = DISK;
    sequential_write_read_test();
    EXPECT_TRUE(script_done());
    EXPECT_FALSE(std::filesystem::exists("sim-a0-t0.img"));
    EXPECT_EQ(screen_now().find("Final Block"), std::string::npos);
}

TEST_F(ScsiBus, ARequestTheManagerCouldNotCompleteIsAFailure) {
    struct Case {
        const char* name;
        int target;
        int32_t block_size;
        int16_t status;
    } cases[] = {
        {"a good read", DISK, 512, 0},
        {"nothing at the id (selection time-out)", NOBODY, 512, 0xBB},
        // 1024-byte blocks into room for 512: the adapter's over-run, the target's GOOD.
        {"an over-run", QV_DISK, 512, 0xBB},
    };
    for (const Case& c : cases) {
        test_unit_ready(c.target);
        g.request.last_status = 0;
        g.device.block_size = c.block_size;
        EXPECT_EQ(read_blocks(c.target, 0, 1), c.status) << c.name;
        EXPECT_EQ(g.request.last_status, c.status) << c.name;
    }

    // The error window says so, and waits for the key as for any failure.
    start("@dump:win Enter");
    g.request.last_status = 0;
    read_blocks(NOBODY, 0, 1);
    EXPECT_EQ(report_scsi_error(), 0);
    EXPECT_NE(row_text(scripted().dumps().back(), 13).find("ASPI Error"), std::string::npos);
}

TEST_F(ScsiBus, AShortInquiryAnswerShowsOnlyWhatTheDriveSent) {
    // Bytes left in the buffer by an earlier command must not become the vendor: here they
    // would read "QV" and change how the error window reads the sense.
    test_unit_ready(DISK);
    std::memset(g.request.xfer_buf.data(), 0, 64);
    std::memcpy(g.request.xfer_buf.data() + 8, "QV      QV-1024 DISK    ", 24);
    sim_device(DISK)->faults().inquiry_bytes = 8;
    inquiry_device(DISK);
    EXPECT_STREQ(g.device.inq_vendor, "");
    EXPECT_STREQ(g.device.inq_product, "");

    sim_device(DISK)->faults().inquiry_bytes = 12;
    inquiry_device(DISK);
    EXPECT_STREQ(g.device.inq_vendor, "SEAG");
    EXPECT_STREQ(g.device.inq_product, "");

    // The scan's own INQUIRY: the list line of the drive, and what it leaves for the window.
    start("");
    ASSERT_EQ(aspi_bind(), 0);
    sim_device(DISK)->faults().inquiry_bytes = 8;
    std::memcpy(g.request.xfer_buf.data() + 8, "QV      QV-1024 DISK    ", 24);
    scan_devices();
    EXPECT_EQ(screen_text(16, 5, 40).find("QV"), std::string::npos) << screen_text(16, 5, 40);
}

TEST_F(ScsiBus, AWriteTheMediumFileRefusesIsAWriteFault) {
    // The image's directory does not exist: the file cannot be made.
    use_bus(R"([[adapter]]
[[adapter.device]]
id = 0
model = "disk"
blocks = 1000
image = "no-such-dir/disk.img"
)");
    start("@dump:win Enter");
    g.device.block_size = 512;
    test_unit_ready(DISK);
    EXPECT_EQ(write_blocks(DISK, 0, 1), 2);
    EXPECT_EQ(g.request.sense_data[2] & 0x0F, 3);
    EXPECT_EQ(g.request.sense_data[12], 0x03);
    report_scsi_error();
    EXPECT_NE(row_text(scripted().dumps().back(), 14).find("Medium Error, Write Fault"),
              std::string::npos)
        << row_text(scripted().dumps().back(), 14);
}
