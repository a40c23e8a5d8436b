// The iSCSI backend against tgtd: discovery and ids, data both ways into the caller's
// buffer, sense as auto-sense, tgtd's known refusals, and transport failures that must come
// back as CHECK CONDITION with a communication-failure sense, never as success or a hang.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/aspi/iscsi.h"
#include "support/cdb.h"
#include "support/fake_portal.h"
#include "support/tgtd.h"

namespace {

using namespace plat::aspi;
using namespace qvt;

constexpr uint8_t GOOD = 0x00, CHECK = 0x02;

const Bytes TEST_UNIT_READY = {0x00, 0, 0, 0, 0, 0};
const Bytes INQUIRY = {0x12, 0, 0, 0, 36, 0};
const Bytes READ_CAPACITY = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes REWIND = {0x01, 0, 0, 0, 0, 0};
const Bytes WRITE_FILEMARK = {0x10, 0, 0, 0, 1, 0};

IscsiTimeouts quick() {
    return {.login_ms = 1500, .nop_interval_ms = 200, .nop_timeout_ms = 600};
}

std::unique_ptr<Backend> backend(const std::string& url, const IscsiTimeouts& t = {}) {
    std::string err;
    auto b = make_iscsi_backend(url, err, t);
    EXPECT_TRUE(b) << err;
    return b;
}

// One request, run to completion.
Request exec(Backend& b, uint8_t target, Bytes cdb, Dir dir = Dir::None, uint8_t* data = nullptr,
             uint32_t len = 0, uint8_t lun = LUN) {
    Request r = request(target, lun, std::move(cdb), dir, data, len);
    EXPECT_TRUE(run(b, r));
    return r;
}

// A fresh I_T nexus starts with a unit attention; the tests after it want a quiet unit.
void settle(Backend& b, uint8_t target) {
    for (int i = 0; i < 4; ++i) {
        Request r = exec(b, target, TEST_UNIT_READY);
        if (r.target_status == GOOD) return;
        ASSERT_EQ(sense_key(r), 6) << "target " << int(target) << " not ready";
    }
    FAIL() << "target " << int(target) << " keeps reporting unit attentions";
}

void expect_sense(const Request& r, int key, int asc, int ascq) {
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_EQ(r.target_status, CHECK);
    EXPECT_GE(r.sense_len, 14);
    EXPECT_EQ(sense_key(r), key);
    EXPECT_EQ(sense_asc(r), asc);
    EXPECT_EQ(sense_ascq(r), ascq);
}

void expect_communication_failure(const Request& r, int ascq = 0x00) {
    expect_sense(r, 0x0B, 0x08, ascq);
    EXPECT_EQ(r.residual, r.data_len);
}

// ---------------------------------------------------------------------------------------
// The portal setting and the adapter identification (no network).

TEST(IscsiUrl, AcceptsPortalsAndRejectsEverythingElse) {
    struct Case {
        const char* url;
        const char* portal;  // null: rejected
    };
    const Case cases[] = {
        {"iscsi://127.0.0.1", "127.0.0.1:3260"},
        {"iscsi://127.0.0.1:3261", "127.0.0.1:3261"},
        {"ISCSI://storage-1.example.net:65535", "storage-1.example.net:65535"},
        {"iscsi://[::1]", "[::1]:3260"},
        {"iscsi://[fe80::1%eth0]:860", "[fe80::1%eth0]:860"},
        {"", nullptr},
        {"sim", nullptr},
        {"iscsi:/127.0.0.1", nullptr},
        {"iscsi://", nullptr},
        {"iscsi://:3260", nullptr},
        {"iscsi://host:", nullptr},
        {"iscsi://host:0", nullptr},
        {"iscsi://host:65536", nullptr},
        {"iscsi://host:32a", nullptr},
        {"iscsi://host:-1", nullptr},
        {"iscsi://::1", nullptr},
        {"iscsi://[::1", nullptr},
        {"iscsi://[not-v6]:3260", nullptr},
        {"iscsi://[::1]3260", nullptr},
        {"iscsi://host/iqn.2026-12.org.qvtest:disk/1", nullptr},
        {"iscsi://user%secret@host", nullptr},
        {"iscsi://host name", nullptr},
    };
    for (const Case& c : cases) {
        IscsiPortal p;
        std::string err;
        bool ok = parse_iscsi_url(c.url, p, err);
        EXPECT_EQ(ok, c.portal != nullptr) << c.url;
        if (ok) {
            EXPECT_EQ(p.portal, c.portal) << c.url;
        } else {
            EXPECT_FALSE(err.empty()) << c.url;
            EXPECT_EQ(err.find('\n'), std::string::npos) << c.url;
            EXPECT_EQ(err.find("secret"), std::string::npos) << "a password in the URL is echoed";
        }
        std::string err2;
        EXPECT_EQ(make_iscsi_backend(c.url, err2) != nullptr, ok) << c.url;
    }
}

TEST(IscsiUrl, AdapterIdNamesTransportAndPortal) {
    struct Case {
        const char* url;
        const char* id;
    };
    const Case cases[] = {
        {"iscsi://127.0.0.1:3999", "iSCSI 127.0.0.1 "},
        {"iscsi://[::1]", "iSCSI ::1       "},
        {"iscsi://nas", "iSCSI nas       "},
        {"iscsi://storage.example.net", "iSCSI storage.ex"},  // a name keeps its start
        {"iscsi://192.168.100.200", "iSCSI 100.200   "},      // an address its end, whole groups
        {"iscsi://[fd00:1234::abcd:17]", "iSCSI abcd:17   "},
    };
    for (const Case& c : cases) {
        IscsiPortal p;
        std::string err;
        ASSERT_TRUE(parse_iscsi_url(c.url, p, err)) << err;
        char id[17];
        iscsi_adapter_id(p, id);
        EXPECT_STREQ(id, c.id) << c.url;

        auto b = make_iscsi_backend(c.url, err);
        ASSERT_TRUE(b);
        AdapterInfo info;
        std::memcpy(info.manager_id, "MANAGER'S OWN   ", 17);
        b->adapter_info(info);
        EXPECT_EQ(info.host_id, 7);
        EXPECT_STREQ(info.adapter_id, c.id);
        EXPECT_STREQ(info.manager_id, "MANAGER'S OWN   ");
    }
}

TEST(IscsiUrl, ChapUserWithoutPasswordIsRefused) {
    setenv("QV_ISCSI_USER", "someone", 1);
    unsetenv("QV_ISCSI_PASSWORD");
    std::string err;
    EXPECT_FALSE(make_iscsi_backend("iscsi://127.0.0.1", err));
    EXPECT_NE(err.find("QV_ISCSI_PASSWORD"), std::string::npos) << err;
    unsetenv("QV_ISCSI_USER");
}

// Nothing listens on the port: not a device that is absent, but an adapter that fails.
TEST(IscsiUnreachable, RefusedPortalFailsEveryIdAsCommunicationFailure) {
    auto b = backend("iscsi://127.0.0.1:" + std::to_string(unused_port()), quick());
    ASSERT_TRUE(b);
    for (uint8_t id : {0, 3, 6}) {
        uint8_t buf[36];
        std::memset(buf, 0xA5, sizeof buf);
        Request r = exec(*b, id, INQUIRY, Dir::In, buf, sizeof buf);
        expect_communication_failure(r);
        EXPECT_EQ(buf[0], 0xA5);
    }
    EXPECT_EQ(exec(*b, 7, INQUIRY).outcome, Outcome::NoDevice);  // the adapter's own id
}

// Portals that accept and then say nothing, hang up, or talk nonsense (which libiscsi
// drops, so it ends as silence does). Within a scan a portal that timed out once is not
// waited for again (one connection for all seven ids), and the scan's end tells, once, the
// portal and why discovery failed. After the scan the portal is tried afresh.
TEST(IscsiUnreachable, BadPortalsFailTheScanFastAndSayWhyOnce) {
    struct Case {
        FakePortal::Mode mode;
        bool times_out;
        const char* why;
    };
    const Case cases[] = {
        {FakePortal::Mode::Silent, true, "no answer in 1.5 s"},
        {FakePortal::Mode::Closes, false, "the portal closed the connection"},
        {FakePortal::Mode::Garbage, true, "no answer in 1.5 s"},
    };
    for (const Case& c : cases) {
        FakePortal portal(c.mode);
        ASSERT_TRUE(portal.ok());
        SCOPED_TRACE(portal.url());
        auto b = backend(portal.url(), quick());
        ASSERT_TRUE(b);
        b->scan_begin();
        for (uint8_t id = 0; id < 7; ++id) {
            uint8_t buf[36];
            std::memset(buf, 0xA5, sizeof buf);
            Request r = exec(*b, id, INQUIRY, Dir::In, buf, sizeof buf);
            SCOPED_TRACE(int(id));
            expect_communication_failure(r, c.times_out ? 0x01 : 0x00);
            EXPECT_EQ(buf[0], 0xA5);
        }
        std::string notice = b->scan_end();
        std::string head =
            "iSCSI 127.0.0.1:" + std::to_string(portal.port()) + ": discovery failed: ";
        EXPECT_EQ(notice, head + c.why);
        EXPECT_EQ(b->scan_end(), "");  // told once
        if (!c.times_out) continue;
        EXPECT_EQ(portal.accepted(), 1) << "a dead portal was waited for again";
        expect_communication_failure(exec(*b, 0, INQUIRY), 0x01);
        EXPECT_EQ(portal.accepted(), 2) << "after the scan the portal was not tried again";
    }
}

// ---------------------------------------------------------------------------------------
// One tgtd for the suite: disk (target 1), tape (2) and CD-ROM (0), each on LUN 1.

class Tgt : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tgtd_ = start_tgtd(skip_); }
    static void TearDownTestSuite() { tgtd_.reset(); }
    void SetUp() override {
        if (!tgtd_) GTEST_SKIP() << "no tgtd: " << skip_;
        b_ = backend(tgtd_->url());
        ASSERT_TRUE(b_);
    }
    static std::unique_ptr<Tgtd> tgtd_;
    static std::string skip_;
    std::unique_ptr<Backend> b_;
};
std::unique_ptr<Tgtd> Tgt::tgtd_;
std::string Tgt::skip_;

