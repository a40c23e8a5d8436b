// Binding, the request block of scsi_exec, its wait and the watchdog's variables, the host
// adapter inquiry and the device type query, on the sim bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/machine.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "scsi/watchdog.h"
#include "scsi_fixture.h"
#include "ui/ui_state.h"

using namespace qvt;

namespace {

constexpr int DISK = 0, TAPE = 4, NOBODY = 5;

int16_t exec(const cdb::Cdb& c, int target, uint32_t len, int data_in, int16_t* st) {
    return scsi_exec(g.request.io_srb, target, c.data(), c.len, xfer_area(), len, data_in, st);
}

}  // namespace

TEST_F(ScsiBus, DirectionFlagsOnlyWithABufferAndALength) {
    struct Case {
        bool buffer;
        uint32_t len;
        int data_in;
        uint8_t flags;
    } cases[] = {{true, 0, 1, 0x00},   {true, 0, 0, 0x00},   {false, 512, 1, 0x00},
                 {true, 512, 1, 0x08}, {true, 512, 0, 0x10}, {true, 65535, 1, 0x08}};
    const cdb::Cdb verify = cdb::cdb10(cdb::OP_VERIFY10, 0, 1);
    for (const Case& c : cases) {
        int16_t st = -1;
        std::span<uint8_t> data = c.buffer ? xfer_area() : std::span<uint8_t>{};
        int16_t r = scsi_exec(g.request.io_srb, DISK, verify.data(), verify.len, data, c.len,
                              c.data_in, &st);
        EXPECT_GT(r, 0) << c.len;
        EXPECT_EQ(srb()[srb::FLAGS], c.flags) << c.buffer << " " << c.len << " " << c.data_in;
        EXPECT_EQ(get_le32(&srb()[srb::DATA_PTR]),
                  c.buffer ? plat::far_ptr(g.request.xfer_buf.data(), 65536) : 0u);
    }
}

TEST_F(ScsiBus, SenseComesFromRightAfterTheCdb) {
    int16_t st = -1;
    // Power-on unit attention first.
    EXPECT_EQ(exec(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), DISK, 0, 0, &st), 0x04);
    EXPECT_EQ(st, 2);

    // A 6-byte CDB: the sense area starts at 46h.
    std::memset(g.request.sense_data, 0xEE, sizeof g.request.sense_data);
    EXPECT_EQ(exec(cdb::cdb6(0xC5, 0, 0), DISK, 0, 0, &st), 0x04);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(srb()[0x46], 0x70);
    EXPECT_EQ(std::memcmp(g.request.sense_data, &srb()[0x46], 128), 0);
    EXPECT_EQ(g.request.sense_data[2] & 0x0F, 5);
    EXPECT_EQ(g.request.sense_data[12], 0x20);

    // A 10-byte CDB: at 4Ah.
    EXPECT_EQ(exec(cdb::cdb10(cdb::OP_READ10, 0x7FFFFFF0, 1), DISK, 512, 1, &st), 0x04);
    EXPECT_EQ(srb()[0x4A] & 0x7F, 0x70);  // with VALID: the information field is the block
    EXPECT_EQ(g.request.sense_data[12], 0x21);

    // A good completion brings no sense: the last one stays, whatever the block's sense area
    // holds (stale bytes, and the start of them covered by a longer CDB).
    srb()[0x46 + 12] = 0x99;
    EXPECT_EQ(exec(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), DISK, 0, 0, &st), 0x01);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(g.request.sense_data[0] & 0x7F, 0x70);
    EXPECT_EQ(g.request.sense_data[12], 0x21);

    // Without a status output neither the status nor the sense is taken.
    std::memset(g.request.sense_data, 0xEE, sizeof g.request.sense_data);
    EXPECT_EQ(exec(cdb::cdb6(0xC5, 0, 0), DISK, 0, 0, nullptr), 0x04);
    EXPECT_EQ(g.request.sense_data[0], 0xEE);
}

