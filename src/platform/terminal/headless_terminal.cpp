// The headless terminal: no keys ever come, so a blocking wait is the end of the run.
#include "platform/terminal/headless_terminal.h"

#include <cstdlib>

namespace plat {

void HeadlessTerminal::pump(uint64_t, bool blocking, int) {
    if (!blocking) return;
    if (starved_) starved_();
    std::_Exit(7);
}

}  // namespace plat
