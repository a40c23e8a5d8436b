// What a test's run came to, as one value, and the tally a run feeds while it goes: each
// failed command's result with the blocks it addressed, compare errors, reassignments, the
// user's quit, a hang, an unsupported command. One function decides the verdict from the tally.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scsi/request.h"
#include "state/state.h"

enum class TestVerdict : uint8_t { Passed, Failed, Interrupted, NotRun, NotSupported };
// The record's text: "passed", "failed", "interrupted", "not run", "not supported".
const char* verdict_text(TestVerdict v);

struct Outcome {
    TestVerdict verdict = TestVerdict::NotRun;
    std::string reason;          // why it failed, was not run or not supported ("" when it passed)
    int64_t commands = 0;        // requests the run sent
    int64_t errors = 0;          // what the run counted as errors, end conditions included
    int64_t recovered = 0;       // RECOVERED ERROR: the drive corrected it, the command was done
    int64_t retries = 0;         // commands sent again after an aborted command or unit attention
    int64_t end_conditions = 0;  // a tape's end of data or of the medium, met after moving blocks
    int64_t reassigned = 0;      // blocks REASSIGN BLOCKS mapped out
    int64_t blocks_done = 0;
    std::vector<uint64_t> bad_blocks;  // medium or hardware errors' blocks, each once, sorted
    double seconds = 0;
};

// The blocks a command addresses (count 0: it names none, as a tape's READ and WRITE).
struct LbaRange {
    uint64_t first = 0;
    uint64_t count = 0;
};
LbaRange addressed_range(const uint8_t* cdb, int len);

// The tally of the run in progress (g.run): what the test saw, not yet judged.
struct RunState {
    bool open = false;
    uint64_t start_ns = 0;
    uint64_t sent_before = 0;  // the request path's counts when the run began
    uint64_t recovered_before = 0, retries_before = 0;
    // Requests sent since, of them those done with a recovered error and the retries (brought
    // up to date before a decision).
    int64_t commands = 0, recovered_commands = 0, retries = 0;
    int64_t errors = 0, recovered = 0, end_conditions = 0;
    int64_t empty_ends = 0;  // end conditions met before any block moved (a blank tape)
    int64_t reassigned = 0, blocks_done = 0, blocks_moved = 0;
    int64_t unsupported_errors = 0;  // errors that were an optional command refused
    uint64_t counted_at = 0;         // the request count at the last counted error
    std::vector<uint64_t> bad;       // in the order found, each once
    bool quit = false, hung = false, aborted = false;
    std::string refusal;      // the run stopped at its own checks, with this text
    std::string unsupported;  // an optional command the drive does not have
};

// Bad blocks a run keeps (the rest are counted as errors all the same).
constexpr size_t BAD_BLOCKS_KEPT = 1u << 20;
// Blocks one failed command without a valid information field makes suspect, at most.
constexpr uint64_t RANGE_BLOCKS_KEPT = 65536;

// ---- The rules, on a tally of any run (the table test feeds them directly) ----

// One command the run counts as failed (the error window's): a transport failure, an aborted
// command or a unit attention is an error and no bad block; a MEDIUM or HARDWARE ERROR is an
// error at the block of the sense information field when valid, else at the command's
// blocks; a RECOVERED ERROR is counted apart and is no error; on a tape (tape true) a
// filemark, end of medium or length flag with NO SENSE, a BLANK CHECK or a VOLUME OVERFLOW is
// an end condition (an error that fails nothing), "empty" before any block moved.
void tally_failed(RunState& r, const Result& result, LbaRange range, bool tape);
// An error the test found without a failed command (data read back unlike what was
// written, a unit gone off line): an error, and no bad block (the block read).
void tally_error(RunState& r);
// A request the drive refused as an ILLEGAL REQUEST 5/20/00 to a command the test can do
// without: true when result is that refusal, which then counts as "not supported" with
// reason instead of as an error (counted: the error window counted it, and takes it back).
bool tally_unsupported(RunState& r, const Result& result, const char* reason, bool counted);
// A tape's end condition among results; the rule tally_failed applies.
bool tape_end_condition(const Result& result);
// The verdict of a tally at now_ns: a hang fails the run ("hung"); any counted error beyond
// the end conditions, or a bad block, fails it even when it was stopped afterwards; then an
// unsupported command (not supported), the test's own refusal (not run, its text), nothing
// sent (not run), only end conditions before any block moved (not run, "blank"), a quit or
// a signal (interrupted); else passed.
Outcome decide(const RunState& r, uint64_t now_ns);

// ---- The live run (g.run) ----

// A new tally at the start of a menu entry's operation.
void begin_run();
// The run's outcome as it stands now.
Outcome current_outcome();
// The test stops at its own checks: the outcome with reason as its refusal.
Outcome refused(const char* reason);
// The error window's count of a failed command (the last request on io_srb): the screen's
// figure one higher, stopping at 32767, and the command in the tally.
void count_failed_command(int16_t& screen_errors);
// The last request was an optional command the drive does not have (tally_unsupported).
bool note_unsupported(const char* reason);
// A compare error of the run, counted on the screen's figure too.
void count_compare_error(int16_t& screen_errors);
// One more, stopping at the largest value instead of wrapping.
void add_saturated(int16_t& n);
// The reason of a run the user left at one of its questions (Esc, or an answer refused).
inline constexpr const char* LEFT_AT_A_QUESTION = "left at a question";
