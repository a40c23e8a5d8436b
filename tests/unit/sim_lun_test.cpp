// Logical units of the sim bus: a target's further LUNs are devices of their own with their
// own media, answering as their target's only unit; a LUN the bus file does not give is
// answered by the target's LUN 0 as a unit that is not there.
#include <filesystem>

#include "platform/aspi/sim/bus.h"
#include "support/cdb.h"
#include "support/sim_harness.h"

using namespace qvt;
using plat::aspi::Dir;

namespace {

class SimLun : public SimBus {};

TEST_F(SimLun, EachLunIsADeviceWithItsOwnMedium) {
    open_bus(
        "[[adapter]]\n"
        "[[adapter.device]]\nid = 2\nmodel = \"disk\"\nblocks = 1000\n"
        "[[adapter.device]]\nid = 2\nlun = 3\nmodel = \"disk\"\nblocks = 2000\n"
        "product = \"THIRD\"\n");
    for (int lun : {0, 3}) run({0, 2, {0, 0, 0, 0, 0, 0}, Dir::None, 0, {}, lun});  // attention
    Reply r = run({0, 2, {0x12, 0, 0, 0, 36, 0}, Dir::In, 36, {}, 3});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[0], 0x00) << "a disk there";
    EXPECT_EQ(std::string(r.data.begin() + 16, r.data.begin() + 21), "THIRD");
    r = run({0, 2, cdb10(plat::aspi::OP_READ_CAPACITY10, 0, 0), Dir::In, 8, {}, 3});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(get_be32(r.data.data()), 1999u);
    // LUN 1 is not in the file: LUN 0 says so.
    r = run({0, 2, {0x12, 0, 0, 0, 36, 0}, Dir::In, 36, {}, 1});
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data[0], 0x7F);
    // A write to LUN 3 lands in its own image.
    Reply w = run({0, 2, cdb10(plat::aspi::OP_WRITE10, 5, 1), Dir::Out, 512,
                   std::vector<uint8_t>(512, 0xA5), 3});
    ASSERT_TRUE(good(w));
    EXPECT_TRUE(std::filesystem::exists("sim-a0-t2-l3.img"));
    EXPECT_FALSE(std::filesystem::exists("sim-a0-t2.img"));
    ASSERT_NE(device(0, 2), nullptr);
    auto* a = dynamic_cast<plat::aspi::sim::SimAdapter*>(plat::aspi::adapter_backend(0));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->device(2, 3), nullptr);
    EXPECT_EQ(a->device(2, 1), nullptr);
}

TEST_F(SimLun, BadLunsSayWhat) {
    struct Case {
        std::string devices, message;
    } cases[] = {
        {"id = 1\nlun = 2\nmodel = \"disk\"\nblocks = 10\n", "id 1 has LUN 2 but no LUN 0"},
        {"id = 1\nmodel = \"disk\"\nblocks = 10\n[[adapter.device]]\nid = 1\nlun = 0\n"
         "model = \"disk\"\nblocks = 10\n",
         "two devices with id 1"},
        {"id = 1\nmodel = \"disk\"\nblocks = 10\n[[adapter.device]]\nid = 1\nlun = 4\n"
         "model = \"disk\"\nblocks = 10\n[[adapter.device]]\nid = 1\nlun = 4\n"
         "model = \"disk\"\nblocks = 10\n",
         "two devices with id 1 LUN 4"},
        {"id = 1\nlun = 8\nmodel = \"disk\"\nblocks = 10\n", "lun"},
    };
    for (const Case& c : cases) {
        std::vector<plat::aspi::sim::AdapterConfig> bus;
        std::string error;
        EXPECT_FALSE(plat::aspi::sim::parse_bus("[[adapter]]\n[[adapter.device]]\n" + c.devices,
                                                "bus.toml", 0, bus, error))
            << c.devices;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
