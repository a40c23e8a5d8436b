// The iSCSI backend against a fake target of the tests' own, for the answers tgtd cannot be
// made to give: every SCSI status passed through with the session kept, the residual
// over-flow and under-flow, a response code of target failure, a CHECK CONDITION without
// sense; and, through the manager, the verdict the program reads of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "disktests/sequential_tests.h"
#include "platform/aspi/iscsi.h"
#include "platform/aspi/manager.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "support/backend_run.h"
#include "support/cdb.h"
#include "support/e2e_run.h"
#include "support/fake_portal.h"
#include "support/inproc.h"

namespace {

using namespace plat::aspi;
using namespace qvt;

const Bytes TEST_UNIT_READY = {0x00, 0, 0, 0, 0, 0};

std::string screen_of(const plat::ScreenDump& d) {
    std::string s;
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) s += char(d.cells[row * 160 + col * 2]);
        s += '\n';
    }
    return s;
}

std::unique_ptr<Backend> backend(const FakeTarget& t) {
    std::string err;
    auto b = make_iscsi_backend(
        t.url(), err, {.login_ms = 1500, .nop_interval_ms = 2000, .nop_timeout_ms = 4000});
    EXPECT_TRUE(b) << err;
    return b;
}

Request exec(Backend& b, Bytes cdb, Dir dir = Dir::None, uint8_t* data = nullptr,
             uint32_t len = 0) {
    Request r = request(0, 0, std::move(cdb), dir, data, len);
    EXPECT_TRUE(run(b, r));
    return r;
}

FakeAnswer with_data(Bytes data) {
    FakeAnswer a;
    a.data = std::move(data);
    return a;
}
FakeAnswer with_residual(FakeAnswer::Residual kind, uint32_t count) {
    FakeAnswer a;
    a.residual = kind;
    a.residual_count = count;
    return a;
}
FakeAnswer with_status(uint8_t status) {
    FakeAnswer a;
    a.status = status;
    return a;
}
using Residual = FakeAnswer::Residual;

// The answers by operation code; the others GOOD with no data.
FakeTarget::Answerer by_opcode(std::vector<std::pair<uint8_t, FakeAnswer>> table) {
    return [table](const FakeCommand& c) {
        for (const auto& [op, a] : table)
            if (c.cdb[0] == op) return a;
        return FakeAnswer{};
    };
}

TEST(FakeTarget, EveryTargetStatusPassesThroughAndTheSessionStays) {
    uint8_t status = 0;
    FakeTarget t([&](const FakeCommand& c) {
        FakeAnswer a;
        if (c.cdb[0] == 0x28) a.status = status;
        return a;
    });
    ASSERT_TRUE(t.ok());
    auto b = backend(t);
    std::vector<uint8_t> buf(512, UNTOUCHED);
    for (uint8_t s : {0x08, 0x18, 0x28, 0x30, 0x40}) {
        SCOPED_TRACE(int(s));
        status = s;
        Request r = exec(*b, cdb10(0x28, 0, 1), Dir::In, buf.data(), 512);
        EXPECT_EQ(r.outcome, plat::aspi::Outcome::Done);
        EXPECT_EQ(r.target_status, s);
        EXPECT_EQ(r.host_status, 0);
        EXPECT_EQ(r.residual, 512u);
        EXPECT_EQ(exec(*b, TEST_UNIT_READY).target_status, 0);  // the session carries on
    }
    EXPECT_EQ(t.logins(), 1);
}

// What moved against what the request named: an over-flow is the host's data over-run; an
// under-flow is told as the residual (the manager judges it); a residual beyond the length
// is the whole length.
TEST(FakeTarget, ResidualsReachTheRequest) {
    struct Case {
        const char* what;
        Bytes cdb;
        Dir dir;
        uint32_t len;
        FakeAnswer answer;
        uint8_t host;
        uint32_t residual;
    } cases[] = {
        {"READ(10) of 2 blocks into 512 bytes", cdb10(0x28, 0, 2), Dir::In, 512,
         with_data(Bytes(1024, 0x11)), 0x12, 0},
        {"WRITE(10) of 1 block from 256 bytes", cdb10(0x2A, 0, 1), Dir::Out, 256,
         with_residual(Residual::Over, 256), 0x12, 0},
        {"READ(10) that brought half", cdb10(0x28, 0, 2), Dir::In, 1024,
         with_data(Bytes(512, 0x22)), 0, 512},
        {"READ(10) with a residual of 0xFFFFFFFF", cdb10(0x28, 0, 1), Dir::In, 512,
         with_residual(Residual::Under, 0xFFFFFFFF), 0, 512},
        {"INQUIRY answered in full",
         {0x12, 0, 0, 0, 36, 0},
         Dir::In,
         36,
         with_data(Bytes(36, 0x33)),
         0,
         0},
    };
    FakeAnswer answer;
    FakeTarget t([&](const FakeCommand&) { return answer; });
    ASSERT_TRUE(t.ok());
    auto b = backend(t);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer = c.answer;
        std::vector<uint8_t> buf(c.len, UNTOUCHED);
        Request r = exec(*b, c.cdb, c.dir, buf.data(), c.len);
        EXPECT_EQ(r.outcome, plat::aspi::Outcome::Done);
        EXPECT_EQ(r.target_status, 0);
        EXPECT_EQ(r.host_status, c.host);
        EXPECT_EQ(r.residual, c.residual);
    }
    EXPECT_EQ(t.logins(), 1);
}

