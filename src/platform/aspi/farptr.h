// Far addresses: each region the program hands to the SCSI manager gets a segment of its own,
// so that a 32-bit segment:offset in a request block resolves to a pointer and the bytes left.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// The 32-bit far address (offset in the low word, segment in the high word) of len bytes at p:
// what the program puts into a request block and passes to the entry point. The manager reaches
// no byte outside a region given here, so a data length beyond its buffer is refused. The same
// region gives the same address again; null gives 0.
uint32_t far_ptr(void* p, size_t len);

}  // namespace plat

namespace plat::aspi {

// The bytes a far address reaches: from the address to the end of its region.
struct FarRegion {
    uint8_t* p = nullptr;
    size_t len = 0;
};
bool far_resolve(uint32_t addr, FarRegion& out);

}  // namespace plat::aspi
