// The command line's work on a started program: the drives of every adapter as a list, a drive
// named as a user names it, and one row of the table of tests run without the menus.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/tests.h"

// A drive the listing found, as lsscsi -g and sg_inq show it.
struct ListedDrive {
    int adapter = 0, target = 0, lun = 0;
    unsigned type = 0;
    std::string vendor, product, revision, serial, wwn;
    std::string path, kernel, node, by_id;  // the system's names (empty where it has none)
    std::string protection;                 // why the drive takes no writes, if it does not
    bool ready = false;
    int64_t blocks = 0;  // a disk's, when ready
    int32_t block_size = 0;
};

// Every drive of every adapter, LUNs 0-7 of each target that answers (details: identification,
// serial number, WWN and capacity; else only the type and the names). Why an adapter could not
// be reached goes to standard error. False, with nothing found, when there is no SCSI manager.
bool list_drives(bool details, std::vector<ListedDrive>& out);
// The listing as text lines or as one JSON document, on standard output.
std::string listing_text(const std::vector<ListedDrive>& drives);
std::string listing_json(const std::vector<ListedDrive>& drives);

// The address of a drive named by SPEC: adapter:target:LUN, /dev/sgN, /dev/sdX, /dev/stN or
// /dev/nstN, any link to one of them (a /dev/disk/by-id name), serial:TEXT, or the iSCSI URL
// iscsi://HOST[:PORT]/IQN/LUN. False with the reason in error.
bool resolve_device(const std::string& spec, int& adapter, int& target, int& lun,
                    std::string& error);
// Selects the drive at that address as the Device menu would (Lock SCSI 0 turned off: the
// drive was named). False when nothing answers there.
bool select_address(int adapter, int target, int lun);

// One test from the command line.
struct TestRequest {
    const TestRow* row = nullptr;
    std::string device;  // its SPEC
    bool destructive = false;
    bool json = false;
    std::vector<std::pair<std::string, std::string>> answers;  // prompt name, answer
};
// Checks the answers against the row (false with the reason in error) and gives them, the
// row's confirmations and the standing windows' answers to the preset table.
bool preset_test_answers(const TestRequest& r, std::string& error);
// Runs it on the started program: its exit code (outcome/exit_code.h). The verdict line, or
// the outcome as JSON, goes to standard output.
int run_command_line_test(const TestRequest& r);
// Ends a run whose wait for an answer no option fills (the headless terminal's handler).
[[noreturn]] void end_unanswered();
