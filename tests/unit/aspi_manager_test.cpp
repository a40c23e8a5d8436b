// The SCSI manager through its entry point: request block checks, completion fields and
// auto-sense, host adapter inquiry, the wait, the setting and images across restarts.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/machine.h"
#include "support/sim_harness.h"

using namespace qvt;
using plat::aspi::Dir;
namespace ha_srb = plat::aspi::ha_srb;

namespace {

constexpr uint8_t TUR[] = {0x00, 0, 0, 0, 0, 0};

class Manager : public SimBus {
  protected:
    // A bare request block: everything the test does not set is zero.
    void post(uint8_t* s, size_t len) { plat::aspi::call_entry(entry_, plat::far_ptr(s, len)); }
    void exec_block(uint8_t* s, uint8_t adapter, uint8_t target, const uint8_t* cdb,
                    uint8_t cdb_len) {
        std::memset(s, 0, 204);
        s[srb::COMMAND] = srb::SC_EXEC_SCSI_CMD;
        s[srb::ADAPTER] = adapter;
        s[srb::TARGET] = target;
        s[srb::SENSE_LEN] = 128;
        s[srb::CDB_LEN] = cdb_len;
        std::memcpy(s + srb::CDB, cdb, std::min<uint8_t>(cdb_len, 12));
    }
};

TEST_F(Manager, BadRequestsGetThePublishedStatusesAndTouchNoDevice) {
    uint8_t small[16];
    struct Case {
        const char* what;
        void (*edit)(uint8_t* s, uint8_t* small_buf);
        size_t block_len;
        uint8_t status;
    } cases[] = {
        {"command code 05h", [](uint8_t* s, uint8_t*) { s[0] = 0x05; }, 204, 0x80},
        {"CDB length 0", [](uint8_t* s, uint8_t*) { s[srb::CDB_LEN] = 0; }, 204, 0x80},
        {"CDB length 13", [](uint8_t* s, uint8_t*) { s[srb::CDB_LEN] = 13; }, 204, 0x80},
        {"block shorter than its sense area", [](uint8_t*, uint8_t*) {}, 0x40 + 6 + 127, 0x80},
        {"block shorter than a header", [](uint8_t*, uint8_t*) {}, 0x3F, 0x80},
        {"posting", [](uint8_t* s, uint8_t*) { s[srb::FLAGS] = 0x01; }, 204, 0x80},
        {"linking", [](uint8_t* s, uint8_t*) { s[srb::FLAGS] = 0x02; }, 204, 0x80},
        {"data length beyond the buffer",
         [](uint8_t* s, uint8_t* b) {
             s[srb::FLAGS] = srb::SRB_DIR_IN;
             s[srb::DATA_LEN] = 17;
             uint32_t p = plat::far_ptr(b, 16);
             std::memcpy(s + srb::DATA_PTR, &p, 4);
         },
         204, 0x80},
        {"data beyond a far address offset",
         [](uint8_t* s, uint8_t* b) {
             s[srb::FLAGS] = srb::SRB_DIR_IN;
             s[srb::DATA_LEN] = 8;
             uint32_t p = plat::far_ptr(b, 16) + 9;  // offset 9 of a 16-byte region
             std::memcpy(s + srb::DATA_PTR, &p, 4);
         },
         204, 0x80},
        {"null buffer with a length",
         [](uint8_t* s, uint8_t*) {
             s[srb::FLAGS] = srb::SRB_DIR_OUT;
             s[srb::DATA_LEN] = 1;
         },
         204, 0x80},
        {"adapter 2 of 2", [](uint8_t* s, uint8_t*) { s[srb::ADAPTER] = 2; }, 204, 0x81},
        {"target FFh", [](uint8_t* s, uint8_t*) { s[srb::TARGET] = 0xFF; }, 204, 0x82},
        {"target 8", [](uint8_t* s, uint8_t*) { s[srb::TARGET] = 8; }, 204, 0x82},
        {"the adapter's own id", [](uint8_t* s, uint8_t*) { s[srb::TARGET] = 7; }, 204, 0x82},
        {"LUN 8", [](uint8_t* s, uint8_t*) { s[srb::LUN] = 8; }, 204, 0x82},
    };
    alignas(8) uint8_t s[204];
    for (const Case& c : cases) {
        std::memset(small, 0xA5, sizeof small);
        exec_block(s, 0, 0, TUR, 6);
        c.edit(s, small);
        s[srb::STATUS] = 0x55;
        post(s, c.block_len);
        EXPECT_EQ(s[srb::STATUS], c.status) << c.what;
        for (uint8_t b : small) EXPECT_EQ(b, 0xA5) << c.what;
    }
    // No request reached a device: each still owes its power-on unit attention.
    for (int t : {0, 1, 2, 3, 4})
        EXPECT_TRUE(check(run({0, t, {TUR, TUR + 6}}), 0x6, 0x29, 0x00)) << t;
}

TEST(FarPointer, RegionsResolveWithinTheirBoundsAndRecentOnesStay) {
    static uint8_t a[64], b[64];
    uint32_t pa = plat::far_ptr(a, 64);
    EXPECT_EQ(plat::far_ptr(a, 64), pa);
    EXPECT_NE(plat::far_ptr(a, 32), pa);  // another length is another region
    EXPECT_EQ(pa & 0xFFFF, 0u);
    EXPECT_EQ(plat::far_ptr(nullptr, 10), 0u);
    plat::aspi::FarRegion r;
    ASSERT_TRUE(plat::aspi::far_resolve(pa + 10, r));
    EXPECT_EQ(r.p, a + 10);
    EXPECT_EQ(r.len, 54u);
    EXPECT_FALSE(plat::aspi::far_resolve(pa + 65, r));
    EXPECT_FALSE(plat::aspi::far_resolve(0x00000010, r));
    // Thousands of other regions later, one named all along still has its address.
    uint32_t pb = plat::far_ptr(b, 64);
    static uint8_t many[5000];
    for (size_t i = 0; i < sizeof many; ++i) {
        plat::far_ptr(many + i, 1);
        ASSERT_EQ(plat::far_ptr(b, 64), pb);
    }
    ASSERT_TRUE(plat::aspi::far_resolve(pb, r));
    EXPECT_EQ(r.p, b);
}

TEST_F(Manager, AnEmptyTargetIsNotInstalledWithASelectionTimeOut) {
    Reply r = run({0, 5, {TUR, TUR + 6}});
    EXPECT_EQ(r.status, srb::SS_NO_DEVICE);
    EXPECT_EQ(r.host, srb::HS_SELECTION_TIMEOUT);
    EXPECT_EQ(r.target, 0);
}

TEST_F(Manager, SenseLandsAfterTheCdbOnlyOnCheckCondition) {
    alignas(8) uint8_t s[204];
    // 10-byte CDB: sense at 4Ah. The unit attention of the first command comes with sense.
    const uint8_t rc[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t cap[8];
    exec_block(s, 0, 0, rc, 10);
    s[srb::FLAGS] = srb::SRB_DIR_IN;
    s[srb::DATA_LEN] = 8;
    uint32_t p = plat::far_ptr(cap, 8);
    std::memcpy(s + srb::DATA_PTR, &p, 4);
    std::memset(s + 0x4A, 0xEE, 128);
    post(s, 204);
    ASSERT_TRUE(plat::aspi::wait_status(&s[srb::STATUS], 0));
    EXPECT_EQ(s[srb::STATUS], srb::SS_ERR);
    EXPECT_EQ(s[srb::TARGET_STATUS], 0x02);
    EXPECT_EQ(s[0x4A], 0x70);
    EXPECT_EQ(s[0x4A + 2], 0x06);
    EXPECT_EQ(s[0x4A + 12], 0x29);
    EXPECT_EQ(s[0x4A + 127], 0x00);  // the whole allocation is written
    // A good completion leaves the sense area as it was.
    std::memset(s + 0x4A, 0xEE, 128);
    post(s, 204);
    EXPECT_EQ(s[srb::STATUS], srb::SS_COMP);
    EXPECT_EQ(s[srb::TARGET_STATUS], 0);
    EXPECT_EQ(s[0x4A], 0xEE);
    EXPECT_EQ(get_be32(cap), 4194303u);  // 2 GB of 512-byte blocks
    EXPECT_EQ(get_be32(cap + 4), 512u);
}

TEST_F(Manager, HostAdapterInquiryNamesManagerAndAdapter) {
    alignas(8) uint8_t s[64] = {};
    s[srb::COMMAND] = srb::SC_HA_INQUIRY;
    s[srb::ADAPTER] = 1;
    post(s, sizeof s);
    EXPECT_EQ(s[srb::STATUS], srb::SS_COMP);
    EXPECT_EQ(s[ha_srb::COUNT], 2);
    EXPECT_EQ(s[ha_srb::HOST_ID], 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s + ha_srb::MANAGER_ID), 16), "QV ASPI Manager ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s + ha_srb::ADAPTER_ID), 16), "QV Simulated Bus");

    std::memset(s, 0, sizeof s);
    s[srb::ADAPTER] = 2;
    post(s, sizeof s);
    EXPECT_EQ(s[srb::STATUS], srb::SS_INVALID_HA);
    EXPECT_EQ(s[ha_srb::COUNT], 0);
}

TEST_F(Manager, OnlyTheEntryPointReachesTheManager) {
    alignas(8) uint8_t s[204];
    exec_block(s, 0, 0, TUR, 6);
    s[srb::STATUS] = 0x33;
    plat::aspi::call_entry(entry_ + 1, plat::far_ptr(s, sizeof s));
    plat::aspi::call_entry(entry_, 0x12340000);  // no such region
    EXPECT_EQ(s[srb::STATUS], 0x33);
    EXPECT_NE(entry_, 0u);
}

TEST_F(Manager, SettingNamesBackendsInAdapterOrderAndSkipsUnusableOnes) {
    std::ofstream("one.toml") << "[[adapter]]\nname = \"Second\"\n";
    std::vector<std::string> errors;
    auto b = plat::aspi::make_backends(" sim ; bogus;sim:missing.toml; sim:one.toml", errors);
    ASSERT_EQ(b.size(), 3u);
    plat::aspi::AdapterInfo info;
    b[2]->adapter_info(info);
    EXPECT_STREQ(info.adapter_id, "Second          ");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("'bogus' is not a backend"), std::string::npos);
    EXPECT_EQ(errors[1].rfind("sim:missing.toml: missing.toml", 0), 0u) << errors[1];

