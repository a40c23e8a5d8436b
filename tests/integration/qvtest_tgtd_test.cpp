// The whole program on tgtd (QV_SCSI=iscsi://127.0.0.1:PORT, scripted terminal): the device
// scan and selection, the disk tests, tgtd's refusal of SEEK in the error window, and a
// target killed in the middle of a Sequential Read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_run.h"
#include "support/fake_portal.h"
#include "support/tgtd.h"

namespace {

using namespace qvt;

std::string screen(const plat::ScreenDump& d) {
    std::string s;
    for (int r = 0; r < 25; ++r) s += cells_text(d, 0, r, 80) + "\n";
    return s;
}
bool contains(const plat::ScreenDump& d, const std::string& part) {
    return screen(d).find(part) != std::string::npos;
}
std::string scan_line(const plat::ScreenDump& d, int row) {
    std::string s = cells_text(d, 16, row, 40);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The devices sit on LUN 1 (Ctrl-Right in the target menu); the disk is target 1.
constexpr const char* SELECT_DISK = "x d C-Right 1 ";

class Program : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& env = {}) {
        std::string skip;
        if (!tgtd_.start(skip, env)) GTEST_SKIP() << "no tgtd: " << skip;
        opt_.env["QV_SCSI"] = tgtd_.url();
    }
    Tgtd tgtd_;
    RunOptions opt_;
};

TEST_F(Program, DeviceListsTgtdTargetsAndSelectsTheDisk) {
    start();
    RunResult r = run_qvtest("x d @dump:lun0 C-Right @dump:lun1 1 @dump:sel e", opt_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& l1 = r.dump("lun1");
    EXPECT_EQ(cells_text(l1, 19, 3, 26), "Host Adapter = #0, LUN = 1");
    const char* lines[] = {
        "CD-ROM , IET      VIRTUAL-CDROM",
        "Capacity = 8192 Blocks (2048 Byte)",
        "Disk   , IET      VIRTUAL-DISK",
        "Capacity = 131072 Blocks (512 Byte)",
        "Tape   , IET      VIRTUAL-TAPE",
        "On Line",
        "Not Available",
        "",
        "Not Available",
        "",
        "Not Available",
        "",
        "Not Available",
        "",
        "Host Adapter #0",
        "iSCSI 127.0.0.1  QV ASPI Manager",  // the portal's address as it is written
    };
    for (int i = 0; i < 16; ++i) EXPECT_EQ(scan_line(l1, 5 + i), lines[i]) << "row " << 5 + i;
    // LUN 0 of every tgtd target is its controller.
    EXPECT_EQ(scan_line(r.dump("lun0"), 7), "Type C , IET      Controller");
    EXPECT_EQ(cells_text(r.dump("sel"), 0, 24, 80),
              "T1 L1 H0 Disk    IET       VIRTUAL-DISK      Errors = 0          Non Destructive");
}

TEST_F(Program, DiskTestsRunAndSeekIsRefused) {
    start();
    RunResult r = run_qvtest(std::string(SELECT_DISK) +
                                 "t 1 @check:200 @dump:random Space y Enter "
                                 "t 2 @dump:seq Enter t 3 @dump:verify Enter t a @dump:xfer Enter "
                                 "t 8 Enter Enter Enter @dump:seek Enter @dump:seekend e",
                             opt_);
    std::string all;
    for (const plat::ScreenDump& d : r.dumps) all += "---- " + d.label + "\n" + screen(d);
    ASSERT_EQ(r.exit_code, 0) << r.err << all;
    EXPECT_TRUE(contains(r.dump("random"), "Total Blocks = 131071"));
    EXPECT_TRUE(contains(r.dump("seq"), "Final Block Read")) << screen(r.dump("seq"));
    EXPECT_TRUE(contains(r.dump("verify"), "Final Block Verified")) << screen(r.dump("verify"));
    EXPECT_TRUE(contains(r.dump("xfer"), "Sustained Average Transfer Rate"))
        << screen(r.dump("xfer"));
    for (const char* d : {"random", "seq", "verify", "xfer"})
        EXPECT_TRUE(contains(r.dump(d), "Errors = 0")) << d;
    // tgtd refuses SEEK as an invalid opcode: said once, no error of the drive, and the test
    // is not called complete.
    const plat::ScreenDump& seek = r.dump("seek");
    EXPECT_TRUE(contains(seek, "SEEK is not supported by this drive")) << screen(seek);
    EXPECT_FALSE(contains(seek, "Sense Key")) << screen(seek);
    const plat::ScreenDump& end = r.dump("seekend");
    EXPECT_TRUE(contains(end, "Errors = 0")) << screen(end);
    EXPECT_FALSE(contains(end, "Complete")) << screen(end);
}

// Surface Scan of tgtd's disk on the real clock: 1024 READs of 128 blocks, each good and
// timed as it took (a loopback READ of 64 KB takes a fraction of a millisecond), each in the
// whole log that the setting asks for.
TEST_F(Program, SurfaceScanOfTheNetworkDiskIsGoodAndFast) {
    start();
    opt_.env["QV_CLOCK"] = "real";
    opt_.env["QV_SURFACE_CSV"] = "full";
    RunResult r =
        run_qvtest(std::string(SELECT_DISK) + "t c Enter Enter @dump:map Space Space e", opt_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& map = r.dump("map");
    EXPECT_TRUE(contains(map, "Scan ended: no read errors")) << screen(map);
    EXPECT_TRUE(contains(map, "(Each . = 169  blocks)")) << screen(map);
    std::vector<double> ms;
    std::istringstream csv(r.file("surface.csv"));
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
        EXPECT_EQ(line.substr(line.size() - 5), ",good") << line;
        if (line.rfind("read,", 0) != 0) continue;  // a range's summary
        // read,first,blocks,reads,bad,slow,ms,...
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        ASSERT_GE(f.size(), 7u) << line;
        EXPECT_EQ(f[2], "128") << line;
        ms.push_back(std::stod(f[6]));
    }
    ASSERT_EQ(ms.size(), 1024u);
    std::sort(ms.begin(), ms.end());
    EXPECT_GT(ms.front(), 0.0);  // the time of a real READ, not the virtual clock's
    EXPECT_LT(ms[ms.size() / 2], 5.0);
    RecordProperty("median_ms", std::to_string(ms[ms.size() / 2]));
    RecordProperty("max_ms", std::to_string(ms.back()));
}

// tgtd's CD-ROM (target 0: the lock off) is read in its 2048-byte blocks: the whole of two
// blocks arrives, and the editor's block labels count in them.
TEST_F(Program, CdRomReadFromDeviceInItsOwnBlocks) {
    start();
    std::string pages;
    for (int i = 0; i < 8; ++i) pages += "PgDn ";
    RunResult r = run_qvtest("x o l Enter d C-Right 0 b r @dump:prompt \"0\" Enter \"2\" Enter " +
                                 pages + "@dump:block1 Esc Esc e",
                             opt_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.dump("prompt"), "Number of Blocks (32 max)"))
        << screen(r.dump("prompt"));
    EXPECT_EQ(cells_text(r.dump("block1"), 0, 3, 23), "Drive Block-Offset: 1-0")
        << screen(r.dump("block1"));
}

