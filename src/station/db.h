// The fleet's database: every station run (its plan, drives and tests, with room for the
// drives' health and the rules' results) in one SQLite file or one PostgreSQL database that
// many hosts' stations write into, and a drive's runs read back across all of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "station/station.h"

namespace station {

// Who a run is: an id no other run of any host has, the station's name, when it began.
struct RunInfo {
    std::string id, station, started;
};
RunInfo new_run(const Plan& p);

// The database the plan names, or station.db in its work directory.
std::string database_address(const Plan& p);
bool is_postgresql(const std::string& address);
// The address fit to show or keep: a password in its user part or a password= parameter
// becomes "***".
std::string mask_address(const std::string& address);

// Writes the run whole, in one transaction: a station killed on the way leaves none of it
// to be read. A run already there (a resumed run written before) is left as it is. False
// with the reason, the address masked, in error.
bool record_run(const Plan& p, const RunInfo& run, const std::vector<Drive>& drives,
                std::string& error);

// One run of a drive as the database has it.
struct HistoryRow {
    std::string started, station, run_id, address, model, verdict, tests;
    int64_t errors = 0, bad_blocks = 0;
};
// The runs of the drive with this serial number on every station, newest first.
bool drive_history(const std::string& address, const std::string& serial,
                   std::vector<HistoryRow>& out, std::string& error);
std::string history_text(const std::string& address, const std::string& serial,
                         const std::vector<HistoryRow>& rows);

// qvtest-station --history SERIAL [--db ADDRESS | PLAN.toml]: 0 when the drive has runs, 1
// when it has none, 2 when the database cannot be read.
int history_command(int argc, char** argv);

}  // namespace station
