// A terminal with no screen and no keys, for a run without a terminal (a test from the command
// line with its output redirected): video memory is kept as ever, nothing draws it, and a wait
// for a key that no preset answer fills ends the run through the program's handler instead of
// waiting for ever.
#pragma once
#include "platform/terminal/terminal.h"

namespace plat {

class HeadlessTerminal final : public Terminal {
  public:
    // starved: called when the program waits for a key and none will come; it ends the
    // process (if it returns, the process ends with exit code 7).
    explicit HeadlessTerminal(void (*starved)()) : starved_(starved) {}
    int columns() override { return 80; }
    int rows() override { return 25; }
    bool has_colour() override { return true; }
    void present(const uint8_t*, int, int, bool) override {}
    void pump(uint64_t timeout_ns, bool blocking, int room) override;
    void wake() override {}
    void shutdown() override {}

  private:
    void (*starved_)();
};

}  // namespace plat
