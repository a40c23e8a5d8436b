// Line input with echo at the console cursor, and the buffer-file name prompts.
#include "ui/line_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/video.h"
#include "ui/preset.h"
#include "ui/prompt.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

bool frame_char(uint8_t ch) {
    return ch == LINE_V || ch == CORNER_UR || ch == CORNER_LR || ch == CORNER_UL || ch == CORNER_LL;
}

// The characters a field at the cursor has room for: up to the frame of the window it sits
// in (the first line character right of it on its row), else up to the screen's last column,
// which is kept free because a character there moves the cursor to the next row.
size_t field_room() {
    int col = plat::con_wherex() - 1, row = plat::con_wherey() - 1;
    int end = col;
    while (end < plat::SCREEN_COLS - 1 && !frame_char(*plat::cell(end, row))) ++end;
    return size_t(end - col);
}

// The common loop; max_keys < 0 means no key limit. What is typed stops at the end of the
// destination or of the field's room on the screen, whichever comes first; cut tells that a
// character came that did not fit.
int input_line(char* dest, size_t capacity, int max_keys, bool& cut) {
    cut = false;
    capacity = std::min(capacity, field_room() + 1);
    size_t at = 0;
    int keys = 0;
    int result = 0;
    prompt_wait();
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
        } else {
            cut = true;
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
    bool cut;
    return input_line(dest, capacity, -1, cut);
}

int read_whole_line(char* dest, size_t capacity) {
    bool cut;
    int r = input_line(dest, capacity, -1, cut);
    return r == 0 && cut ? 2 : r;
}

int read_file_name(char* dest, size_t capacity) {
    bool cut;
    return input_line(dest, capacity, 12, cut);
}

namespace {
// Prompts for a name of at most max_len characters and opens it; buffer_fd gets the handle.
void prompt_and_open(const char* prompt, size_t max_len, int (*open_fn)(const char*)) {
    prompt_file_name(prompt);
    char name[20] = {};
    std::memcpy(name, g.ui.msg_buf, strnlen(g.ui.msg_buf, max_len));
    g.ui.buffer_fd = open_fn(name);
    if (g.ui.buffer_fd < 0) {
        std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, "Error opening file %s", name);
        message_box(g.ui.msg_buf);
    }
}
}  // namespace

void save_file() {
    prompt_begin(PromptId::FileName);
    prompt_and_open("Enter file name : ", 13, plat::dos_create_new);
}
void read_file() {
    prompt_begin(PromptId::FileName);
    prompt_and_open("Enter file name: ", 19, plat::dos_open_read);
}
