// A SCSI request as the program sends it (a command value: CDB, direction, data area and
// length) and what became of it (one verdict, decided where the request completes).
#pragma once
#include <cstdint>
#include <span>

#include "platform/aspi/backend.h"
#include "scsi/cdb.h"

using plat::aspi::Dir;

// A command as it travels from the program to the manager: its CDB (built by scsi/cdb.h's
// packer), the direction of its data, the whole area the device may use (empty for none)
// and the bytes asked for (the manager refuses a length beyond the area). A command that
// moves no data still names its area, with length 0: the block then carries no direction.
struct Command {
    cdb::Cdb cdb;
    Dir dir = Dir::None;
    std::span<uint8_t> data = {};
    uint32_t len = 0;
};
// What became of a request, decided once, where it completes.
enum class Verdict : uint8_t {
    NotSent,         // refused before posting, or no manager: nothing was changed
    Good,            // completed, target status GOOD
    CheckCondition,  // target status CHECK CONDITION; its sense is in sense_data
    TargetStatus,    // another target status (BUSY, RESERVATION CONFLICT, ...)
    HostFailure,     // not completed by the manager, or failed with a good target status
    TimedOut,        // the wait ran out after "ASPI Timeout"
};
static_assert(Verdict{} == Verdict::NotSent);  // the program state starts so

struct Result {
    Verdict verdict = Verdict::NotSent;
    int16_t status = -1;  // what status_out received; -1 when NotSent
    int16_t srb = -1;     // the SRB status byte, -1 when the request never completed
    bool good() const { return verdict == Verdict::Good; }
};
