// Binding to the ASPI manager, posting request blocks and polling them to completion, the
// host adapter inquiry and the short INQUIRY that tells a target's device type.
#include "scsi/aspi.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/aspi/manager.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "scsi/sense.h"
#include "scsi/watchdog.h"

namespace {

using plat::aspi::get_le32, plat::aspi::put_le32;

// The manager writes the status byte last, with release order, from whichever thread
// completes the request.
uint8_t srb_status(const uint8_t* srb) {
    uint8_t& status = const_cast<uint8_t&>(srb[srb::STATUS]);
    return std::atomic_ref<uint8_t>(status).load(std::memory_order_acquire);
}

// The manager serves pending signals (Ctrl-C) while it waits.
void wait_for(const uint8_t* srb, uint64_t ns) {
    plat::aspi::wait_status(&srb[srb::STATUS], ns);
}

// A request that failed where the target did not: an ASPI error, with the host's reason. It
// brought no sense, so the last sense stays as it was.
void fail_on_host(int16_t* status_out, uint8_t host_status) {
    *status_out = STATUS_ASPI_ERROR;
    g.request.last_host_status = host_status;
}

// Printable ASCII is kept, so that a portal's address keeps its dots and colons; control
// characters and bytes from 80h up would be drawn as graphics on the screen.
bool is_id_char(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

WaitNotice wait_notice = nullptr;
RequestNotice request_notice = nullptr;

constexpr uint8_t KEY_RECOVERED = 0x1, KEY_UNIT_ATTENTION = 0x6, KEY_ABORTED = 0xB;
constexpr uint8_t ASC_COMMUNICATION = 0x08;  // LOGICAL UNIT COMMUNICATION FAILURE, TIME-OUT

// A condition that a second try of the same command may not meet (run_command's rule).
bool transient(const Result& r, const Command& cmd) {
    if (!r.check()) return false;
    if (r.sense.key == KEY_UNIT_ATTENTION) return cmd.cdb.b[0] != cdb::OP_TEST_UNIT_READY;
    return r.sense.key == KEY_ABORTED && r.sense.asc != ASC_COMMUNICATION;
}

}  // namespace

void set_wait_notice(WaitNotice notice) {
    wait_notice = notice;
}

void set_request_notice(RequestNotice notice) {
    request_notice = notice;
}

int16_t aspi_bind() {
    if (g.request.aspi_entry != 0) return 0;
    uint32_t entry = 0;
    if (!plat::aspi::open_manager(entry) || entry == 0) return -1;
    g.request.aspi_entry = entry;
    return 0;
}

int16_t aspi_call(uint8_t* srb, size_t srb_len) {
    if (aspi_bind() != 0) return -1;
    plat::aspi::call_entry(g.request.aspi_entry, plat::far_ptr(srb, srb_len));
    return 0;
}

int16_t post_srb(Srb srb) {
    srb[srb::COMMAND] = SC_EXEC_SCSI_CMD;
    srb[srb::STATUS] = SS_PENDING;  // a stale completion of the block must not end the wait
    // The watchdog may count again from here; cmd_in_flight is set only after this.
    g.watchdog.cmd_timed_out = 0;
    g.watchdog.cmd_ticks = 0;
    return aspi_call(srb.data(), srb.size());
}

Command xfer_command(const cdb::Cdb& c, Dir dir, uint32_t len) {
    return {c, dir, xfer_area(), len};
}

namespace {

// The execute SCSI I/O block for cmd: the request's fields, and zeros where it has none.
void fill_block(uint8_t* b, int target, const Command& cmd) {
    const int cdb_len = cmd.cdb.len;
    b[srb::ADAPTER] = static_cast<uint8_t>(g.device.cur_adapter);
    b[srb::LUN] = static_cast<uint8_t>(g.device.cur_lun);
    b[srb::FLAGS] = 0;
    if (!cmd.data.empty() && cmd.len > 0 && cmd.dir != Dir::None)
        b[srb::FLAGS] = cmd.dir == Dir::In ? SRB_DIR_IN : SRB_DIR_OUT;
    put_le32(&b[srb::RESERVED], 0);
    put_le32(&b[srb::RESIDUAL], 0);  // the manager's count of what did not move
    b[srb::TARGET] = static_cast<uint8_t>(target);
    b[srb::CDB_LEN] = static_cast<uint8_t>(cdb_len);
    if (cdb_len > 0) std::memcpy(&b[srb::CDB], cmd.cdb.data(), size_t(cdb_len));
    put_le32(&b[srb::DATA_LEN], cmd.len);
    put_le32(&b[srb::DATA_PTR],
             cmd.data.empty() ? 0 : plat::far_ptr(cmd.data.data(), cmd.data.size()));
    b[srb::SENSE_LEN] = static_cast<uint8_t>(srb::sense_len(cdb_len));
    put_le32(&b[srb::LINK_PTR], 0);
    put_le32(&b[srb::POST_PTR], 0);
}

// Polls a posted block until the manager completes it: its SRB status, or -1 when the wait
// ran out (after "ASPI Timeout", cmd_in_flight left as it was).
int poll_block(const uint8_t* b) {
    // A FORMAT UNIT may rightly take hours: the watchdog leaves it alone.
    bool watched = b[srb::CDB] != cdb::OP_FORMAT_UNIT;
    uint32_t counter = POLL_COUNT;
    for (;;) {
        if (watched) g.watchdog.cmd_in_flight = 1;
        if (--counter == 0) {
            if (wait_notice) wait_notice("ASPI Timeout");
            return -1;
        }
        uint8_t status = srb_status(b);
        if (status != SS_PENDING) return status;
        if (counter > POLL_TAIL) {
            wait_for(b, POLL_BUSY_NS);  // the run of unpaused looks, as the time it takes
            counter = POLL_TAIL + 1;
        } else {
            wait_for(b, POLL_PAUSE_NS);
        }
    }
}

// The one classification: the manager completed the request (01h, or 04h with the target's
// status), or it did not, or the target said GOOD to a request that failed on the way.
Result classify(uint8_t status, int16_t target_status) {
    bool host_failed = status == SS_ERR ? target_status == 0 : status > SS_COMP;
    if (host_failed) return {Verdict::HostFailure, STATUS_ASPI_ERROR, status, {}};
    if (target_status == cdb::STATUS_CHECK_CONDITION)
        return {Verdict::CheckCondition, target_status, status, {}};
    if (target_status != cdb::STATUS_GOOD)
        return {Verdict::TargetStatus, target_status, status, {}};
    return {Verdict::Good, target_status, status, {}};
}

}  // namespace

Result execute(Srb srb, int target, const Command& cmd, int16_t* status_out) {
    const int cdb_len = cmd.cdb.len;
    // The sense area follows the CDB: a longer CDB would put it past the block. Target -1
    // (no device selected) must reach no device at all.
    bool shape = cdb_len <= srb::CDB_MAX || cdb_len == srb::CDB_LONG;
    if (!shape || target < 0 || target > 0xFF) return {};
    g.watchdog.cur_opcode = cdb_len > 0 ? cmd.cdb.b[0] : 0;

    uint8_t* b = srb.data();
    fill_block(b, target, cmd);
    if (post_srb(srb) != 0) return {};
    int status = poll_block(b);
    if (status < 0) {
        if (status_out) fail_on_host(status_out, HS_COMMAND_TIMEOUT);
        Result r{Verdict::TimedOut, STATUS_ASPI_ERROR, -1, {}};
        r.host_status = HS_COMMAND_TIMEOUT;
        return r;
    }

    Result r = classify(uint8_t(status), b[srb::TARGET_STATUS]);
    r.host_status = b[srb::HA_STATUS];
    r.residual = get_le32(&b[srb::RESIDUAL]);
    if (r.verdict == Verdict::CheckCondition)
        r.sense = decode_sense(&b[srb::sense_at(cdb_len)], size_t(srb::sense_len(cdb_len)));
    const Sense& s = r.sense;
    if (r.check() && s.key == KEY_RECOVERED && !s.filemark && !s.eom && !s.ili) {
        r.verdict = Verdict::Recovered;
        r.status = cdb::STATUS_GOOD;
    }
    if (status_out) {
        *status_out = r.verdict == Verdict::Recovered ? r.status : b[srb::TARGET_STATUS];
        g.request.last_host_status = b[srb::HA_STATUS];
        // Only a CHECK CONDITION brings sense (a recovered error's among them): a command
        // that completed without one leaves the last sense as it was. (The block's sense area
        // then holds stale bytes, and a longer CDB writes over its start: copied, they showed
        // a sense shifted by 4.)
        if (r.verdict == Verdict::CheckCondition || r.verdict == Verdict::Recovered) {
            int n = srb::sense_len(cdb_len);
            std::memcpy(g.request.sense_data, &b[srb::sense_at(cdb_len)], size_t(n));
            std::memset(g.request.sense_data + n, 0, sizeof g.request.sense_data - size_t(n));
        }
        if (r.verdict == Verdict::HostFailure) fail_on_host(status_out, b[srb::HA_STATUS]);
    }
    g.watchdog.cmd_in_flight = 0;
    return r;
}

Result run_command(int target, const Command& cmd) {
    Result r;
    for (int attempt = 0;; ++attempt) {
        r = execute(g.request.io_srb, target, cmd, &g.request.last_status);
        g.request.last_result = r;
        if (r.verdict != Verdict::NotSent) ++g.request.commands_sent;
        if (attempt == TRANSIENT_RETRIES || !transient(r, cmd)) break;
        ++g.request.retries;
        if (request_notice) request_notice(RequestEvent::Retry, r, attempt + 1);
    }
    if (r.verdict == Verdict::Recovered) {
        ++g.request.recovered;
        if (request_notice) request_notice(RequestEvent::Recovered, r, 0);
    }
    return r;
}

int16_t scsi_exec(Srb srb, int target, const uint8_t* cdb, int cdb_len, std::span<uint8_t> data,
                  uint32_t data_len, int data_in, int16_t* status_out) {
    if (cdb_len < 0 || cdb_len > cdb::CDB16) return -1;
    Command cmd{cdb::from_bytes(cdb, cdb_len), data_in ? Dir::In : Dir::Out, data, data_len};
    return execute(srb, target, cmd, status_out).srb;
}

int16_t adapter_inquiry(int16_t* count_out, int16_t* host_id_out, char* manager_id,
                        char* adapter_id) {
    uint8_t* b = g.request.ha_srb;
    std::memset(b, 0, ha_srb::SIZE);
    b[srb::COMMAND] = SC_HA_INQUIRY;
    b[srb::ADAPTER] = static_cast<uint8_t>(g.device.cur_adapter);
    if (aspi_call(b, ha_srb::SIZE) != 0) return -1;

    // The host adapter inquiry is answered before the call returns.
    uint8_t status = srb_status(b);
    if (status != SS_INVALID_HA) g.request.aspi_adapter_count = b[ha_srb::COUNT];
    if (count_out) *count_out = static_cast<int16_t>(g.request.aspi_adapter_count);
    if (host_id_out) *host_id_out = b[ha_srb::HOST_ID];
    auto clean = [](char* out, const uint8_t* in) {
        if (!out) return;
        for (int i = 0; i < ha_srb::ID_LEN; ++i) out[i] = is_id_char(in[i]) ? char(in[i]) : ' ';
    };
    clean(manager_id, &b[ha_srb::MANAGER_ID]);
    clean(adapter_id, &b[ha_srb::ADAPTER_ID]);
    return status;
}

void aspi_scan_begin() {
    plat::aspi::scan_begin(g.device.cur_adapter);
}

void aspi_setup_notice(char* out, size_t n) {
    std::string notice = plat::aspi::take_setup_notice();
    std::snprintf(out, n, "%s", notice.c_str());
}

void aspi_scan_end(char* out, size_t n) {
    std::string notice = plat::aspi::scan_end(g.device.cur_adapter);
    std::snprintf(out, n, "%s", notice.c_str());
}

int16_t get_device_type(int target, std::atomic<uint16_t>& type_out) {
    static constexpr cdb::Cdb INQUIRY6 =
        cdb::cdb6(cdb::OP_INQUIRY, 0, sizeof g.request.type_answer);
    std::memset(g.request.type_srb, 0, sizeof g.request.type_srb);
    int16_t status = 0;
    Result r =
        execute(g.request.type_srb, target,
                {INQUIRY6, Dir::In, g.request.type_answer, sizeof g.request.type_answer}, &status);
    // A device that does not answer keeps the type it had: callers pass the selected device's
    // dev_type, and a tape that was off line for a while is still a tape when it comes back
    // (its menus, its hang limit).
    if (r.srb != SS_COMP) return 0;
    type_out = g.request.type_answer[0] & cdb::TYPE_MASK;
    return 1;
}

bool device_present(int target, std::atomic<uint16_t>& type_out) {
    return get_device_type(target, type_out) == 1 &&
           plat::aspi::peripheral_present(g.request.type_answer[0]);
}
