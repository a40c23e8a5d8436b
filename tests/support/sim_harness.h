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
#include "support/scsi_check.h"

namespace qvt {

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
        srb_[srb::COMMAND] = srb::SC_EXEC_SCSI_CMD;
        srb_[srb::ADAPTER] = uint8_t(c.adapter);
        srb_[srb::TARGET] = uint8_t(c.target);
        srb_[srb::LUN] = uint8_t(c.lun);
        uint32_t len = data_len(c);
        std::fill(buf_.begin(), buf_.end(), 0);
        std::copy(c.out.begin(), c.out.end(), buf_.begin());
        if (c.dir == plat::aspi::Dir::In) srb_[srb::FLAGS] = srb::SRB_DIR_IN;
        if (c.dir == plat::aspi::Dir::Out) srb_[srb::FLAGS] = srb::SRB_DIR_OUT;
        put_le32(srb_ + srb::DATA_LEN, len);
        put_le32(srb_ + srb::DATA_PTR, plat::far_ptr(buf_.data(), buf_.size()));
        // A 16-byte CDB takes its last four bytes from the sense area.
        const uint8_t sense_len = c.cdb.size() > 12 ? 124 : 128;
        srb_[srb::SENSE_LEN] = sense_len;
        srb_[srb::CDB_LEN] = uint8_t(c.cdb.size());
        std::copy(c.cdb.begin(), c.cdb.end(), srb_ + srb::CDB);
        plat::aspi::call_entry(entry_, plat::far_ptr(srb_, sizeof srb_));
        plat::aspi::wait_status(&srb_[srb::STATUS], 1'000'000'000);
        Reply r;
        r.status = srb_[srb::STATUS];
        r.host = srb_[srb::HA_STATUS];
        r.target = srb_[srb::TARGET_STATUS];
        std::memcpy(r.sense, srb_ + srb::CDB + c.cdb.size(), sense_len);
        r.data.assign(buf_.begin(), buf_.begin() + std::min<size_t>(len, buf_.size()));
        return r;
    }
    // Takes the power-on unit attention.
    void ready(int adapter, int target) { run({adapter, target, {0, 0, 0, 0, 0, 0}}); }

    std::filesystem::path dir_, old_;
    uint32_t entry_ = 0;
    alignas(8) uint8_t srb_[204] = {};
    std::vector<uint8_t> buf_;
};

}  // namespace qvt
