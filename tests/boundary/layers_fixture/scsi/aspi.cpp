// The request path may not draw the error window; it is where the sense bytes are read.
#include "scsi/cdb.h"
#include "scsiui/errors.h"
Sense s = decode_sense(g.request.sense_data, sizeof g.request.sense_data);
uint8_t key = g.request.sense_data[2] & 0x0F;
