// The SCSI manager, as the program reaches it: opening "SCSIMGR$" yields one entry point, a far
// call of which hands over a request block by its far address; the manager completes the block
// (target status, auto-sense, then the SRB status byte last) while the program waits on it.
// QV_SCSI chooses the backends behind the host adapters (see the README).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"
#include "platform/aspi/farptr.h"

namespace plat::aspi {

// Opens the manager (the first call reads QV_SCSI and brings up its backends); the entry point
// is a non-zero token. False when no backend is usable: then there is no manager.
bool open_manager(uint32_t& entry);
// The far call of the entry point with the far address of a request block. It returns once the
// request is queued (the embedded bus has completed it by then).
void call_entry(uint32_t entry, uint32_t far_srb);
// Waits until the status byte of a posted request block is non-zero: true as soon as it is,
// false when timeout_ns passed first. Blocks without burning a core in slices of 10 ms, so a
// wait that runs out ends at the end of the slice it ran out in; services pending signals
// (Ctrl-C), and on the virtual clock lets time pass so that the timer hook runs.
bool wait_status(const uint8_t* status_byte, uint64_t timeout_ns);

// The program's scan of an adapter's targets begins and ends: within it a portal that timed
// out once fails the later requests at once. scan_end returns why the adapter's devices could
// not be reached (login or discovery failed: portal and reason, never a password), once, or
// empty; it tells the same line on standard error.
void scan_begin(int adapter);
std::string scan_end(int adapter);
// What could not be used of the setting the manager was built from (an entry that does not
// parse, a bus file that cannot be read), as one line for the screen: the first reason, and
// how many more there were (all of them went to standard error). Once; empty when none.
std::string take_setup_notice();

// As open_manager, with this setting instead of QV_SCSI's.
bool open_manager_with(const std::string& setting, uint32_t& entry);
// As open_manager, over these backends (adapter order) instead of a setting's: for fuzz
// targets whose device answers are their input. False when there are none.
bool open_manager_on(std::vector<std::unique_ptr<Backend>> backends, uint32_t& entry);
// Takes the manager down (backends closed, requests dropped): the next open is a power cycle.
void close_manager();
// The backend behind a host adapter of the open manager, or null (tests reach the sim's
// devices through it).
Backend* adapter_backend(int adapter);

// The backends a setting names, in adapter order; each unusable entry adds one line to errors.
std::vector<std::unique_ptr<Backend>> make_backends(const std::string& setting,
                                                    std::vector<std::string>& errors);

}  // namespace plat::aspi
