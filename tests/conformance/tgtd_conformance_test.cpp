// The conformance table on a private tgtd over iSCSI (disk, tape and CD-ROM on LUN 1 of
// their targets); skipped, with the reason, where this machine cannot run tgtd.
#include "conformance/conformance.h"
#include "support/tgtd.h"

namespace {

using namespace qvt::conf;

class TgtdConformance : public ::testing::TestWithParam<std::string> {
  protected:
    static void SetUpTestSuite() { tgtd_ = qvt::start_tgtd(skip_); }
    static void TearDownTestSuite() { tgtd_.reset(); }
    void SetUp() override {
        if (!tgtd_) GTEST_SKIP() << "no tgtd: " << skip_;
    }
    static Target target() {
        return {Column::Tgtd,
                tgtd_->url(),
                {0, qvt::DISK_ID, qvt::LUN, 512, qvt::DISK_BLOCKS},
                {0, qvt::TAPE_ID, qvt::LUN, 0, 0},
                {0, qvt::CDROM_ID, qvt::LUN, 2048, 16u * 1024 * 1024 / 2048}};
    }
    static std::unique_ptr<qvt::Tgtd> tgtd_;
    static std::string skip_;
};
std::unique_ptr<qvt::Tgtd> TgtdConformance::tgtd_;
std::string TgtdConformance::skip_;

TEST_P(TgtdConformance, Row) {
    run_named(target(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, TgtdConformance, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
