// Requests straight to a backend, without the manager: run one to its completion with a
// bound (a lost completion fails the test instead of hanging it), or send a Cmd and read
// the answer as a Reply, classified as the manager's request block would show it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/aspi/backend.h"
#include "support/scsi_check.h"

namespace qvt {

// Runs req to completion; false when the completion came more than once. No completion in
// timeout_ms ends the process: the backend still owns req and its buffer.
bool run(plat::aspi::Backend& b, plat::aspi::Request& req, int timeout_ms = 20000);

// A request for target/LUN with this CDB and data buffer.
plat::aspi::Request request(uint8_t target, uint8_t lun, std::vector<uint8_t> cdb,
                            plat::aspi::Dir dir = plat::aspi::Dir::None, uint8_t* data = nullptr,
                            uint32_t len = 0);

// The byte a data buffer holds before a command, so that bytes it did not write show.
constexpr uint8_t UNTOUCHED = 0xA5;

// c (its adapter is the caller's choice of b) through b; the reply's data is the whole
// buffer of data_len(c) bytes, UNTOUCHED where nothing landed.
Reply exec(plat::aspi::Backend& b, const Cmd& c);

}  // namespace qvt
