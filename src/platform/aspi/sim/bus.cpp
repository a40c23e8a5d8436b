// The simulated host adapter: one lock around its devices, commands run on the caller's
// thread, the device's time charged to the clock before the completion.
#include "platform/aspi/sim/bus.h"

#include <cstring>

#include "platform/aspi/sim.h"
#include "platform/aspi/sim/disk.h"
#include "platform/aspi/sim/tape.h"
#include "platform/clock.h"

namespace plat::aspi::sim {

std::unique_ptr<Device> make_device(const DeviceConfig& cfg) {
    if (cfg.personality->kind == Kind::Tape) return std::make_unique<Tape>(cfg);
    return std::make_unique<Disk>(cfg);
}

SimAdapter::SimAdapter(const AdapterConfig& cfg) : cfg_(cfg) {
    for (const DeviceConfig& d : cfg_.devices)
        if (d.id < 8 && d.lun < 8) devices_[d.id * 8u + d.lun] = make_device(d);
}

void SimAdapter::adapter_info(AdapterInfo& out) {
    out.host_id = cfg_.host_id;
    std::memset(out.adapter_id, ' ', 16);
    std::memcpy(out.adapter_id, cfg_.name.data(), std::min<size_t>(cfg_.name.size(), 16));
    out.adapter_id[16] = 0;
}

Device* SimAdapter::device(int id, int lun) {
    return id >= 0 && id < 8 && lun >= 0 && lun < 8 ? devices_[id * 8 + lun].get() : nullptr;
}

void SimAdapter::execute(Request& req, Completion done) {
    plat::Clock& c = plat::clock();
    uint64_t cost = 0, fault = 0, began = 0;
    bool modelled = false;
    {
        std::lock_guard lk(mx_);
        // A LUN of its own is a device that answers as its target's only one; any other
        // LUN is the target's LUN 0 to answer for.
        Device* d = device(req.target, req.lun);
        const uint8_t lun = req.lun;
        if (d && lun) req.lun = 0;
        if (!d) d = device(req.target);
        if (!d) {
            req.outcome = Outcome::NoDevice;
        } else {
            modelled = d->config().timing.on;
            // Only a drive timed on the real clock needs the host's time: a clock read per
            // command is a good part of a fast loop's cost.
            if (modelled && !c.is_virtual()) began = c.now_ns();
            bool ended = d->execute(req);
            req.lun = lun;
            if (!ended) return;  // hung: this request never completes
            cost = d->cost_ns();
            fault = d->fault_ns();
        }
    }
    if (cost && c.is_virtual()) {
        c.charge_ns(cost);
    } else if (cost && modelled) {
        // The drive's own time on the real clock: what the host spent counts towards it.
        uint64_t spent = c.now_ns() - began;
        if (spent < cost) c.sleep_ns(cost - spent);
    } else if (fault) {
        c.sleep_ns(fault);  // a drive that retries is slow however fast the host is
    }
    done(req);
}

}  // namespace plat::aspi::sim

namespace plat::aspi {

bool make_sim_backends(const std::string& entry, int first_adapter,
                       std::vector<std::unique_ptr<Backend>>& out, std::string& error) {
    std::vector<sim::AdapterConfig> bus;
    bool ok = entry == "sim"
                  ? sim::parse_bus(sim::default_bus(), "default bus", first_adapter, bus, error)
                  : sim::load_bus_file(entry.substr(4), first_adapter, bus, error);
    if (!ok) return false;
    for (const sim::AdapterConfig& a : bus) out.push_back(std::make_unique<sim::SimAdapter>(a));
    return true;
}

}  // namespace plat::aspi
