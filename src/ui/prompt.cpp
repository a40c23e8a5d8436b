// The question and prompt boxes.
#include "ui/prompt.h"

#include <cctype>

#include "platform/console.h"
#include "platform/machine.h"
#include "ui/line_input.h"
#include "ui/preset.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

int pop_yes_no(PromptId id, const char* question) {
    BoxGeometry geo = box_geometry(question);
    if (!geo.fits) {
        plat::con_puts("pop_yes_no: message won't fit");
        return 0;
    }
    plat::DosBlock saved = pop_window(geo.left, BOX_TOP, geo.right, BOX_BOTTOM);
    set_cursor(geo.left + 1, 11);
    uint8_t attr = get_video_mode() == 7 ? ATTR_PLAIN : ATTR_BOX;
    put_text(geo.left + 1, 11, question, attr);
    put_text(geo.left + 1, 13, "Enter Yes or No (Y, N) : ", attr);
    discard_waiting_keys();
    set_cursor(geo.left + 26, 13);
    prompt_begin(id);
    read_line(g.ui.msg_buf, sizeof g.ui.msg_buf);
    char answer = static_cast<char>(std::toupper(static_cast<unsigned char>(g.ui.msg_buf[0])));
    if (saved) restore_area(geo.left, geo.right, BOX_TOP, BOX_BOTTOM, saved.data());
    return answer == 'Y';
}

namespace {
int prompt_box(const char* text, int (*reader)(char*, size_t)) {
    BoxGeometry geo = box_geometry(text);
    if (!geo.fits) {
        plat::con_puts("message won't fit");
        return 0;
    }
    plat::DosBlock buf;
    if (!buf.allocate(size_t(2) * (geo.width + 3) * 5)) {
        discard_waiting_keys();
        plat::error_report("error_msg: malloc failure");
        read_key();
        plat::exit_program(1);
    }
    save_area(geo.left, geo.right, BOX_TOP, BOX_BOTTOM, buf.data());
    draw_box(geo.left, BOX_TOP, geo.right, BOX_BOTTOM);
    set_cursor(geo.left + 1, 11);
    put_text(geo.left + 1, 11, text, ATTR_BOX);
    put_text(geo.left + 1, 13, ":", ATTR_BOX);
    set_cursor(geo.left + 2, 13);
    reader(g.ui.msg_buf, sizeof g.ui.msg_buf);
    restore_area(geo.left, geo.right, BOX_TOP, BOX_BOTTOM, buf.data());
    return 0;
}
}  // namespace

int prompt_text(const char* text) {
    return prompt_box(text, read_line);
}
int prompt_file_name(const char* text) {
    return prompt_box(text, read_file_name);
}
