// Shared pieces of the disk tests.
#include "disktests/common.h"

#include "platform/dos.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/request.h"

int32_t random_address(int32_t m, int64_t limit) {
    int32_t l;
    do {
        int32_t a = 1000 * plat::dos_rand() / 32768;
        int32_t b = m * plat::dos_rand() / 32768;
        l = a * b;
    } while (l >= limit);
    if (l <= 0) l = 25000 * plat::dos_rand() / 32768;
    return l;
}

BlockDraw::BlockDraw() {
    for (int i = 0; i < 5; ++i) state_ = state_ << 15 | uint64_t(plat::dos_rand());  // 64 bits
}

uint64_t BlockDraw::next(uint64_t last) {
    auto splitmix = [this] {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    if (last == UINT64_MAX) return splitmix();
    // Draws at or above the last whole multiple of last + 1 would favour the low blocks.
    const uint64_t n = last + 1, limit = UINT64_MAX - UINT64_MAX % n;
    for (;;)
        if (uint64_t x = splitmix(); x < limit) return x % n;
}

bool disk_device_checks(bool verify_types) {
    int t = g.device.cur_target;
    if (get_device_type(t, g.device.dev_type) != 1) {
        show_failure("Target number %d is not available.", t);
        return false;
    }
    uint16_t type = g.device.dev_type;
    bool refused = verify_types ? !cdb::random_access(type) : type == cdb::TYPE_CHANGER;
    if (refused) {
        show_failure("Target number %d is not a disk.", t);
        return false;
    }
    return true;
}

bool disk_ready_check() {
    if (g.request.last_status == 0) return true;
    show_failure("Target number %d is not available.", int(g.device.cur_target));
    return false;
}
