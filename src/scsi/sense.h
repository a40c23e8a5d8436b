// Sense data as the drives give it, read in either of its formats.
#pragma once
#include <cstddef>
#include <cstdint>

// Sense data read in either of its formats, as sg3_utils reads them: fixed (response code
// 70h or 71h: key in byte 2 with the filemark, end-of-medium and incorrect-length bits
// above it, code and qualifier in bytes 12 and 13, information in bytes 3-6) or descriptor
// (72h or 73h: key, code and qualifier in bytes 1-3, the information in a descriptor of
// type 00h, the three bits in the stream commands descriptor, type 04h). Fields past len
// read as 0. Only the scsi layer reads sense bytes: everything above reads this.
struct Sense {
    bool present = false;  // the drive gave sense data (a response code of sense)
    bool descriptor = false;
    uint8_t key = 0, asc = 0, ascq = 0;
    bool info_valid = false;  // info holds the failing block (or a residue), as the drive said
    uint64_t info = 0;
    bool filemark = false, eom = false, ili = false;
    // The three bits as fixed-format byte 2 carries them (80h, 40h, 20h), whichever the format.
    uint8_t flag_bits() const {
        return uint8_t((filemark ? 0x80 : 0) | (eom ? 0x40 : 0) | (ili ? 0x20 : 0));
    }
};
Sense decode_sense(const uint8_t* s, size_t len);