TEST_F(Tgt, DiscoveryOrdersTargetsByNameAndLunIsTheLogicalUnit) {
    struct Case {
        uint8_t id, lun;
        int byte0;  // peripheral qualifier and type; -1: no device at this id
    };
    const Case cases[] = {
        {CDROM_ID, LUN, 0x05}, {DISK_ID, LUN, 0x00}, {TAPE_ID, LUN, 0x01},
        {DISK_ID, 0, 0x0C},  // tgtd's controller LUN
        {DISK_ID, 2, 0x7F},  // no such LUN: the target says so itself
        {3, LUN, -1},          {6, 0, -1},           {7, 0, -1},  // 7: the adapter
    };
    for (const Case& c : cases) {
        uint8_t buf[36] = {};
        Request r = exec(*b_, c.id, INQUIRY, Dir::In, buf, sizeof buf, c.lun);
        SCOPED_TRACE(testing::Message() << "id " << int(c.id) << " lun " << int(c.lun));
        if (c.byte0 < 0) {
            EXPECT_EQ(r.outcome, Outcome::NoDevice);
            continue;
        }
        EXPECT_EQ(r.outcome, Outcome::Done);
        EXPECT_EQ(r.target_status, GOOD);  // INQUIRY reports no unit attention
        EXPECT_EQ(buf[0], c.byte0);
    }
    uint8_t buf[36] = {};
    exec(*b_, DISK_ID, INQUIRY, Dir::In, buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 8), 8), "IET     ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 16), 12), "VIRTUAL-DISK");
}

