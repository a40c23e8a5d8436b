// The buffer editor. A key redraws only what it changed: the cursor cell it left, the one it
// reached, the two position fields and, for a typed digit, the byte's ASCII cell; only a new
// page draws the sixteen rows, one direct write per row part.
//
// Positions are byte-exact: a drive block and offset come from the buffer offset divided by
// the block length, so short tape blocks (under 256 bytes) and lengths that are not a
// multiple of 256 show their true block and offset. Offsets are not wrapped at 64 KB, and no
// page, move or go-to reaches past the end of the buffer.
#include "buffer/editor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "buffer/entry.h"
#include "outcome/outcome.h"
#include "platform/console.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "ui/fields.h"
#include "ui/line_input.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr int PAGE = 256;
constexpr int ROW = 16;
constexpr int LAST_ROW = PAGE - ROW;
constexpr uint8_t ATTR_CURSOR = 0x31;
constexpr int FIRST_PAGE_ROW = 6;  // 0-based screen row of the page's first line
constexpr int HEX_COL = 5, ASCII_COL = 63, LABEL_COL = 1;
constexpr char HEX[] = "0123456789ABCDEF";
constexpr size_t GOTO_CHARS = 20;

uint32_t buffer_size() {
    return static_cast<uint32_t>(xfer_area().size());
}
uint8_t byte_at(uint32_t pos) {
    return g.request.xfer_buf.data()[pos];
}
char shown_char(uint8_t b) {
    return b >= 0x20 && b <= 0x7E ? char(b) : '.';
}

int cursor_col(const EditCursor& c) {
    return HEX_COL + 3 * c.column + c.nibble;
}
int cursor_row(const EditCursor& c) {
    return FIRST_PAGE_ROW + c.row_off / ROW;
}
uint8_t digit_under(const EditCursor& c) {
    uint8_t b = byte_at(c.buf_pos);
    return uint8_t(HEX[c.nibble ? b & 0xF : b >> 4]);
}

void right(EditCursor& c) {
    if (c.nibble == 0) {
        c.nibble = 1;
        return;
    }
    c.nibble = 0;
    if (c.column < 15) {
        ++c.column;
        ++c.buf_pos;
    } else if (c.row_off < LAST_ROW) {
        c.column = 0;
        c.row_off = uint8_t(c.row_off + ROW);
        ++c.buf_pos;
    }  // the page's last byte: the cursor stays on its high digit
}

void draw_positions(const block_range& range, const EditCursor& c) {
    if (range.start >= 0) {
        DrivePos d = drive_pos(range, c.buf_pos);
        print_at(21, 4, "%17s", "");
        print_at(21, 4, "%lld-%d", static_cast<long long>(d.block), int(d.offset));
    }
    print_at(74, 4, "%6s", "");
    print_at(74, 4, "%d-%2.2X", int(c.page), int(c.row_off + c.column));
}

}  // namespace

int32_t editor_block_size() {
    return g.device.block_size > 0 ? g.device.block_size : 512;
}

bool buf_pos_valid(const block_range& range, uint32_t pos) {
    if (pos >= buffer_size()) return false;
    return range.start < 0 || pos / uint32_t(editor_block_size()) <= uint32_t(range.count);
}

DrivePos drive_pos(const block_range& range, uint32_t pos) {
    uint32_t bs = uint32_t(editor_block_size());
    return {int64_t(range.start) + pos / bs, int32_t(pos % bs)};
}

void cursor_to(EditCursor& c, uint32_t pos) {
    c.page = int16_t(pos / PAGE);
    c.row_off = uint8_t(pos % PAGE / ROW * ROW);
    c.column = uint8_t(pos % ROW);
    c.nibble = 0;
    c.buf_pos = uint16_t(pos);
}

uint8_t overtype(uint8_t b, int nibble, uint8_t ch) {
    int d = std::isdigit(ch) ? ch - '0' : std::toupper(ch) - 'A' + 10;
    return nibble ? uint8_t((b & 0xF0) | d) : uint8_t((b & 0x0F) | d << 4);
}

