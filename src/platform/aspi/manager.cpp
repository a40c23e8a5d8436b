// The SCSI manager: request blocks checked as a real ASPI manager checks them, handed to the
// backend of their host adapter, and completed field by field with the status byte last.
//
// What a bad request gets (SRB status):
//   80h invalid request   a command code other than 00h and 02h; a block too short for its
//                         CDB and sense area; CDB length 0 or above 12; posting or linking
//                         asked for (neither is supported); a data length beyond the buffer
//                         the far pointer names, or a buffer that no far address reaches
//   81h invalid adapter   an adapter number at or above the number of adapters
//   82h no device         a target id above 7 (so also FFh, "no target"), the adapter's own
//                         id, a LUN above 7: none of them touches a device. A target where
//                         nothing answers gets 82h too, with host status 11h (selection
//                         time-out), as the bus reported it
// Direction flags 00h and 18h both mean that no data moves: the buffer is not handed on.
//
// What a completed request gets:
//   01h done              the target said GOOD and the data moved as the request named it
//   04h with error        any other target status, as the target gave it (CHECK CONDITION
//                         with its sense, BUSY, TASK SET FULL, ...); or host status 12h (data
//                         over-run/under-run) with target status GOOD: the device had more
//                         to move than the data length, or a command whose CDB fixes the
//                         transfer (block reads and writes) moved less, or an INQUIRY, MODE
//                         SENSE, LOG SENSE or READ CAPACITY(16) brought nothing at all. A
//                         shorter answer to an allocation length is good (transfer_is_fixed,
//                         answer_required in scsi.h).
// The sense area holds the bytes the device sent, zeros after them; a sense too short to
// carry its response code and sense key counts as none (all zeros).
#include "platform/aspi/manager.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/aspi/iscsi.h"
#include "platform/aspi/scsi.h"
#include "platform/aspi/sg.h"
#include "platform/aspi/sim.h"
#include "platform/aspi/srb.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/machine_state.h"

namespace plat::aspi {
namespace {

constexpr uint32_t ENTRY = 0xC8000010;             // C800:0010
constexpr char MANAGER_ID[] = "QV ASPI Manager ";  // 16 characters
static_assert(sizeof MANAGER_ID == ha_srb::ID_LEN + 1);
// A blocked wait looks at pending signals, and at its own end, this often. Never less: a
// shorter slice's timer would be the CPU's nearest, and arming and cancelling the nearest
// timer reprograms the timer hardware, which on a virtual machine is an exit to the host
// each time: bench/iscsi_perf.sh counted about one and a half of them per 64 KB iSCSI read
// with the program's first wait of 1 ms, where iscsi-perf, whose poll has no time-out, pays
// none. A wait still ends the moment its completion comes.
constexpr uint64_t SLICE_NS = 10'000'000;

}  // namespace

// The open manager; it lives in the machine state.
struct Manager {
    struct Pending {
        uint8_t* srb = nullptr;
        uint8_t sense_at = 0, sense_alloc = 0;
        bool inline_backend = false;
        bool finished = false;
        bool stale = false;  // a newer request was posted in the same block
        Backend* backend = nullptr;
        Request req;
    };
    struct Adapter {
        std::unique_ptr<Backend> backend;
        AdapterInfo info;
    };

    std::vector<Adapter> adapters;
    std::mutex mx;
    std::condition_variable cv;
    std::vector<std::unique_ptr<Pending>> pending;  // in no order
    std::vector<std::unique_ptr<Pending>> spare;

    ~Manager() { adapters.clear(); }  // backends first: they may still complete requests
};

namespace {

using Pending = Manager::Pending;
using Adapter = Manager::Adapter;

auto& manager() {
    return ms().aspi_manager;
}

void store_status(uint8_t* srb, uint8_t status) {
    std::atomic_ref<uint8_t>(srb[srb::STATUS]).store(status, std::memory_order_release);
}

uint8_t load_status(const uint8_t* status) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(status)).load(std::memory_order_acquire);
}

// The status byte last, then wake whoever waits on it.
void finish(Manager& m, uint8_t* srb, uint8_t status) {
    store_status(srb, status);
    { std::lock_guard lk(m.mx); }
    m.cv.notify_all();
}

// The one verdict on how much data moved, the same for every backend.
bool transfer_short(const Request& r) {
    if (r.residual == 0 || r.data_len == 0) return false;
    if (transfer_is_fixed(r.cdb)) return true;
    return r.dir == Dir::In && r.residual >= r.data_len && answer_required(r.cdb);
}

