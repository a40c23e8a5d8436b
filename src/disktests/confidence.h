// The disk confidence test: passes of four stages (write, read, random seeks, start/stop
// cycles) over a share of the disk, each stage appending its course to disktest.log.
#pragma once
#include <cstdint>

#include "outcome/outcome.h"
#include "state/state.h"

// The disk confidence test: the pass and share of the disk every stage reads, the failed
// commands of each stage in this pass and the stages a key cut short, and whether
// disktest.log was lost for this run.
struct ConfidenceState {
    int16_t pass = 1;
    int16_t divisor = 10;
    int32_t stage_errors[4] = {};
    bool stage_interrupted[4] = {};
    bool stage_unsupported[4] = {};  // the drive has not the stage's command (SEEK)
    bool any_errors = false;
    bool any_interrupted = false;
    bool any_unsupported = false;
    bool log_lost = false;
};

// The dialogue, the passes and the closing boxes; a stage that fails ends the test.
Outcome disk_confidence_test();

// The stages read confidence.pass and confidence.divisor; 1 to go on, 0 when the stage
// failed or the user ended the test with Esc at a decoded error. A stage whose commands
// failed goes on (1) but is logged and shown as failed, and one a key cut short as
// interrupted, never as "Passed with no errors".
int confidence_write_stage();
int confidence_read_stage();
int confidence_seek_stage();
int confidence_start_stop_stage();