TEST_F(ScsiBus, RequestsTheProgramCannotAddressReachNoDevice) {
    std::memset(srb(), 0xEE, SRB_SIZE);
    std::memset(g.request.sense_data, 0x11, sizeof g.request.sense_data);
    g.watchdog.cur_opcode = 0x42;
    int16_t st = 0x33;
    uint8_t long_cdb[16] = {0x2A};
    // No command has 13 bytes, and the block holds none of 17 (a 16-byte one takes four
    // bytes of the sense area, and is posted: the large disks' commands).
    EXPECT_EQ(scsi_exec(g.request.io_srb, DISK, long_cdb, 13, xfer_area(), 512, 0, &st), -1);
    EXPECT_EQ(scsi_exec(g.request.io_srb, DISK, long_cdb, 17, xfer_area(), 512, 0, &st), -1);
    // Target -1 is what the selection queries after Esc.
    const cdb::Cdb tur = cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0);
    EXPECT_EQ(scsi_exec(g.request.io_srb, -1, tur.data(), tur.len, xfer_area(), 0, 0, &st), -1);
    EXPECT_EQ(st, 0x33);
    EXPECT_EQ(g.request.sense_data[0], 0x11);
    EXPECT_EQ(srb()[srb::COMMAND], 0xEE);  // never posted
    EXPECT_EQ(g.watchdog.cur_opcode.load(), 0x42);

    // A target that does not answer leaves the type as it was.
    g.device.dev_type = 9;
    EXPECT_EQ(get_device_type(-1, g.device.dev_type), 0);
    EXPECT_EQ(g.device.dev_type.load(), 9);

    // A length beyond the buffer is the manager's to refuse: invalid request.
    EXPECT_EQ(exec(cdb::cdb10(cdb::OP_READ10, 0, 129), DISK, 129 * 512, 1, &st), 0x80);
}

TEST_F(ScsiBus, BindingHappensOnceAndAMissingManagerFailsEverything) {
    EXPECT_EQ(aspi_bind(), 0);
    uint32_t entry = g.request.aspi_entry;
    EXPECT_NE(entry, 0u);
    // With the entry point known the device is not opened again: an unusable setting now
    // changes nothing.
    setenv("QV_SCSI", "bogus", 1);
    plat::aspi::close_manager();
    EXPECT_EQ(aspi_bind(), 0);
    EXPECT_EQ(g.request.aspi_entry, entry);

    start("");
    EXPECT_EQ(aspi_bind(), -1);
    EXPECT_EQ(g.request.aspi_entry, 0u);
    int16_t st = 0x22;
    std::memset(g.request.sense_data, 0x11, sizeof g.request.sense_data);
    EXPECT_EQ(aspi_call(g.request.io_srb, SRB_SIZE), -1);
    EXPECT_EQ(post_srb(g.request.io_srb), -1);
    EXPECT_EQ(exec(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), DISK, 0, 0, &st), -1);
    EXPECT_EQ(st, 0x22);
    EXPECT_EQ(g.request.sense_data[5], 0x11);
    int16_t count = 5, id = 5;
    char m[16], a[16];
    EXPECT_EQ(adapter_inquiry(&count, &id, m, a), -1);
    g.device.dev_type = 3;
    EXPECT_EQ(get_device_type(DISK, g.device.dev_type), 0);
    EXPECT_EQ(g.device.dev_type.load(), 3);
    EXPECT_EQ(g.watchdog.cmd_in_flight.load(), 0);
}

TEST_F(ScsiBus, DeviceTypeFromTheShortInquiry) {
    struct Case {
        int target, lun;
        int16_t result;
        uint16_t type;
    } cases[] = {{DISK, 0, 1, 0},
                 {TAPE, 0, 1, 1},
                 {2, 0, 1, 5},
                 {NOBODY, 0, 0, 0x99},  // no answer: the type is left as it was
                 // A unit the target does not have: 7Fh, so type 1Fh, and still success.
                 {DISK, 1, 1, 0x1F}};
    for (const Case& c : cases) {
        g.device.cur_lun = int8_t(c.lun);
        g.device.dev_type = 0x99;
        g.request.last_status = 0x77;
        std::memset(srb(), 0xEE, SRB_SIZE);
        EXPECT_EQ(get_device_type(c.target, g.device.dev_type), c.result)
            << c.target << "/" << c.lun;
        EXPECT_EQ(g.device.dev_type.load(), c.type) << c.target << "/" << c.lun;
        EXPECT_EQ(g.request.last_status, 0x77);  // its status output is its own
        EXPECT_EQ(srb()[srb::COMMAND], 0xEE);    // and so is its request block
        EXPECT_EQ(g.request.type_srb[srb::CDB + 4], 6);
        EXPECT_EQ(get_le32(&g.request.type_srb[srb::DATA_LEN]), 6u);
        EXPECT_EQ(g.request.type_srb[srb::LUN], c.lun);
    }
}