// The bytes of a sense that carry at least its response code and key; 0 for none.
size_t sense_bytes(const Request& r) {
    size_t n = std::min<size_t>(r.sense_len, sizeof r.sense);
    uint8_t code = n ? r.sense[0] & 0x7F : 0;
    size_t key_at = code == 0x72 || code == 0x73 ? 1 : 2;
    return n > key_at ? n : 0;
}

void complete(Manager& m, Pending* p, Request& r) {
    {
        std::lock_guard lk(m.mx);
        p->finished = true;
        if (p->stale) return;  // the program has moved on: the block is no longer ours
        uint8_t* s = p->srb;
        uint8_t status;
        if (r.outcome == Outcome::NoDevice) {
            s[srb::HA_STATUS] = srb::HS_SELECTION_TIMEOUT;
            s[srb::TARGET_STATUS] = 0;
            status = srb::SS_NO_DEVICE;
        } else {
            uint8_t host = r.host_status;
            if (r.outcome == Outcome::Done && host == srb::HS_OK &&
                r.target_status == STATUS_GOOD && transfer_short(r))
                host = srb::HS_DATA_OVERRUN;
            s[srb::HA_STATUS] = host;
            s[srb::TARGET_STATUS] = r.target_status;
            put_le32(s + srb::RESIDUAL, std::min(r.residual, r.data_len));
            if (r.outcome == Outcome::Aborted) {
                status = srb::SS_ABORTED;
            } else {
                if (r.target_status == STATUS_CHECK_CONDITION) {
                    size_t n = std::min<size_t>(p->sense_alloc, sense_bytes(r));
                    std::memcpy(s + p->sense_at, r.sense, n);
                    std::memset(s + p->sense_at + n, 0, p->sense_alloc - n);
                }
                status = host || r.target_status ? srb::SS_ERR : srb::SS_COMP;
            }
        }
        store_status(s, status);
    }
    m.cv.notify_all();
}

void adapter_inquiry(Manager& m, uint8_t* s) {
    uint8_t ha = s[srb::ADAPTER];
    if (ha >= m.adapters.size()) return finish(m, s, srb::SS_INVALID_HA);
    const AdapterInfo& info = m.adapters[ha].info;
    s[ha_srb::COUNT] = uint8_t(m.adapters.size());
    s[ha_srb::HOST_ID] = info.host_id;
    std::memcpy(s + ha_srb::MANAGER_ID, info.manager_id[0] ? info.manager_id : MANAGER_ID,
                ha_srb::ID_LEN);
    std::memcpy(s + ha_srb::ADAPTER_ID, info.adapter_id, ha_srb::ID_LEN);
    std::memset(s + ha_srb::UNIQUE, 0, ha_srb::ID_LEN);
    finish(m, s, srb::SS_COMP);
}

void execute_io(Manager& m, uint8_t* s, size_t len) {
    uint8_t ha = s[srb::ADAPTER], flags = s[srb::FLAGS], cdb_len = s[srb::CDB_LEN];
    uint8_t sense_alloc = s[srb::SENSE_LEN], target = s[srb::TARGET], lun = s[srb::LUN];
    if (ha >= m.adapters.size()) return finish(m, s, srb::SS_INVALID_HA);
    if (cdb_len == 0 || cdb_len > srb::CDB_LONG || size_t(srb::CDB + cdb_len + sense_alloc) > len ||
        (flags & (srb::SRB_POSTING | srb::SRB_LINKING)))
        return finish(m, s, srb::SS_INVALID_CMD);
    Adapter& a = m.adapters[ha];
    if (target > 7 || target == a.info.host_id || lun > 7) return finish(m, s, srb::SS_NO_DEVICE);

    Dir dir = Dir::None;
    if ((flags & srb::SRB_DIR_MASK) == srb::SRB_DIR_IN) dir = Dir::In;
    if ((flags & srb::SRB_DIR_MASK) == srb::SRB_DIR_OUT) dir = Dir::Out;
    uint32_t data_len = dir == Dir::None ? 0 : get_le32(s + srb::DATA_LEN);
    FarRegion data;
    if (data_len && (!far_resolve(get_le32(s + srb::DATA_PTR), data) || data.len < data_len))
        return finish(m, s, srb::SS_INVALID_CMD);

    Pending* p;
    {
        std::lock_guard lk(m.mx);
        for (size_t i = 0; i < m.pending.size();) {
            if (m.pending[i]->finished) {
                m.spare.push_back(std::move(m.pending[i]));
                m.pending[i] = std::move(m.pending.back());
                m.pending.pop_back();
                continue;
            }
            if (m.pending[i]->srb == s) m.pending[i]->stale = true;
            ++i;
        }
        std::unique_ptr<Pending> fresh;
        if (!m.spare.empty()) {
            fresh = std::move(m.spare.back());
            m.spare.pop_back();
            *fresh = Pending{};
        } else {
            fresh = std::make_unique<Pending>();
        }
        p = fresh.get();
        m.pending.push_back(std::move(fresh));
        p->srb = s;
        p->sense_at = uint8_t(srb::CDB + cdb_len);
        p->sense_alloc = sense_alloc;
        p->inline_backend = a.backend->completes_inline();
        p->backend = a.backend.get();
        Request& r = p->req;
        r.target = target;
        r.lun = lun;
        std::memcpy(r.cdb, s + srb::CDB, cdb_len);
        r.cdb_len = cdb_len;
        r.data = data_len ? data.p : nullptr;
        r.data_len = data_len;
        r.dir = data_len ? dir : Dir::None;
        store_status(s, srb::SS_PENDING);
    }
    Manager* mp = &m;
    a.backend->execute(p->req, [mp, p](Request& r) { complete(*mp, p, r); });
}

