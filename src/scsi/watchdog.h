// The watchdog and hot-key group: the only state the interrupt hooks share with the
// foreground, read and written while it runs (each a single aligned word or byte).
#pragma once
#include <atomic>
#include <cstdint>

#include "state/state.h"

struct WatchdogState {
    std::atomic<uint8_t> cur_opcode{0};
    std::atomic<uint16_t> cmd_in_flight{0};
    std::atomic<uint32_t> cmd_ticks{0};
    std::atomic<uint8_t> cmd_timed_out{0};
    std::atomic<uint16_t> test_active{0};
    std::atomic<uint16_t> hotkey_pending{0};
    std::atomic<uint8_t> hotkey_busy{0};
};