// Through the manager, as the program reads it.
class FakeTargetVerdict : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_machine("");
        ASSERT_TRUE(g.request.xfer_buf.allocate(65536));
        g.request.xfer_buf_size = 65536;
    }
    void TearDown() override { close_manager(); }
    void open(FakeTarget& t) {
        ASSERT_TRUE(t.ok());
        std::vector<std::unique_ptr<Backend>> v;
        v.push_back(backend(t));
        uint32_t entry = 0;
        ASSERT_TRUE(open_manager_on(std::move(v), entry));
        g.request.aspi_entry = 0;
        g.device.cur_adapter = 0;
        g.device.cur_lun = 0;
    }
};

TEST_F(FakeTargetVerdict, ABlockReadThatMovedLessThanItAskedForIsNeverGood) {
    struct Case {
        const char* what;
        FakeAnswer answer;
    } cases[] = {
        {"GOOD with nothing moved", FakeAnswer{}},
        {"GOOD with a residual of the whole", with_residual(Residual::Under, 1024)},
        {"GOOD with a residual of 0xFFFFFFFF", with_residual(Residual::Under, 0xFFFFFFFF)},
        {"GOOD with half", with_data(Bytes(512, 0x44))},
        {"GOOD with more than asked", with_data(Bytes(2048, 0x44))},
    };
    FakeAnswer answer;
    FakeTarget t([&](const FakeCommand&) { return answer; });
    open(t);
    g.device.block_size = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer = c.answer;
        EXPECT_EQ(read_blocks(0, 0, 2), STATUS_ASPI_ERROR);
        EXPECT_EQ(g.request.last_host_status, HS_DATA_OVERRUN);
    }
    answer = with_data(Bytes(1024, 0x55));
    EXPECT_EQ(read_blocks(0, 0, 2), 0);  // the whole transfer is good
    // An answer shorter than its allocation length is good; one that brought nothing is not.
    answer = with_data(Bytes(36, 0x66));
    inquiry_device(0);
    EXPECT_EQ(g.request.last_status, 0);
    answer = FakeAnswer{};
    inquiry_device(0);
    EXPECT_EQ(g.request.last_status, STATUS_ASPI_ERROR);
}

// Data-in that does not fill the READ, with GOOD and no residual flag: the bytes that arrived
// count, not what the target claims. Fewer (or none) is the host's under-run for a block
// READ, as a flagged under-flow is; the session carries on after each. Pieces that do not
// follow each other are the target's protocol failure.
TEST_F(FakeTargetVerdict, DataInThatDoesNotFillTheReadIsNeverGood) {
    auto unflagged = [](Bytes data, uint32_t piece = 0) {
        FakeAnswer a = with_data(std::move(data));
        a.residual = Residual::None;
        a.piece = piece;
        return a;
    };
    struct Case {
        const char* what;
        FakeAnswer answer;
    } cases[] = {
        {"GOOD, no residual, nothing moved", unflagged({})},
        {"GOOD, no residual, half moved", unflagged(Bytes(512, 0x44))},
        {"GOOD, no residual, one byte short in pieces", unflagged(Bytes(1023, 0x44), 256)},
        {"GOOD, a residual of 512 with all of it moved", with_residual(Residual::Under, 512)},
    };
    FakeAnswer answer;
    FakeTarget t([&](const FakeCommand&) { return answer; });
    open(t);
    g.device.block_size = 512;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.answer.residual == Residual::Under) c.answer.data = Bytes(1024, 0x44);
        answer = c.answer;
        EXPECT_EQ(read_blocks(0, 0, 2), STATUS_ASPI_ERROR);
        EXPECT_EQ(g.request.last_host_status, HS_DATA_OVERRUN);
    }
    // The same bytes in pieces at their own offsets are the whole transfer, in their order.
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    answer = unflagged(data, 256);
    EXPECT_EQ(read_blocks(0, 0, 2), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), g.request.xfer_buf.data()));
    EXPECT_EQ(t.logins(), 1);

    // Every piece at offset 0: as many bytes as asked, but not the transfer.
    answer = unflagged(data, 256);
    answer.all_at_zero = true;
    EXPECT_EQ(read_blocks(0, 0, 2), 0x02);
    EXPECT_EQ(g.request.sense_data[2] & 0x0F, 0x0B);  // ABORTED COMMAND, COMMUNICATION FAILURE
    EXPECT_EQ(g.request.sense_data[12], 0x08);
    answer = unflagged(data, 256);
    EXPECT_EQ(read_blocks(0, 0, 2), 0);  // a new session, and a good read on it
    EXPECT_TRUE(std::equal(data.begin(), data.end(), g.request.xfer_buf.data()));
    EXPECT_EQ(t.logins(), 2);
}

