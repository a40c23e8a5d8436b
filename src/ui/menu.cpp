// The menu table's behaviour: definition, drawing, the key loops and the help topics they set.
#include "ui/menu.h"

#include <cctype>
#include <cstring>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

using plat::char_of, plat::scan_of, plat::KEY_ENTER, plat::KEY_ESC, plat::KEY_SPACE, plat::KEY_UP,
    plat::KEY_DOWN, plat::KEY_LEFT, plat::KEY_RIGHT, plat::KEY_CTRL_LEFT, plat::KEY_CTRL_RIGHT;

// The help topic of an item while the menu opens (opening) or after the highlight moves
// (moving): the item's own topic from its menu's table, except on the main bar, where Test and
// Command follow the device type and Exit has its topic only when the bar opens on it.
int help_topic(int slot, int item, bool moving) {
    const MenuRecord& m = g.ui.menus[slot];
    if (slot == MENU_MAIN) {
        bool disk = g.device.dev_type == cdb::TYPE_DISK;
        if (item == 2) return disk ? 3 : 11;
        if (item == 3) return moving || disk ? 10 : 16;
        if (item == 5) return moving ? 0 : 24;
    }
    if (!m.help_topics || item < 0 || item >= m.item_count) return 0;
    return m.help_topics[item];
}

MenuRecord& rec(int slot) {
    return g.ui.menus[slot];
}

void item_pos(const MenuRecord& m, int i, int& col, int& row) {
    if (m.orientation == 1) {
        col = m.left + 1;
        row = m.top + 1 + i * m.spacing;
    } else {
        col = m.left + 1 + i * m.spacing;
        row = m.top + 1;
    }
}

void draw_item(const MenuRecord& m, int i, int attr, int bar_width) {
    int col, row;
    item_pos(m, i, col, row);
    if (m.orientation == 1)
        put_text_padded(col, row, m.items[i], static_cast<uint8_t>(attr), bar_width);
    else
        put_text(col, row, m.items[i], static_cast<uint8_t>(attr));
}

int fill_record(int slot, const char* const* items, const char* hot, uint16_t* word, int count,
                int left, int top, int framed, int orientation, int spacing, int width, int fa,
                int ta, int ha, bool check) {
    if (slot >= MENU_SLOTS) {
        plat::con_puts("Too many menus\n");
        return 0;
    }
    if (top > 24 || top < 0 || left > 79 || left < 0) {
        plat::con_puts("range error");
        return 0;
    }
    int right, bottom;
    if (orientation == 1) {
        if (top + count * spacing + 2 > 24 || left + width + 3 > 79) {
            if (check) {
                plat::con_puts("menu won't fit");
            } else {
                plat::con_printf("menu %d won't fit", slot);
                read_key();
            }
            return 0;
        }
        bottom = top + count * spacing + 1;
        right = left + width + 2;
    } else {
        bottom = top + 2;
        right = 79;
    }
    MenuRecord& m = rec(slot);
    if (!m.save_buffer.allocate(size_t(2) * (bottom - top + 1) * (right - left + 1))) {
        plat::error_report("Error Allocating memory for menu");
        plat::exit_program(check ? 1 : 0);
    }
    m.left = int16_t(left), m.right = int16_t(right), m.top = int16_t(top);
    m.bottom = int16_t(bottom);
    m.items = items, m.hot_letters = hot, m.option_word = word;
    m.framed = int16_t(framed), m.item_count = int16_t(count), m.saved = 0;
    m.orientation = int16_t(orientation), m.spacing = int16_t(spacing), m.current_item = 0;
    m.frame_attr = int16_t(fa), m.text_attr = int16_t(ta), m.highlight_attr = int16_t(ha);
    return 1;
}

}  // namespace

int define_menu(int slot, const char* const* items, const char* hot_letters, int item_count,
                int left, int top, int framed, int orientation, int spacing, int width,
                int frame_attr, int text_attr, int highlight_attr) {
    return fill_record(slot, items, hot_letters, nullptr, item_count, left, top, framed,
                       orientation, spacing, width, frame_attr, text_attr, highlight_attr, false);
}

