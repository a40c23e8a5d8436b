// Shared pieces of the disk tests.
#include "disktests/common.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "resident/report.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi/scan.h"
#include "ui/line_input.h"
#include "ui/prompt.h"
#include "ui/screen.h"

int64_t disk_last_block() {
    // A negative one is a 32-bit answer taken as signed: the address it is.
    return g.device.last_lba < 0 ? int64_t(uint32_t(g.device.last_lba)) : g.device.last_lba;
}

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

uint16_t blocks_per_transfer(int32_t max_bytes) {
    // A device that reports no block length gives nothing to count transfers in.
    if (g.device.block_size == BLOCK_SIZE_REFUSED) {
        show_failure("Target number %d reports a capacity no disk has.", int(g.device.cur_target));
        return 0;
    }
    if (g.device.block_size <= 0) {
        show_failure("Target number %d is not a disk.", int(g.device.cur_target));
        return 0;
    }
    // One block at least when the buffer holds it, even a block longer than max_bytes.
    int64_t room = max_bytes > g.device.block_size ? max_bytes : g.device.block_size;
    if (room > int64_t(g.request.xfer_buf_size)) room = g.request.xfer_buf_size;
    int64_t n = room / g.device.block_size;
    if (n > 32767) n = 32767;  // the helpers form block_size x count with a signed count
    if (n < 1) {
        show_failure("Buffer too small for %ld byte blocks", long(g.device.block_size));
        return 0;
    }
    return uint16_t(n);
}

bool disk_device_checks(bool verify_types) {
    int t = g.device.cur_target;
    if (get_device_type(t, g.device.dev_type) != 1) {
        show_failure("Target number %d is not available.", t);
        return false;
    }
    uint16_t type = g.device.dev_type;
    bool refused = verify_types ? !random_access(type) : type == cdb::TYPE_CHANGER;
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

bool block_answer(const char* answer, int64_t& out) {
    if (!whole_number(answer, out)) {
        show_failure("%s is not a block number", answer);
        return false;
    }
    if (out > disk_last_block()) {
        show_failure("Block %lld is beyond the last block (%lld)", static_cast<long long>(out),
                     static_cast<long long>(disk_last_block()));
        return false;
    }
    return true;
}

bool ask_blocks(int first_row, RangeAnswers& r) {
    char answer[12];
    print_at(15, first_row, "Enter Beginning Block (0)    - ");
    if (!ask_field(answer)) return false;
    r.begin = 0;
    if (answer[0] && !block_answer(answer, r.begin)) return false;
    int64_t shown = disk_last_block();
    print_at(15, first_row + 1, "Enter Ending Block (%lld)   - ", static_cast<long long>(shown));
    if (!ask_field(answer)) return false;
    r.end = shown;
    return !answer[0] || block_answer(answer, r.end);
}

bool ask_range(int first_row, RangeAnswers& r) {
    char answer[12];
    if (!ask_blocks(first_row, r)) return false;
    print_at(15, first_row + 2, "Enter Number of Passes (1)  - ");
    return ask_field(answer) && passes_answer(answer, r.passes);
}
