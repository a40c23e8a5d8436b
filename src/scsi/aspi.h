// The road to every SCSI device: the binding to the ASPI manager, the request block layout,
// posting requests and waiting for their completion, the host adapter inquiry.
#pragma once
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/aspi/srb.h"
#include "scsi/cdb.h"
#include "scsi/request.h"

// The request block, its command codes, flags and statuses are the manager's
// (platform/aspi/srb.h): the program fills and reads the same fields by the same names.
namespace srb = plat::aspi::srb;
namespace ha_srb = plat::aspi::ha_srb;
using srb::HS_BUS_FREE, srb::HS_DATA_OVERRUN, srb::HS_OK, srb::HS_PHASE_ERROR,
    srb::HS_SELECTION_TIMEOUT;
using srb::SC_EXEC_SCSI_CMD, srb::SC_HA_INQUIRY;
using srb::SRB_DIR_IN, srb::SRB_DIR_OUT;
using srb::SS_ABORTED, srb::SS_COMP, srb::SS_ERR, srb::SS_INVALID_CMD, srb::SS_INVALID_HA,
    srb::SS_NO_DEVICE, srb::SS_PENDING;

// The program's own reasons for failing a request that the target did not fail, in the
// place of the host adapter status (last_host_status).
enum : uint8_t {
    HS_COMMAND_TIMEOUT = 0x0B,  // the wait for completion ran out ("ASPI Timeout")
    HS_BAD_CAPACITY = 0xF0,     // READ CAPACITY answered a capacity no disk has
};

// The target status a request gets that the manager could not complete, or that failed with
// a good target status (a host adapter error): the error window's "ASPI Error".
constexpr int16_t STATUS_ASPI_ERROR = 0xBB;

static_assert(sizeof(RequestState::ha_srb) == ha_srb::SIZE);

// How long execute waits. A loop of 2,000,000 looks at the status byte: its first
// 1,899,999 looks follow one another at once (about a millisecond on a modern machine,
// and so a wait of that long), each of the last 100,000 is followed by a 3-second pause.
constexpr uint32_t POLL_COUNT = 2000000;
constexpr uint32_t POLL_TAIL = 100000;
constexpr uint64_t POLL_BUSY_NS = 1000000;
constexpr uint64_t POLL_PAUSE_NS = 3000000000u;

using Srb = std::span<uint8_t, SRB_SIZE>;

// The transfer buffer as a data area.
inline std::span<uint8_t> xfer_area() {
    return {g.request.xfer_buf.data(), g.request.xfer_buf.data() ? g.request.xfer_buf.size() : 0};
}

// What the wait for a request shows when it runs out: "ASPI Timeout" in the screen's message
// box, the program waiting there for a key. The scsi layer draws nothing itself: the program
// installs the box at start-up; without one the wait ends the same way, unseen.
using WaitNotice = int (*)(const char* text);
void set_wait_notice(WaitNotice notice);

int16_t aspi_bind();
int16_t aspi_call(uint8_t* srb, size_t srb_len);
int16_t post_srb(Srb srb);

// The one road to a device: fills srb from cmd (the SRB is the manager's wire format only),
// posts it, waits for it and classifies its completion. A request the program cannot address
// (target -1 or beyond a byte, a CDB of 13 to 15 bytes; one of 16 takes its room from the
// sense area, which keeps 124 bytes) is refused before it is posted, NotSent as a request
// that never reached the manager: status_out and sense_data keep their values.
// The status given to status_out (may be null; sense_data is written with it): the target
// status when the target failed the request or it succeeded, GOOD for a recovered error (a
// RECOVERED ERROR without a filemark, end-of-medium or length flag, which a tape's caller
// must see: the command was done, and its sense stays in sense_data); STATUS_ASPI_ERROR, without
// sense, when the manager ended it without completing it, when it failed with a good target
// status (its host adapter status, a data over-run or under-run among them, goes to
// last_host_status) and when the wait for it ran out (HS_COMMAND_TIMEOUT): a request that
// failed never reads as good.
Result execute(Srb srb, int target, const Command& cmd, int16_t* status_out);
// The command on the transfer buffer.

Command xfer_command(const cdb::Cdb& c, Dir dir, uint32_t len);
// execute on io_srb with last_status as the status, its result kept in last_result: what
// every test, page and scan sends. A transient condition is retried up to TRANSIENT_RETRIES
// times, each retry counted (g.request.retries) and told: an ABORTED COMMAND other than the
// transport's own failure (08h: the backend has done what it could, and a target that went
// away is met at once), or a UNIT ATTENTION to any command but TEST UNIT READY, which is
// what collects a unit attention (its callers read it, the device scan sends it twice).
// Only what still fails comes back as a failure. A recovered error is counted and told.
constexpr int TRANSIENT_RETRIES = 3;
Result run_command(int target, const Command& cmd);
// What run_command tells the program of a request beyond its result: a recovered error (the
// command was done) or a transient condition about to be retried (attempt 1 to
// TRANSIENT_RETRIES), with the result it came to; the request is still in io_srb. The
// program installs the event stream's writer at start-up; without one nothing is told.
enum class RequestEvent : uint8_t { Recovered, Retry };
using RequestNotice = void (*)(RequestEvent what, const Result& r, int attempt);
void set_request_notice(RequestNotice notice);
// execute on raw arguments (data_in non-zero: device to host), its SRB status or -1.
int16_t scsi_exec(Srb srb, int target, const uint8_t* cdb, int cdb_len, std::span<uint8_t> data,
                  uint32_t data_len, int data_in, int16_t* status_out);
int16_t adapter_inquiry(int16_t* count_out, int16_t* host_id_out, char* manager_id,
                        char* adapter_id);
// 1, with the peripheral device type in type_out, when the target answered the short INQUIRY;
// 0 otherwise, type_out left as it was.
int16_t get_device_type(int target, std::atomic<uint16_t>& type_out);
// get_device_type, and a device at the unit: false also when the unit answers that there is
// none (peripheral_present), which the device scan does not list and no one can select.
bool device_present(int target, std::atomic<uint16_t>& type_out);
// Brackets the device scan of the current adapter: within it a transport that timed out once
// fails at once. aspi_scan_end copies why the adapter's devices could not be reached (empty
// when nothing failed) into out, at most n - 1 characters.
void aspi_scan_begin();
void aspi_scan_end(char* out, size_t n);
// Why part of the manager's setting could not be used, once (empty when nothing failed),
// at most n - 1 characters into out.
void aspi_setup_notice(char* out, size_t n);
