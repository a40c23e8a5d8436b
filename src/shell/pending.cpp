// Main bar operations whose subsystems are not part of the program yet: each returns to the
// main bar without doing anything.
#include "shell/pending.h"

#include "shell/state.h"
#include "ui/screen.h"

