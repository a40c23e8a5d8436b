// The program state names its groups and includes none of them.
#include "scsi/device.h"