TEST_F(Tgt, UnitAttentionAfterLoginReachesTheProgram) {
    Request r = exec(*b_, DISK_ID, TEST_UNIT_READY);
    expect_sense(r, 0x06, 0x29, 0x00);  // not eaten by the login
    EXPECT_EQ(exec(*b_, DISK_ID, TEST_UNIT_READY).target_status, GOOD);
}

TEST_F(Tgt, DiskCapacityWriteAndReadBack) {
    settle(*b_, DISK_ID);
    uint8_t cap[8] = {};
    Request r = exec(*b_, DISK_ID, READ_CAPACITY, Dir::In, cap, sizeof cap);
    ASSERT_EQ(r.target_status, GOOD);
    EXPECT_EQ(get_be32(cap), DISK_BLOCKS - 1);
    EXPECT_EQ(get_be32(cap + 4), 512u);
    EXPECT_EQ(r.residual, 0u);

    // 64 KB each way, the transfer size of the program's buffer.
    Bytes out(65536), in(65536, 0xEE);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + i / 512);
    r = exec(*b_, DISK_ID, cdb10(0x2A, 5000, 128), Dir::Out, out.data(), out.size());
    ASSERT_EQ(r.target_status, GOOD);
    EXPECT_EQ(r.residual, 0u);
    r = exec(*b_, DISK_ID, cdb10(0x28, 5000, 128), Dir::In, in.data(), in.size());
    ASSERT_EQ(r.target_status, GOOD);
    EXPECT_EQ(r.residual, 0u);
    EXPECT_EQ(in, out);

    // A buffer longer than the transfer: the rest is residual and keeps its bytes.
    Bytes big(1024, 0xEE);
    r = exec(*b_, DISK_ID, cdb10(0x28, 5000, 1), Dir::In, big.data(), big.size());
    EXPECT_EQ(r.target_status, GOOD);
    EXPECT_EQ(r.residual, 512u);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 512, out.begin()));
    EXPECT_EQ(std::count(big.begin() + 512, big.end(), 0xEE), 512);
}

