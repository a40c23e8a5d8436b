// Compiled with the platform's include setup: a program header must not be found, so that
// platform code cannot come to depend on the program.
#include "platform/keyboard.h"
#include "state/state.h"