int define_check_menu(int slot, const char* const* items, const char* hot_letters,
                      uint16_t* option_word, int item_count, int left, int top, int framed,
                      int orientation, int spacing, int width, int frame_attr, int text_attr,
                      int highlight_attr) {
    return fill_record(slot, items, hot_letters, option_word, item_count, left, top, framed,
                       orientation, spacing, width, frame_attr, text_attr, highlight_attr, true);
}

void set_menu_topics(int slot, const int16_t* topics) {
    if (slot >= 0 && slot < MENU_SLOTS) rec(slot).help_topics = topics;
}

void save_menu_area(int slot) {
    MenuRecord& m = rec(slot);
    if (m.saved) return;
    save_area(m.left, m.right, m.top, m.bottom, m.save_buffer.data());
    m.saved = 1;
}

void draw_menu_frame(int slot) {
    const MenuRecord& m = rec(slot);
    uint8_t fa = static_cast<uint8_t>(m.frame_attr);
    for (int r = m.top + 1; r < m.bottom; ++r) {
        put_cell_raw(m.left, r, LINE_V, fa);
        put_cell_raw(m.right, r, LINE_V, fa);
    }
    for (int c = m.left + 1; c < m.right; ++c) {
        put_cell_raw(c, m.top, LINE_H, fa);
        put_cell_raw(c, m.bottom, LINE_H, fa);
    }
    put_char(m.left, m.top, CORNER_UL, fa);
    put_char(m.left, m.bottom, CORNER_LL, fa);
    put_char(m.right, m.top, CORNER_UR, fa);
    put_char(m.right, m.bottom, CORNER_LR, fa);
}

int draw_menu_items(int slot) {
    const MenuRecord& m = rec(slot);
    for (int i = 0; i < m.item_count; ++i) {
        int col, row;
        item_pos(m, i, col, row);
        put_text(col, row, m.items[i], static_cast<uint8_t>(m.text_attr));
    }
    return m.item_count;
}

int open_menu(int slot) {
    MenuRecord& m = rec(slot);
    save_menu_area(slot);
    clear_rect(m.left, m.top, m.right, m.bottom, static_cast<uint8_t>(m.text_attr));
    if (m.framed) draw_menu_frame(slot);
    draw_menu_items(slot);
    return run_menu(slot);
}

void close_menu(int slot) {
    MenuRecord& m = rec(slot);
    if (!m.saved) return;  // nothing of the screen is held: a stale buffer must not come back
    restore_area(m.left, m.right, m.top, m.bottom, m.save_buffer.data());
    m.saved = 0;
}

