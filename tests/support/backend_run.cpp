// Synchronous requests to a backend, for the tests that talk to one directly.
#include "support/backend_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace qvt {

using plat::aspi::Outcome;

bool run(plat::aspi::Backend& b, plat::aspi::Request& req, int timeout_ms) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        int calls = 0;
    };
    auto st = std::make_shared<State>();
    b.execute(req, [st](plat::aspi::Request&) {
        std::lock_guard lk(st->m);
        ++st->calls;
        st->cv.notify_all();
    });
    std::unique_lock lk(st->m);
    if (!st->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                         [&] { return st->calls > 0; })) {
        // The backend still owns req; returning would let it write into a dead frame.
        std::fprintf(stderr, "request %02Xh to target %d never completed\n", req.cdb[0],
                     req.target);
        std::abort();
    }
    return st->calls == 1;
}

plat::aspi::Request request(uint8_t target, uint8_t lun, std::vector<uint8_t> cdb,
                            plat::aspi::Dir dir, uint8_t* data, uint32_t len) {
    plat::aspi::Request r;
    r.target = target;
    r.lun = lun;
    std::memcpy(r.cdb, cdb.data(), std::min(cdb.size(), sizeof r.cdb));
    r.cdb_len = static_cast<uint8_t>(cdb.size());
    r.dir = dir;
    r.data = data;
    r.data_len = len;
    return r;
}

Reply exec(plat::aspi::Backend& b, const Cmd& c) {
    const uint32_t len = data_len(c);
    Reply out;
    out.data.assign(len, UNTOUCHED);
    std::copy_n(c.out.begin(), std::min<size_t>(c.out.size(), len), out.data.begin());
    plat::aspi::Request r = request(uint8_t(c.target), uint8_t(c.lun), c.cdb, c.dir,
                                    len ? out.data.data() : nullptr, len);
    EXPECT_TRUE(run(b, r)) << "completed twice";
    // As the manager's contract table has it: an answer is complete or an error by its
    // target status; nothing answering is "no device".
    switch (r.outcome) {
        case Outcome::Done:
            out.status = r.target_status == 0 && r.host_status == 0 ? srb::SS_COMP : srb::SS_ERR;
            break;
        case Outcome::NoDevice:
            out.status = srb::SS_NO_DEVICE;
            break;
        case Outcome::Aborted:
            out.status = srb::SS_ABORTED;
            break;
    }
    out.host = r.host_status;
    out.target = r.target_status;
    std::memcpy(out.sense, r.sense, std::min<size_t>(r.sense_len, sizeof out.sense));
    out.residual = r.residual;
    return out;
}

}  // namespace qvt
