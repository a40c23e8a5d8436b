// Menus: hot letters, wrap-around, the Left/Right flags, help topics and check marks.
#include <gtest/gtest.h>

#include "scsi/device.h"
#include "shell/startup.h"
#include "support/inproc.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

using namespace qvt;

namespace {
// Puts the script and the menu definitions back to a known start. A test calls it again for each
// case because open_menu() leaves its selection in the record: after "Left Enter" the bar sits on
// item 5, and the next case counts from 0.
void menus(const std::string& script) {
    fresh_machine(script);
    define_menus();
}
}  // namespace

// All four edges are inclusive and include the frame. Slot 3 runs from row 2 to row 15, which
// leaves 15 - 2 - 1 = 12 rows inside for its items.
TEST(Menu, DefinitionsComputeTheirRectangles) {
    menus("");
    struct Case {
        int slot, left, right, top, bottom;
    } cases[] = {{0, 0, 79, 0, 2},    {2, 10, 32, 3, 6}, {1, 5, 52, 4, 21}, {3, 14, 42, 2, 15},
                 {10, 14, 42, 2, 10}, {4, 24, 54, 2, 5}, {9, 40, 58, 2, 9}};
    for (const Case& c : cases) {
        const MenuRecord& m = g.ui.menus[c.slot];
        EXPECT_EQ(m.left, c.left) << c.slot;
        EXPECT_EQ(m.right, c.right) << c.slot;
        EXPECT_EQ(m.top, c.top) << c.slot;
        EXPECT_EQ(m.bottom, c.bottom) << c.slot;
    }
}

// A refused definition returns 0. The script holds one Enter, so at most one of these calls may
// stop for a key; script_done() then shows that it was used.
TEST(Menu, DefinitionFailures) {
    menus("Enter");
    static const char* items[] = {"a"};
    EXPECT_EQ(define_menu(21, items, "a", 1, 0, 0, 1, 1, 1, 5, 0x70, 0x70, 7), 0);
    EXPECT_EQ(define_menu(12, items, "a", 1, 80, 0, 1, 1, 1, 5, 0x70, 0x70, 7), 0);
    EXPECT_EQ(define_menu(12, items, "a", 1, 0, -1, 1, 1, 1, 5, 0x70, 0x70, 7), 0);
    EXPECT_EQ(define_menu(12, items, "a", 1, 0, 22, 1, 1, 1, 5, 0x70, 0x70, 7), 0);  // waits a key
    EXPECT_TRUE(script_done());
    // Column 75 is still on the 80-column screen, yet a check menu starting there is refused.
    EXPECT_EQ(
        define_check_menu(12, items, "a", &g.ui.option_flags, 1, 75, 0, 1, 1, 1, 5, 0x70, 0x70, 7),
        0);
}

// Left from item 0 wraps to 5, and Space steps forward as Right does. A hot letter chooses at once
// without Enter, while a letter that matches nothing leaves the menu waiting.
TEST(Menu, MainBarKeys) {
    struct Case {
        const char* keys;
        int result;
        int current;
    } cases[] = {
        {"Enter", 0, 0}, {"Left Enter", 5, 5}, {"Right Right Enter", 2, 2}, {"Up Down Enter", 0, 0},
        {"O", 1, 1},     {"Esc", -1, 0},       {"Space Space Enter", 2, 2}, {"z Enter", 0, 0},
    };
    for (const Case& c : cases) {
        menus(c.keys);
        EXPECT_EQ(open_menu(0), c.result) << c.keys;
        // Checked apart from the result because they differ on Esc: the call returns -1 and the
        // selection stays where it was.
        EXPECT_EQ(g.ui.menus[0].current_item, c.current) << c.keys;
    }
}

TEST(Menu, PullDownArrowsSetTheKeyFlags) {
    struct Case {
        const char* keys;
        int result;
        // Points into g.ui and is taken before menus() runs, so resetting the state must not move
        // the flags to another address.
        uint16_t* flag;
    } cases[] = {{"Left", 0, &g.ui.key_left},
                 {"Right", 0, &g.ui.key_right},
                 {"C-Left", 0, &g.ui.key_ctrl_left},
                 {"C-Right", 0, &g.ui.key_ctrl_right}};
    for (const Case& c : cases) {
        menus(std::string("Down ") + c.keys);
        // Down has already moved to item 1, yet the sideways keys return 0. Choosing the first
        // item returns 0 as well, so a caller has to look at the flags to tell the two apart.
        EXPECT_EQ(open_menu(MENU_DISK_TESTS), c.result) << c.keys;
        EXPECT_EQ(*c.flag, 1) << c.keys;
        EXPECT_EQ(g.ui.menus[MENU_DISK_TESTS].current_item, 1) << c.keys;
    }
    menus("A");  // upper case letters choose through the lower-cased hot letter
    EXPECT_EQ(open_menu(MENU_DISK_TESTS), 9);
    menus("Up Enter");  // Up from the first item wraps to the last
    EXPECT_EQ(open_menu(MENU_DISK_TESTS), 11);
    menus("End Space Enter");
    // Must follow menus(), which starts the selection at 0 again.
    g.ui.menus[MENU_DISK_TESTS].current_item = 11;
    EXPECT_EQ(open_menu(MENU_DISK_TESTS), 0);  // Space on the last item goes to the first
}

