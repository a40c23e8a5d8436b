// Fuzz target: the grown defect list beside a sim disk's image, as anything may have left it;
// the disk then reads over its bad blocks.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/aspi/sim/bus.h"

namespace {

constexpr const char* BUS = R"(
[[adapter]]
[[adapter.device]]
id = 1
model = "disk"
blocks = 4096
image = "fuzz.img"
bad_blocks = [0, 7, 100, 4095]
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::enter_scratch_dir();
    if (std::FILE* f = std::fopen("fuzz.img.defects", "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::vector<plat::aspi::sim::AdapterConfig> bus;
    std::string error;
    if (!plat::aspi::sim::parse_bus(BUS, "fuzz", 0, bus, error)) __builtin_trap();
    auto disk = plat::aspi::sim::make_device(bus[0].devices[0]);
    if (!disk) return 0;
    // READ(10) of the first 128 blocks: the bad ones not cured by the list still fail.
    uint8_t buf[128 * 512];
    plat::aspi::Request r;
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 128, 0};
    for (int i = 0; i < 10; ++i) r.cdb[i] = cdb[i];
    r.cdb_len = 10;
    r.target = 1;
    r.data = buf;
    r.data_len = sizeof buf;
    r.dir = plat::aspi::Dir::In;
    disk->execute(r);
    return 0;
}
