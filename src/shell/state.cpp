// The single instance of the program state.
#include "shell/state.h"

#include <new>

#include "disktests/confidence.h"
#include "ui/block_map.h"

ProgramState::ProgramState()
    : block_map(std::make_unique<BlockMapState>()),
      confidence(std::make_unique<ConfidenceState>()) {}
ProgramState::~ProgramState() = default;

ProgramState g;

void reset_program_state() {
    g.~ProgramState();
    new (&g) ProgramState();
}
