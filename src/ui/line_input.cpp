// Line input with echo at the console cursor, and the buffer-file name prompts.
#include "ui/line_input.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"
#include "shell/state.h"
#include "ui/prompt.h"
#include "ui/screen.h"

namespace {
// The common loop; max_keys < 0 means no key limit.
int input_line(char* dest, size_t capacity, int max_keys) {
    size_t at = 0;
    int keys = 0;
    int result = 0;
    for (;;) {
        int ch = plat::con_getch();
        ++keys;
        if (ch == 0) {
            plat::con_getch();  // the scan code of an extended key: not part of a line
        } else if (ch == 0x08) {
            if (at > 0) {
                plat::con_puts("\b \b");
                dest[at] = 0;
                --at;
                --keys;
            }
        } else if (ch == 0x0D) {
            dest[at] = 0;
            break;
        } else if (ch == 0x1B) {
            dest[0] = 0;
            result = 1;
            break;
        } else if (at + 1 < capacity) {
            plat::con_printf("%c", ch);
            dest[at++] = static_cast<char>(ch);
        }
        if (max_keys >= 0 && keys > max_keys) {
            dest[at] = 0;
            break;
        }
    }
    return result;
}
}  // namespace

int read_line(char* dest, size_t capacity) {
    return input_line(dest, capacity, -1);
}

int read_file_name(char* dest, size_t capacity) {
    return input_line(dest, capacity, 12);
}

void save_file() {
    prompt_file_name("Enter file name : ");
    char name[14] = {};
    std::memcpy(name, g.msg_buf, strnlen(g.msg_buf, sizeof name - 1));
    g.buffer_fd = plat::dos_create_new(name);
    if (g.buffer_fd < 0) {
        std::snprintf(g.msg_buf, sizeof g.msg_buf, "Error opening file %s", name);
        message_box(g.msg_buf);
    }
}

void read_file() {
    prompt_file_name("Enter file name: ");
    char name[20] = {};
    std::memcpy(name, g.msg_buf, strnlen(g.msg_buf, sizeof name - 1));
    g.buffer_fd = plat::dos_open_read(name);
    if (g.buffer_fd < 0) {
        std::snprintf(g.msg_buf, sizeof g.msg_buf, "Error opening file %s", name);
        message_box(g.msg_buf);
    }
}