    errors.clear();
    plat::aspi::make_backends("iscsi://bob:secret@127.0.0.1:1;xx://u:pw@h", errors);
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& e : errors) {  // credentials are never echoed
        EXPECT_EQ(e.find("secret"), std::string::npos) << e;
        EXPECT_EQ(e.find("pw"), std::string::npos) << e;
    }

    errors.clear();
    EXPECT_EQ(plat::aspi::make_backends("", errors).size(), 2u);  // unset: the default bus
    plat::aspi::close_manager();
    uint32_t entry = 0;
    EXPECT_FALSE(plat::aspi::open_manager_with("bogus", entry));
    EXPECT_EQ(plat::aspi::adapter_backend(0), nullptr);
}

std::atomic<int> ticks{0};

TEST_F(Manager, WaitReturnsAtOnceOrLetsTheWholeTimeoutPassOnTheVirtualClock) {
    alignas(8) uint8_t s[204];
    exec_block(s, 0, 0, TUR, 6);
    post(s, sizeof s);
    uint64_t t0 = plat::clock().now_ns();
    EXPECT_TRUE(plat::aspi::wait_status(&s[srb::STATUS], 3'000'000'000));
    EXPECT_LT(plat::clock().now_ns() - t0, 1'000'000u);  // only the device's own time

    device(0, 0)->faults().hang_opcode = 0x00;
    ticks = 0;
    plat::set_timer_vector([] { ++ticks; });
    post(s, sizeof s);
    EXPECT_EQ(s[srb::STATUS], 0);  // pending
    t0 = plat::clock().now_ns();
    EXPECT_FALSE(plat::aspi::wait_status(&s[srb::STATUS], 3'000'000'000));
    plat::set_timer_vector(nullptr);
    EXPECT_EQ(plat::clock().now_ns() - t0, 3'000'000'000u);
    EXPECT_NEAR(ticks.load(), 3e9 / double(plat::TICK_NS), 1.0);

    // The hang was for that opcode only; the next request in the same block is served and the
    // late one can no longer write into it.
    const uint8_t inq[6] = {0x12, 0, 0, 0, 0, 0};
    exec_block(s, 0, 0, inq, 6);
    post(s, sizeof s);
    EXPECT_EQ(s[srb::STATUS], srb::SS_COMP);
}

int sigint_seen = 0;

TEST_F(Manager, CtrlCIsServicedWhileARequestHangs) {
    device(0, 1)->faults().hang = true;
    ASSERT_TRUE(plat::install_signal(SIGINT, [](int) { ++sigint_seen; }));
    sigint_seen = 0;
    alignas(8) uint8_t s[204];
    exec_block(s, 0, 1, TUR, 6);
    post(s, sizeof s);
    ::raise(SIGINT);
    EXPECT_FALSE(plat::aspi::wait_status(&s[srb::STATUS], 100'000'000));
    EXPECT_EQ(sigint_seen, 1);
    ::signal(SIGINT, SIG_DFL);
}

TEST_F(Manager, WrittenDataSurviveAPowerCycle) {
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> write = {0x2A, 0, 0, 0, 0x30, 0x39, 0, 0, 1, 0};
    const std::vector<uint8_t> read = {0x28, 0, 0, 0, 0x30, 0x39, 0, 0, 1, 0};
    ready(0, 3);
    ready(0, 0);
    EXPECT_TRUE(good(run({0, 0, write, Dir::Out, 0, block})));
    EXPECT_TRUE(good(run({0, 3, write, Dir::Out, 1024, std::vector<uint8_t>(1024, 0x5A)})));
    open("sim");
    ready(0, 0);
    ready(0, 3);
    Reply r = run({0, 0, read, Dir::In, 512});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data, block);
    r = run({0, 3, read, Dir::In, 1024});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data, std::vector<uint8_t>(1024, 0x5A));
    EXPECT_TRUE(std::filesystem::exists("sim-a0-t0.img"));
    EXPECT_FALSE(std::filesystem::exists("sim-a0-t1.img"));  // never written, never made
}

TEST_F(Manager, ATwoTerabyteDiskCostsOnlyWhatIsWritten) {
    open_bus(R"([[adapter]]
[[adapter.device]]
id = 0
model = "disk"
size = "2000G"
)");
    ready(0, 0);
    Reply r = run({0, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 8});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(get_be32(r.data.data()), uint32_t((2000ull << 30) / 512 - 1));
    std::vector<uint8_t> data(4096, 0xC3);
    // The last 8 blocks.
    uint32_t lba = uint32_t((2000ull << 30) / 512 - 8);
    std::vector<uint8_t> cdb = {
        0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0,
        8,    0};
    ASSERT_TRUE(good(run({0, 0, cdb, Dir::Out, 0, data})));
    struct stat st;
    ASSERT_EQ(::stat("sim-a0-t0.img", &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 2000ull << 30);
    EXPECT_LE(uint64_t(st.st_blocks) * 512, 1u << 20);
}

}  // namespace
