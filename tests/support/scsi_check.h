// One SCSI command as a test sends it and what came back, with the assertions that read the
// answer: the same shapes whether the command went through the manager's request block or
// straight to a backend.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"
#include "platform/aspi/scsi.h"
#include "platform/aspi/srb.h"
#include "support/bytes.h"

namespace qvt {

namespace srb = plat::aspi::srb;

// What a request block held after completion.
struct Reply {
    uint8_t status = 0, host = 0, target = 0;
    uint8_t sense[128] = {};
    std::vector<uint8_t> data;
    uint32_t residual = 0;  // bytes not transferred (only a backend tells)

    uint8_t key() const { return sense[2] & 0x0F; }
    uint32_t info() const { return get_be32(sense + 3); }
    bool valid() const { return sense[0] & 0x80; }
    bool filemark() const { return sense[2] & 0x80; }
    bool eom() const { return sense[2] & 0x40; }
    bool ili() const { return sense[2] & 0x20; }
};

// "SRB status 4, host 0, target 2, sense 5/21/00": what came back, in hex.
inline std::string describe(const Reply& r) {
    char s[64];
    std::snprintf(s, sizeof s, "SRB status %X, host %X, target %X, sense %X/%02X/%02X", r.status,
                  r.host, r.target, r.key(), r.sense[12], r.sense[13]);
    return s;
}

inline ::testing::AssertionResult good(const Reply& r) {
    if (r.status == srb::SS_COMP && r.target == 0 && r.host == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(r);
}

// CHECK CONDITION with this sense key, ASC and ASCQ.
inline ::testing::AssertionResult check(const Reply& r, uint8_t key, uint8_t asc, uint8_t ascq) {
    if (r.status == srb::SS_ERR && r.target == plat::aspi::STATUS_CHECK_CONDITION &&
        r.sense[0] >= 0x70 && r.key() == key && r.sense[12] == asc && r.sense[13] == ascq)
        return ::testing::AssertionSuccess();
    char want[32];
    std::snprintf(want, sizeof want, ", wanted %X/%02X/%02X", key, asc, ascq);
    return ::testing::AssertionFailure() << describe(r) << want;
}

struct Cmd {
    int adapter = 0, target = 0;
    std::vector<uint8_t> cdb;
    plat::aspi::Dir dir = plat::aspi::Dir::None;
    uint32_t len = 0;            // data length given to the manager
    std::vector<uint8_t> out{};  // data sent with Dir::Out (len defaults to its size)
    int lun = 0;
};

// The data length a command hands over: its len, or with Dir::Out and no len its data's size.
inline uint32_t data_len(const Cmd& c) {
    return c.dir == plat::aspi::Dir::Out && c.len == 0 ? uint32_t(c.out.size()) : c.len;
}

}  // namespace qvt
