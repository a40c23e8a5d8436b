// Runs in the guest: SCSI commands straight through the sg backend's adapters, one line per
// command with what the backend handed back (target and host status, sense, residual), for
// the host to check.
//   vm_probe transport            a table of commands on every device, by its type
//   vm_probe protect A T [allow]  write-type and read-type commands on adapter A, target T
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/aspi/sg.h"

using namespace plat::aspi;

namespace {

struct Cmd {
    const char* name;
    std::vector<uint8_t> cdb;
    Dir dir;
    uint32_t len;
};

// Runs one request to its completion; a completion that never comes ends the probe.
void run(Backend& b, Request& r) {
    std::mutex mx;
    std::condition_variable cv;
    bool done = false;
    b.execute(r, [&](Request&) {
        std::lock_guard lk(mx);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lk(mx);
    if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return done; })) {
        std::printf("HANG\n");
        std::fflush(stdout);
        std::_Exit(3);
    }
}

const char* outcome(Outcome o) {
    switch (o) {
        case Outcome::Done:
            return "done";
        case Outcome::NoDevice:
            return "nodevice";
        case Outcome::Aborted:
            return "aborted";
    }
    return "?";
}

// One command on one device, its line on standard output; the request for a caller that
// wants more of the answer.
Request exec(Backend& b, int a, int t, const Cmd& c, std::vector<uint8_t>& data) {
    Request r;
    r.target = uint8_t(t);
    std::memcpy(r.cdb, c.cdb.data(), c.cdb.size());
    r.cdb_len = uint8_t(c.cdb.size());
    // Data going out is not zeros: a write that landed on a zeroed area must still show.
    data.assign(c.len, c.dir == Dir::Out ? 0xA5 : 0);
    r.data = c.len ? data.data() : nullptr;
    r.data_len = c.len;
    r.dir = c.len ? c.dir : Dir::None;
    run(b, r);
    unsigned key = r.sense_len > 2 ? r.sense[2] & 0x0F : 0;
    unsigned asc = r.sense_len > 12 ? r.sense[12] : 0, ascq = r.sense_len > 13 ? r.sense[13] : 0;
    std::printf("R a=%d t=%d cmd=%s outcome=%s status=%02X host=%02X sense=%X/%02X/%02X resid=%u\n",
                a, t, c.name, outcome(r.outcome), r.target_status, r.host_status, key, asc, ascq,
                r.residual);
    return r;
}

std::vector<std::unique_ptr<Backend>> adapters(bool allow) {
    std::vector<std::string> errors;
    auto out = make_sg_backends("", allow, errors);
    for (const std::string& e : errors) std::printf("E %s\n", e.c_str());
    return out;
}

// Peripheral device type of a target, -1 when nothing answers there.
int device_type(Backend& b, int t) {
    Request r;
    r.target = uint8_t(t);
    uint8_t cdb[] = {0x12, 0, 0, 0, 36, 0};
    std::memcpy(r.cdb, cdb, 6);
    r.cdb_len = 6;
    uint8_t answer[36] = {};
    r.data = answer;
    r.data_len = sizeof answer;
    r.dir = Dir::In;
    run(b, r);
    if (r.outcome != Outcome::Done || r.target_status != 0) return -1;
    return answer[0] & 0x1F;
}

const std::vector<Cmd> DISK = {
    {"INQUIRY_255", {0x12, 0, 0, 0, 0xFF, 0}, Dir::In, 255},
    {"READ_CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 8},
    {"READ10_1_INTO_4096", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::In, 4096},
    {"READ10_PAST_END", {0x28, 0, 0x7F, 0xFF, 0xFF, 0xF0, 0, 0, 1, 0}, Dir::In, 512},
    {"REASSIGN_BLOCKS", {0x07, 0, 0, 0, 0, 0}, Dir::Out, 8},
    {"VERIFY10_BYTCHK", {0x2F, 0x02, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::Out, 512},
    {"LOG_SENSE", {0x4D, 0, 0x40, 0, 0, 0, 0, 0x01, 0, 0}, Dir::In, 256},
    {"OPCODE_FF", {0xFF, 0, 0, 0, 0, 0}, Dir::None, 0},
};
const std::vector<Cmd> CDROM = {
    {"INQUIRY_255", {0x12, 0, 0, 0, 0xFF, 0}, Dir::In, 255},
    {"READ_CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 8},
    {"READ10_1", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::In, 2048},
    {"WRITE10_1", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::Out, 2048},
};
const std::vector<Cmd> TAPE = {
    {"INQUIRY_255", {0x12, 0, 0, 0, 0xFF, 0}, Dir::In, 255},
    {"READ_BLOCK_LIMITS", {0x05, 0, 0, 0, 0, 0}, Dir::In, 6},
    {"REWIND", {0x01, 0, 0, 0, 0, 0}, Dir::None, 0},
};

// What a drive in use must refuse, and what it must still answer.
const std::vector<Cmd> PROTECT = {
    {"W:WRITE10", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::Out, 512},
    {"W:WRITE16", {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, Dir::Out, 512},
    {"W:WRITE_SAME16", {0x93, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, Dir::Out, 512},
    {"W:UNMAP", {0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0}, Dir::Out, 24},
    {"W:FORMAT_UNIT", {0x04, 0, 0, 0, 0, 0}, Dir::None, 0},
    {"W:VENDOR_C0", {0xC0, 0, 0, 0, 0, 0}, Dir::None, 0},
    {"W:MODE_SELECT6", {0x15, 0x10, 0, 0, 12, 0}, Dir::Out, 12},
    {"W:START_STOP", {0x1B, 0, 0, 0, 0, 0}, Dir::None, 0},
    {"R:READ10", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::In, 512},
    {"R:READ16", {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, Dir::In, 512},
    {"R:INQUIRY", {0x12, 0, 0, 0, 36, 0}, Dir::In, 36},
    {"R:TEST_UNIT_READY", {0x00, 0, 0, 0, 0, 0}, Dir::None, 0},
    {"R:READ_CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 8},
    {"R:MODE_SENSE6", {0x1A, 0, 0x3F, 0, 0xFF, 0}, Dir::In, 255},
    {"R:VERIFY10", {0x2F, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::None, 0},
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "transport") {
        auto as = adapters(false);
        for (size_t a = 0; a < as.size(); ++a)
            for (int t = 0; t < 8; ++t) {
                int type = device_type(*as[a], t);
                const std::vector<Cmd>* table = type == 0   ? &DISK
                                                : type == 5 ? &CDROM
                                                : type == 1 ? &TAPE
                                                            : nullptr;
                if (!table) continue;
                std::printf("D a=%zu t=%d pdt=%d\n", a, t, type);
                std::vector<uint8_t> data;
                for (const Cmd& c : *table) exec(*as[a], int(a), t, c, data);
            }
        return 0;
    }
    if (mode == "protect" && argc >= 4) {
        auto as = adapters(argc > 4 && std::strcmp(argv[4], "allow") == 0);
        size_t a = size_t(std::atoi(argv[2]));
        int t = std::atoi(argv[3]);
        if (a >= as.size()) return 2;
        std::vector<uint8_t> data;
        for (const Cmd& c : PROTECT) exec(*as[a], int(a), t, c, data);
        return 0;
    }
    std::fprintf(stderr, "usage: vm_probe transport | protect ADAPTER TARGET [allow]\n");
    return 2;
}
