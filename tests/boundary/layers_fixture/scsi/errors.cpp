// The error window draws with the screen and ends a test through the hooks: both lower.
#include "ui/screen.h"
#include "resident/hooks.h"