TEST_F(ScsiBus, AdapterInquiryCleansTheIdentificationsAndKeepsTheCount) {
    use_bus(R"([[adapter]]
host_id = 6
name = "QV-Sim.Bus/2\té"
[[adapter]]
[[adapter]]
)");
    int16_t count = -1, id = -1;
    char m[17] = {}, a[17] = {};
    EXPECT_EQ(adapter_inquiry(&count, &id, m, a), 0x01);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(id, 6);
    // Punctuation stays; a control character and the bytes of a non-ASCII letter are blanked.
    EXPECT_STREQ(a, "QV-Sim.Bus/2    ");
    for (char ch : std::string(m, 16)) EXPECT_TRUE(std::isalnum(uint8_t(ch)) || ch == ' ') << m;

    // An adapter the manager does not know: 81h, and the count of the last good inquiry.
    g.device.cur_adapter = 9;
    count = -1;
    EXPECT_EQ(adapter_inquiry(&count, &id, m, a), 0x81);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(g.request.ha_srb[srb::ADAPTER], 9);
    EXPECT_EQ(g.request.ha_srb[srb::COMMAND], 0x00);
}

// The timer hook's counting alone: the watchdog itself would end the program.
void count_ticks() {
    g.watchdog.cmd_ticks.fetch_add(1);
}

TEST_F(ScsiBus, AHungRequestIsWatchedUntilTheLongWaitEndsInAspiTimeout) {
    use_bus(R"([[adapter]]
[[adapter.device]]
id = 0
model = "disk"
size = "1G"
hang_opcode = 0x28
)");
    start("@dump:timeout Enter");
    plat::set_timer_vector(count_ticks);
    g.watchdog.cmd_ticks = 100000000;
    g.watchdog.cmd_timed_out = 1;
    uint64_t t0 = plat::clock().now_ns();
    int16_t st = 0x5A;
    EXPECT_EQ(exec(cdb::cdb10(cdb::OP_READ10, 0, 1), 0, 512, 1, &st), -1);
    uint64_t waited = plat::clock().now_ns() - t0;
    plat::set_timer_vector(nullptr);

    // The request failed: it never reads as the status before it.
    EXPECT_EQ(st, STATUS_ASPI_ERROR);
    EXPECT_EQ(g.request.last_host_status, HS_COMMAND_TIMEOUT);
    EXPECT_EQ(g.watchdog.cmd_timed_out.load(), 0);  // cleared when posted
    // Counted from 0 when posted, one a tick from then on.
    EXPECT_NEAR(double(g.watchdog.cmd_ticks.load()), double(waited / plat::TICK_NS), 2.0);
    EXPECT_EQ(g.watchdog.cur_opcode.load(), 0x28);
    EXPECT_EQ(g.watchdog.cmd_in_flight.load(), 1);  // watched, and left so when the wait gave up
    // 100,000 pauses of 3 s after the short busy phase.
    EXPECT_GE(waited, 100000ull * 3000000000ull);
    EXPECT_LT(waited, 100000ull * 3000000000ull + 1000000000ull);
    const plat::ScreenDump& d = scripted().dumps().at(0);
    std::string text;
    for (int i = 0; i < 12; ++i) text += char(d.cells[11 * 160 + (22 + i) * 2]);
    EXPECT_EQ(text, "ASPI Timeout");
}

TEST_F(ScsiBus, FormatUnitIsNeverWatched) {
    use_bus(R"([[adapter]]
[[adapter.device]]
id = 0
model = "disk"
size = "1G"
hang_opcode = 0x04
)");
    start("Enter");
    int16_t st = 0;
    EXPECT_EQ(exec(cdb::cdb6(cdb::OP_FORMAT_UNIT, 0, 0), 0, 0, 0, &st), -1);
    EXPECT_EQ(g.watchdog.cmd_in_flight.load(), 0);
    EXPECT_TRUE(script_done());
}

TEST_F(ScsiBus, ACompletedRequestCostsNoWaitOfItsOwn) {
    int16_t st;
    exec(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), DISK, 0, 0, &st);  // the unit attention
    uint64_t t0 = plat::clock().now_ns();
    EXPECT_EQ(exec(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), DISK, 0, 0, &st), 0x01);
    EXPECT_LT(plat::clock().now_ns() - t0, POLL_BUSY_NS);  // only the device's own time
    EXPECT_EQ(g.watchdog.cmd_in_flight.load(), 0);
}

