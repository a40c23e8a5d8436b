// The simulated tape's medium: the formats each Exabyte model takes, recovered errors at a
// rate and bad spots at positions, and the timing model on the machine's clock.
#include "platform/aspi/sim/bus.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

using namespace qvt;
using plat::aspi::Dir;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cdb6(uint8_t op, uint8_t b1, uint32_t count) {
    return {op, b1, uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count), 0};
}
const Bytes REWIND = {0x01, 0, 0, 0, 0, 0};
const Bytes REQUEST_SENSE = {0x03, 0, 0, 0, 0xFF, 0};

std::string one_tape(const std::string& model, const std::string& extra = "") {
    return "[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"" + model + "\"\n" + extra;
}

class SimTapeMedium : public SimBus {
  protected:
    void use(const std::string& toml) {
        open_bus(toml);
        ready(0, 4);
    }
    Reply write_block(uint8_t fill) {
        return run({0, 4, cdb6(0x0A, 1, 1), Dir::Out, 0, Bytes(1024, fill)});
    }
    Reply read_block() { return run({0, 4, cdb6(0x08, 1, 1), Dir::In, 1024}); }
    uint32_t error_total() {
        Reply s = run({0, 4, REQUEST_SENSE, Dir::In, 255});
        return uint32_t(s.data[16]) << 16 | s.data[17] << 8 | s.data[18];
    }
};

TEST_F(SimTapeMedium, EachExabyteModelTakesItsOwnFormats) {
    struct Case {
        const char* model;
        uint8_t density;
        bool taken;
    } cases[] = {
        {"exb-8200", 0x14, true},  {"exb-8200", 0x15, false}, {"exb-8200", 0x8C, false},
        {"exb-8500", 0x14, true},  {"exb-8500", 0x15, true},  {"exb-8500", 0x8C, false},
        {"exb-8500", 0x90, false}, {"exb-8505", 0x8C, true},  {"exb-8505", 0x90, true},
    };
    for (const Case& c : cases) {
        use(one_tape(c.model));
        Bytes list = {0, 0, 0x10, 8, c.density, 0, 0, 0, 0, 0, 0x04, 0};
        Reply r = run({0, 4, {0x15, 0, 0, 0, 12, 0}, Dir::Out, 0, list});
        Reply m = run({0, 4, {0x1A, 0, 0, 0, 12, 0}, Dir::In, 12});
        if (c.taken) {
            EXPECT_TRUE(good(r)) << c.model << " " << int(c.density);
            EXPECT_EQ(m.data[4], c.density) << c.model;
        } else {
            EXPECT_TRUE(check(r, 0x05, 0x26, 0x00)) << c.model << " " << int(c.density);
            EXPECT_NE(m.data[4], c.density) << c.model;
        }
    }
}

TEST_F(SimTapeMedium, RecoveredErrorsComeAtTheirRateBothWays) {
    use(one_tape("exb-8500", "soft_error_every = 10\n"));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(good(write_block(uint8_t(i))));
    EXPECT_EQ(error_total(), 10u);
    ASSERT_TRUE(good(run({0, 4, REWIND})));
    for (int i = 0; i < 55; ++i) {
        Reply r = read_block();
        ASSERT_TRUE(good(r));  // recovered: the data come whole, no sense
        EXPECT_EQ(r.data[0], uint8_t(i));
    }
    EXPECT_EQ(error_total(), 15u);
}