TEST(Menu, HighlightAndBarWidth) {
    menus("@dump Enter");
    open_menu(MENU_TARGETS);
    const plat::ScreenDump& d = scripted().dumps().at(0);
    // A dump holds 160 bytes a row, each cell a character and then its attribute. Column 6 of row
    // 5 has its attribute at 5 * 160 + 6 * 2 + 1 = 813.
    auto at = [&](int c, int r) { return d.cells[r * 160 + c * 2 + 1]; };
    EXPECT_EQ(at(6, 5), 0x07);   // "Target 0:" highlighted over 6 columns...
    EXPECT_EQ(at(11, 5), 0x07);  // ...the text itself is longer, and written whole
    EXPECT_EQ(at(6, 7), 0x70);

    // The new script starts a new list of dumps, so at(0) below is this menu's screen and d must
    // not be read any more.
    menus("@dump Enter");
    open_menu(MENU_DISK_TESTS);
    const plat::ScreenDump& e = scripted().dumps().at(0);
    EXPECT_EQ(e.cells[3 * 160 + 41 * 2 + 1], 0x07);  // padded to the inside width
    EXPECT_EQ(e.cells[2 * 160 + 14 * 2], 0xDA);
}

// Opening on an item and moving onto it can give different topics. With device type 1, opening the
// bar on item 3 gives 16, but Right from item 2 to item 3 gives 10. The type matters too: opening
// on item 2 gives 11 for type 1 and 3 for type 0.
TEST(Menu, HelpTopicsOnOpeningAndOnMoving) {
    struct Case {
        int slot, start;
        unsigned dev_type;
        const char* keys;
        int topic;
    } cases[] = {
        {0, 5, 0, "@dump Esc", 24},          {0, 4, 0, "Right @dump Esc", 0},
        {0, 3, 1, "@dump Esc", 16},          {0, 2, 1, "Right @dump Esc", 10},
        {0, 2, 1, "@dump Esc", 11},          {0, 2, 0, "@dump Esc", 3},
        {0, 0, 0, "@dump Esc", 1},           {3, 10, 0, "@dump Esc", 28},
        {3, 0, 0, "Down Down @dump Esc", 6}, {10, 4, 1, "@dump Esc", 29},
        {10, 6, 1, "@dump Esc", 28},         {9, 0, 0, "Up @dump Esc", 23},
        {4, 1, 0, "@dump Esc", 10},          {1, 3, 0, "@dump Esc", 1},
    };
    for (const Case& c : cases) {
        menus(c.keys);
        g.device.dev_type = uint16_t(c.dev_type);
        g.ui.menus[c.slot].current_item = int16_t(c.start);
        int seen = -100;
        // The topic is read while the menu waits: at the dump, before Esc.
        struct Probe {
            static void idle() {}
        };
        open_menu(c.slot);
        seen = g.ui.help_context;
        EXPECT_EQ(seen, c.topic) << c.slot << " " << c.keys;
    }
}

TEST(Menu, CheckMenuTogglesBitsAndStaysOpen) {
    // Traced through option_flags: it starts at 2, d makes it 3, Space on the second item makes it
    // 1, and l makes it 3 again. Only Enter ends the menu.
    menus("@dump:start d @dump:d Down Space l Enter");
    run_check_menu(MENU_OPTIONS);
    const auto& dumps = scripted().dumps();
    auto text = [&](const plat::ScreenDump& d, int c, int r, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char(d.cells[r * 160 + (c + i) * 2]);
        return s;
    };
    EXPECT_EQ(text(dumps[0], 29, 4, 3), "[ ]");
    EXPECT_EQ(text(dumps[0], 29, 5, 3), "[X]");
    EXPECT_EQ(text(dumps[0], 11, 4, 11), "Destructive");
    // The middle of the three-column mark at 29 to 31, where the X appears.
    EXPECT_EQ(dumps[0].cursor_col, 30);
    EXPECT_EQ(text(dumps[1], 29, 4, 3), "[X]");
    // d set bit 0; Down + Space toggled bit 1 off; l toggled it back on.
    EXPECT_EQ(g.ui.option_flags, 3);
    close_menu(MENU_OPTIONS);
}
