// The terminal a person runs qvtest in, through ncurses.
#pragma once
#include <memory>

#include "platform/terminal/terminal.h"

namespace plat {
std::unique_ptr<Terminal> make_ncurses_terminal();
}