// A response code other than "command completed" fails the command on the host's side:
// libiscsi takes one that comes with a residual as the protocol error it is.
TEST(FakeTarget, ATargetFailureResponseIsNoSuccess) {
    FakeAnswer a;
    a.response = 0x01;  // target failure, with the residual of the whole transfer
    FakeTarget t([&](const FakeCommand&) { return a; });
    ASSERT_TRUE(t.ok());
    auto b = backend(t);
    std::vector<uint8_t> buf(512, UNTOUCHED);
    Request r = exec(*b, cdb10(0x28, 0, 1), Dir::In, buf.data(), 512);
    EXPECT_EQ(r.target_status, 0x02);
    EXPECT_EQ(r.sense[2] & 0x0F, 0x0B);  // ABORTED COMMAND, COMMUNICATION FAILURE
    EXPECT_EQ(r.sense[12], 0x08);
    EXPECT_EQ(r.residual, 512u);
}

// A CHECK CONDITION whose sense is missing, empty or too short to name a key reaches the
// program as no sense at all, never as a NO SENSE it could explain.
TEST_F(FakeTargetVerdict, ACheckConditionWithoutSenseHasNone) {
    struct Case {
        const char* what;
        Bytes sense;
        bool no_segment;
    } cases[] = {
        {"no data segment", {}, true},
        {"an empty sense", {}, false},
        {"one byte", {0x70}, false},
        {"two bytes of fixed format", {0x70, 0x00}, false},
    };
    FakeAnswer answer;
    FakeTarget t([&](const FakeCommand& c) { return c.cdb[0] == 0x28 ? answer : FakeAnswer{}; });
    open(t);
    g.device.block_size = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer = with_status(0x02);
        answer.sense = c.sense;
        answer.no_segment = c.no_segment;
        std::memset(g.request.sense_data, 0xEE, sizeof g.request.sense_data);
        EXPECT_EQ(read_blocks(0, 0, 1), 0x02);
        EXPECT_EQ(std::count(g.request.sense_data, g.request.sense_data + 128, 0), 128);
    }
    answer.sense = {0x70, 0x00, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
    EXPECT_EQ(read_blocks(0, 0, 1), 0x02);
    EXPECT_EQ(g.request.sense_data[12], 0x11);  // a real sense is kept
}

// A disk of 2^32 blocks and more reports its capacity with READ CAPACITY(16); one beyond
// 2^64 bytes (or whose block count the tests' signed arithmetic cannot hold) is no disk.
TEST_F(FakeTargetVerdict, ACapacityBeyond2To64BytesIsTheDrivesError) {
    struct Case {
        uint64_t last;
        uint32_t block;
        bool refused;
    } cases[] = {
        {UINT64_MAX, 512, true},         {(1ull << 55) - 1, 512, false},  // 2^64 bytes exactly
        {1ull << 55, 512, true},         {(1ull << 63) - 2, 1, false},
        {(1ull << 63) - 1, 1, true},  // last + 1 would not fit
        {(1ull << 32) + 5, 4096, false},
    };
    Case now{};
    FakeTarget t([&](const FakeCommand& c) {
        FakeAnswer a;
        if (c.cdb[0] == 0x25) a.data = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0};
        if (c.cdb[0] == 0x9E) {
            a.data.assign(32, 0);
            for (int i = 0; i < 8; ++i) a.data[i] = uint8_t(now.last >> (56 - 8 * i));
            for (int i = 0; i < 4; ++i) a.data[8 + i] = uint8_t(now.block >> (24 - 8 * i));
        }
        if (c.cdb[0] == 0x12) a.data = Bytes(c.cdb[4], 0);  // a disk, as much as asked
        return a;
    });
    open(t);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        now = c;
        int16_t status = read_capacity(0);
        if (c.refused) {
            EXPECT_EQ(status, STATUS_ASPI_ERROR);
            EXPECT_EQ(g.request.last_host_status, HS_BAD_CAPACITY);
            EXPECT_EQ(g.device.block_size, BLOCK_SIZE_REFUSED);
            EXPECT_EQ(g.device.last_lba, 0);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(uint64_t(g.device.last_lba), c.last);
            EXPECT_EQ(uint32_t(g.device.block_size), c.block);
        }
    }
    // Sequential Read says so and reads nothing.
    now = cases[0];
    fresh_machine("@dump:said Enter");  // a new machine: its manager opened afresh
    ASSERT_TRUE(g.request.xfer_buf.allocate(65536));
    g.request.xfer_buf_size = 65536;
    open(t);
    g.device.cur_target = 0;
    size_t reads_before = t.commands().size();
    sequential_read_test();
    std::string said = screen_of(scripted().dumps().at(0));
    EXPECT_NE(said.find("Target number 0 reports a capacity no disk has."), std::string::npos)
        << said;
    for (size_t i = reads_before; i < t.commands().size(); ++i)
        EXPECT_NE(t.commands()[i].cdb[0], 0x28);
}

