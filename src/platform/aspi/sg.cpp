// Linux SG_IO through libsgutils2's sg_pt: devices found in sysfs, one worker thread per host
// adapter (a command may take minutes; the program waits on the request block meanwhile),
// and the write protection of drives that are in use.
//
// Results: a command the transport could not carry must not come back GOOD, since the program
// reads only the target status; it completes with CHECK CONDITION and ABORTED COMMAND 0B/08/00
// (communication failure; 08/01 for a time-out), the host status saying what the adapter saw.
#include "platform/aspi/sg.h"

#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg_pt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/aspi/scsi.h"
#include "platform/aspi/srb.h"

namespace plat::aspi {
namespace {

namespace fs = std::filesystem;

constexpr int TIMEOUT_S = 6 * 3600;  // the program's watchdog, not the kernel, ends a hung command

// What a drive in use may still be sent: commands that only read the medium or report on the
// drive, and seeks. Anything else (a write of any kind, a format, a mode or log select, a
// reservation, a stop or eject, a diagnostic, a download, a vendor command) could change the
// data or take the drive from the filesystem using it, and ends with DATA PROTECT. An opcode
// whose meaning differs between device types (42h READ SUB-CHANNEL or UNMAP) is left out.
constexpr std::array<bool, 256> READ_TYPE = [] {
    std::array<bool, 256> t{};
    constexpr uint8_t ops[] = {
        OP_TEST_UNIT_READY,
        OP_REZERO_UNIT,
        OP_REQUEST_SENSE,
        OP_READ6,
        OP_SEEK6,
        OP_INQUIRY,
        OP_MODE_SENSE6,
        OP_RECEIVE_DIAGNOSTIC,
        OP_READ_FORMAT_CAPACITIES,
        OP_READ_CAPACITY10,
        OP_READ10,
        OP_SEEK10,
        OP_VERIFY10,  // with BYTCHK the data goes out only to be compared
        OP_PRE_FETCH10,
        OP_SYNCHRONIZE_CACHE10,
        OP_READ_DEFECT_DATA10,
        OP_READ_BUFFER,
        OP_READ_LONG10,
        OP_READ_TOC,
        OP_GET_CONFIGURATION,
        OP_GET_EVENT_STATUS,
        OP_LOG_SENSE,
        OP_MODE_SENSE10,
        OP_PERSISTENT_RESERVE_IN,
        OP_READ16,
        OP_READ_ATTRIBUTE,
        OP_VERIFY16,
        OP_PRE_FETCH16,
        OP_SYNCHRONIZE_CACHE16,
        OP_SERVICE_ACTION_IN16,
        OP_REPORT_LUNS,
        OP_MAINTENANCE_IN,
        OP_READ12,
        OP_SERVICE_ACTION_IN12,
        OP_READ_DVD_STRUCTURE,
        OP_VERIFY12,
        OP_READ_DEFECT_DATA12,
        OP_READ_CD_MSF,
        OP_MECHANISM_STATUS,
        OP_READ_CD,
    };
    for (uint8_t op : ops) t[op] = true;
    return t;
}();

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The device name a path of a mount or swap table refers to, through /dev symlinks (which
// may dangle under a test root, so they are followed by hand).
std::string device_name(const std::string& root, const std::string& source) {
    if (source.empty() || source[0] != '/') return {};
    std::error_code ec;
    fs::path p = fs::path(root + source);
    for (int hops = 0; hops < 16 && fs::is_symlink(p, ec); ++hops) {
        fs::path t = fs::read_symlink(p, ec);
        if (ec) break;
        p = (t.is_absolute() ? fs::path(root + t.string()) : p.parent_path() / t)
                .lexically_normal();
    }
    return p.filename();
}

struct SgDev {
    uint8_t target = 0, lun = 0;
    std::string path;
    int fd = -1;
    // sg_pt binds an object to the first descriptor it is used with (and refuses any other):
    // one per device.
    sg_pt_base* obj = nullptr;
    std::string protect;  // why writes are refused; empty when they are not
    DeviceNames names;
};

// The block or tape node of an sg device (sysfs: its device's block/ or scsi_tape/ entry) and
// a /dev/disk/by-id link to it, the WWN's first.
void find_nodes(const std::string& root, const std::string& sg, DeviceNames& n) {
    fs::path dev = fs::path(root + "/sys/class/scsi_generic") / sg / "device";
    for (const std::string& b : entries(dev / "block")) n.node = "/dev/" + b;
    if (n.node.empty())
        for (const std::string& t : entries(dev / "scsi_tape"))
            if (t.rfind("st", 0) == 0 && t.find_first_not_of("0123456789", 2) == std::string::npos)
                n.node = "/dev/" + t;
    if (n.node.empty() || n.node.rfind("/dev/sd", 0) != 0) return;
    std::string fallback;
    for (const std::string& id : entries(root + "/dev/disk/by-id")) {
        std::error_code ec;
        fs::path link = fs::path(root + "/dev/disk/by-id") / id;
        fs::path target = fs::read_symlink(link, ec);
        if (ec || target.filename() != fs::path(n.node).filename()) continue;
        std::string name = "/dev/disk/by-id/" + id;
        if (id.rfind("wwn-", 0) == 0) {
            n.by_id = name;
            return;
        }
        if (fallback.empty()) fallback = name;
    }
    n.by_id = fallback;
}

class SgAdapter final : public Backend {
  public:
    // extra: 0 for the host's own adapter, n for its n-th adapter of devices beyond target 7
    // or LUN 7.
    SgAdapter(int host, int channel, uint8_t host_id, std::vector<SgDev> devs, int extra = 0)
        : host_(host), channel_(channel), extra_(extra), host_id_(host_id), devs_(std::move(devs)) {
        for (SgDev& d : devs_) d.obj = construct_scsi_pt_obj();
        worker_ = std::thread([this] { run(); });
    }

    ~SgAdapter() override {
        {
            std::lock_guard lk(mx_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
        for (SgDev& d : devs_) {
            if (d.obj) destruct_scsi_pt_obj(d.obj);
            if (d.fd >= 0) scsi_pt_close_device(d.fd);
        }
    }

    DeviceNames names(uint8_t target, uint8_t lun) override {
        for (const SgDev& d : devs_)
            if (d.target == target && d.lun == lun) return d.names;
        return {};
    }

    std::string protection(uint8_t target, uint8_t lun) override {
        for (const SgDev& d : devs_)
            if (d.target == target && d.lun == lun) return d.protect;
        return {};
    }

    void adapter_info(AdapterInfo& out) override {
        out.host_id = host_id_;
        char id[32];
        if (extra_)
            std::snprintf(id, sizeof id, "Linux sg %d:%d+%d", host_, channel_, extra_);
        else if (channel_)
            std::snprintf(id, sizeof id, "Linux sg %d:%d", host_, channel_);
        else
            std::snprintf(id, sizeof id, "Linux sg host %d", host_);
        std::memset(out.adapter_id, ' ', 16);
        std::memcpy(out.adapter_id, id, std::min<size_t>(std::strlen(id), 16));
        out.adapter_id[16] = 0;
    }

    void execute(Request& req, Completion done) override {
        {
            std::lock_guard lk(mx_);
            queue_.push_back({&req, std::move(done)});
        }
        cv_.notify_all();
    }

  private:
    struct Job {
        Request* req;
        Completion done;
    };

    void run() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals belong to the foreground
        for (;;) {
            Job job;
            {
                std::unique_lock lk(mx_);
                cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            perform(*job.req);
            job.done(*job.req);
        }
    }

    void perform(Request& r) {
        r.outcome = Outcome::Done;
        r.host_status = 0;
        r.target_status = 0;
        r.sense_len = 0;
        r.residual = r.data_len;
        SgDev* d = nullptr;
        for (SgDev& x : devs_)
            if (x.target == r.target && x.lun == r.lun) d = &x;
        if (!d) {
            r.outcome = Outcome::NoDevice;
            return;
        }
        if (!d->protect.empty() && !sg_read_type(r.cdb[0])) {
            r.target_status = STATUS_CHECK_CONDITION;
            r.sense_len = build_sense(r.sense, sense::WRITE_PROTECTED);
            return;
        }
        if (!d->obj) return fail_transport(r, sense::COMMUNICATION_FAILURE, srb::HS_PHASE_ERROR);
        sg_pt_base* obj = d->obj;
        clear_scsi_pt_obj(obj);
        set_scsi_pt_cdb(obj, r.cdb, r.cdb_len);
        set_scsi_pt_sense(obj, r.sense, sizeof r.sense);
        if (r.dir == Dir::In && r.data_len) set_scsi_pt_data_in(obj, r.data, int(r.data_len));
        if (r.dir == Dir::Out && r.data_len) set_scsi_pt_data_out(obj, r.data, int(r.data_len));
        int res = do_scsi_pt(obj, d->fd, TIMEOUT_S, 0);
        if (res == SCSI_PT_DO_TIMEOUT)
            return fail_transport(r, sense::COMMUNICATION_TIMEOUT, srb::HS_SELECTION_TIMEOUT);
        if (res != 0) return fail_transport(r, sense::COMMUNICATION_FAILURE, srb::HS_PHASE_ERROR);
        switch (get_scsi_pt_result_category(obj)) {
            case SCSI_PT_RESULT_GOOD:
                break;
            case SCSI_PT_RESULT_STATUS:
            case SCSI_PT_RESULT_SENSE:
                r.target_status = uint8_t(get_scsi_pt_status_response(obj));
                r.sense_len = uint8_t(std::clamp(get_scsi_pt_sense_len(obj), 0, 128));
                break;
            case SCSI_PT_RESULT_TRANSPORT_ERR:
                switch (get_scsi_pt_transport_err(obj) & 0xFF) {
                    case 0x01:  // DID_NO_CONNECT
                    case 0x04:  // DID_BAD_TARGET
                        r.outcome = Outcome::NoDevice;
                        return;
                    case 0x05:  // DID_ABORT
                    case 0x08:  // DID_RESET
                        r.outcome = Outcome::Aborted;
                        return;
                    case 0x03:  // DID_TIME_OUT
                        return fail_transport(r, sense::COMMUNICATION_TIMEOUT,
                                              srb::HS_SELECTION_TIMEOUT);
                    case 0x02:  // DID_BUS_BUSY
                        return fail_transport(r, sense::COMMUNICATION_FAILURE, srb::HS_BUS_FREE);
                    default:
                        return fail_transport(r, sense::COMMUNICATION_FAILURE, srb::HS_PHASE_ERROR);
                }
            default:
                if (get_scsi_pt_os_err(obj) == ENODEV || get_scsi_pt_os_err(obj) == ENXIO) {
                    r.outcome = Outcome::NoDevice;
                    return;
                }
                return fail_transport(r, sense::COMMUNICATION_FAILURE, srb::HS_PHASE_ERROR);
        }
        int resid = get_scsi_pt_resid(obj);
        r.residual = uint32_t(std::clamp<int64_t>(resid, 0, r.data_len));
        if (resid < 0) r.host_status = srb::HS_DATA_OVERRUN;  // the device had more to move
    }

    int host_, channel_, extra_;
    uint8_t host_id_;
    std::vector<SgDev> devs_;
    std::mutex mx_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    bool stop_ = false;
    std::thread worker_;
};

// Busy for the kernel: the block device cannot be opened exclusively (mounted, a holder).
std::string busy_exclusive(const std::string& block) {
    int fd = ::open(("/dev/" + block).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return errno == EBUSY ? block + " is in use" : std::string();
}

}  // namespace

bool sg_read_type(uint8_t opcode) {
    return READ_TYPE[opcode];
}

std::vector<SgNode> sg_scan(const std::string& root) {
    std::vector<SgNode> out;
    fs::path dir = root + "/sys/class/scsi_generic";
    for (const std::string& name : entries(dir)) {
        std::error_code ec;
        fs::path dev = fs::canonical(dir / name / "device", ec);
        if (ec) continue;
        SgNode n;
        n.name = name;
        char tail;
        if (std::sscanf(dev.filename().c_str(), "%d:%d:%d:%d%c", &n.host, &n.channel, &n.target,
                        &n.lun, &tail) != 4)
            continue;
        out.push_back(n);
    }
    std::sort(out.begin(), out.end(), [](const SgNode& a, const SgNode& b) {
        return std::tie(a.host, a.channel, a.target, a.lun) <
               std::tie(b.host, b.channel, b.target, b.lun);
    });
    return out;
}

std::string sg_in_use(const std::string& root, const std::string& name) {
    fs::path blocks = fs::path(root + "/sys/class/scsi_generic") / name / "device" / "block";
    std::set<std::string> names;  // the disk and its partitions
    std::vector<fs::path> dirs;
    for (const std::string& disk : entries(blocks)) {
        names.insert(disk);
        dirs.push_back(blocks / disk);
        for (const std::string& part : entries(blocks / disk)) {
            std::error_code ec;
            if (!fs::exists(blocks / disk / part / "partition", ec)) continue;
            names.insert(part);
            dirs.push_back(blocks / disk / part);
        }
    }
    if (names.empty()) return {};
    for (const fs::path& d : dirs)
        for (const std::string& h : entries(d / "holders"))
            return d.filename().string() + " is held by " + h;
    std::ifstream mounts(root + "/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream in(line);
        std::string source, target;
        in >> source >> target;
        std::string dev = device_name(root, source);
        if (names.count(dev)) return dev + " is mounted on " + target;
    }
    std::ifstream swaps(root + "/proc/swaps");
    for (std::string line; std::getline(swaps, line);) {
        std::istringstream in(line);
        std::string source;
        in >> source;
        std::string dev = device_name(root, source);
        if (names.count(dev)) return dev + " is used for swap";
    }
    if (root.empty())
        for (const std::string& b : names)
            if (std::string why = busy_exclusive(b); !why.empty()) return why;
    return {};
}

std::vector<std::unique_ptr<Backend>> make_sg_backends(const std::string& root, bool allow_mounted,
                                                       std::vector<std::string>& errors) {
    std::vector<std::unique_ptr<Backend>> out;
    std::vector<SgNode> nodes = sg_scan(root);
    auto open_dev = [&](const SgNode& n, SgDev& d) {
        std::string path = root + "/dev/" + n.name;
        d.path = path;
        d.names.path = "/dev/" + n.name;
        d.names.kernel = std::to_string(n.host) + ":" + std::to_string(n.channel) + ":" +
                         std::to_string(n.target) + ":" + std::to_string(n.lun);
        find_nodes(root, n.name, d.names);
        d.fd = scsi_pt_open_device(path.c_str(), false, 0);
        if (d.fd < 0) {
            d.fd = scsi_pt_open_device(path.c_str(), true, 0);
            d.protect = "opened read-only";
        }
        if (d.fd < 0) {
            int err = -d.fd;
            errors.push_back("sg: " + path + ": " + std::strerror(err) +
                             (err == EACCES ? " (read and write access to it is needed: root, or "
                                              "membership of its group, usually disk)"
                                            : ""));
            return false;
        }
        if (!allow_mounted && d.protect.empty()) d.protect = sg_in_use(root, n.name);
        return true;
    };
    for (size_t i = 0; i < nodes.size();) {
        const int host = nodes[i].host, channel = nodes[i].channel;
        std::vector<SgDev> devs;
        // Devices the menus' eight targets and LUNs cannot hold at their own address: they
        // go to further adapters of the host, seven a adapter, at targets 0-6 of LUN 0 in
        // H:C:T:L order (their kernel address stays in their names).
        std::vector<SgDev> beyond;
        bool used[8] = {};
        for (; i < nodes.size() && nodes[i].host == host && nodes[i].channel == channel; ++i) {
            const SgNode& n = nodes[i];
            SgDev d;
            if (!open_dev(n, d)) continue;
            if (n.target > 7 || n.lun > 7) {
                beyond.push_back(std::move(d));
                continue;
            }
            d.target = uint8_t(n.target);
            d.lun = uint8_t(n.lun);
            used[d.target] = true;
            devs.push_back(std::move(d));
        }
        uint8_t host_id = 7;
        while (host_id > 0 && used[host_id]) --host_id;
        // A device at the adapter's own id cannot be addressed there: it goes with the others.
        for (auto it = devs.begin(); it != devs.end();) {
            if (it->target != host_id) {
                ++it;
                continue;
            }
            beyond.push_back(std::move(*it));
            it = devs.erase(it);
        }
        if (!devs.empty())
            out.push_back(std::make_unique<SgAdapter>(host, channel, host_id, std::move(devs)));
        constexpr size_t PER_ADAPTER = 7;  // targets 0-6; 7 is the adapter's own id
        for (size_t at = 0, extra = 1; at < beyond.size(); at += PER_ADAPTER, ++extra) {
            std::vector<SgDev> group;
            for (size_t k = at; k < beyond.size() && k < at + PER_ADAPTER; ++k) {
                beyond[k].target = uint8_t(k - at);
                beyond[k].lun = 0;
                group.push_back(std::move(beyond[k]));
            }
            out.push_back(std::make_unique<SgAdapter>(host, channel, uint8_t(7), std::move(group),
                                                      int(extra)));
        }
    }
    return out;
}

}  // namespace plat::aspi
