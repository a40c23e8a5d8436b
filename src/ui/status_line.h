// Row 24: the selected device, the error count and the Destructive option.
#pragma once

void draw_status_line();
