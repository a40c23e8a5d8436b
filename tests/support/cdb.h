// The tests' one CDB packer: the 6-byte form with a 24-bit count or length in bytes 2-4 (so
// also an allocation length in byte 4) and the 10-byte form with a block address and count.
#pragma once
#include "support/bytes.h"

namespace qvt {

inline Bytes cdb6(uint8_t op, uint8_t byte1, uint32_t count) {
    Bytes c{op, byte1, 0, 0, 0, 0};
    put_be(&c[2], count, 3);
    return c;
}
inline Bytes cdb10(uint8_t op, uint32_t lba, uint16_t count, uint8_t byte1 = 0) {
    Bytes c{op, byte1, 0, 0, 0, 0, 0, 0, 0, 0};
    put_be(&c[2], lba, 4);
    put_be(&c[7], count, 2);
    return c;
}

}  // namespace qvt
