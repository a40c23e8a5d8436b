// Fuzz target: a device whose every answer (presence, status, sense, data, residual) and the
// keys the technician types come from the input, under the Device scan and then one of the
// program's operations. Whatever a device says, the program must not crash, overrun a buffer
// or loop without a way out.
//
// Input: byte 0 picks the operation, byte 1 the options (Destructive, Lock SCSI 0); the rest
// is the stream of fuzz_support.h.
#include <cstdint>

#include "buffer/transfer.h"
#include "buffer/user_command.h"
#include "disktests/confidence.h"
#include "disktests/perf_tests.h"
#include "disktests/qc_test.h"
#include "disktests/random_tests.h"
#include "disktests/sequential_tests.h"
#include "fuzz/fuzz_support.h"
#include "identify/confirm_drive.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/watchdog.h"
#include "scsiui/scan.h"
#include "tapetests/tape_tests.h"
#include "ui/ui_state.h"

namespace {

using Operation = Outcome (*)();
constexpr Operation OPERATIONS[] = {
    random_read_test,
    sequential_read_test,
    verify_media_test,
    random_write_read_test,
    sequential_write_read_test,
    butterfly_seek_test,
    seek_performance_test,
    transfer_rate_test,
    confirm_drive,
    disk_confidence_test,
    read_device,
    write_device,
    set_buffer,
    user_defined_command,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (qvfuzz::start_machine(data + 2, size - 2, true)) {
        g.ui.option_flags = uint16_t(data[1] & 3);
        if (aspi_bind() == 0) {
            select_device();
            if (g.device.cur_target >= 0) {
                g.watchdog.test_active = 1;
                OPERATIONS[data[0] % (sizeof OPERATIONS / sizeof OPERATIONS[0])]();
                g.watchdog.test_active = 0;
            }
        }
    }
    qvfuzz::stop_machine();
    return 0;
}
