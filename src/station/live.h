// The station's files for the rack while it runs: status.json and a Prometheus textfile, each
// rewritten whole once a second; and the resume of a run that a SIGKILL or a power loss cut
// off, rebuilt from the drives' events.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/db.h"

namespace station {

struct LiveFiles {
    RunInfo run;
    uint32_t plan_hash = 0;  // of the plan's text: a resume needs the same plan
    uint64_t last_ms = 0;
    bool warned = false;  // a file that could not be written is said once
    int lock_fd = -1;     // station.lock in the work directory, held while the run goes on
};
constexpr int STATUS_FORMAT = 1;
constexpr uint64_t LIVE_EVERY_MS = 1000;

// A new run of this plan (its text as read).
LiveFiles live_begin(const Plan& p, const std::string& plan_text);
// Writes both files when a second has passed since the last time, or when told to.
void live_update(LiveFiles& live, const Plan& p, const std::vector<Drive>& drives, uint64_t now,
                 bool force);

// The files' contents. A drive has a verdict only once it is done: a running one is
// "running" (or "stopping").
nlohmann::json status_json(const LiveFiles& live, const Plan& p, const std::vector<Drive>& drives,
                           uint64_t now);
std::string prometheus_text(const LiveFiles& live, const std::vector<Drive>& drives);
std::string prometheus_path(const Plan& p);

// Writes path whole or not at all: a temporary file beside it, flushed to the disk, renamed
// over it.
bool write_atomically(const std::string& path, const std::string& text);

// The resume of the run in dir: its status.json and the plan it names (which must not have
// changed), the run's id kept. False with the reason in error, and when a station still runs
// it (it holds the run's lock).
bool resume_load(const std::string& dir, Plan& plan, LiveFiles& live, nlohmann::json& status,
                 std::string& error);
// The run's drives rebuilt from their events: each one's ended tests and the runs left. A
// test cut off without its end is run again, unless it had met errors (those stay, and fail
// the drive). A drive that had finished, was stopped, hung, or is no longer the drive at its
// address (another serial) is not run again; its records are written anew. Pending drives
// are left with started false and next_run at their first test not ended.
std::vector<Drive> resume_drives(const Plan& plan, const nlohmann::json& status,
                                 const std::vector<nlohmann::json>& listed,
                                 std::vector<std::string>& notes);

}  // namespace station
