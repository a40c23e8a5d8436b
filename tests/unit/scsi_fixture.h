// The SCSI tests' machine: a scripted machine in a scratch directory (the sim's image files
// land there), a 64 KB transfer buffer and a freshly powered manager on the sim bus.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/aspi/manager.h"
#include "scsi/aspi.h"
#include "scsi/request.h"
#include "support/bytes.h"
#include "support/inproc.h"

namespace qvt {

class ScsiBus : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("qv-scsi-" + std::to_string(getpid()) + "-" + t->name());
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        unsetenv("QV_SCSI");
        start("");
    }
    void TearDown() override {
        plat::aspi::close_manager();
        unsetenv("QV_SCSI");
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    // A fresh program state on a machine whose keys come from script; the manager is powered
    // off so that the next binding brings the bus up as QV_SCSI now says.
    void start(const std::string& script) {
        plat::aspi::close_manager();
        fresh_machine(script);
        ASSERT_TRUE(g.request.xfer_buf.allocate(65536));
        g.request.xfer_buf_size = 65536;
    }
    // The bus of this TOML text instead of the default one.
    void use_bus(const std::string& toml) {
        std::ofstream("bus.toml") << toml;
        setenv("QV_SCSI", "sim:bus.toml", 1);
        plat::aspi::close_manager();
        g.request.aspi_entry = 0;
    }
    uint8_t* srb() { return g.request.io_srb; }
    const uint8_t* xfer() { return g.request.xfer_buf.data(); }

    std::filesystem::path dir_, old_;
};

}  // namespace qvt