Manager* build_on(std::vector<std::unique_ptr<Backend>> backends) {
    if (backends.empty()) return nullptr;
    std::unique_ptr<Manager, ManagerDeleter> m(new Manager);
    for (auto& b : backends) {
        Adapter a{std::move(b), {}};
        a.backend->adapter_info(a.info);
        m->adapters.push_back(std::move(a));
    }
    manager() = std::move(m);
    return manager().get();
}

// The setting's reasons not yet shown on the screen.
std::vector<std::string>& setup_errors() {
    static std::vector<std::string> errors;
    return errors;
}

Manager* build(const std::string& setting) {
    std::vector<std::string> errors;
    auto backends = make_backends(setting, errors);
    for (const std::string& e : errors) late_output(("QV_SCSI: " + e + "\n").c_str(), true);
    setup_errors() = errors;
    return build_on(std::move(backends));
}

// The request posted in this block that has yet to complete, if any.
Pending* outstanding(Manager& m, const uint8_t* status) {
    for (const auto& p : m.pending)
        if (!p->finished && !p->stale && p->srb + srb::STATUS == status) return p.get();
    return nullptr;
}

}  // namespace

void ManagerDeleter::operator()(Manager* m) const {
    delete m;
}

bool open_manager_with(const std::string& setting, uint32_t& entry) {
    if (!manager() && !build(setting)) return false;
    entry = ENTRY;
    return true;
}

bool open_manager_on(std::vector<std::unique_ptr<Backend>> backends, uint32_t& entry) {
    close_manager();
    if (!build_on(std::move(backends))) return false;
    entry = ENTRY;
    return true;
}

bool open_manager(uint32_t& entry) {
    const char* v = std::getenv("QV_SCSI");
    return open_manager_with(v ? v : "", entry);
}

void close_manager() {
    manager().reset();
    setup_errors().clear();
}

Backend* adapter_backend(int adapter) {
    Manager* m = manager().get();
    if (!m || adapter < 0 || adapter >= int(m->adapters.size())) return nullptr;
    return m->adapters[adapter].backend.get();
}

void scan_begin(int adapter) {
    if (Backend* b = adapter_backend(adapter)) b->scan_begin();
}

std::string take_setup_notice() {
    std::vector<std::string> errors;
    errors.swap(setup_errors());
    if (errors.empty()) return {};
    std::string line = "QV_SCSI: " + errors.front();
    if (errors.size() > 1) line += " (+" + std::to_string(errors.size() - 1) + " more)";
    return line;
}

std::string scan_end(int adapter) {
    Backend* b = adapter_backend(adapter);
    std::string notice = b ? b->scan_end() : std::string();
    if (!notice.empty()) late_output((notice + "\n").c_str(), true);
    return notice;
}

void call_entry(uint32_t entry, uint32_t far_srb) {
    Manager* m = manager().get();
    FarRegion r;
    if (!m || entry != ENTRY || !far_resolve(far_srb, r) || r.len <= srb::STATUS) return;
    uint8_t* s = r.p;
    if (r.len < ha_srb::SIZE) return finish(*m, s, srb::SS_INVALID_CMD);
    switch (s[srb::COMMAND]) {
        case srb::SC_HA_INQUIRY:
            return adapter_inquiry(*m, s);
        case srb::SC_EXEC_SCSI_CMD:
            return execute_io(*m, s, r.len);
        default:
            return finish(*m, s, srb::SS_INVALID_CMD);
    }
}

