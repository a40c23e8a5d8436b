// Compiled with the platform's include setup: a platform header is found.
#include "platform/keyboard.h"
