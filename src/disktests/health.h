// A drive's health as the drive itself reports it, and its own self-test: the SCSI log pages
// and grown defect list, or SMART through ATA PASS-THROUGH for an ATA drive behind SAT. The
// figures go into the run's test_end event (and so the command line's JSON) as one object.
#pragma once
#include <cstdint>

#include "outcome/outcome.h"

// The snapshot of the selected drive, under "health": for SCSI the error counters of writes,
// reads and verifies (02h, 03h, 05h), non-medium errors (06h), temperature (0Dh), start-stop
// cycles (0Eh), self-test results (10h), background scan (15h), informational exceptions
// (2Fh) and the grown defect list's length; for SAT the SMART attributes with their
// thresholds and the self-test log. Passed once read; failed when a request failed, or when
// the drive predicts its own failure (5Dh, or an attribute at its threshold); not supported
// when the drive reports none of these.
Outcome drive_health();

// The drive's short or extended background self-test (the self-test-kind prompt): SEND
// DIAGNOSTIC, or for SAT SMART EXECUTE OFF-LINE IMMEDIATE, polled to its end with progress,
// under "self_test" its result from the drive's log. Passed when the drive logs success;
// failed when it logs a failure (the block it names a bad block) or the test outlives twice
// its own time; interrupted when stopped or aborted; not supported by a drive without one.
Outcome drive_self_test();
