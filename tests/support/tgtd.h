// A private tgtd for one test or suite, run by tests/integration/tgtd_supervisor.sh, with
// disk, tape and CD-ROM LUNs on 127.0.0.1: the integration and conformance tests' target.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"
#include "support/backend_run.h"

namespace qvt {

// Target ids as the backend numbers them: tgtd's targets sorted by name.
constexpr uint8_t CDROM_ID = 0, DISK_ID = 1, TAPE_ID = 2;
constexpr uint8_t LUN = 1;  // LUN 0 of every tgtd target is its controller
constexpr uint32_t DISK_BLOCKS = 64u * 1024 * 1024 / 512;

class Tgtd {
  public:
    Tgtd() = default;
    Tgtd(const Tgtd&) = delete;
    Tgtd& operator=(const Tgtd&) = delete;
    ~Tgtd() { stop(); }

    // Starts tgtd; false with the reason in skip_reason when this machine cannot run it.
    bool start(std::string& skip_reason, const std::vector<std::string>& env = {});
    // Orders to the supervisor: kill, start, stop, cont, chap. True when it answered "ok".
    bool order(const std::string& cmd);
    // Bytes tgtd has read so far (backing files and sockets); -1 when it cannot tell.
    long long bytes_read();
    void stop();

    int port() const { return port_; }
    std::string url() const { return "iscsi://127.0.0.1:" + std::to_string(port_); }

  private:
    bool ask(const std::string& cmd, std::string& answer);
    bool read_line(std::string& line, int timeout_ms);

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int port_ = 0;
    std::string buf_;
};

// A tgtd for a whole suite (from SetUpTestSuite): null, with the reason in skip_reason, when
// this machine cannot run it.
std::unique_ptr<Tgtd> start_tgtd(std::string& skip_reason);

// Sense key, ASC and ASCQ of a fixed-format sense area.
inline int sense_key(const plat::aspi::Request& r) {
    return r.sense[2] & 0x0F;
}
inline int sense_asc(const plat::aspi::Request& r) {
    return r.sense[12];
}
inline int sense_ascq(const plat::aspi::Request& r) {
    return r.sense[13];
}

// A free TCP port on 127.0.0.1 with nothing listening (bound and released at once).
int unused_port();

}  // namespace qvt
