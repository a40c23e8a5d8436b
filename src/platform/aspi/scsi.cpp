// The sense builder of every device model and backend, and the completion of a lost request.
#include "platform/aspi/scsi.h"

#include <cstring>

namespace plat::aspi {

uint8_t build_sense(uint8_t* out, Sense s, const SenseInfo& x) {
    std::memset(out, 0, SENSE_FIXED_LEN);
    out[0] = 0x70 | (x.info ? 0x80 : 0x00);
    out[2] = uint8_t((x.filemark ? FILEMARK : 0) | (x.eom ? EOM : 0) | (x.ili ? ILI : 0) |
                     (s.key & 0x0F));
    if (x.info) put_be(out + 3, *x.info, 4);
    out[7] = SENSE_FIXED_LEN - 8;
    out[12] = s.asc;
    out[13] = s.ascq;
    if (x.field) {
        const FieldPointer& f = *x.field;
        out[15] = uint8_t(0x80 | (f.in_cdb ? 0x40 : 0) | (f.bit >= 0 ? 0x08 | (f.bit & 7) : 0));
        put_be(out + 16, f.byte, 2);
    }
    return SENSE_FIXED_LEN;
}

void fail_transport(Request& r, Sense s, uint8_t host_status) {
    r.outcome = Outcome::Done;
    r.host_status = host_status;
    r.target_status = STATUS_CHECK_CONDITION;
    std::memset(r.sense, 0, sizeof r.sense);
    r.sense_len = build_sense(r.sense, s);
    r.residual = r.data_len;
}

}  // namespace plat::aspi