TEST_F(FakeTargetVerdict, BusyIsTheTargetsStatus) {
    FakeTarget t(by_opcode({{0x28, with_status(0x08)}, {0x12, with_data(Bytes(6, 0))}}));
    open(t);
    g.device.block_size = 512;
    EXPECT_EQ(read_blocks(0, 0, 1), 0x08);
    EXPECT_EQ(test_unit_ready(0), 0);
}

// The scan of a target whose INQUIRY is of the wrong length: neither listed as a disk nor
// a bare "Not Available", and the ids after it stay level with their menu entries.
TEST(FakeTargetScan, AnInquiryOfTheWrongLengthIsSaid) {
    struct Case {
        const char* what;
        bool full;       // the full INQUIRY fails, the short one is answered
        uint32_t times;  // the answer against the allocation length, in halves
        const char* row0;
        const char* row1;
    } cases[] = {
        {"nothing at all", false, 0, "Not Available", "INQUIRY Data Over/Under-run"},
        {"twice what was asked", false, 4, "Not Available", "INQUIRY Data Over/Under-run"},
        {"the full one: nothing", true, 0, "Disk   , INQUIRY Data Over/Under-run", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTarget t([&](const FakeCommand& cmd) {
            FakeAnswer a;
            if (cmd.cdb[0] != 0x12) return a;
            uint32_t alloc = cmd.cdb[4];
            bool fails = !c.full || alloc > 6;
            a.data.assign(fails ? alloc * c.times / 2 : alloc, 0);
            return a;
        });
        ASSERT_TRUE(t.ok());
        RunOptions opt;
        opt.env["QV_SCSI"] = t.url();
        RunResult r = run_qvtest("x d @dump:scan Esc e", opt);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const plat::ScreenDump& d = r.dump("scan");
        auto line = [&](int row) {
            std::string s = cells_text(d, 16, row, 40);
            return s.substr(0, s.find_last_not_of(' ') + 1);
        };
        EXPECT_EQ(line(5), c.row0) << screen_lines(d);
        EXPECT_EQ(line(6), c.row1) << screen_lines(d);
        EXPECT_EQ(line(7), "Not Available");  // id 1: nothing there
    }
}

// Read from Device on a disk that answers a READ GOOD with nothing moved (a residual of the
// whole transfer): the read failed, and the editor does not open on zeros.
TEST(FakeTargetScan, ReadFromDeviceThatBroughtNothingIsAFailure) {
    FakeTarget t([](const FakeCommand& c) {
        FakeAnswer a;
        if (c.cdb[0] == 0x12) a.data = Bytes(c.cdb[4], 0);
        if (c.cdb[0] == 0x25) a.data = {0, 0, 0x0F, 0xFF, 0, 0, 2, 0};
        if (c.cdb[0] == 0x28) a = with_residual(Residual::Under, c.expected_len);
        return a;
    });
    ASSERT_TRUE(t.ok());
    RunOptions opt;
    opt.env["QV_SCSI"] = t.url();
    RunResult r = run_qvtest(
        "x o l Enter d 0 b r \"0\" Enter \"1\" Enter @dump:failed Enter "
        "@dump:window Enter @dump:after Esc e",
        opt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        contains(screen_lines(r.dump("failed")), "Read Command Failed - Return Value = 187"))
        << screen_lines(r.dump("failed"));
    EXPECT_TRUE(
        contains(screen_lines(r.dump("window")), "Data Over/Under-run: Data Length does not match"))
        << screen_lines(r.dump("window"));
    EXPECT_FALSE(contains(screen_lines(r.dump("after")), "EDIT BUFFER"));
}

}  // namespace