// tgtd dies while the read runs: the error window names the communication failure, Esc ends
// the test, and the program goes on to a normal exit.
TEST_F(Program, KilledTargetDuringSequentialReadShowsTheErrorWindow) {
    start({"QV_TGTD_DISK_MB=8192"});  // sparse: long enough a read to die in the middle of
    RunResult r;
    // The next key comes only at a key wait long after the read began: the error window's.
    std::thread run([&] {
        r = run_qvtest(std::string(SELECT_DISK) + "t 2 @ms:600000 @dump:err Esc @dump:after e",
                       opt_);
    });
    // Wait for the read to be well under way, as tgtd counts its own reads.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long long got = 0;
    while ((got = tgtd_.bytes_read()) >= 0 && got < (256ll << 20) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool killed = tgtd_.order("kill");
    run.join();
    ASSERT_TRUE(killed);
    ASSERT_GE(got, 256ll << 20) << "the read never got going";
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& err = r.dump("err");
    EXPECT_TRUE(contains(err, "Sequential Disk Read Test")) << screen(err);
    // ABORTED COMMAND, LOGICAL UNIT COMMUNICATION FAILURE (the window has no words for 08h).
    EXPECT_TRUE(contains(err, "Sense Key = b, Sense Code = 8, Subsense Code = 0")) << screen(err);
    EXPECT_TRUE(contains(err, "Command Aborted")) << screen(err);
    EXPECT_FALSE(contains(err, "Final Block Read")) << screen(err);
    EXPECT_FALSE(contains(r.dump("after"), "Sense Key")) << screen(r.dump("after"));
}

// A portal that hangs up on every connection: the scan shows every id as not there and
// says once, on the status row and on standard error, which portal failed and how.
TEST(BadPortal, TheScanSaysOnceThatDiscoveryFailed) {
    FakePortal portal(FakePortal::Mode::Closes);
    ASSERT_TRUE(portal.ok());
    RunOptions opt;
    opt.env["QV_SCSI"] = portal.url();
    RunResult r = run_qvtest("x d @dump:scan Esc e", opt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("scan");
    for (int t = 0; t < 7; ++t) EXPECT_EQ(scan_line(d, 5 + 2 * t), "Not Available") << t;
    std::string head = "iSCSI 127.0.0.1:" + std::to_string(portal.port()) + ": discovery failed: ";
    EXPECT_EQ(cells_text(d, 0, 24, int(head.size())), head) << screen(d);
    EXPECT_EQ(attr_at(d, 0, 24), 0x31u);
    size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(head, at + 1), std::string::npos) << r.err;
    std::string why = r.err.substr(at + head.size(), r.err.find('\n', at) - at - head.size());
    EXPECT_EQ(why, "the portal closed the connection");
}

// An Esc typed during the scan of a silent portal ends the scan: the program does not
// sit out the portal's time-out for the ids after it.
TEST(BadPortal, EscEndsTheScan) {
    FakePortal portal(FakePortal::Mode::Silent);
    ASSERT_TRUE(portal.ok());
    RunOptions opt;
    opt.env["QV_SCSI"] = portal.url();
    RunResult r = run_qvtest("x d @check:1 Esc @dump:esc e", opt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(cells_text(r.dump("esc"), 0, 24, 28), "Unable to select that device");
    EXPECT_EQ(r.err.find("no answer"), std::string::npos) << r.err;
}

}  // namespace
