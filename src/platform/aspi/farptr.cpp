// Far addresses: a small registry that gives each region the program hands to the manager a
// segment of its own, so a 32-bit segment:offset resolves to a pointer and the bytes left.
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/aspi/manager.h"

namespace plat {
namespace {

constexpr size_t SEGMENTS = 4096;  // regions kept; then the least recently named is reused

struct Registry {
    std::mutex mx;
    struct Region {
        uint8_t* p = nullptr;
        size_t len = 0;
        uint64_t used = 0;  // when far_ptr last named it
    };
    std::vector<Region> regions;  // segment n is regions[n - 1]
    std::map<std::pair<uintptr_t, size_t>, uint16_t> by_region;
    uint64_t uses = 0;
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
    ++r.uses;
    if (auto it = r.by_region.find(key); it != r.by_region.end()) {
        r.regions[it->second - 1].used = r.uses;
        return uint32_t(it->second) << 16;
    }
    size_t slot;
    if (r.regions.size() < SEGMENTS) {
        slot = r.regions.size();
        r.regions.push_back({});
    } else {
        // Never one that was just named for the request being built.
        auto oldest =
            std::min_element(r.regions.begin(), r.regions.end(),
                             [](const auto& a, const auto& b) { return a.used < b.used; });
        slot = size_t(oldest - r.regions.begin());
        r.by_region.erase({reinterpret_cast<uintptr_t>(oldest->p), oldest->len});
    }
    r.regions[slot] = {static_cast<uint8_t*>(p), len, r.uses};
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