int run_menu(int slot) {
    MenuRecord& m = rec(slot);
    g.ui.key_left = g.ui.key_right = g.ui.key_ctrl_left = g.ui.key_ctrl_right = 0;
    int cur = m.current_item;
    int bar = slot == MENU_TARGETS ? 6 : m.right - m.left - 1;
    bool vertical = m.orientation == 1;
    g.ui.help_context = int16_t(help_topic(slot, cur, false));
    int col, row;
    item_pos(m, cur, col, row);
    set_cursor(col, row);
    draw_item(m, cur, m.highlight_attr, bar);
    for (;;) {
        uint16_t k = read_key();
        int prev = cur;
        uint8_t ch = char_of(k);
        uint8_t scan = scan_of(k);
        if (ch) {
            char lower = static_cast<char>(std::tolower(ch));
            const char* hit = lower ? std::strchr(m.hot_letters, lower) : nullptr;
            if (hit) {
                int p = static_cast<int>(hit - m.hot_letters);
                cur = p;
                m.current_item = int16_t(p);
                draw_item(m, p, m.highlight_attr, bar);
                draw_item(m, prev, m.text_attr, bar);
                return p;
            }
            if (ch == char_of(KEY_ENTER)) return cur;
            if (ch == char_of(KEY_ESC)) return -1;
            if (ch == char_of(KEY_SPACE)) ++cur;  // other characters redraw in place
        } else if (vertical) {
            switch (scan) {
                case scan_of(KEY_UP):
                    --cur;
                    break;
                case scan_of(KEY_DOWN):
                    ++cur;
                    break;
                case scan_of(KEY_LEFT):
                    g.ui.key_left = 1;
                    return 0;
                case scan_of(KEY_RIGHT):
                    g.ui.key_right = 1;
                    return 0;
                case scan_of(KEY_CTRL_LEFT):
                    g.ui.key_ctrl_left = 1;
                    return 0;
                case scan_of(KEY_CTRL_RIGHT):
                    g.ui.key_ctrl_right = 1;
                    return 0;
                default:
                    break;
            }
        } else {
            if (scan == scan_of(KEY_LEFT))
                --cur;
            else if (scan == scan_of(KEY_RIGHT))
                ++cur;
        }
        if (cur >= m.item_count) cur = 0;
        if (cur < 0) cur = m.item_count - 1;
        m.current_item = int16_t(cur);
        g.ui.help_context = int16_t(help_topic(slot, cur, true));
        item_pos(m, cur, col, row);
        set_cursor(col, row);
        draw_item(m, prev, m.text_attr, bar);
        draw_item(m, cur, m.highlight_attr, bar);
    }
}

void run_check_menu(int slot) {
    MenuRecord& m = rec(slot);
    save_menu_area(slot);
    clear_rect(m.left, m.top, m.right, m.bottom, ATTR_PLAIN);
    if (m.framed) draw_menu_frame(slot);
    uint8_t ta = static_cast<uint8_t>(m.text_attr);
    int rows[32];
    int bits[32];  // bit of the option word that the nth selectable item toggles
    int n = 0;
    int row = m.top + 1;
    for (int i = 0, k = 0; i < m.item_count; ++i, row += m.spacing) {
        put_text(m.left + 1, row, m.items[i], ta);
        if (m.items[i][0] == '-') continue;
        put_text(m.right - 3, row, test_bit(*m.option_word, k) ? "[X]" : "[ ]", ta);
        if (n < 32) rows[n] = row, bits[n] = k, ++n;
        ++k;
    }
    if (n == 0) return;
    int mark_col = m.right - 2;
    int cur = m.current_item;
    if (cur >= n) cur = 0;
    auto mark = [&](int p) {
        *m.option_word = toggle_bit(*m.option_word, bits[p]);
        put_text(mark_col, rows[p], test_bit(*m.option_word, bits[p]) ? "X" : " ", ta);
    };
    set_cursor(mark_col, rows[cur]);
    for (;;) {
        uint16_t k = read_key();
        uint8_t ch = char_of(k);
        if (ch) {
            char lower = static_cast<char>(std::tolower(ch));
            const char* hit = lower ? std::strchr(m.hot_letters, lower) : nullptr;
            if (hit && hit - m.hot_letters < n) {
                cur = static_cast<int>(hit - m.hot_letters);
                m.current_item = int16_t(cur);
                mark(cur);
            }
            if (ch == char_of(KEY_ENTER) || ch == char_of(KEY_ESC)) return;
            if (ch == char_of(KEY_SPACE)) mark(cur);
        } else {
            uint8_t scan = scan_of(k);
            bool vertical = m.orientation == 1;
            uint16_t back = vertical ? KEY_UP : KEY_LEFT, on = vertical ? KEY_DOWN : KEY_RIGHT;
            if (scan == scan_of(back))
                --cur;
            else if (scan == scan_of(on))
                ++cur;
        }
        if (cur >= n) cur = 0;
        if (cur < 0) cur = n - 1;
        m.current_item = int16_t(cur);
        set_cursor(mark_col, rows[cur]);
    }
}
