// The JSON Lines event stream of QV_REPORT.
#include "ui/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "outcome/outcome.h"
#include "platform/aspi/manager.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "scsi/tables.h"
#include "scsi/watchdog.h"
#include "ui/preset.h"
#include "ui/ui_state.h"

namespace {

using nlohmann::json;

constexpr uint64_t PROGRESS_EVERY_NS = 250000000;  // four a second at most

std::FILE* stream = nullptr;
bool failed = false;
EndHook end_hook = nullptr;
// Keeps each line whole and the run's end single when a hang writes it from the timer thread.
std::mutex lock;

// What the scan learnt of each address, for the test that runs there later: by then the
// program state holds the last device the scan listed.
struct Known {
    std::string vendor, product, revision, serial, wwn;
    unsigned type = 0;
    int64_t blocks = 0;
    int32_t block_size = 0;
};
std::map<std::tuple<int, int, int>, Known> known;

// The run of the Test menu entry in progress: its name and the progress events' figures.
struct Run {
    bool open = false;
    std::string test, id;
    uint64_t start_ns = 0, last_progress_ns = 0;
    int64_t last_done = 0;  // at the last progress event written
    bool progressed = false;
    std::map<std::string, std::string> details;  // key, JSON text
} run;

// RFC 3339 in UTC with milliseconds: the virtual clock's time on a test run (the records
// say which clock they were made on), the time of day otherwise.
std::string utc_now() {
    plat::Clock& c = plat::clock();
    int64_t ms;
    if (c.is_virtual()) {
        ms = int64_t(c.wall_seconds()) * 1000 + int64_t(c.now_ns() / 1000000 % 1000);
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ms = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    time_t t = time_t(ms / 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    char s[40];
    size_t n = std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(s + n, sizeof s - n, ".%03dZ", int(ms % 1000));
    return s;
}

// The system's names of each address, learnt on the foreground (the scan, a test's start), so
// that an event written from the timer thread asks no backend.
std::map<std::tuple<int, int, int>, plat::aspi::DeviceNames> names_seen;

plat::aspi::DeviceNames names_now() {
    std::tuple<int, int, int> at{g.device.cur_adapter, g.device.cur_target.load(),
                                 g.device.cur_lun};
    plat::aspi::DeviceNames n;
    if (plat::aspi::Backend* b = plat::aspi::adapter_backend(g.device.cur_adapter))
        if (std::get<1>(at) >= 0) n = b->names(uint8_t(std::get<1>(at)), uint8_t(g.device.cur_lun));
    names_seen[at] = n;
    return n;
}

// Text from the program's fixed fields, which need not be valid UTF-8 (a drive's INQUIRY
// bytes): anything outside printable ASCII becomes '?', so the JSON writer never throws.
std::string text(const char* s, size_t max = 256) {
    std::string out;
    for (size_t i = 0; i < max && s[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        out += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

json event(const char* name) {
    json j{{"event", name},
           {"format", REPORT_FORMAT},
           {"qvtest", QV_VERSION},
           {"time", utc_now()},
           {"ms", plat::clock().now_ns() / 1000000},
           {"adapter", int(g.device.cur_adapter)},
           {"target", int(g.device.cur_target.load())},
           {"lun", int(g.device.cur_lun)}};
    if (plat::clock().is_virtual()) j["clock"] = "virtual";
    auto it = names_seen.find({g.device.cur_adapter, g.device.cur_target.load(), g.device.cur_lun});
    if (it != names_seen.end()) {
        const plat::aspi::DeviceNames& n = it->second;
        if (!n.path.empty()) j["path"] = n.path;
        if (!n.kernel.empty()) j["kernel"] = n.kernel;
        if (!n.node.empty()) j["node"] = n.node;
        if (!n.by_id.empty()) j["by_id"] = n.by_id;
    }
    // The drive's own names, as far as the scan or the command line learnt them.
    auto k = known.find({g.device.cur_adapter, g.device.cur_target.load(), g.device.cur_lun});
    if (k != known.end()) {
        if (!k->second.serial.empty()) j["serial"] = k->second.serial;
        if (!k->second.wwn.empty()) j["wwn"] = k->second.wwn;
    }
    return j;
}

// One line a record, appended whole or not at all (a full disk or a size limit takes the cut
// line back out), never raising SIGPIPE when the stream's pipe has lost its reader. Strings
// that came from outside and are not UTF-8 (a mount point's name) are written with U+FFFD in
// place of their bad bytes; a record that still cannot be made is dropped alone. The first
// failure is named once; the run goes on.
void write(const json& j) {
    std::lock_guard hold(lock);
    if (!stream) return;
    auto fail = [](const char* why) {
        if (!failed) std::fprintf(stderr, "qvtest: QV_REPORT: %s\n", why);
        failed = true;
    };
    std::string line;
    try {
        line = j.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    if (plat::dos_append(fileno(stream), line.data(), line.size()) != long(line.size()))
        fail(std::strerror(errno));
}

}  // namespace

// A regular file, a pipe or a character device (a terminal, /dev/null); never waited on: a
// FIFO with no reader refuses at once rather than holding start-up, and nothing is opened that
// could be a disk.
void report_open() {
    const char* path = std::getenv("QV_REPORT");
    if (!path || !*path || stream) return;
    auto usable = [](mode_t m) { return S_ISREG(m) || S_ISFIFO(m) || S_ISCHR(m); };
    struct stat st;
    const char* why = nullptr;
    int fd = -1;
    if (::stat(path, &st) == 0 && !usable(st.st_mode)) {
        why = "not a regular file or a pipe";
    } else {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0)
            why = errno == ENXIO ? "a pipe with no reader" : std::strerror(errno);
        else if (::fstat(fd, &st) != 0 || !usable(st.st_mode))
            why = "not a regular file or a pipe";
    }
    if (!why) {
        // Written in blocking mode from here on: a reader that is slow is waited for.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        stream = ::fdopen(fd, "a");
        if (!stream) why = std::strerror(errno);
    }
    if (why) {
        if (fd >= 0 && !stream) ::close(fd);
        std::fprintf(stderr, "qvtest: QV_REPORT %s: %s\n", path, why);
    }
}

bool report_enabled() {
    return stream != nullptr;
}

void report_scan_device(int target, unsigned type, const char* revision, const char* serial) {
    if (!stream) return;
    Known k;
    k.vendor = text(g.device.inq_vendor, sizeof g.device.inq_vendor);
    k.product = text(g.device.inq_product, sizeof g.device.inq_product);
    k.revision = text(revision, 4);
    k.serial = text(serial);
    k.type = type;
    if (plat::aspi::random_access(type) && g.request.last_status == 0) {
        k.blocks = g.device.last_lba + 1;
        k.block_size = g.device.block_size;
    }
    known[{g.device.cur_adapter, target, g.device.cur_lun}] = k;
    if (plat::aspi::Backend* b = plat::aspi::adapter_backend(g.device.cur_adapter))
        names_seen[{g.device.cur_adapter, target, g.device.cur_lun}] =
            b->names(uint8_t(target), uint8_t(g.device.cur_lun));
    int16_t selected = g.device.cur_target.load();
    g.device.cur_target = int16_t(target);
    json j = event("scan_device");
    g.device.cur_target = selected;
    j["type"] = type;
    j["vendor"] = k.vendor;
    j["product"] = k.product;
    j["revision"] = k.revision;
    if (!k.serial.empty()) j["serial"] = k.serial;
    j["ready"] = g.request.last_status == 0;
    // A drive the backend keeps from writes (in use on this machine) is named with the reason.
    if (plat::aspi::Backend* b = plat::aspi::adapter_backend(g.device.cur_adapter))
        if (std::string why = b->protection(uint8_t(target), uint8_t(g.device.cur_lun));
            !why.empty())
            j["protected"] = why;
    if (k.blocks) j["blocks"] = k.blocks, j["block_size"] = k.block_size;
    write(j);
}

void report_identity(int adapter, int target, int lun, const DriveIdentity& d) {
    Known k;
    k.vendor = text(d.vendor.c_str());
    k.product = text(d.product.c_str());
    k.revision = text(d.revision.c_str());
    k.serial = text(d.serial.c_str());
    k.wwn = text(d.wwn.c_str());
    k.type = d.type;
    k.blocks = d.blocks;
    k.block_size = d.block_size;
    known[{adapter, target, lun}] = k;
}

void report_on_end(EndHook hook) {
    end_hook = hook;
}

void report_test_start(TestId test) {
    preset_test(test);
    if (!stream && !end_hook) return;
    run = Run{};
    run.open = true;
    run.test = test_row(test).record_name();
    run.id = test_row(test).name;
    run.start_ns = plat::clock().now_ns();
    names_now();
    if (!stream) return;
    json j = event("test_start");
    j["test"] = run.test;
    j["id"] = test_row(test).name;
    auto it = known.find({g.device.cur_adapter, g.device.cur_target.load(), g.device.cur_lun});
    if (it != known.end()) {
        const Known& k = it->second;
        j["vendor"] = k.vendor;
        j["product"] = k.product;
        j["revision"] = k.revision;
        if (!k.serial.empty()) j["serial"] = k.serial;
        if (k.blocks) j["blocks"] = k.blocks, j["block_size"] = k.block_size;
    }
    write(j);
}

void report_test_end(const Outcome& o) {
    if (!stream && !end_hook) return;
    {
        std::lock_guard hold(lock);
        if (!run.open) return;
        run.open = false;
    }
    json j = event("test_end");
    j["test"] = run.test;
    j["verdict"] = verdict_text(o.verdict);
    if (!o.reason.empty()) j["reason"] = text(o.reason.c_str());
    j["errors"] = o.errors;
    j["bad_blocks"] = int64_t(o.bad_blocks.size());
    if (!o.bad_blocks.empty()) {
        json lbas = json::array();
        for (size_t i = 0; i < o.bad_blocks.size() && i < BAD_BLOCKS_LISTED; ++i)
            lbas.push_back(o.bad_blocks[i]);
        j["bad_lbas"] = lbas;
    }
    if (o.recovered) j["recovered"] = o.recovered;
    if (o.retries) j["retries"] = o.retries;
    if (o.end_conditions) j["end_conditions"] = o.end_conditions;
    if (o.reassigned) j["reassigned"] = o.reassigned;
    if (o.blocks_done) j["blocks_done"] = o.blocks_done;
    j["commands"] = o.commands;
    j["seconds"] = o.seconds;
    j["id"] = run.id;
    for (const auto& [key, text] : run.details) {
        json v = json::parse(text, nullptr, false);
        if (!v.is_discarded()) j[key] = v;
    }
    write(j);
    if (end_hook) end_hook(o, j.dump());
}

void report_detail(const std::string& key, const std::string& json_text) {
    std::lock_guard hold(lock);
    if (run.open) run.details[key] = json_text;
}

void report_progress(int64_t done, int64_t total) {
    if (!stream || !run.open) return;
    uint64_t now = plat::clock().now_ns();
    bool first = !run.progressed;
    run.progressed = true;
    if (!first && now - run.last_progress_ns < PROGRESS_EVERY_NS) return;
    json j = event("progress");
    j["test"] = run.test;
    j["done"] = done;
    j["total"] = total;
    // Blocks a second since the last progress event (since the start for the first).
    uint64_t since = first ? run.start_ns : run.last_progress_ns;
    int64_t moved = done - (first ? 0 : run.last_done);
    if (now > since && moved >= 0) j["rate"] = double(moved) * 1e9 / double(now - since);
    j["errors"] = g.run.errors;
    run.last_progress_ns = now;
    run.last_done = done;
    write(j);
}

namespace {

// An event of the last request on io_srb: the run, the operation code and the block it
// addressed.
json request_event(const char* name) {
    json j = event(name);
    if (run.open) j["test"] = run.test;
    const uint8_t* cdb = g.request.io_srb + srb::CDB;
    const int len = g.request.io_srb[srb::CDB_LEN];
    j["opcode"] = int(g.watchdog.cur_opcode.load());
    // A tape's READ and WRITE(6) carry a transfer length where a disk's carry a block.
    LbaRange range = g.device.dev_type == 1 ? LbaRange{} : addressed_range(cdb, len);
    if (range.count) j["block"] = range.first;
    return j;
}

}  // namespace

void report_request(RequestEvent what, const Result& r, int attempt) {
    if (!stream) return;
    json j = request_event(what == RequestEvent::Recovered ? "recovered" : "retry");
    if (what == RequestEvent::Retry) j["attempt"] = attempt;
    j["sense_key"] = r.sense.key;
    j["asc"] = r.sense.asc;
    j["ascq"] = r.sense.ascq;
    j["text"] = text(scsi_text::sense_key_text(r.sense.key)) + " " +
                text(scsi_text::additional_sense_text(r.sense.asc, r.sense.ascq));
    write(j);
}

void report_error(const char* line1, const char* line2, const Sense& sense) {
    if (!stream) return;
    json j = request_event("error");
    j["status"] = int(uint8_t(g.request.last_status));
    if (uint8_t(g.request.last_status) == 2 && sense.present) {
        j["sense_key"] = sense.key;
        j["asc"] = sense.asc;
        j["ascq"] = sense.ascq;
        if (sense.filemark) j["filemark"] = true;
        if (sense.eom) j["eom"] = true;
        if (sense.ili) j["ili"] = true;
    }
    std::string t = text(line1);
    if (line2 && *line2) t += (t.empty() ? "" : " ") + text(line2);
    j["text"] = t;
    j["errors"] = g.run.errors;
    // On a tape, NO SENSE with a filemark, end-of-medium or length flag, BLANK CHECK and
    // VOLUME OVERFLOW mark the end of the data or of the tape: the screen counts them, a
    // test that reads or writes to the end meets them on a sound drive.
    if (g.device.dev_type == 1 && tape_end_condition(g.request.last_result))
        j["end_condition"] = true;
    write(j);
}
