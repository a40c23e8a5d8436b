// Sense data as the drives give it, read in either of its formats.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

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
    // Fixed-format byte 18, the first additional sense byte, where the "QV" drives put a
    // subsense code of their own; 0 in descriptor format.
    uint8_t additional = 0;
    // The three bits as fixed-format byte 2 carries them (80h, 40h, 20h), whichever the format.
    uint8_t flag_bits() const {
        return uint8_t((filemark ? 0x80 : 0) | (eom ? 0x40 : 0) | (ili ? 0x20 : 0));
    }
    // The information field as the signed residue of an incorrect length (requested minus
    // actual length: negative for a block longer than asked): 32 bits in fixed format, 64 in
    // descriptor format.
    int64_t residue() const {
        return descriptor ? int64_t(info) : int64_t(int32_t(uint32_t(info)));
    }
};
Sense decode_sense(const uint8_t* s, size_t len);
// Fixed-format sense reduced in place to the bare key in byte 2 (the filemark, end-of-medium
// and length bits dropped), as the error window leaves it for the screens that show the
// bytes; descriptor sense keeps its bytes.
void bare_sense_key(std::span<uint8_t> s);
