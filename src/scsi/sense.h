// Sense data as the drives give it, read in either of its formats.
#pragma once
#include <cstddef>
#include <cstdint>

// Sense data read in either of its formats, as sg3_utils reads them: fixed (response code
// 70h or 71h: key in byte 2, code and qualifier in bytes 12 and 13, information in bytes
// 3-6) or descriptor (72h or 73h: key, code and qualifier in bytes 1-3, the information in a
// descriptor of type 00h). Fields past len read as 0.
struct SenseView {
    bool present = false;  // the drive gave sense data (a response code of sense)
    bool descriptor = false;
    uint8_t key = 0, asc = 0, ascq = 0;
    bool info_valid = false;  // info holds the failing block (or a residue), as the drive said
    uint64_t info = 0;
};
SenseView decode_sense(const uint8_t* s, size_t len);
