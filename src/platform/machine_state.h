// The platform's own state, in one instance (inside the platform layer only).
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/printer.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"

namespace plat {

namespace aspi {
struct Manager;  // aspi/manager.cpp
struct ManagerDeleter {
    void operator()(Manager* m) const;
};
}  // namespace aspi

struct MachineState {
    // Screen.
    std::recursive_mutex screen;
    std::array<uint8_t, SCREEN_BYTES> video{};
    int cursor_col = 0, cursor_row = 0;
    std::atomic<uint64_t> video_gen{1};
    uint64_t shown_gen = 0;
    uint64_t last_present_ns = 0;
    bool mono = false;

    // Console.
    uint8_t con_attr = 0x07;
    int getch_scan = -1;  // scan code owed to con_getch after a 0

    // Keyboard.
    std::recursive_mutex kbd;
    TypeAhead type_ahead;

    // Interrupt vectors.
    std::atomic<Hook> keyboard_vec{nullptr}, timer_vec{nullptr}, idle_vec{nullptr},
        marker_vec{nullptr};

    // Signals: a bit per pending signal, the handlers, and whether one is stuck in a fault.
    // A signal whose thread cannot go on (an arithmetic fault, abort) is marked stuck and
    // serviced by the timer thread.
    std::atomic<uint32_t> signals_pending{0};
    std::atomic<uint32_t> stuck_signals{0};
    std::array<std::atomic<void (*)(int)>, 32> signal_fn{};
    std::atomic<bool> signal_running{false};

    // The first parallel printer.
    PrinterState printer;

    // The run-time library: the pseudo-random generator, and allocations a test wants to fail.
    std::atomic<uint32_t> rand_next{1};
    std::atomic<int> alloc_failures_wanted{0};

    // Text kept for the user's terminal until the full-screen terminal gives it back.
    std::mutex late_mx;
    std::string late_out, late_err;
    bool late_held = false;  // a full-screen terminal owns the tty

    std::unique_ptr<Clock> clock;
    std::unique_ptr<Terminal> terminal;

    // The timer thread of the real clock.
    std::thread timer;
    std::mutex timer_mx;
    std::condition_variable timer_cv;
    bool timer_stop = false;
    std::atomic<std::thread::id> foreground{};

    // Far addresses the program has handed to the SCSI manager (aspi/farptr.cpp).
    struct FarSegment {
        uint8_t* p = nullptr;
        size_t len = 0;
        uint64_t used = 0;  // when far_ptr last named it
    };
    std::mutex far_mx;
    std::vector<FarSegment> far_segments;  // segment n is far_segments[n - 1]
    std::map<std::pair<uintptr_t, size_t>, uint16_t> far_by_region;
    uint64_t far_uses = 0;

    // The SCSI manager while it is open (aspi/manager.cpp). Kept last so that it goes first:
    // its backends may still complete requests while the rest is taken down.
    std::unique_ptr<aspi::Manager, aspi::ManagerDeleter> aspi_manager;
};

MachineState& ms();

}  // namespace plat
