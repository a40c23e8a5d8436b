// The conformance table on the embedded sim bus (the default bus), in a scratch directory
// where its images land.
#include <unistd.h>

#include <algorithm>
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

// A scratch directory for the bus's images, and a fresh machine (the sim's clock).
class SimScratch : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(t->test_suite_name()) + "-" + t->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = std::filesystem::temp_directory_path() /
               ("qv-conf-" + std::to_string(getpid()) + "-" + name);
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

class SimConformance : public SimScratch, public ::testing::WithParamInterface<std::string> {};

TEST_P(SimConformance, Row) {
    run_named(SIM, GetParam());
}

// The whole table in one test, as a column that cannot afford a process per row runs it.
TEST_F(SimScratch, WholeTableInOneRun) {
    run_table(SIM);
}

INSTANTIATE_TEST_SUITE_P(Table, SimConformance, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
