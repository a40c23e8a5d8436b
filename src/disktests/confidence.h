// The disk confidence test: passes of four stages (write, read, random seeks, start/stop
// cycles) over a share of the disk, each stage appending its course to disktest.log.
#pragma once

// The dialogue, the passes and the closing boxes; a stage that fails ends the test.
void disk_confidence_test();

// The stages read confidence.pass and confidence.divisor; 1 to go on, 0 when the stage
// failed or the user ended the test with Esc at a decoded error. A stage whose commands
// failed goes on (1) but is logged and shown as failed, and one a key cut short as
// interrupted, never as "Passed with no errors".
int confidence_write_stage();
int confidence_read_stage();
int confidence_seek_stage();
int confidence_start_stop_stage();
