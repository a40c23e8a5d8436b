// Far addresses: a small registry that gives each region the program hands to the manager a
// segment of its own, so a 32-bit segment:offset resolves to a pointer and the bytes left.
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/aspi/manager.h"

namespace plat {
namespace {

constexpr size_t SEGMENTS = 4096;  // regions kept; the oldest is reused after that

struct Registry {
    std::mutex mx;
    struct Region {
        uint8_t* p = nullptr;
        size_t len = 0;
    };
    std::vector<Region> regions;  // segment n is regions[n - 1]
    std::map<std::pair<uintptr_t, size_t>, uint16_t> by_region;
    size_t next_reuse = 0;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

uint32_t far_ptr(void* p, size_t len) {
    if (!p) return 0;
    Registry& r = registry();
    std::lock_guard lk(r.mx);
    auto key = std::make_pair(reinterpret_cast<uintptr_t>(p), len);
    if (auto it = r.by_region.find(key); it != r.by_region.end()) return uint32_t(it->second) << 16;
    size_t slot;
    if (r.regions.size() < SEGMENTS) {
        slot = r.regions.size();
        r.regions.push_back({});
    } else {
        slot = r.next_reuse;
        r.next_reuse = (r.next_reuse + 1) % SEGMENTS;
        const auto& old = r.regions[slot];
        r.by_region.erase({reinterpret_cast<uintptr_t>(old.p), old.len});
    }
    r.regions[slot] = {static_cast<uint8_t*>(p), len};
    uint16_t seg = uint16_t(slot + 1);
    r.by_region[key] = seg;
    return uint32_t(seg) << 16;
}

namespace aspi {

bool far_resolve(uint32_t addr, FarRegion& out) {
    uint16_t seg = uint16_t(addr >> 16), off = uint16_t(addr);
    if (seg == 0) return false;
    Registry& r = registry();
    std::lock_guard lk(r.mx);
    if (seg > r.regions.size()) return false;
    const auto& reg = r.regions[seg - 1];
    if (off > reg.len) return false;
    out = {reg.p + off, reg.len - off};
    return true;
}

}  // namespace aspi
}  // namespace plat
