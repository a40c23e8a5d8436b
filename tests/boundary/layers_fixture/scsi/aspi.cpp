// The request path may not draw the error window.
#include "scsi/errors.h"
#include "scsi/cdb.h"
