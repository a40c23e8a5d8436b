// The tape Test menu's operations: sequential read and write, certify into tape.dat, the
// multi-pass confidence test into tapetest.log, and the reset of an Exabyte's format.
#pragma once
#include "outcome/outcome.h"

// Reads from the beginning of the tape until the end of data, a unit gone off line or the
// user stops it; the drive's own counters on screen for the families it knows.
Outcome tape_read_test();
// Writes the pattern from the beginning until the end of the medium or the user stops it.
Outcome tape_write_test();
// The write test with every change of the drive's error figure appended to tape.dat.
Outcome certify_tape();
// Passes of a 100 MB write phase, a filemark and 25 rewind/space cycles, into tapetest.log.
Outcome tape_confidence_test();
// Rewinds, sets one of the four Exabyte formats and writes a filemark at the beginning.
Outcome reset_exabyte_tapes();
