// The embedded simulated bus as the manager sees it: the backends a "sim" or "sim:FILE.toml"
// entry of the setting brings up (the bus itself lives in sim/).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"

namespace plat::aspi {

// Adds to out the host adapters of entry: "sim" (the default bus) or "sim:FILE.toml" (a bus
// file), their image names counted from adapter first_adapter. False, with "where: what" in
// error and nothing added, when the bus is not good.
bool make_sim_backends(const std::string& entry, int first_adapter,
                       std::vector<std::unique_ptr<Backend>>& out, std::string& error);

}  // namespace plat::aspi
