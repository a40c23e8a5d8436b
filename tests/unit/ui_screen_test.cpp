// The screen layer: cell writes, the monochrome rule, saved areas, message boxes and keys.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/keyboard.h"
#include "platform/machine.h"
#include "support/inproc.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

using namespace qvt;

// The cases fit a width of the text plus 8 columns, with at least 38, centred. Length 31 gives 39
// columns from 21 to 59, and length 32 gives 40 from 20 to 59. Length 70 is the last that fits, as
// 71 would put the right edge in column 79.
TEST(BoxGeometry, WidthAndPlacementFollowTheTextLength) {
    struct Case {
        int len, left, right;
        bool fits;
    } cases[] = {{10, 21, 58, true}, {30, 21, 58, true}, {31, 21, 59, true}, {32, 20, 59, true},
                 {70, 1, 78, true},  {71, 1, 79, false}, {0, 21, 58, true}};
    for (const Case& c : cases) {
        std::string text(size_t(c.len), 'x');
        BoxGeometry b = box_geometry(text.c_str());
        EXPECT_EQ(b.left, c.left) << c.len;
        EXPECT_EQ(b.right, c.right) << c.len;
        EXPECT_EQ(b.fits, c.fits) << c.len;
    }
}

TEST(Screen, PutTextRunsOnAndPaddedNeverCuts) {
    fresh_machine("");
    put_text(78, 0, "abcd", 0x1E);
    EXPECT_EQ(screen_text(78, 0, 2), "ab");
    EXPECT_EQ(screen_text(0, 1, 2), "cd");
    EXPECT_EQ(screen_attr(1, 1), 0x1E);
    put_text(79, 24, "xyz", 0x1E);  // past the last cell nothing is written
    EXPECT_EQ(screen_char(79, 24), 'x');

    // Returns the columns written, which is the larger of the text length and the width: 6 here,
    // and 6 again below where the width is only 2.
    EXPECT_EQ(put_text_padded(0, 5, "abc", 0x70, 6), 6);
    // Column 6 still holds the zero of an unwritten cell, so padding stopped in time. The zero is
    // appended separately because a string built from a literal ends at the first one.
    EXPECT_EQ(screen_text(0, 5, 7), std::string("abc   ") + char(0));
    EXPECT_EQ(screen_attr(5, 5), 0x70);
    EXPECT_EQ(put_text_padded(0, 6, "abcdef", 0x70, 2), 6);
    EXPECT_EQ(screen_text(0, 6, 6), "abcdef");
}

TEST(Screen, ClearRowsAndMonochromeRule) {
    fresh_machine("");
    put_text(0, 23, "keep", 0x70);
    put_text(0, 24, "status", 0x31);
    // Both row numbers are inclusive, so this clears one row. It resets the colours as well as the
    // text.
    clear_rows(24, 24);
    EXPECT_EQ(screen_text(0, 23, 4), "keep");
    EXPECT_EQ(screen_text(0, 24, 6), "      ");
    EXPECT_EQ(screen_attr(0, 24), 0x17);

    plat::force_monochrome(true);
    // The screen layer learns of the forced mode here; the writes below depend on this call coming
    // after force_monochrome().
    get_video_mode();
    put_text(0, 0, "m", 0x70);
    put_char(1, 0, 'n', 0x4F);
    clear_rect(2, 0, 3, 0, 0x30);
    EXPECT_EQ(screen_attr(0, 0), 0x07);
    EXPECT_EQ(screen_attr(1, 0), 0x07);
    EXPECT_EQ(screen_attr(3, 0), 0x07);
    put_cell_raw(4, 0, 'f', 0x70);  // menu frames keep their own attribute
    EXPECT_EQ(screen_attr(4, 0), 0x70);
}

TEST(Screen, SaveAreaBlanksColumnByColumnAndRestoreBringsItBack) {
    fresh_machine("");
    put_text(10, 3, "ab", 0x21);
    put_text(10, 4, "cd", 0x22);
    // Two columns by two rows at two bytes a cell. Cells go down each column first, so the d at
    // column 11, row 4 is the fourth cell and starts at byte 6.
    uint8_t buf[8];
    save_area(10, 11, 3, 4, buf);
    const uint8_t expect[8] = {'a', 0x21, 'c', 0x22, 'b', 0x21, 'd', 0x22};
    EXPECT_EQ(std::memcmp(buf, expect, 8), 0);
    EXPECT_EQ(screen_text(10, 3, 2), "  ");
    EXPECT_EQ(screen_attr(10, 3), 0x21);  // attributes stay
    // Needs the same rectangle as the save, since the buffer holds only cells and no coordinates.
    restore_area(10, 11, 3, 4, buf);
    EXPECT_EQ(screen_text(10, 4, 2), "cd");
}

