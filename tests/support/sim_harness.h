// Raw SCSI commands through the manager's real entry point, on a simulated bus whose images
// land in a scratch directory: the fixture of the manager's and the sim devices' tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/aspi/manager.h"
#include "platform/aspi/sim/bus.h"
#include "platform/aspi/srb.h"
#include "support/inproc.h"

namespace qvt {

namespace srb = plat::aspi::srb;

// What a request block held after completion.
struct Reply {
    uint8_t status = 0, host = 0, target = 0;
    uint8_t sense[128] = {};
    std::vector<uint8_t> data;

    uint8_t key() const { return sense[2] & 0x0F; }
    uint32_t info() const {
        return uint32_t(sense[3]) << 24 | uint32_t(sense[4]) << 16 | uint32_t(sense[5]) << 8 |
               sense[6];
    }
    bool valid() const { return sense[0] & 0x80; }
    bool filemark() const { return sense[2] & 0x80; }
    bool eom() const { return sense[2] & 0x40; }
    bool ili() const { return sense[2] & 0x20; }
};

inline ::testing::AssertionResult good(const Reply& r) {
    if (r.status == srb::SS_COMPLETE && r.target == 0 && r.host == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "SRB status " << std::hex << int(r.status) << ", host " << int(r.host) << ", target "
           << int(r.target) << ", sense " << int(r.key()) << "/" << int(r.sense[12]) << "/"
           << int(r.sense[13]);
}

// CHECK CONDITION with this sense key, ASC and ASCQ.
inline ::testing::AssertionResult check(const Reply& r, uint8_t key, uint8_t asc, uint8_t ascq) {
    if (r.status == srb::SS_ERROR && r.target == srb::CHECK_CONDITION && r.sense[0] >= 0x70 &&
        r.key() == key && r.sense[12] == asc && r.sense[13] == ascq)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "SRB status " << std::hex << int(r.status) << ", target " << int(r.target)
           << ", sense " << int(r.key()) << "/" << int(r.sense[12]) << "/" << int(r.sense[13])
           << ", wanted " << int(key) << "/" << int(asc) << "/" << int(ascq);
}

struct Cmd {
    int adapter = 0, target = 0;
    std::vector<uint8_t> cdb;
    plat::aspi::Dir dir = plat::aspi::Dir::None;
    uint32_t len = 0;            // data length given to the manager
    std::vector<uint8_t> out{};  // data sent with Dir::Out (len defaults to its size)
    int lun = 0;
};

class SimBus : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ =
            std::filesystem::temp_directory_path() /
            ("qv-sim-" + std::to_string(getpid()) + "-" + t->test_suite_name() + "-" + t->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        fresh_machine("");
        buf_.assign(1 << 17, 0);
        open("sim");
    }
    void TearDown() override {
        plat::aspi::close_manager();
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

    // A power cycle onto the bus this setting names.
    void open(const std::string& setting) {
        plat::aspi::close_manager();
        ASSERT_TRUE(plat::aspi::open_manager_with(setting, entry_)) << setting;
    }
    void open_bus(const std::string& toml) {
        std::ofstream("bus.toml") << toml;
        open("sim:bus.toml");
    }
    plat::aspi::sim::Device* device(int adapter, int id) {
        auto* a = dynamic_cast<plat::aspi::sim::SimAdapter*>(plat::aspi::adapter_backend(adapter));
        return a ? a->device(id) : nullptr;
    }

    Reply run(const Cmd& c) {
        std::memset(srb_, 0, sizeof srb_);
        srb_[srb::COMMAND] = srb::CMD_EXECUTE_IO;
        srb_[srb::ADAPTER] = uint8_t(c.adapter);
        srb_[srb::TARGET] = uint8_t(c.target);
        srb_[srb::LUN] = uint8_t(c.lun);
        uint32_t len = c.dir == plat::aspi::Dir::Out && c.len == 0 ? uint32_t(c.out.size()) : c.len;
        std::fill(buf_.begin(), buf_.end(), 0);
        std::copy(c.out.begin(), c.out.end(), buf_.begin());
        if (c.dir == plat::aspi::Dir::In) srb_[srb::FLAGS] = srb::FLAG_DATA_IN;
        if (c.dir == plat::aspi::Dir::Out) srb_[srb::FLAGS] = srb::FLAG_DATA_OUT;
        put_le32(srb_ + srb::DATA_LEN, len);
        put_le32(srb_ + srb::DATA_PTR, plat::far_ptr(buf_.data(), buf_.size()));
        srb_[srb::SENSE_ALLOC] = 128;
        srb_[srb::CDB_LEN] = uint8_t(c.cdb.size());
        std::copy(c.cdb.begin(), c.cdb.end(), srb_ + srb::CDB);
        plat::aspi::call_entry(entry_, plat::far_ptr(srb_, sizeof srb_));
        plat::aspi::wait_status(&srb_[srb::STATUS], 1'000'000'000);
        Reply r;
        r.status = srb_[srb::STATUS];
        r.host = srb_[srb::HOST_STATUS];
        r.target = srb_[srb::TARGET_STATUS];
        std::memcpy(r.sense, srb_ + srb::CDB + c.cdb.size(), 128);
        r.data.assign(buf_.begin(), buf_.begin() + std::min<size_t>(len, buf_.size()));
        return r;
    }
    // Takes the power-on unit attention.
    void ready(int adapter, int target) { run({adapter, target, {0, 0, 0, 0, 0, 0}}); }

    static void put_le32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    }

    std::filesystem::path dir_, old_;
    uint32_t entry_ = 0;
    alignas(8) uint8_t srb_[204] = {};
    std::vector<uint8_t> buf_;
};

inline uint32_t be32_at(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace qvt
