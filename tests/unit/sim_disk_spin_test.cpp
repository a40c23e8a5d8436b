// A simulated disk's spindle: stopped it is NOT READY 2/04/02; a start with a spin-up time
// answers at once and the disk is becoming ready (2/04/01) until the time has passed on the
// clock; a disk that never comes ready stays so.
#include "platform/clock.h"
#include "support/sim_harness.h"

using namespace qvt;

namespace {

const std::vector<uint8_t> TUR = {0, 0, 0, 0, 0, 0}, STOP = {0x1B, 0, 0, 0, 0, 0},
                           START = {0x1B, 0, 0, 0, 1, 0};

class SimDiskSpin : public SimBus {
  protected:
    void SetUp() override {
        SimBus::SetUp();
        open_bus(R"([[adapter]]
[[adapter.device]]
id = 1
model = "disk"
blocks = 1000
spin_up_ms = 4500
[[adapter.device]]
id = 2
model = "disk"
blocks = 1000
never_ready = true
)");
        ready(0, 1);
        ready(0, 2);
    }
};

TEST_F(SimDiskSpin, AStartedDiskIsReadyOnlyAfterItsSpinUpTime) {
    ASSERT_TRUE(good(run({0, 1, STOP})));
    EXPECT_TRUE(check(run({0, 1, TUR}), 0x02, 0x04, 0x02));
    ASSERT_TRUE(good(run({0, 1, START})));
    int polls = 0;
    Reply r;
    while (!good(r = run({0, 1, TUR})) && polls < 10) {
        EXPECT_TRUE(check(r, 0x02, 0x04, 0x01));
        plat::delay_ms(1000);
        ++polls;
    }
    EXPECT_EQ(polls, 5);  // 4.5 s: ready at the fifth look after a second's wait each
    // A stop during the spin-up stops it again.
    ASSERT_TRUE(good(run({0, 1, STOP})));
    ASSERT_TRUE(good(run({0, 1, START})));
    ASSERT_TRUE(good(run({0, 1, STOP})));
    EXPECT_TRUE(check(run({0, 1, TUR}), 0x02, 0x04, 0x02));
}

TEST_F(SimDiskSpin, ADiskThatNeverComesReadyIsReadyUntilItIsStopped) {
    EXPECT_TRUE(good(run({0, 2, TUR})));
    ASSERT_TRUE(good(run({0, 2, STOP})));
    ASSERT_TRUE(good(run({0, 2, START})));
    plat::delay_ms(600'000);
    EXPECT_TRUE(check(run({0, 2, TUR}), 0x02, 0x04, 0x01));
}

}  // namespace
