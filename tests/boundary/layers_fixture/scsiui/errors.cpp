// The error window draws with the screen and ends a test through the hooks: both lower. It
// copies the sense bytes whole for the screens that show them.
#include "resident/hooks.h"
#include "ui/screen.h"
void keep() {
    std::memcpy(g.request.xfer_buf.data(), g.request.sense_data, sizeof g.request.sense_data);
}
