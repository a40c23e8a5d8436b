// The request path may not draw the error window.
#include "scsi/cdb.h"
#include "scsiui/errors.h"