EditAction edit_key(EditCursor& c, int code, uint8_t ch, const block_range& range) {
    const EditCursor before = c;
    uint32_t page_start = uint32_t(c.page) * PAGE;
    switch (code) {
        case KEY_CODE_UP:
            if (c.row_off >= ROW) c.row_off = uint8_t(c.row_off - ROW), c.buf_pos -= ROW;
            break;
        case KEY_CODE_DOWN:
            if (c.row_off < LAST_ROW) c.row_off = uint8_t(c.row_off + ROW), c.buf_pos += ROW;
            break;
        case KEY_CODE_LEFT:
            if (c.nibble == 1)
                c.nibble = 0;
            else if (c.column > 0)
                --c.column, --c.buf_pos, c.nibble = 1;
            break;
        case KEY_CODE_RIGHT:
            right(c);
            break;
        case KEY_CODE_PGUP:
            if (c.page == 0) return EditAction::Stay;
            cursor_to(c, page_start - PAGE);
            return EditAction::NewPage;
        case KEY_CODE_PGDN:
            if (!buf_pos_valid(range, page_start + PAGE)) return EditAction::NoPage;
            cursor_to(c, page_start + PAGE);
            return EditAction::NewPage;
        case KEY_CODE_HOME:
            cursor_to(c, page_start);
            break;
        case KEY_CODE_END:
            cursor_to(c, std::min(page_start + PAGE, buffer_size()) - 1);
            break;
        case KEY_CODE_ESC:
            return EditAction::Leave;
        case KEY_CODE_CHAR:
            if (ch == 'G') return EditAction::GoTo;
            return std::isxdigit(ch) ? EditAction::Digit : EditAction::NotHex;
        default:
            return EditAction::NotHex;
    }
    // A short buffer ends inside a page: the cursor stays on the last byte there is.
    if (c.buf_pos >= buffer_size()) {
        c = before;
        if (code == KEY_CODE_RIGHT) c.nibble = 0;
    }
    return EditAction::Stay;
}

int32_t entered_position(const char* buffer_entry, const char* drive_entry,
                         const block_range& range) {
    bool drive = buffer_entry[0] == 0;
    const char* entry = drive ? drive_entry : buffer_entry;
    char first[GOTO_CHARS + 1] = {};
    const char* dash = std::strchr(entry, '-');
    size_t first_len = dash ? size_t(dash - entry) : std::strlen(entry);
    if (first_len > GOTO_CHARS) return -1;
    std::memcpy(first, entry, first_len);
    int64_t a, b;
    if (!entry_digits(first, 10, INT64_MAX, a)) return -1;
    if (!dash) {
        if (drive) return NEEDS_OFFSET;
        return a <= INT32_MAX ? int32_t(a) : -1;
    }
    if (!entry_digits(dash + 1, drive ? 10 : 16, INT32_MAX, b)) return -1;
    int64_t pos;
    if (drive) {
        // Only a block of the range has a place in the buffer (which keeps the product small).
        if (range.start < 0 || a < range.start || a - range.start > range.count) return -1;
        pos = int64_t(editor_block_size()) * (a - range.start) + b;
    } else {
        if (a > INT32_MAX / PAGE) return -1;
        pos = a * PAGE + b;
    }
    return pos <= INT32_MAX ? int32_t(pos) : -1;
}

int32_t get_buf_pos(const block_range& range) {
    int32_t pos = -1;
    plat::DosBlock saved = pop_window(25, 10, 55, 15);
    if (!saved) {
        plat::con_puts("get_buf_pos: malloc fails");
    } else {
        print_at(27, 12, "Enter Desired Location:");
        print_at(27, 14, "    Buffer:");
        print_at(27, 15, "    Drive :");
        char buffer_entry[GOTO_CHARS + 1] = {}, drive_entry[GOTO_CHARS + 1] = {};
        plat::con_gotoxy(39, 14);
        prompt_begin(PromptId::GotoBuffer);
        bool ok = read_line(buffer_entry, sizeof buffer_entry) == 0;
        if (ok && !buffer_entry[0]) {
            plat::con_gotoxy(39, 15);
            prompt_begin(PromptId::GotoDrive);
            ok = read_line(drive_entry, sizeof drive_entry) == 0;
        }
        restore_area(25, 55, 10, 15, saved.data());
        if (ok) pos = entered_position(buffer_entry, drive_entry, range);
    }
    if (pos == NEEDS_OFFSET) {
        message_box("Enter Drive Blocknumber-Offset");
        pos = -1;
    }
    // No position is offset 65535 to the validity test: it passes only when that offset does.
    if (buf_pos_valid(range, pos < 0 ? 0xFFFF : uint32_t(pos))) return pos;
    message_box("Invalid buffer/drive position entered");
    return -1;
}

