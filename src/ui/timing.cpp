// Intervals on the program's clock and their per-second figures.
#include "ui/timing.h"

#include "platform/clock.h"

Interval::Interval() : start_ns(plat::clock().now_ns()) {}
void Interval::restart() {
    start_ns = plat::clock().now_ns();
}
uint64_t Interval::ns() const {
    return plat::clock().now_ns() - start_ns;
}
int32_t Interval::seconds() const {
    return int32_t(ns() / 1000000000u);
}

int64_t per_second(int64_t count, uint64_t ns) {
    uint64_t s = ns / 1000000000u;
    if (s >= 1) return count / int64_t(s);
    if (ns == 0) return -1;
    return int64_t(uint64_t(count) * 1000000000u / ns);
}
