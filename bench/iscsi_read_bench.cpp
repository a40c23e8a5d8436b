// Sequential READ(10) of 64 KB through the iSCSI backend, one request at a time as the
// program issues them; prints the rate in MiB/s (the unit iscsi-perf prints).
//
//   iscsi_read_bench iscsi://127.0.0.1:PORT TARGET LUN [SECONDS [WAIT [SHAPE]]]
//
// WAIT "caller" (the default) waits as the SCSI manager does: the waiting thread receives its
// own reply through the backend's await; "worker" only blocks until the backend's thread
// hands the request back.
// SHAPE "pass" (the default) reads whole passes over the LUN, as iscsi-perf does; "xfer" the
// commands of the program's Transfer Performance test back to back: READ CAPACITY, then 156
// reads of 128 blocks from block 0, again and again. Only the reads' bytes count, over the
// whole time, so that the figure sets the test's own shape beside a plain stream.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/aspi/iscsi.h"
#include "platform/aspi/scsi.h"

namespace {

using namespace plat::aspi;

// One request, waited for in slices as the SCSI manager waits: in the backend where it lets
// the caller receive, else on a condition variable that the completion signals.
bool run(Backend& b, Request& r, bool caller) {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    b.execute(r, [&](Request&) {
        {
            std::lock_guard lk(m);
            done.store(true, std::memory_order_release);
        }
        cv.notify_all();
    });
    constexpr uint64_t SLICE_NS = 10'000'000;
    while (!done.load(std::memory_order_acquire)) {
        if (caller && b.await(r, SLICE_NS)) continue;
        std::unique_lock lk(m);
        cv.wait_for(lk, std::chrono::nanoseconds(SLICE_NS),
                    [&] { return done.load(std::memory_order_acquire); });
    }
    return r.outcome == Outcome::Done && r.target_status == 0;
}

Request make(uint8_t target, uint8_t lun, std::span<const uint8_t> cdb, uint8_t* data,
             uint32_t len) {
    Request r;
    r.target = target;
    r.lun = lun;
    std::memcpy(r.cdb, cdb.data(), cdb.size());
    r.cdb_len = static_cast<uint8_t>(cdb.size());
    r.data = data;
    r.data_len = len;
    r.dir = data ? Dir::In : Dir::None;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: %s iscsi://host:port TARGET LUN [SECONDS [caller|worker [pass|xfer]]]\n",
            argv[0]);
        return 2;
    }
    uint8_t target = static_cast<uint8_t>(std::atoi(argv[2]));
    uint8_t lun = static_cast<uint8_t>(std::atoi(argv[3]));
    double seconds = argc > 4 ? std::atof(argv[4]) : 3.0;
    bool caller = argc <= 5 || std::strcmp(argv[5], "worker") != 0;
    bool xfer = argc > 6 && std::strcmp(argv[6], "xfer") == 0;
    std::string err;
    auto b = make_iscsi_backend(argv[1], err);
    if (!b) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    for (int i = 0; i < 4; ++i) {  // the unit attention of a fresh login
        const uint8_t tur_cdb[6] = {OP_TEST_UNIT_READY};
        Request tur = make(target, lun, tur_cdb, nullptr, 0);
        if (run(*b, tur, caller)) break;
    }
    uint8_t cap[8] = {};
    auto read_capacity = [&] {
        const uint8_t cdb[10] = {OP_READ_CAPACITY10};
        Request rc = make(target, lun, cdb, cap, sizeof cap);
        if (run(*b, rc, caller)) return true;
        std::fprintf(stderr, "READ CAPACITY failed\n");
        return false;
    };
    if (!read_capacity()) return 1;
    uint32_t blocks = get_be32(cap) + 1;
    uint32_t block_len = get_be32(cap + 4);
    constexpr uint32_t XFER = 65536;
    const uint16_t per = static_cast<uint16_t>(XFER / block_len);
    std::vector<uint8_t> buf(XFER);

    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    uint64_t bytes = 0, requests = 0;
    double elapsed = 0;
    // The test reads 10,240,000 bytes' worth of whole 64 KB transfers: 156 of 128 blocks.
    constexpr uint32_t XFER_READS = 10240000 / XFER;
    const uint32_t end = xfer ? std::min(blocks, XFER_READS * per) : blocks;
    do {  // whole passes (or test runs) until the time is up
        if (xfer && !read_capacity()) return 1;
        for (uint32_t lba = 0; lba + per <= end; lba += per) {
            uint8_t cdb[10] = {OP_READ10};
            put_be(cdb + 2, lba, 4);
            put_be(cdb + 7, per, 2);
            Request r = make(target, lun, cdb, buf.data(), XFER);
            if (!run(*b, r, caller)) {
                std::fprintf(stderr, "READ(10) at %u failed: status %02X\n", lba, r.target_status);
                return 1;
            }
            bytes += XFER;
            ++requests;
        }
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (elapsed < seconds);
    std::printf("backend %.0f MiB/s (%llu reads of 64 KiB in %.2f s)\n",
                bytes / elapsed / 1048576.0, static_cast<unsigned long long>(requests), elapsed);
    return 0;
}