bool wait_status(const uint8_t* status, uint64_t timeout_ns) {
    if (load_status(status)) return true;
    Clock& clk = plat::clock();
    RealClock real;
    Manager* m = manager().get();
    bool can_complete = false;
    // The backend that carries the request, and the request: the waiting thread receives
    // the reply itself where the backend lets it.
    Backend* carrier = nullptr;
    Request* req = nullptr;
    if (m) {
        std::lock_guard lk(m->mx);
        Pending* p = outstanding(*m, status);
        can_complete = p && !p->inline_backend;
        if (can_complete) {
            carrier = p->backend;
            req = &p->req;
        }
    }
    if (clk.is_virtual() && !can_complete) {
        // Nothing will ever complete it: the whole wait passes at once, and the timer hook
        // (the watchdog) sees every tick of it.
        clk.sleep_ns(timeout_ns);
        service_signals();
        return load_status(status) != 0;
    }
    // Block on the completion. On the virtual clock, the real time waited passes there too.
    // A reply is some 150 us away over a fast link and a clock read is not free: the real
    // clock is read once before the wait and once after a slice that did not end it.
    const bool virt = clk.is_virtual();
    uint64_t start = virt ? 0 : clk.now_ns(), waited = 0;
    while (waited < timeout_ns) {
        uint64_t t0 = virt ? real.now_ns() : 0;
        if (carrier && carrier->await(*req, SLICE_NS)) {
            // the backend waited, receiving for this thread
        } else if (m) {
            std::unique_lock lk(m->mx);
            m->cv.wait_for(lk, std::chrono::nanoseconds(SLICE_NS),
                           [&] { return load_status(status) != 0; });
        } else {
            std::this_thread::sleep_for(std::chrono::nanoseconds(SLICE_NS));
        }
        uint64_t spent = virt ? std::max<uint64_t>(real.now_ns() - t0, 1) : 0;
        if (virt) clk.sleep_ns(spent);
        service_signals();
        if (load_status(status)) return true;
        waited = virt ? waited + spent : clk.now_ns() - start;
    }
    return load_status(status) != 0;
}

// ---- The setting ----

namespace {
constexpr size_t MAX_ADAPTERS = 255;

// The longest piece of a setting a message repeats: an entry of any length gets one line.
constexpr size_t SHOWN_MAX = 80;

std::string shortened(const std::string& e) {
    return e.size() > SHOWN_MAX ? e.substr(0, SHOWN_MAX) + "..." : e;
}

// An entry as it may be shown: credentials written into a URL never reach the screen or a
// log, and a long entry is cut short.
std::string shown_entry(const std::string& e) {
    size_t scheme = e.find("://");
    if (scheme == std::string::npos) return shortened(e);
    size_t host = scheme + 3;
    size_t at = e.find('@', host);
    size_t slash = e.find('/', host);
    if (at == std::string::npos || (slash != std::string::npos && at > slash)) return shortened(e);
    return shortened(e.substr(0, host) + "***" + e.substr(at));
}
}  // namespace

std::vector<std::unique_ptr<Backend>> make_backends(const std::string& setting,
                                                    std::vector<std::string>& errors) {
    std::vector<std::unique_ptr<Backend>> out;
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= setting.size()) {
        size_t end = setting.find(';', start);
        if (end == std::string::npos) end = setting.size();
        std::string e = setting.substr(start, end - start);
        e.erase(0, e.find_first_not_of(" \t"));
        e.erase(e.find_last_not_of(" \t") + 1);
        if (!e.empty()) entries.push_back(e);
        start = end + 1;
    }
    if (entries.empty()) entries.push_back("sim");

    for (const std::string& e : entries) {
        std::string error;
        int first = int(out.size());
        if (e == "sim" || e.rfind("sim:", 0) == 0) {
            if (!make_sim_backends(e, first, out, error))
                errors.push_back(shortened(e + ": " + error));
        } else if (e.rfind("iscsi://", 0) == 0) {
            auto b = make_iscsi_backend(e, error);
            if (!b) {
                errors.push_back(shown_entry(e) + ": " + error);
                continue;
            }
            out.push_back(std::move(b));
        } else if (e == "sg" || e == "sg:allow-mounted") {
            auto hosts = make_sg_backends("", e != "sg", errors);
            if (hosts.empty()) errors.push_back(e + ": no usable SCSI generic devices");
            for (auto& b : hosts) out.push_back(std::move(b));
        } else {
            errors.push_back("'" + shown_entry(e) +
                             "' is not a backend (sim, sim:FILE.toml, iscsi://host[:port], sg, "
                             "sg:allow-mounted)");
        }
    }
    // The host adapter inquiry counts adapters in one byte: 256 would read as 0.
    if (out.size() > MAX_ADAPTERS) {
        errors.push_back(std::to_string(out.size()) + " host adapters are more than the " +
                         std::to_string(MAX_ADAPTERS) + " the manager can count");
        out.clear();
    }
    return out;
}

}  // namespace plat::aspi
