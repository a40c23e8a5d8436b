// Fuzz target: the bus file parser on any text.
#include <string>
#include <string_view>
#include <vector>

#include "platform/aspi/sim/bus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<plat::aspi::sim::AdapterConfig> out;
    std::string error;
    plat::aspi::sim::parse_bus(std::string_view(reinterpret_cast<const char*>(data), size),
                               "fuzz.toml", 0, out, error);
    return 0;
}
