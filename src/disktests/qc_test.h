// Quick QC Test of both Test menus: a short destructive write, read and compare.
#pragma once
#include "outcome/outcome.h"

// Asks for a Y, then runs the tape procedure on a tape and the disk procedure on any other
// device type.
Outcome qc_test();
