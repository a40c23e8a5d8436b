// The error window draws with the screen and ends a test through the hooks: both lower.
#include "resident/hooks.h"
#include "ui/screen.h"