TEST(Screen, PopWindowSavesTheRectangleAndDrawsABox) {
    fresh_machine("");
    plat::DosBlock b = pop_window(0, 0, 39, 4);
    ASSERT_TRUE(b);
    // 40 columns by 5 rows at 2 bytes a cell.
    EXPECT_EQ(b.size(), 400u);
    EXPECT_EQ(screen_char(0, 0), 0xDA);
    EXPECT_EQ(screen_char(39, 0), 0xBF);
    EXPECT_EQ(screen_char(0, 4), 0xC0);
    EXPECT_EQ(screen_char(39, 4), 0xD9);
    EXPECT_EQ(screen_char(0, 2), 0xB3);
    EXPECT_EQ(screen_char(5, 0), 0xC4);
    EXPECT_EQ(screen_attr(5, 2), 0x70);

    // With no memory for the saved cells the window returns an empty block, which a caller has to
    // test for.
    plat::dos_fail_allocations(1);
    plat::DosBlock none = pop_window(0, 0, 39, 4);
    EXPECT_FALSE(none);
}

// The code alone is ambiguous: Enter and Space both give 0, Esc and F7 both give -1. last_key
// separates them, holding the character typed or 0 for a key without one.
TEST(WaitKey, CodesOfTheKeyTable) {
    struct Case {
        const char* key;
        int code;
        uint8_t last;
    } cases[] = {{"Enter", 0, 0x0D}, {"Space", 0, ' '}, {"Esc", -1, 0x1B}, {"q", 5, 'q'},
                 {"Up", 1, 0},       {"Down", 2, 0},    {"Left", 3, 0},    {"Right", 4, 0},
                 {"PgUp", 11, 0},    {"PgDn", 12, 0},   {"Home", 13, 0},   {"End", 14, 0},
                 {"F7", -1, 0}};
    for (const Case& c : cases) {
        fresh_machine(c.key);
        EXPECT_EQ(wait_key(), c.code) << c.key;
        EXPECT_EQ(g.ui.last_key, c.last) << c.key;
    }
}

TEST(ErrorMsg, DrawsTheStyledBoxRestoresAndReturnsTheKeyCode) {
    fresh_machine("@dump:open Esc");
    put_text(20, 10, "underneath", 0x17);
    // A key typed before the box is drawn cannot close it.
    plat::key_interrupt(plat::KEY_ENTER);
    // The result is the wait_key() code of the closing key. Had the early Enter been kept, this
    // would be 0.
    EXPECT_EQ(error_msg("Must select device first", 1), -1);
    const plat::ScreenDump& d = scripted().dumps().at(0);
    auto ch = [&](int c, int r) { return d.cells[r * 160 + c * 2]; };
    auto at = [&](int c, int r) { return d.cells[r * 160 + c * 2 + 1]; };
    EXPECT_EQ(ch(21, 10), 0xDA);
    // The text is shorter than 30 characters, so the box has its minimum width, columns 21 to 58.
    EXPECT_EQ(ch(58, 14), 0xD9);
    EXPECT_EQ(at(21, 10), 0x30);
    EXPECT_EQ(ch(22, 11), 'M');
    EXPECT_EQ(at(22, 11), 0x30);
    EXPECT_EQ(ch(22, 13), 'P');
    EXPECT_EQ(d.cursor_col, 47);
    EXPECT_EQ(d.cursor_row, 13);
    EXPECT_EQ(screen_text(20, 10, 10), "underneath");  // restored

    fresh_machine("@dump:open x");
    // The second argument picks the colours: 1 gave 0x30 above and 2 gives 0x4F. Any ordinary
    // character closes the box and returns 5.
    EXPECT_EQ(error_msg("bad", 2), 5);
    EXPECT_EQ(scripted().dumps().at(0).cells[11 * 160 + 22 * 2 + 1], 0x4F);

    fresh_machine("@dump:open Enter");
    EXPECT_EQ(message_box("plain"), 0);
    EXPECT_EQ(scripted().dumps().at(0).cells[11 * 160 + 22 * 2 + 1], 0x07);
    // A plain message box colours its frame and its text differently, unlike the first error
    // style.
    EXPECT_EQ(scripted().dumps().at(0).cells[10 * 160 + 21 * 2 + 1], 0x70);
}

// At 71 characters the text is one past the limit. The script is empty, so a wait would find no
// key. The result 0 is also what Enter gives, so it does not tell a caller that the box was left
// out.
TEST(ErrorMsg, ATextThatDoesNotFitShowsNoBoxAndWaitsForNoKey) {
    fresh_machine("");
    std::string text(71, 'x');
    EXPECT_EQ(error_msg(text.c_str(), 1), 0);
    EXPECT_EQ(message_box(text.c_str()), 0);
    EXPECT_EQ(screen_text(0, 0, 17), "message won't fit");
}
