// Runs in the guest: the conformance table through the sg backend on the kernel's devices
// behind each adapter, one line per row for the host to check:
//   ROW ADAPTER/NAME ok | skip | FAIL: what failed (on one line)
// The disks are the ones the guest takes away last (so the rows' writes touch no image the host
// checks); the scsi_debug tape sits on the third host and runs with the first adapter only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "conformance/conformance.h"

namespace {

using namespace qvt::conf;

constexpr uint32_t GONE_BLOCKS = 8u * 1024 * 1024;  // boot.sh's 4 GB images, 512-byte blocks
constexpr uint32_t CD_BLOCKS = 8u * 1024 * 1024 / 2048;

// sg copies its whole buffer back: past the data the device sent, zeros or what an earlier
// command on the device left there; and the residual that would say how far the data went
// differs between adapters.
const char* SG_WHOLE_BUFFER = "the kernel's sg hands back its whole buffer";

struct Adapter {
    const char* name;
    Target target;
};
const Adapter ADAPTERS[] = {
    {"virtio",
     {Column::Sg,
      "sg",
      {0, 2, 0, 512, GONE_BLOCKS},
      {2, 0, 0, 0, 0},
      {0, 1, 0, 2048, CD_BLOCKS},
      SG_WHOLE_BUFFER}},
    {"lsi",
     {Column::Sg,
      "sg",
      {1, 4, 0, 512, GONE_BLOCKS},
      {},
      {1, 2, 0, 2048, CD_BLOCKS},
      SG_WHOLE_BUFFER}},
};

class SgConformance : public ::testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(SgConformance, Row) {
    run_named(ADAPTERS[std::get<0>(GetParam())].target, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Guest, SgConformance,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::ValuesIn(case_names())),
                         [](const auto& info) {
                             return std::string(ADAPTERS[std::get<0>(info.param)].name) + "_" +
                                    std::get<1>(info.param);
                         });

// One line per row: its adapter, its name, what became of it.
class RowLines : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& t) override {
        const ::testing::TestResult& r = *t.result();
        std::string name = t.name();  // "Row/virtio_Name"
        name = name.substr(name.find('/') + 1);
        name[name.find('_')] = '/';
        std::string what = r.Skipped() ? "skip" : r.Passed() ? "ok" : "FAIL:";
        for (int i = 0; i < r.total_part_count(); ++i) {
            const auto& p = r.GetTestPartResult(i);
            if (!p.failed()) continue;
            std::string m = p.message();
            for (char& c : m)
                if (c == '\n') c = ' ';
            what += " [" + m + "]";
        }
        std::printf("ROW %s %s\n", name.c_str(), what.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RowLines);
    return RUN_ALL_TESTS();
}
