// The station: the drives a qvtest listing finds, each drive's tests run one after the other
// by qvtest's command line (qvtest --test), their events read back, and each drive's outcome.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/plan.h"

namespace station {

struct TestResult {
    std::string test;
    std::string verdict;  // passed / failed / interrupted / not run / not supported
    std::string reason;   // the program's reason for it
    int64_t errors = 0;
    int64_t bad_blocks = 0;
    double seconds = 0;
    bool ended = false;       // its test_end came
    int64_t end_events = 0;   // its errors that were a tape's end conditions
    std::string id;           // the catalog's name of the test ("surface-scan")
    int64_t blocks_done = 0;  // as its end says: its rate is these over its seconds
};

// An acceptance rule as the station decided it for a drive, with the figures that decided it.
struct RuleResult {
    std::string rule;     // defect-growth, uncorrected-errors, temperature, slow-reads, rate
    std::string verdict;  // passed / failed / not supported (the drive reports no such figure)
                          // / not run (the run ended before the figures were taken)
    nlohmann::json figures = nlohmann::json::object();
};

struct Drive {
    Address at;
    unsigned type = 0;
    std::string vendor, product, revision, serial, protection;
    std::string path, kernel, node, by_id, wwn;  // the system's names, as the listing gives them
    bool ready = true;
    int64_t blocks = 0;
    int32_t block_size = 0;

    // The run.
    std::string dir;
    pid_t pid = -1;
    bool started = false, done = false, stopping = false;
    uint64_t stop_sent_ms = 0;
    int exit_code = -1;                          // the last run's
    std::vector<std::vector<std::string>> runs;  // qvtest's arguments, a test each, in order
    size_t next_run = 0;
    std::vector<int> exit_codes;  // each run's, in order (-1: killed)
    bool cut_short = false;       // a run ended without a verdict's exit code (killed, unanswered)
    std::string refused;          // why the station did not start it
    std::vector<TestResult> results;
    std::string current;  // the test running
    int64_t done_blocks = 0, total_blocks = 0;
    double rate = 0;     // blocks a second
    int64_t errors = 0;  // decoded errors so far, all tests
    uint64_t start_ms = 0, end_ms = 0, test_start_ms = 0;
    size_t read_at = 0;   // how far its event file has been read
    std::string partial;  // a line not yet ended
    std::string start_time, end_time;
    // The health snapshots before the first test and after the last: the health record of
    // each (null when the drive gave none) and its run's verdict ("" when not taken).
    nlohmann::json health_before, health_after;
    std::string health_before_verdict, health_after_verdict;
    int health_step = 0;       // snapshots started: 0 none, 1 the first, 2 the last too
    bool in_health = false;    // the run going is a snapshot
    bool health_open = false;  // a snapshot's events have begun and not ended
    std::vector<RuleResult> rules;
};

std::string model(const Drive& d);  // vendor and product

// The runs of a drive: qvtest's arguments for each test of the plan, every pass of the list.
std::vector<std::vector<std::string>> drive_runs(const Plan& p, const Drive& d);
// Whether a qvtest exit code is a test's verdict (passed, failed, not run, not supported, hung).
bool verdict_exit(int code);

// The drives of a listing (qvtest --list --json's "drives"), chosen as the plan says (explicit
// addresses, paths and serials the listing has not are kept, type 0x1F, to be shown as not
// run).
std::vector<Drive> choose_drives(const Plan& p, const std::vector<nlohmann::json>& listed);

// One event of a drive's stream applied to its state.
void apply_event(Drive& d, const nlohmann::json& e, uint64_t now_ms);
// The drive's verdict from its tests, its health snapshots, its rules and its run.
std::string drive_verdict(const Drive& d);
// Why a drive was not run: its refusal, or "blank" when every tape it read was blank; "" else.
std::string drive_reason(const Drive& d);
// The verdict with its reason, as the screens show it ("not run: blank").
std::string verdict_shown(const Drive& d);
// Whether nothing of the drive failed or went untried: it passed, or had only blank tapes.
bool drive_clean(const Drive& d);

// The qvtest arguments of a health snapshot of the drive.
std::vector<std::string> health_run(const Drive& d);
// The figures both snapshots give (counts and temperatures, "read_errors.total_uncorrected"
// for a counter of a page), each after minus before.
nlohmann::json health_deltas(const nlohmann::json& before, const nlohmann::json& after);
// Every rule of the plan decided for every drive that ran; the outlier rule compares the
// drives of one model in this run.
void decide_rules(const Plan& p, std::vector<Drive>& drives);
// The drive's health and rules as summary.json keeps them, and as the certificate shows them.
nlohmann::json health_record(const Drive& d);
nlohmann::json rules_record(const Drive& d);
std::string health_lines(const Drive& d);
std::string rules_lines(const Drive& d);

// Where the runs find the data files (help.dat, sense.dat, ...) as qvtest would find them in
// the station's directory: that directory when it holds one, else QV_DATA_DIR made absolute;
// "" leaves each run to its installed ones.
std::string data_dir_for_runs();
// Runs qvtest (the one beside this program, or $QV_QVTEST) in dir with these arguments, its
// standard output appended to out_name and its error stream to qvtest.err there, its events to
// events.jsonl; the child's pid, or -1 with the reason in error.
pid_t start_qvtest(const Plan& p, const std::string& dir, const std::vector<std::string>& args,
                   const std::string& out_name, std::string& error);
// Reads the new lines of a drive's event file.
void read_events(Drive& d, uint64_t now_ms);

// The records: per drive a JSON summary and a certificate, for the run a table (text, CSV).
// Each record is written whatever became of the others; false when any could not be (a line
// on standard error names it).
bool write_drive_records(const Plan& p, const Drive& d);
bool write_run_records(const Plan& p, const std::vector<Drive>& drives);
// Text made valid UTF-8: each byte that is no part of a character becomes U+FFFD. Paths,
// mount points and device strings come from outside and may be any bytes.
std::string valid_utf8(const std::string& s);

// What a child wrote (its events, its listing, its health snapshot) and what the station's own
// files say when read back are untrusted input: a field of another type, or a count out of
// range, reads as missing, so no record can throw or wrap a count.
std::string text_of(const nlohmann::json& e, const char* key);
int64_t count_of(const nlohmann::json& e, const char* key);  // 0 .. INT64_MAX
double figure_of(const nlohmann::json& e, const char* key);  // finite, not negative
bool flag_of(const nlohmann::json& e, const char* key, bool otherwise);
// A whole number from lo to hi into out; false when the field is there but no such number.
bool int_of(const nlohmann::json& e, const char* key, int lo, int hi, int& out);
// A drive's identity (type, inquiry strings, capacity, names) from the listing or from
// status.json, which calls its protection field protection_key.
void identity_of(const nlohmann::json& e, const char* protection_key, Drive& d);
// A record written whole: its text made valid, false (and a line on standard error) when it
// could not be written.
bool write_record(const std::string& path, const std::string& text);
// A JSON record's text: indented, invalid UTF-8 replaced rather than thrown on.
std::string json_record(const nlohmann::json& j);

uint64_t now_ms();
std::string utc_now();  // RFC 3339, UTC, with milliseconds
// The version of the station's records (summary.json, station.json, the CSV's first line).
constexpr int RECORDS_FORMAT = 2;

}  // namespace station
