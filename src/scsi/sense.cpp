// Reading sense data in the fixed and the descriptor formats.
#include "scsi/sense.h"

#include <algorithm>

#include "scsi/cdb.h"

namespace {

constexpr size_t DESC_HEADER_LEN = 8;
constexpr uint8_t DESC_INFORMATION = 0x00;
constexpr uint8_t DESC_STREAM = 0x04;

// The byte at i of the first len, 0 beyond.
uint8_t byte_at(const uint8_t* s, size_t len, size_t i) {
    return i < len ? s[i] : 0;
}

}  // namespace

Sense decode_sense(const uint8_t* s, size_t len) {
    Sense v;
    uint8_t code = byte_at(s, len, 0) & 0x7F;
    if (code == 0x70 || code == 0x71) {
        v.present = true;
        const uint8_t b2 = byte_at(s, len, 2);
        v.key = b2 & 0x0F;
        v.filemark = b2 & 0x80;
        v.eom = b2 & 0x40;
        v.ili = b2 & 0x20;
        v.asc = byte_at(s, len, 12);
        v.ascq = byte_at(s, len, 13);
        v.additional = byte_at(s, len, 18);
        v.info_valid = (byte_at(s, len, 0) & 0x80) && len >= 7;
        if (v.info_valid) v.info = cdb::get_be32(s + 3);
    } else if (code == 0x72 || code == 0x73) {
        v.present = true;
        v.descriptor = true;
        v.key = byte_at(s, len, 1) & 0x0F;
        v.asc = byte_at(s, len, 2);
        v.ascq = byte_at(s, len, 3);
        // The descriptors follow the header, as far as the additional length and len go.
        size_t end = std::min(len, DESC_HEADER_LEN + byte_at(s, len, 7));
        bool info_seen = false;
        for (size_t at = DESC_HEADER_LEN; at + 2 <= end; at += 2 + s[at + 1]) {
            if (s[at] == DESC_STREAM && s[at + 1] >= 2 && at + 4 <= end) {
                v.filemark = s[at + 3] & 0x80;
                v.eom = s[at + 3] & 0x40;
                v.ili = s[at + 3] & 0x20;
            }
            if (info_seen || s[at] != DESC_INFORMATION || s[at + 1] != 0x0A || at + 12 > end)
                continue;
            info_seen = true;
            v.info_valid = s[at + 2] & 0x80;
            v.info = cdb::get_be(s + at + 4, 8);
        }
    }
    return v;
}

void bare_sense_key(std::span<uint8_t> s) {
    const uint8_t code = s.empty() ? 0 : s[0] & 0x7F;
    if (s.size() > 2 && code != 0x72 && code != 0x73) s[2] &= 0x0F;
}
