// One clock for every delay, time of day and timer tick: real for use, virtual for tests.
#pragma once
#include <cstdint>
#include <ctime>

namespace plat {

// The PC timer ticks 18.2 times a second: 65536 PIT counts at 1.193182 MHz.
constexpr uint64_t TICK_NS = 54925494;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t now_ns() = 0;  // monotonic
    virtual void sleep_ns(uint64_t ns) = 0;
    virtual time_t wall_seconds() = 0;  // time of day, seconds since the epoch
    // Time a simulated device spends on a request: the virtual clock moves on, the real one
    // has already moved while the work was done.
    virtual void charge_ns(uint64_t) {}
    virtual bool is_virtual() const { return false; }
};

class RealClock final : public Clock {
  public:
    uint64_t now_ns() override;
    void sleep_ns(uint64_t ns) override;
    time_t wall_seconds() override;
};

// Virtual time moves only when the program waits or a device charges time; each tick
// boundary crossed runs the timer hook on the thread that moved the clock, so a
// 30-second watchdog runs in microseconds and in a repeatable order.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(time_t epoch = 1798761600) : epoch_(epoch) {}  // 2027-01-01 00:00
    uint64_t now_ns() override { return now_; }
    void sleep_ns(uint64_t ns) override { advance(ns); }
    time_t wall_seconds() override { return epoch_ + static_cast<time_t>(now_ / 1000000000u); }
    void charge_ns(uint64_t ns) override { advance(ns); }
    bool is_virtual() const override { return true; }
    void advance(uint64_t ns);

  private:
    time_t epoch_;
    uint64_t now_ = 0;
    uint64_t ticks_done_ = 0;
    int depth_ = 0;
};

Clock& clock();
inline void delay_ms(unsigned ms) {
    clock().sleep_ns(uint64_t(ms) * 1000000u);
}

}  // namespace plat