TEST_F(Tgt, CheckConditionSenseIsAutoSenseAndDataStaysUntouched) {
    settle(*b_, DISK_ID);
    Bytes buf(4096, 0xA5);
    Request r = exec(*b_, DISK_ID, cdb10(0x28, DISK_BLOCKS, 8), Dir::In, buf.data(), buf.size());
    expect_sense(r, 0x05, 0x21, 0x00);  // LOGICAL BLOCK ADDRESS OUT OF RANGE
    EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
    EXPECT_EQ(r.residual, buf.size());
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xA5), long(buf.size()))
        << "the sense or stale bytes landed in the data buffer";

    // A good command after it carries no sense.
    r = exec(*b_, DISK_ID, TEST_UNIT_READY);
    EXPECT_EQ(r.target_status, GOOD);
    EXPECT_EQ(r.sense_len, 0);
}

// What this tgtd refuses or skips, answered as a target answers: status and sense.
TEST_F(Tgt, KnownRefusalsOfTgtd) {
    settle(*b_, DISK_ID);
    settle(*b_, TAPE_ID);
    Bytes reassign = {0, 0, 0, 4, 0, 0, 0x10, 0};  // defect list: one block, 4096
    Bytes page(255, 0xA5), verify(65535);
    struct Case {
        const char* what;
        uint8_t id;
        Bytes cdb;
        Dir dir;
        uint8_t* data;
        uint32_t len;
        int key, asc, ascq;  // key -1: GOOD
    };
    const Case cases[] = {
        {"SEEK(10)",
         DISK_ID,
         {0x2B, 0, 0, 0, 0x10, 0, 0, 0, 0, 0},
         Dir::None,
         nullptr,
         0,
         0x05,
         0x20,
         0x00},
        {"REASSIGN BLOCKS",
         DISK_ID,
         {0x07, 0, 0, 0, 0, 0},
         Dir::Out,
         reassign.data(),
         8,
         0x05,
         0x20,
         0x00},
        {"LOG SENSE",
         DISK_ID,
         {0x4D, 0, 0x40, 0, 0, 0, 0, 0, 255, 0},
         Dir::In,
         page.data(),
         255,
         0x05,
         0x20,
         0x00},
        {"tape LOG SENSE",
         TAPE_ID,
         {0x4D, 0, 0x40 | 0x02, 0, 0, 0, 0, 0, 255, 0},
         Dir::In,
         page.data(),
         255,
         0x05,
         0x20,
         0x00},
        // VERIFY with BYTCHK 0 checks nothing, with the program's 64 KB read buffer offered
        // (tgtd answers that offer with zeros).
        {"VERIFY(10)", DISK_ID, cdb10(0x2F, 0, 128), Dir::In, verify.data(), 65535, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Request r = exec(*b_, c.id, c.cdb, c.dir, c.data, c.len);
        if (c.key < 0) {
            EXPECT_EQ(r.target_status, GOOD);
            EXPECT_EQ(r.sense_len, 0);
        } else {
            expect_sense(r, c.key, c.asc, c.ascq);
        }
    }
}

TEST_F(Tgt, TapeModeSelectWantsPf) {
    settle(*b_, TAPE_ID);
    // Header (buffered mode), one block descriptor: density 0, variable blocks.
    Bytes params = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    Request r = exec(*b_, TAPE_ID, {0x15, 0x00, 0, 0, 12, 0}, Dir::Out, params.data(), 12);
    EXPECT_EQ(r.target_status, CHECK);
    EXPECT_EQ(sense_key(r), 0x05);
    r = exec(*b_, TAPE_ID, {0x15, 0x10, 0, 0, 12, 0}, Dir::Out, params.data(), 12);
    EXPECT_EQ(r.target_status, GOOD);
}

// A short record read into a long buffer: CHECK CONDITION with ILI and the residue in the
// information field; the record's bytes are in the buffer and nothing after them moved.
TEST_F(Tgt, TapeShortRecordFillsOnlyWhatWasRead) {
    settle(*b_, TAPE_ID);
    ASSERT_EQ(exec(*b_, TAPE_ID, REWIND).target_status, GOOD);
    Bytes rec(512);
    std::iota(rec.begin(), rec.end(), uint8_t(3));
    Request r = exec(*b_, TAPE_ID, cdb6(0x0A, 0, 512), Dir::Out, rec.data(), 512);
    ASSERT_EQ(r.target_status, GOOD);
    ASSERT_EQ(exec(*b_, TAPE_ID, WRITE_FILEMARK).target_status, GOOD);
    ASSERT_EQ(exec(*b_, TAPE_ID, REWIND).target_status, GOOD);

    Bytes in(1024, 0xA5);
    r = exec(*b_, TAPE_ID, cdb6(0x08, 0, 1024), Dir::In, in.data(), 1024);
    EXPECT_EQ(r.target_status, CHECK);
    EXPECT_TRUE(r.sense[2] & 0x20) << "ILI";
    EXPECT_TRUE(r.sense[0] & 0x80) << "information valid";
    EXPECT_EQ(get_be32(r.sense + 3), 512u);
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), in.begin()));
    EXPECT_EQ(std::count(in.begin() + 512, in.end(), 0xA5), 512);

    // Then the filemark, then end of data. tgtd sends stale data-in with these CHECK
    // CONDITIONs; whatever it sent, the sense is in the sense area and not in the data.
    r = exec(*b_, TAPE_ID, cdb6(0x08, 0, 1024), Dir::In, in.data(), 1024);
    EXPECT_EQ(r.target_status, CHECK);
    EXPECT_TRUE(r.sense[2] & 0x80) << "FILEMARK";
    std::fill(in.begin(), in.end(), 0xA5);
    r = exec(*b_, TAPE_ID, cdb6(0x08, 0, 1024), Dir::In, in.data(), 1024);
    EXPECT_EQ(r.target_status, CHECK);
    EXPECT_EQ(sense_key(r), 0x08);  // BLANK CHECK
    EXPECT_EQ(r.residual, 1024u);
    EXPECT_EQ(std::search(in.begin(), in.end(), r.sense, r.sense + 8), in.end());
    EXPECT_EQ(exec(*b_, TAPE_ID, REWIND).target_status, GOOD);
}

