// The sense builder of every device model and backend, and the completion of a lost request.
#include "platform/aspi/scsi.h"

#include <cstdint>
#include <cstring>

namespace plat::aspi {

namespace {

constexpr uint8_t DESC_HEADER_LEN = 8;

uint8_t build_descriptor_sense(uint8_t* out, Sense s, const SenseInfo& x) {
    uint8_t n = DESC_HEADER_LEN;
    std::memset(out, 0, DESC_HEADER_LEN);
    out[0] = 0x72;
    out[1] = s.key & 0x0F;
    out[2] = s.asc;
    out[3] = s.ascq;
    if (x.info) {
        uint8_t* d = out + n;
        std::memset(d, 0, 12);
        d[0] = 0x00;  // information
        d[1] = 0x0A;
        d[2] = 0x80;  // VALID
        // A residue is a signed figure: its sign reaches the upper bytes.
        put_be(d + 4, x.ili ? uint64_t(int64_t(int32_t(uint32_t(*x.info)))) : *x.info, 8);
        n += 12;
    }
    if (x.filemark || x.eom || x.ili) {
        uint8_t* d = out + n;
        d[0] = 0x04;  // stream commands
        d[1] = 0x02;
        d[2] = 0;
        d[3] = uint8_t((x.filemark ? FILEMARK : 0) | (x.eom ? EOM : 0) | (x.ili ? ILI : 0));
        n += 4;
    }
    if (x.field) {
        const FieldPointer& f = *x.field;
        uint8_t* d = out + n;
        d[0] = 0x02;  // sense key specific
        d[1] = 0x06;
        d[2] = d[3] = 0;
        d[4] = uint8_t(0x80 | (f.in_cdb ? 0x40 : 0) | (f.bit >= 0 ? 0x08 | (f.bit & 7) : 0));
        put_be(d + 5, f.byte, 2);
        d[7] = 0;
        n += 8;
    }
    out[7] = uint8_t(n - DESC_HEADER_LEN);
    return n;
}

}  // namespace

uint8_t build_sense(uint8_t* out, Sense s, const SenseInfo& x) {
    if (x.descriptor) return build_descriptor_sense(out, s, x);
    std::memset(out, 0, SENSE_FIXED_LEN);
    out[0] = 0x70 | (x.info && *x.info <= UINT32_MAX ? 0x80 : 0x00);
    out[2] = uint8_t((x.filemark ? FILEMARK : 0) | (x.eom ? EOM : 0) | (x.ili ? ILI : 0) |
                     (s.key & 0x0F));
    if (x.info && *x.info <= UINT32_MAX) put_be(out + 3, *x.info, 4);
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