void show_page(int p) {
    clear_rows(6, 23);
    print_at(6, 5, " 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F                 ASCII");
    rule_at(6, 6, 0, 74);
    uint32_t size = buffer_size();
    for (int r = 0; r < 16; ++r) {
        char label[8], hex[3 * ROW + 1], text[ROW + 1];
        std::snprintf(label, sizeof label, p % 2 ? "%3.3X" : "%2.2X",
                      (p % 2 ? 0x100 : 0) + ROW * r);
        for (int c = 0; c < ROW; ++c) {
            uint32_t at = uint32_t(p) * PAGE + uint32_t(ROW * r + c);
            bool in = at < size;
            uint8_t b = in ? byte_at(at) : 0;
            hex[3 * c] = in ? HEX[b >> 4] : ' ';
            hex[3 * c + 1] = in ? HEX[b & 0xF] : ' ';
            hex[3 * c + 2] = ' ';
            text[c] = in ? shown_char(b) : ' ';
        }
        hex[3 * ROW] = text[ROW] = 0;
        put_text(LABEL_COL, FIRST_PAGE_ROW + r, label, ATTR_SCREEN);
        put_text(HEX_COL, FIRST_PAGE_ROW + r, hex, ATTR_SCREEN);
        put_text(ASCII_COL, FIRST_PAGE_ROW + r, text, ATTR_SCREEN);
    }
}

void edit_buffer(block_range range) {
    close_menu(MENU_BUFFER);
    if (buffer_size() == 0) return;
    if (range.start >= 0) print_at(1, 4, "Drive Block-Offset:");
    put_text(37, 3, "EDIT BUFFER", ATTR_CURSOR);
    print_at(57, 4, "Buffer Page-Loc:");
    show_page(0);
    EditCursor c;
    if (g.device.block_size <= 0) g.device.block_size = 512;
    EditCursor shown = c;  // the cell that carries the highlight
    for (;;) {
        put_char(cursor_col(shown), cursor_row(shown), digit_under(shown), ATTR_SCREEN);
        draw_positions(range, c);
        plat::con_gotoxy(cursor_col(c) + 1, cursor_row(c) + 1);
        put_char(cursor_col(c), cursor_row(c), digit_under(c), ATTR_CURSOR);
        shown = c;
        int code = wait_key();
        switch (edit_key(c, code, g.ui.last_key, range)) {
            case EditAction::Stay:
                break;
            case EditAction::NewPage:
                show_page(c.page);
                shown = c;
                break;
            case EditAction::NoPage:
                message_box("Invalid buffer/drive position requested");
                break;
            case EditAction::Leave:
                clear_rows(3, 23);
                return;
            case EditAction::GoTo: {
                int32_t pos = get_buf_pos(range);
                if (pos < 0) break;
                cursor_to(c, uint32_t(pos));
                show_page(c.page);
                shown = c;
                break;
            }
            case EditAction::Digit: {
                uint8_t b = overtype(byte_at(c.buf_pos), c.nibble, g.ui.last_key);
                g.request.xfer_buf.data()[c.buf_pos] = b;
                put_char(cursor_col(c), cursor_row(c), uint8_t(std::toupper(g.ui.last_key)),
                         ATTR_CURSOR);
                put_char(ASCII_COL + c.column, cursor_row(c), uint8_t(shown_char(b)), ATTR_SCREEN);
                edit_key(c, KEY_CODE_RIGHT, 0, range);
                break;
            }
            case EditAction::NotHex:
                message_box("Invalid HEX character entered");
                break;
        }
    }
}

Outcome edit_buffer_from_menu() {
    edit_buffer({0, 10});
    return current_outcome();
}
