// The sense builder of every simulated device.
#include "platform/aspi/sim/sense.h"

#include <cstring>

namespace plat::aspi::sim {

uint8_t build_sense(uint8_t* out, Sense s, const SenseInfo& x) {
    std::memset(out, 0, SENSE_FIXED_LEN);
    out[0] = 0x70 | (x.info ? 0x80 : 0x00);
    out[2] =
        uint8_t((x.filemark ? 0x80 : 0) | (x.eom ? 0x40 : 0) | (x.ili ? 0x20 : 0) | (s.key & 0x0F));
    if (x.info) {
        uint32_t v = *x.info;
        out[3] = uint8_t(v >> 24), out[4] = uint8_t(v >> 16), out[5] = uint8_t(v >> 8),
        out[6] = uint8_t(v);
    }
    out[7] = SENSE_FIXED_LEN - 8;
    out[12] = s.asc;
    out[13] = s.ascq;
    if (x.field) {
        const FieldPointer& f = *x.field;
        out[15] = uint8_t(0x80 | (f.in_cdb ? 0x40 : 0) | (f.bit >= 0 ? 0x08 | (f.bit & 7) : 0));
        out[16] = uint8_t(f.byte >> 8);
        out[17] = uint8_t(f.byte);
    }
    return SENSE_FIXED_LEN;
}

}  // namespace plat::aspi::sim
