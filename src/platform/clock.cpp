// The real and the virtual clock.
#include "platform/clock.h"

#include <time.h>

#include "platform/machine.h"
#include "platform/machine_state.h"

namespace plat {

uint64_t RealClock::now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void RealClock::sleep_ns(uint64_t ns) {
    timespec ts{time_t(ns / 1000000000u), long(ns % 1000000000u)};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

time_t RealClock::wall_seconds() {
    return ::time(nullptr);
}

void VirtualClock::advance(uint64_t ns) {
    now_ += ns;
    if (depth_ > 0) return;  // a tick's own waits move time but run no nested ticks
    ++depth_;
    while (ticks_done_ < now_ / TICK_NS) {
        ++ticks_done_;
        if (Hook h = timer_vector()) h();
    }
    --depth_;
}

Clock& clock() {
    return *ms().clock;
}

}  // namespace plat