TEST_F(ScsiBus, CtrlCIsServedWhileARequestHangs) {
    use_bus(R"([[adapter]]
[[adapter.device]]
id = 0
model = "disk"
size = "1G"
hang_opcode = 0x04
)");
    start("Enter");
    // The handler notes the tick at which it ran (error_count is free in this test).
    g.ui.error_count = -1;
    ASSERT_TRUE(plat::install_signal(
        SIGINT, [](int) { g.ui.error_count = int16_t(g.watchdog.cmd_ticks); }));
    plat::set_timer_vector([] {
        if (g.watchdog.cmd_ticks.fetch_add(1) + 1 == 100) raise(SIGINT);
    });
    int16_t st = 0;
    exec(cdb::cdb6(cdb::OP_FORMAT_UNIT, 0, 0), 0, 0, 0, &st);
    plat::set_timer_vector(nullptr);
    EXPECT_GE(g.ui.error_count, 100);
    EXPECT_LE(g.ui.error_count, 100 + 60);  // within one 3-second pause
}

// The one verdict on how much moved, for the transfers the CDB fixes and for the answers
// that only an allocation length bounds; a tape's variable block may be asked for with a
// larger buffer.
TEST_F(ScsiBus, ATransferShorterThanItsCommandNamesIsADataUnderrun) {
    use_bus(R"([[adapter]]
[[adapter.device]]
id = 1
model = "disk"
blocks = 20000
[[adapter.device]]
id = 4
model = "exb-8500"
block_length = 0
)");
    int16_t st = 0;
    exec(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), 1, 0, 0, &st);  // the unit attentions
    exec(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), 4, 0, 0, &st);
    struct Case {
        const char* what;
        cdb::Cdb cdb;
        int target;
        uint32_t len;
        int data_in;
        int16_t status;  // what the status output reads
        uint8_t host;
    } cases[] = {
        {"READ(10) of 2 blocks into 2 blocks", cdb::cdb10(cdb::OP_READ10, 0, 2), 1, 1024, 1, 0, 0},
        {"READ(10) of 2 blocks into 1", cdb::cdb10(cdb::OP_READ10, 0, 2), 1, 512, 1,
         STATUS_ASPI_ERROR, HS_DATA_OVERRUN},
        {"READ(10) of 1 block into 2", cdb::cdb10(cdb::OP_READ10, 0, 1), 1, 1024, 1,
         STATUS_ASPI_ERROR, HS_DATA_OVERRUN},
        {"INQUIRY of 255 answered with less", cdb::cdb6(cdb::OP_INQUIRY, 0, 255), 1, 255, 1, 0, 0},
        {"MODE SENSE of 255 answered with less", cdb::cdb6(cdb::OP_MODE_SENSE6, 0, 0x3F00FF), 1,
         255, 1, 0, 0},
        {"VERIFY named with 65535 bytes", cdb::cdb10(cdb::OP_VERIFY10, 0, 1), 1, 65535, 1, 0, 0},
        {"WRITE(6) of a variable block of 10240", cdb::cdb6(cdb::OP_WRITE6, 0, 10240), 4, 10240, 0,
         0, 0},
        {"REWIND named with 255 bytes", cdb::cdb6(0x01, 0, 0), 4, 255, 1, 0, 0},
        {"READ(6) of that block into 64 KB", cdb::cdb6(cdb::OP_READ6, 0, 10240), 4, 65535, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        st = 0x5A;
        exec(c.cdb, c.target, c.len, c.data_in, &st);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(g.request.last_host_status, c.host);
    }
}