TEST_F(Tgt, CdromIsReadOnlyWith2048ByteBlocks) {
    settle(*b_, CDROM_ID);
    uint8_t cap[8] = {};
    Request r = exec(*b_, CDROM_ID, READ_CAPACITY, Dir::In, cap, sizeof cap);
    ASSERT_EQ(r.target_status, GOOD);
    EXPECT_EQ(get_be32(cap + 4), 2048u);
    EXPECT_EQ(get_be32(cap), 16u * 1024 * 1024 / 2048 - 1);
    Bytes blk(2048, 0x5A);
    r = exec(*b_, CDROM_ID, cdb10(0x2A, 0, 1), Dir::Out, blk.data(), blk.size());
    EXPECT_EQ(r.target_status, CHECK);
    EXPECT_NE(sense_key(r), 0x00);
}

// A request is carried on the portal's own thread: execute() returns at once and the
// completion comes from elsewhere, so a long command leaves the program free to poll.
TEST_F(Tgt, ExecuteReturnsBeforeTheCompletion) {
    settle(*b_, TAPE_ID);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread::id caller = std::this_thread::get_id(), completer;
    Request r = request(TAPE_ID, LUN, REWIND);
    b_->execute(r, [&](Request&) {
        std::lock_guard lk(m);
        done = true;
        completer = std::this_thread::get_id();
        cv.notify_all();
    });
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return done; }));
    EXPECT_TRUE(completer != caller) << "completed on the caller's thread";
    EXPECT_EQ(r.target_status, GOOD);
}

