// A tape test that reads the sense bytes itself instead of the request's decoded sense.
#include "scsi/request.h"
bool blank_check() {
    return g.request.sense_data[2] == 0x08;
}
uint32_t residue() {
    return cdb::get_be32(g.request.sense_data + 3);
}
const uint8_t* s = g.request.sense_data;
uint8_t key() {
    return decode_sense(g.request.sense_data, 128).key;
}
// sense_data[2] in a comment is no read.
