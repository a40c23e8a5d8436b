// The plan of a station run: the bus, the drives, the tests in order, and what is allowed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/tests.h"

namespace station {

// A test of the plan: the catalog's rows it names, one per Test menu at most. A plan names a
// row by its stable name ("tape-read"), or the rows of both menus by their record name, with
// or without its closing word Test ("Sequential Read", "Quick QC").
struct PlanTest {
    std::string name;  // as the plan gives it
    const TestRow* disk = nullptr;
    const TestRow* tape = nullptr;
    int passes = 1;
    std::string pattern;         // hex, "" for the test's own default
    int amount = 1;              // Disk Confidence: 1 10 %, 2 25 %, 3 50 %, 4 100 % of the disk
    std::string kind = "short";  // the self-test: short or extended

    // The row a drive of this type (0 disk, 1 tape, ...) runs; null when its menu has none.
    const TestRow* row(unsigned type) const;
    bool writes() const { return (disk && disk->writes()) || (tape && tape->writes()); }
    bool asks(PromptId p) const { return (disk && disk->asks(p)) || (tape && tape->asks(p)); }
};

struct Address {
    int adapter = 0, target = 0, lun = 0;
    bool operator==(const Address&) const = default;
    auto operator<=>(const Address&) const = default;
};
std::string address_text(const Address& a);  // "0:1:0"

// The acceptance rules: each one the plan names is decided by the station for every drive
// that ran, and a rule that fails fails the drive. -1 (or false): the plan does not ask it.
struct Rules {
    int64_t defect_growth = -1;   // grown defects and reallocated sectors may grow by this much
    bool no_uncorrected = false;  // no uncorrected error in the counters or the tests
    int temperature_below = -1;   // degrees Celsius the drive must stay under
    int64_t surface_slow = -1;  // Surface Scan: reads of 150 ms or more at most this, none over 500
    int rate_percent = -1;      // each test's rate at least this share of its batch's median
    bool any() const {
        return defect_growth >= 0 || no_uncorrected || temperature_below >= 0 ||
               surface_slow >= 0 || rate_percent >= 0;
    }
};

struct Plan {
    std::string bus;  // the QV_SCSI of every run
    bool all_drives = true;
    std::vector<Address> addresses;
    std::vector<std::string> serials;
    std::vector<std::string> paths;  // /dev paths: sg, block or tape nodes, by-id names
    std::vector<int> luns{0};        // the LUNs the discovery scans on every adapter
    int adapters = 8;                // how many adapters the discovery walks at most
    std::vector<PlanTest> tests;
    Rules rules;
    int passes = 1;  // of the whole list
    bool destructive = false;
    std::string work_dir = "station-run";
    std::string technician;
    std::vector<std::string> comments;
    int stop_grace_s = 5;  // a stopped run that has not ended by then is killed
    std::string file;      // the plan's own path, absolute (a resumed run reads it again)
    // The fleet's records: the database every run goes into ("postgresql://..." or an SQLite
    // file; "" for station.db in work_dir), the name this station goes by there (""
    // for the host's name), and the Prometheus textfile ("" for work_dir's
    // qvtest-station.prom).
    std::string database, station, prometheus_textfile;
};

// Reads a plan from its text; false with the reason (one line, with the file's name and the
// line where it is known) in error. base_dir makes a relative sim bus file absolute; a
// relative work_dir counts from the current directory.
bool parse_plan(const std::string& text, const std::string& name, const std::string& base_dir,
                Plan& out, std::string& error);

// Whether the plan writes anything on a drive of this type (0 disk, 1 tape, ...).
bool plan_writes(const Plan& p, unsigned type);
// The plan's tests that a drive of this type has in its Test menu.
std::vector<const PlanTest*> tests_for(const Plan& p, unsigned type);

}  // namespace station