// ---------------------------------------------------------------------------------------
// Transport failures, each test with a tgtd of its own to kill, freeze or lock.

class TgtFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string skip;
        if (!tgtd_.start(skip)) GTEST_SKIP() << "no tgtd: " << skip;
    }
    Tgtd tgtd_;
};

TEST_F(TgtFailure, KilledTargetFailsTheRequestAndTheNextOneReconnects) {
    auto b = backend(tgtd_.url(), quick());
    ASSERT_TRUE(b);
    settle(*b, DISK_ID);
    Bytes data(65536, 0x3C), in(65536);
    ASSERT_EQ(exec(*b, DISK_ID, cdb10(0x2A, 64, 128), Dir::Out, data.data(), 65536).target_status,
              GOOD);

    // Frozen, so the read is surely on the wire when the target dies.
    ASSERT_TRUE(tgtd_.order("stop"));
    Request r = request(DISK_ID, LUN, cdb10(0x28, 64, 128), Dir::In, in.data(), 65536);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    b->execute(r, [&](Request&) {
        std::lock_guard lk(m);
        done = true;
        cv.notify_all();
    });
    ASSERT_TRUE(tgtd_.order("kill"));
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return done; }));
    }
    expect_communication_failure(r);

    // Down: refused at once, as a failure, not as an absent device.
    expect_communication_failure(
        exec(*b, DISK_ID, cdb10(0x28, 64, 128), Dir::In, in.data(), 65536));
    expect_communication_failure(exec(*b, 5, INQUIRY));  // unknown id: rediscovery fails too

    // Back: the next request logs in afresh; the new nexus reports its unit attention.
    ASSERT_TRUE(tgtd_.order("start"));
    expect_sense(exec(*b, DISK_ID, TEST_UNIT_READY), 0x06, 0x29, 0x00);
    r = exec(*b, DISK_ID, cdb10(0x28, 64, 128), Dir::In, in.data(), 65536);
    EXPECT_EQ(r.target_status, GOOD);
    EXPECT_EQ(in, data);
    EXPECT_EQ(exec(*b, 5, INQUIRY).outcome, Outcome::NoDevice);
}

// A target that keeps its connections open but answers nothing: the pings of the
// outstanding request time out, and so does the login of the next one.
TEST_F(TgtFailure, SilentTargetTimesOutInsteadOfHanging) {
    auto b = backend(tgtd_.url(), quick());
    ASSERT_TRUE(b);
    settle(*b, DISK_ID);
    ASSERT_TRUE(tgtd_.order("stop"));
    Bytes in(4096, 0xA5);
    Request r = exec(*b, DISK_ID, cdb10(0x28, 0, 8), Dir::In, in.data(), in.size());
    {
        SCOPED_TRACE("request on the wire");
        expect_communication_failure(r, 0x01);
    }
    {
        SCOPED_TRACE("login");
        expect_communication_failure(exec(*b, DISK_ID, TEST_UNIT_READY), 0x01);
    }
    EXPECT_EQ(std::count(in.begin(), in.end(), 0xA5), 4096);

    ASSERT_TRUE(tgtd_.order("cont"));
    settle(*b, DISK_ID);
    EXPECT_EQ(exec(*b, DISK_ID, cdb10(0x28, 0, 8), Dir::In, in.data(), in.size()).target_status,
              GOOD);
}

