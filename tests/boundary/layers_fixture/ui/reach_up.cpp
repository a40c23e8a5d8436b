// A ui file that reaches up into the shell.
#include "shell/menu_rows.h"
