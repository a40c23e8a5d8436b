// The conformance table on the embedded sim bus (the default bus), in a scratch directory
// where its images land.
#include <unistd.h>

#include <filesystem>

#include "conformance/conformance.h"
#include "support/inproc.h"

namespace {

using namespace qvt::conf;

// The default bus, adapter 0: the 2 GB disk, the CD-ROM and the EXABYTE tape.
const Target SIM{Column::Sim,
                 "sim",
                 {0, 0, 0, 512, 4194304},
                 {0, 4, 0, 0, 0},
                 {0, 2, 0, 2048, 650u * 1024 * 1024 / 2048}};

class SimConformance : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qv-conf-" + std::to_string(getpid()) + "-" + GetParam());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        qvt::fresh_machine("");
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_, old_;
};

TEST_P(SimConformance, Row) {
    run_named(SIM, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, SimConformance, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