// As the SCSI manager waits: the caller receives its own reply inside await(), in slices.
// The thread that completed the request is returned; a request that outlives 20 s ends the
// process (the backend still owns it).
std::thread::id run_awaiting(Backend& b, Request& r) {
    std::atomic<bool> done{false};
    std::thread::id completer;
    b.execute(r, [&](Request&) {
        completer = std::this_thread::get_id();
        done.store(true, std::memory_order_release);
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "awaited request never completed\n");
            std::abort();
        }
        if (!b.await(r, 10'000'000)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return completer;
}

// A waiting caller reads its own reply; when the target freezes under it the pings still
// end the request, and when the target dies under it the request fails, each with the
// transport's sense and never as data.
TEST_F(TgtFailure, WaitingCallerReceivesItsReplyAndStillSeesTheConnectionFail) {
    auto b = backend(tgtd_.url(), quick());
    ASSERT_TRUE(b);
    settle(*b, DISK_ID);
    Bytes data(65536, 0x6B), in(65536, 0xA5);
    Request w = request(DISK_ID, LUN, cdb10(0x2A, 8, 128), Dir::Out, data.data(), 65536);
    run_awaiting(*b, w);
    ASSERT_EQ(w.target_status, GOOD);
    int own = 0;
    for (int i = 0; i < 8; ++i) {  // the first may still be on the worker's poll
        Request r = request(DISK_ID, LUN, cdb10(0x28, 8, 128), Dir::In, in.data(), 65536);
        own += run_awaiting(*b, r) == std::this_thread::get_id();
        ASSERT_EQ(r.target_status, GOOD);
        ASSERT_EQ(in, data);
    }
    EXPECT_GE(own, 7) << "replies were handed over by the worker";

    ASSERT_TRUE(tgtd_.order("stop"));
    std::fill(in.begin(), in.end(), 0xA5);
    Request frozen = request(DISK_ID, LUN, cdb10(0x28, 8, 128), Dir::In, in.data(), 65536);
    run_awaiting(*b, frozen);
    {
        SCOPED_TRACE("frozen");
        expect_communication_failure(frozen, 0x01);
    }
    ASSERT_TRUE(tgtd_.order("cont"));
    settle(*b, DISK_ID);

    ASSERT_TRUE(tgtd_.order("stop"));
    Request killed = request(DISK_ID, LUN, cdb10(0x28, 8, 128), Dir::In, in.data(), 65536);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tgtd_.order("kill");
    });
    run_awaiting(*b, killed);
    killer.join();
    {
        SCOPED_TRACE("killed");
        expect_communication_failure(killed);
    }
    EXPECT_EQ(std::count(in.begin(), in.end(), 0xA5), 65536);
}

// A login that CHAP refuses is told at the scan's end as the target's refusal, not as the
// connection it closed after it, with the portal and then the target, so that the status
// row's 80 columns keep the reason; never with the password.
TEST_F(TgtFailure, RefusedLoginIsToldWithoutThePassword) {
    ASSERT_TRUE(tgtd_.order("chap"));
    setenv("QV_ISCSI_USER", "qvtester", 1);
    setenv("QV_ISCSI_PASSWORD", "wrong-secret-99", 1);
    auto wrong = backend(tgtd_.url(), quick());
    unsetenv("QV_ISCSI_USER");
    unsetenv("QV_ISCSI_PASSWORD");
    ASSERT_TRUE(wrong);
    wrong->scan_begin();
    expect_communication_failure(exec(*wrong, DISK_ID, TEST_UNIT_READY));
    std::string notice = wrong->scan_end();
    std::string url = tgtd_.url();
    std::string head = "iSCSI " + url.substr(url.find("//") + 2) +
                       ": login failed: refused, Authentication failure";
    EXPECT_EQ(notice, head + " (iqn.2026-12.org.qvtest:disk)");
    EXPECT_LE(head.size(), 80u);
    EXPECT_EQ(notice.find("wrong-secret-99"), std::string::npos) << notice;
}

TEST_F(TgtFailure, ChapCredentialsComeFromTheEnvironment) {
    ASSERT_TRUE(tgtd_.order("chap"));
    unsetenv("QV_ISCSI_USER");
    unsetenv("QV_ISCSI_PASSWORD");
    auto anonymous = backend(tgtd_.url(), quick());
    expect_communication_failure(exec(*anonymous, DISK_ID, TEST_UNIT_READY));
    EXPECT_EQ(exec(*anonymous, CDROM_ID, INQUIRY).outcome, Outcome::Done);  // no CHAP there

    setenv("QV_ISCSI_USER", "qvtester", 1);
    setenv("QV_ISCSI_PASSWORD", "wrong-secret-99", 1);
    auto wrong = backend(tgtd_.url(), quick());
    setenv("QV_ISCSI_PASSWORD", "qv-secret-1234", 1);
    auto right = backend(tgtd_.url(), quick());
    unsetenv("QV_ISCSI_USER");
    unsetenv("QV_ISCSI_PASSWORD");
    expect_communication_failure(exec(*wrong, DISK_ID, TEST_UNIT_READY));
    Request r = exec(*right, DISK_ID, TEST_UNIT_READY);
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_TRUE(r.target_status == GOOD || sense_key(r) == 6);
}

}  // namespace
