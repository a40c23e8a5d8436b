// The single instance of the program state.
#include "shell/state.h"

#include <new>

ProgramState g;

void reset_program_state() {
    g.~ProgramState();
    new (&g) ProgramState();
}
