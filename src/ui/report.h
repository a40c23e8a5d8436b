// The event stream of an unattended run: with QV_REPORT set, one JSON object a line is
// appended to that file for each device the scan finds, each test's start, its progress, each
// decoded error and its end with a verdict. Without it nothing is written and each hook costs
// one branch.
//
// The verdict of a test comes from what its run did: a run the shared helpers never marked as
// started was refused ("not run"), a yes to the quit question or a signal cut it short
// ("interrupted"), a decoded error or a block marked bad failed it ("failed"); otherwise it
// "passed". A tape's end of data or medium fails no test that got there by moving blocks; met
// before any block moved (a blank tape read), the test did nothing: "not run".
#pragma once
#include <cstdint>

#include "catalog/tests.h"
#include "scsi/sense.h"

// Opens the stream named by QV_REPORT, once at start-up.
void report_open();
bool report_enabled();

// A device the scan listed (serial "" when the drive has no unit serial number page).
void report_scan_device(int target, unsigned type, const char* revision, const char* serial);

// The run of one Test or Command menu row, around its operation: named by the record name
// and the stable id of its catalog row. The row's own preset answers apply from here on.
void report_test_start(TestId test);
void report_test_end();
// The run got past its questions and checks and does its work.
void report_run_started();
// The user answered yes to the quit question.
void report_run_quit();
// The program ends on a signal: an open run ends as interrupted.
void report_run_abort();

// blocks (or tape blocks) done of total; written at most a few times a second.
void report_progress(int64_t done, int64_t total);
// A tape test moved a block (the tape tests' rate counter counts it).
void report_tape_moved();
// A block the map marks bad (compare errors included).
void report_bad_block(int64_t block);
// The decoded error window's text for the failed command of the last request, its sense as
// the window decoded it, and the flag bits of fixed-format sense byte 2 (the window shows the
// key alone).
void report_error(const char* line1, const char* line2, const Sense& sense, uint8_t sense_flags);
