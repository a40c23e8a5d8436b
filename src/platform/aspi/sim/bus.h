// The embedded simulated SCSI bus: host adapters of up to seven targets of up to eight LUNs
// each, described by a
// bus file (TOML) or the built-in default bus, served to the SCSI manager as backends.
#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aspi/backend.h"
#include "platform/aspi/sim/device.h"

namespace plat::aspi::sim {

struct AdapterConfig {
    uint8_t host_id = 7;
    std::string name = "QV Simulated Bus";  // host adapter identification, 16 characters
    std::vector<DeviceConfig> devices;
};

// Parses a bus description; image names default to sim-a<N>-t<id>.img (.tape for tapes),
// N counting adapters from first_adapter. False, with "where: what" in error, when the text
// is not a good bus.
bool parse_bus(std::string_view text, std::string_view source, int first_adapter,
               std::vector<AdapterConfig>& out, std::string& error);
bool load_bus_file(const std::string& path, int first_adapter, std::vector<AdapterConfig>& out,
                   std::string& error);
// The built-in default bus, in the bus file's own format.
std::string_view default_bus();
// The keys an [[adapter.device]] table may have.
std::vector<std::string_view> device_keys();

std::unique_ptr<Device> make_device(const DeviceConfig& cfg);

class SimAdapter final : public Backend {
  public:
    explicit SimAdapter(const AdapterConfig& cfg);
    void adapter_info(AdapterInfo& out) override;
    void execute(Request& req, Completion done) override;
    bool completes_inline() const override { return true; }
    // The device at a target id and LUN, or null (tests inject faults through it).
    Device* device(int id, int lun = 0);

  private:
    std::mutex mx_;
    AdapterConfig cfg_;
    std::array<std::unique_ptr<Device>, 64> devices_;  // target id * 8 + LUN
};

}  // namespace plat::aspi::sim
