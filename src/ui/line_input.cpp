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

namespace {
// Prompts for a name of at most max_len characters and opens it; buffer_fd gets the handle.
void prompt_and_open(const char* prompt, size_t max_len, int (*open_fn)(const char*)) {
    prompt_file_name(prompt);
    char name[20] = {};
    std::memcpy(name, g.msg_buf, strnlen(g.msg_buf, max_len));
    g.buffer_fd = open_fn(name);
    if (g.buffer_fd < 0) {
        std::snprintf(g.msg_buf, sizeof g.msg_buf, "Error opening file %s", name);
        message_box(g.msg_buf);
    }
}
}  // namespace

void save_file() {
    prompt_and_open("Enter file name : ", 13, plat::dos_create_new);
}
void read_file() {
    prompt_and_open("Enter file name: ", 19, plat::dos_open_read);
}