// Every request on io_srb gets one verdict where it completes, and the status, the sense and
// last_result agree with it: a request the manager did not complete is never good, and
// one that was never sent changes nothing.
TEST_F(ScsiBus, EveryRequestGetsOneVerdict) {
    const cdb::Cdb tur = cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0);
    struct Case {
        const char* what;
        int target;
        cdb::Cdb cdb;
        Dir dir;
        uint32_t len;
        Verdict verdict;
        int16_t status, srb;
    } cases[] = {
        {"power-on unit attention", DISK, tur, Dir::None, 0, Verdict::CheckCondition, 2, 0x04},
        {"ready", DISK, tur, Dir::None, 0, Verdict::Good, 0, 0x01},
        {"nothing at the id", NOBODY, tur, Dir::None, 0, Verdict::HostFailure, STATUS_ASPI_ERROR,
         0x82},
        {"a block read into half its length", DISK, cdb::cdb10(cdb::OP_READ10, 0, 2), Dir::In, 512,
         Verdict::HostFailure, STATUS_ASPI_ERROR, 0x04},
        {"no device selected", -1, tur, Dir::None, 0, Verdict::NotSent, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.request.last_status = 0x5A;
        g.request.last_result.verdict = Verdict::Good;
        Result r = run_command(c.target, xfer_command(c.cdb, c.dir, c.len));
        EXPECT_EQ(int(r.verdict), int(c.verdict));
        EXPECT_EQ(int(g.request.last_result.verdict), int(c.verdict));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.srb, c.srb);
        EXPECT_EQ(g.request.last_status, c.verdict == Verdict::NotSent ? 0x5A : c.status);
    }
    // The check condition's sense is the drive's; a host failure carries none, and leaves
    // the last sense there was.
    run_command(DISK, xfer_command(cdb::cdb6(0xC5, 0, 0), Dir::None, 0));
    EXPECT_EQ(g.request.sense_data[2] & 0x0F, 5);
    run_command(NOBODY, xfer_command(tur, Dir::None, 0));
    EXPECT_FALSE(g.request.last_result.sense.present);
    EXPECT_EQ(g.request.sense_data[2] & 0x0F, 5);
}

// run_command's one rule for what a drive says now and then: a recovered error is done and
// good (its sense kept for the screens), an aborted command or a unit attention is sent again
// up to three times and only what still fails comes back, a TEST UNIT READY's unit attention
// is its caller's to see.
TEST_F(ScsiBus, RecoveredIsGoodAndTransientConditionsAreRetried) {
    struct Case {
        const char* what;
        const char* fault;
        cdb::Cdb cdb;
        Verdict verdict;
        int16_t status;
        uint64_t sent, retries, recovered;
    } cases[] = {
        {"recovered", "recovered_every = 1", cdb::cdb10(cdb::OP_READ10, 7, 1), Verdict::Recovered,
         0, 1, 0, 1},
        {"aborted once", "aborted_every = 2", cdb::cdb10(cdb::OP_READ10, 7, 1), Verdict::Good, 0, 2,
         1, 0},
        {"aborted always", "aborted_every = 1", cdb::cdb10(cdb::OP_READ10, 7, 1),
         Verdict::CheckCondition, 2, 4, 3, 0},
        {"reset always", "unit_attention_every = 1", cdb::cdb10(cdb::OP_WRITE10, 7, 1),
         Verdict::CheckCondition, 2, 4, 3, 0},
        {"power-on unit attention to TEST UNIT READY", "", cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0),
         Verdict::CheckCondition, 2, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_bus(std::string("[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\n"
                            "blocks = 100\n") +
                c.fault + "\n");
        start("");
        // The power-on unit attention, and a first read the every-Nth faults count.
        if (c.cdb.b[0] != cdb::OP_TEST_UNIT_READY) {
            run_command(1, xfer_command(cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0), Dir::None, 0));
            run_command(1, xfer_command(cdb::cdb10(cdb::OP_READ10, 0, 1), Dir::In, 512));
        }
        const uint64_t sent = g.request.commands_sent, retries = g.request.retries,
                       recovered = g.request.recovered;
        const Dir dir = c.cdb.b[0] == cdb::OP_WRITE10 ? Dir::Out : Dir::In;
        Result r = run_command(1, xfer_command(c.cdb, dir, c.cdb.len == 6 ? 0 : 512));
        EXPECT_EQ(int(r.verdict), int(c.verdict));
        EXPECT_EQ(g.request.last_status, c.status);
        EXPECT_EQ(r.good(), c.status == 0);
        EXPECT_EQ(g.request.commands_sent - sent, c.sent);
        EXPECT_EQ(g.request.retries - retries, c.retries);
        EXPECT_EQ(g.request.recovered - recovered, c.recovered);
        // The recovered error's sense stays for the screens that show the last sense.
        EXPECT_EQ(g.request.sense_data[2] & 0x0F, c.recovered ? 1 : g.request.sense_data[2] & 0x0F);
    }
}
