// What the SCSI manager asks of the transports behind its host adapters (sim, iscsi, sg):
// adapter identification and the execution of one SCSI command. Backends know nothing of
// request blocks; the manager turns their results into SRB fields.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat::aspi {

enum class Dir : uint8_t { None, In, Out };

// Outcome of a request as the transport saw it.
enum class Outcome : uint8_t {
    Done,      // the target answered: target_status (and sense) are valid
    NoDevice,  // nothing answers at this target id / LUN (selection time-out)
    Aborted,   // the request was aborted
};

struct Request {
    uint8_t target = 0, lun = 0;
    uint8_t cdb[16] = {};
    uint8_t cdb_len = 0;
    uint8_t* data = nullptr;  // the caller's buffer, data_len bytes, valid until completion
    uint32_t data_len = 0;
    Dir dir = Dir::None;

    // Filled by the backend before it completes the request.
    Outcome outcome = Outcome::Done;
    uint8_t target_status = 0;  // 00h GOOD, 02h CHECK CONDITION, 08h BUSY, ...
    uint8_t host_status = 0;    // ASPI host adapter status (11h selection time-out, ...)
    uint8_t sense[128] = {};    // auto-sense data when target_status is CHECK CONDITION
    uint8_t sense_len = 0;
    uint32_t residual = 0;  // bytes not transferred
};

struct AdapterInfo {
    uint8_t host_id = 7;
    char manager_id[17] = {};  // 16 characters, blank padded
    char adapter_id[17] = {};
};

// How the system names the drive at a target and LUN: fields it has no such name for stay
// empty.
struct DeviceNames {
    std::string path;    // what a user names it by: /dev/sg2, iscsi://HOST:PORT/IQN/LUN
    std::string kernel;  // the kernel's H:C:T:L (sg)
    std::string node;    // the block or tape node: /dev/sda, /dev/st0 (sg)
    std::string by_id;   // a /dev/disk/by-id name of the node (sg)
};

// Called exactly once per request, from any thread, when the request has completed.
using Completion = std::function<void(Request&)>;

class Backend {
  public:
    virtual ~Backend() = default;
    virtual void adapter_info(AdapterInfo& out) = 0;
    // Starts the request; may complete it before returning (the sim does). A request that
    // never completes (a hung device) simply never calls done.
    virtual void execute(Request& req, Completion done) = 0;
    // True when every request that will ever complete has completed before execute returns
    // (the sim): a wait for one that has not can stop waiting at once on the virtual clock.
    virtual bool completes_inline() const { return false; }
    // Lets the thread that handed req to execute wait up to timeout_ns for it, doing the
    // transport's receiving itself (no thread switch between the reply and the waiter). True
    // when the backend waited (req may or may not have completed); false when it cannot for
    // this request, and the caller waits for the completion instead.
    virtual bool await(Request& req, uint64_t timeout_ns) {
        (void)req, (void)timeout_ns;
        return false;
    }
    // The program scans this adapter's targets: within a scan a transport that timed out once
    // fails the later requests at once. scan_end returns why the devices could not be reached
    // (a login or discovery that failed), the first such reason of the scan, or empty.
    // Why the drive at target/LUN takes no writes (a drive of the machine in use), or empty.
    virtual std::string protection(uint8_t /*target*/, uint8_t /*lun*/) { return {}; }
    // The system's names of the drive at target/LUN (none: the simulated bus).
    virtual DeviceNames names(uint8_t /*target*/, uint8_t /*lun*/) { return {}; }
    virtual void scan_begin() {}
    virtual std::string scan_end() { return {}; }
};

}  // namespace plat::aspi
