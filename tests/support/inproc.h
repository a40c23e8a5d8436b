// In-process fixture: a fresh program state on a scripted machine, and screen readers.
#pragma once
#include <cstdint>
#include <string>

#include "platform/terminal/scripted_terminal.h"

namespace qvt {

// Resets the program state and starts a scripted machine (80 x 25, virtual clock) whose
// keys come from script.
void fresh_machine(const std::string& script, int cols = 80, int rows = 25);
plat::ScriptedTerminal& scripted();

// Cells of the live screen.
uint8_t screen_char(int col, int row);
uint8_t screen_attr(int col, int row);
std::string screen_text(int col, int row, int len);
// True when the script has handed out every key.
bool script_done();

}  // namespace qvt
