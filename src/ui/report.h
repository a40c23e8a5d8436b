// The event stream of an unattended run: with QV_REPORT set, one JSON object a line is
// appended to that file for each device the scan finds, each test's start, its progress, each
// decoded error and its end with the outcome the run decided. Without it nothing is written
// and each hook costs one branch. The stream only writes: verdicts are the outcome's.
#pragma once
#include <cstdint>
#include <string>

#include "catalog/tests.h"
#include "outcome/outcome.h"
#include "scsi/aspi.h"
#include "scsi/sense.h"

// The version of the records' format: every event carries it ("format"), with the program's
// version ("qvtest"); share/doc/qvtest/events.schema.json describes it.
constexpr int REPORT_FORMAT = 2;

// Opens the stream named by QV_REPORT, once at start-up.
void report_open();
bool report_enabled();

// A device the scan listed (serial "" when the drive has no unit serial number page).
void report_scan_device(int target, unsigned type, const char* revision, const char* serial);
// A drive the command line named without the scan, as it found it there: its identity for
// every event at its address (the serial number and WWN) and for its runs' starts.
struct DriveIdentity {
    std::string vendor, product, revision, serial, wwn;
    unsigned type = 0;
    int64_t blocks = 0;  // a disk's, when ready
    int32_t block_size = 0;
};
void report_identity(int adapter, int target, int lun, const DriveIdentity& d);

// The run of one Test or Command menu row, around its operation: its start, named by the
// record name and the stable id of its catalog row (the row's own preset answers apply from
// here on), and its end with the outcome the operation returned (counters 64-bit, the bad
// blocks' addresses, the first BAD_BLOCKS_LISTED of them, listed). The end is written once a
// start; it may come from the timer thread while the foreground is stuck in a wait (a hang),
// under the stream's lock.
void report_test_start(TestId test);
void report_test_end(const Outcome& outcome);
// Called at each run's end, stream or none, with its outcome and its test_end event as one
// line of JSON (the command line prints them): from the thread that ends the run.
using EndHook = void (*)(const Outcome& outcome, const std::string& test_end);
void report_on_end(EndHook hook);
constexpr size_t BAD_BLOCKS_LISTED = 1000;
// What the run found beyond its outcome (a drive's health), as one JSON value in text: its
// test_end event carries it under key (a later one of the same key replaces it). Nothing is
// kept while no run is open.
void report_detail(const std::string& key, const std::string& json_text);

// blocks (or tape blocks) done of total; written at most a few times a second.
void report_progress(int64_t done, int64_t total);
// What the request path told of the last request (set_request_notice): a recovered error
// ("recovered") or a transient condition it retries ("retry", with the attempt), each with
// its sense and the texts of its key and code.
void report_request(RequestEvent what, const Result& r, int attempt);
// The decoded error window's text for the failed command of the last request, and that
// request's decoded sense (its filemark, end-of-medium and length bits among it).
void report_error(const char* line1, const char* line2, const Sense& sense);
