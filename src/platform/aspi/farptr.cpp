// Far addresses: the registry in the machine state gives each region the program hands to the
// manager a segment of its own, the least recently named reused when all are taken.
#include "platform/aspi/farptr.h"

#include <algorithm>

#include "platform/machine_state.h"

namespace plat {
namespace {

constexpr size_t SEGMENTS = 4096;  // regions kept; then the least recently named is reused

}  // namespace

uint32_t far_ptr(void* p, size_t len) {
    if (!p) return 0;
    MachineState& m = ms();
    std::lock_guard lk(m.far_mx);
    auto key = std::make_pair(reinterpret_cast<uintptr_t>(p), len);
    ++m.far_uses;
    if (auto it = m.far_by_region.find(key); it != m.far_by_region.end()) {
        m.far_segments[it->second - 1].used = m.far_uses;
        return uint32_t(it->second) << 16;
    }
    size_t slot;
    if (m.far_segments.size() < SEGMENTS) {
        slot = m.far_segments.size();
        m.far_segments.push_back({});
    } else {
        // Never one that was just named for the request being built.
        auto oldest =
            std::min_element(m.far_segments.begin(), m.far_segments.end(),
                             [](const auto& a, const auto& b) { return a.used < b.used; });
        slot = size_t(oldest - m.far_segments.begin());
        m.far_by_region.erase({reinterpret_cast<uintptr_t>(oldest->p), oldest->len});
    }
    m.far_segments[slot] = {static_cast<uint8_t*>(p), len, m.far_uses};
    uint16_t seg = uint16_t(slot + 1);
    m.far_by_region[key] = seg;
    return uint32_t(seg) << 16;
}

namespace aspi {

bool far_resolve(uint32_t addr, FarRegion& out) {
    uint16_t seg = uint16_t(addr >> 16), off = uint16_t(addr);
    if (seg == 0) return false;
    MachineState& m = ms();
    std::lock_guard lk(m.far_mx);
    if (seg > m.far_segments.size()) return false;
    const auto& reg = m.far_segments[seg - 1];
    if (off > reg.len) return false;
    out = {reg.p + off, reg.len - off};
    return true;
}

}  // namespace aspi
}  // namespace plat
