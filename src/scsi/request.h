// A SCSI request as the program sends it (a command value: CDB, direction, data area and
// length) and what became of it (one verdict, decided where the request completes).
#pragma once
#include <cstdint>
#include <span>

#include "platform/aspi/backend.h"
#include "platform/aspi/srb.h"
#include "platform/dos.h"
#include "scsi/cdb.h"
#include "scsi/sense.h"
#include "state/state.h"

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
    Recovered,       // done, with RECOVERED ERROR sense: the drive corrected something
    CheckCondition,  // target status CHECK CONDITION; its sense is in sense_data
    TargetStatus,    // another target status (BUSY, RESERVATION CONFLICT, ...)
    HostFailure,     // not completed by the manager, or failed with a good target status
    TimedOut,        // the wait ran out after "ASPI Timeout"
};
static_assert(Verdict{} == Verdict::NotSent);  // the program state starts so

// A request's result as every reader takes it: the verdict, and what the target and the host
// said, decoded here once (nothing above the scsi layer reads sense bytes).
struct Result {
    Verdict verdict = Verdict::NotSent;
    int16_t status = -1;      // what status_out received (GOOD when Recovered); -1 when NotSent
    int16_t srb = -1;         // the SRB status byte, -1 when the request never completed
    Sense sense = {};         // of a CHECK CONDITION or a recovered error; none otherwise
    uint8_t host_status = 0;  // the host adapter's status, or the program's HS_ reason
    uint32_t residual = 0;    // bytes asked for that did not move, as the manager counted
    // A recovered error is a success: the command was done.
    bool good() const { return verdict == Verdict::Good || verdict == Verdict::Recovered; }
    bool check() const { return verdict == Verdict::CheckCondition; }
};

// The ASPI request block used by every command helper (its layout: platform/aspi/srb.h).
constexpr int SRB_SIZE = plat::aspi::srb::SIZE;

// The transfer buffer, the last request on io_srb and the manager's own blocks.
struct RequestState {
    plat::DosBlock xfer_buf;
    uint32_t xfer_buf_size = 0;

    int16_t last_status = -1;
    Result last_result;          // of the last request on io_srb, NotSent at first
    uint64_t commands_sent = 0;  // requests run_command posted: what a test run sent
    uint64_t recovered = 0;      // of them, done with a recovered error
    uint64_t retries = 0;        // of them, sent again after a transient condition
    // Why a request the target did not fail failed all the same: the host adapter status of
    // the request, or the program's own reason (HS_ codes of scsi/aspi.h).
    uint8_t last_host_status = 0;
    uint8_t sense_data[128] = {};
    alignas(8) uint8_t io_srb[SRB_SIZE] = {};

    // The SCSI manager: its entry point once bound, the adapter count of the last accepted
    // host adapter inquiry, and the blocks and answer areas of the requests that do not use
    // io_srb or xfer_buf (they stay valid while a request that was given up may still end).
    uint32_t aspi_entry = 0;
    uint16_t aspi_adapter_count = 0;
    alignas(8) uint8_t ha_srb[64] = {};
    alignas(8) uint8_t type_srb[SRB_SIZE] = {};
    uint8_t type_answer[6] = {};
    uint8_t capacity_answer[8] = {};
    uint8_t capacity16_answer[32] = {};  // READ CAPACITY(16) of a disk of 2^32 blocks or more
    // The user-defined command: its bytes, their count and the data length.
    uint8_t user_cdb[12] = {};
    int16_t user_cdb_len = 0;
    uint16_t user_data_len = 0;
};