TEST_F(SimTapeMedium, ABadSpotFailsTheWriteAndTheReadOverItAndTheHeadGoesOn) {
    // A 1 KB block takes 1 KB of tape: byte 20000 lies under block 19.
    use(one_tape("exb-8500", "hard_errors = [20000]\n"));
    for (int i = 0; i < 25; ++i) {
        Reply r = write_block(uint8_t(i));
        if (i == 19)
            EXPECT_TRUE(check(r, 0x03, 0x0C, 0x00));
        else
            ASSERT_TRUE(good(r)) << i;
    }
    EXPECT_EQ(error_total(), 1u);
    ASSERT_TRUE(good(run({0, 4, REWIND})));
    for (int i = 0; i < 19; ++i) ASSERT_TRUE(good(read_block())) << i;
    Reply bad = read_block();
    EXPECT_TRUE(check(bad, 0x03, 0x11, 0x00));
    EXPECT_EQ(bad.info(), 1u);
    Reply next = read_block();
    ASSERT_TRUE(good(next));
    EXPECT_EQ(next.data[0], 20);
    EXPECT_EQ(error_total(), 2u);
    // Spacing back over it and reading again meets it again: the spot is on the medium.
    ASSERT_TRUE(good(run({0, 4, cdb6(0x11, 0, uint32_t(-2) & 0xFFFFFF)})));
    EXPECT_TRUE(check(read_block(), 0x03, 0x11, 0x00));
}

TEST_F(SimTapeMedium, TheTimingModelRunsOnTheMachinesClock) {
    use(one_tape("exb-8500",
                 "capacity = \"10M\"\n[adapter.device.timing]\nrate = \"100K\"\n"
                 "rewind_s = 100\nload_s = 20\nspace_rate = \"1M\"\n"));
    plat::Clock& c = plat::clock();
    ASSERT_TRUE(c.is_virtual());
    uint64_t t0 = c.now_ns();
    Bytes data(100 * 1024, 0x5A);
    ASSERT_TRUE(good(run({0, 4, cdb6(0x0A, 1, 100), Dir::Out, 0, data})));
    uint64_t write_ns = c.now_ns() - t0;
    EXPECT_GE(write_ns, 1'000'000'000u);  // 100 KB at 100 KB a second
    EXPECT_LT(write_ns, 1'010'000'000u);
    // A rewind takes a second and the share of the tape wound in a full rewind of the
    // model's longest cartridge (5000 MB), whatever this one's length.
    t0 = c.now_ns();
    ASSERT_TRUE(good(run({0, 4, REWIND})));
    EXPECT_NEAR(double(c.now_ns() - t0), 1e9 + 100e9 * 102400 / (5000.0 * (1 << 20)), 1e6);
    // Spacing over the 100 blocks to the end of data: 102400 bytes at 1 MB a second.
    t0 = c.now_ns();
    ASSERT_TRUE(good(run({0, 4, cdb6(0x11, 3, 0)})));
    EXPECT_NEAR(double(c.now_ns() - t0), 102400e9 / (1 << 20), 1e6);
    // An unload and a load: the rewind, and 20 s each way.
    t0 = c.now_ns();
    ASSERT_TRUE(good(run({0, 4, {0x1B, 0, 0, 0, 0, 0}})));
    ASSERT_TRUE(good(run({0, 4, {0x1B, 0, 0, 0, 1, 0}})));
    EXPECT_GE(c.now_ns() - t0, 40'000'000'000u);
    EXPECT_LT(c.now_ns() - t0, 44'000'000'000u);
}

TEST(SimTapeMediumConfig, FiguresBelongToTheirKind) {
    struct Case {
        const char* model;
        const char* extra;
        const char* message;
    } cases[] = {
        {"disk", "blocks = 100\nsoft_error_every = 5\n", "soft_error_every and hard_errors"},
        {"disk", "blocks = 100\n[adapter.device.timing]\nrate = \"1M\"\n", "rate, rewind_s"},
        {"exb-8500", "[adapter.device.timing]\nrpm = 3600\n", "seek_ms, rpm and media_rate"},
        {"exb-8500", "[adapter.device.timing]\nspeed = 3\n", "unknown timing figure 'speed'"},
        {"exb-8500", "hard_errors = [\"fast\"]\n", "a hard error must be a size"},
    };
    for (const Case& c : cases) {
        std::vector<plat::aspi::sim::AdapterConfig> bus;
        std::string error;
        std::string toml = "[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"" +
                           std::string(c.model) + "\"\n" + c.extra;
        EXPECT_FALSE(plat::aspi::sim::parse_bus(toml, "bus.toml", 0, bus, error)) << c.extra;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
