// Intervals on the program's clock and the per-second figures the test screens show.
#pragma once
#include <cstdint>

// An interval on the program's clock.
struct Interval {
    uint64_t start_ns;
    Interval();
    void restart();
    uint64_t ns() const;
    int32_t seconds() const;  // whole seconds, truncated
};

// count events per second over ns: from the whole seconds when the interval lasted one
// second or more, from the nanoseconds when it was shorter; -1 when no time passed at all.
int64_t per_second(int64_t count, uint64_t ns);
