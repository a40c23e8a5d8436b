// Menus: the table of menu records, the horizontal bar and pull-downs, check-mark menus.
#pragma once
#include <cstddef>
#include <cstdint>

int define_menu(int slot, const char* const* items, const char* hot_letters, int item_count,
                int left, int top, int framed, int orientation, int spacing, int width,
                int frame_attr, int text_attr, int highlight_attr);
int define_check_menu(int slot, const char* const* items, const char* hot_letters,
                      uint16_t* option_word, int item_count, int left, int top, int framed,
                      int orientation, int spacing, int width, int frame_attr, int text_attr,
                      int highlight_attr);
int open_menu(int slot);
int run_menu(int slot);
void run_check_menu(int slot);
void close_menu(int slot);
int draw_menu_items(int slot);
void draw_menu_frame(int slot);
// Copies the menu's rectangle into its save buffer (once) and marks it saved.
void save_menu_area(int slot);

inline int test_bit(unsigned word, int n) {
    return (word >> n) & 1;
}
inline uint16_t toggle_bit(unsigned word, int n) {
    return static_cast<uint16_t>(word ^ (1u << n));
}

// A menu is one table of rows, one row per entry; any row type with `text` (the item text),
// `hot` (its lower-case hot letter or digit) and `help` (the help topic while it is
// highlighted) will do, and the rest of the row is the caller's (guards, operation). These
// pieces turn such a table into the arguments of define_menu, so that adding an entry is
// adding its row.

// Where a menu is drawn: the define_menu arguments besides the items and the colours.
struct MenuShape {
    int left, top, framed, orientation, spacing, width;
};
struct MenuColours {
    int frame, text, highlight;
};

// The item texts, hot letters and help topics of a table, laid out as the menu record
// refers to them (so they must live as long as the menu: define them constexpr at namespace
// scope).
template <std::size_t N>
struct MenuItems {
    const char* texts[N];
    char hot_letters[N + 1];
    int16_t topics[N];
};

template <typename Row, std::size_t N>
constexpr MenuItems<N> menu_items(const Row (&rows)[N]) {
    MenuItems<N> m{};
    for (std::size_t i = 0; i < N; ++i) {
        m.texts[i] = rows[i].text;
        m.hot_letters[i] = rows[i].hot;
        m.topics[i] = rows[i].help;
    }
    m.hot_letters[N] = 0;
    return m;
}

// Gives the menu in `slot` the help topics of its items (the key loop sets them).
void set_menu_topics(int slot, const int16_t* topics);

// define_menu and define_check_menu over a table's items; the topics go with them.
template <std::size_t N>
int define_menu(int slot, const MenuItems<N>& m, const MenuShape& s, const MenuColours& c) {
    if (!define_menu(slot, m.texts, m.hot_letters, int(N), s.left, s.top, s.framed, s.orientation,
                     s.spacing, s.width, c.frame, c.text, c.highlight))
        return 0;
    set_menu_topics(slot, m.topics);
    return 1;
}
template <std::size_t N>
int define_check_menu(int slot, const MenuItems<N>& m, uint16_t* option_word, const MenuShape& s,
                      const MenuColours& c) {
    if (!define_check_menu(slot, m.texts, m.hot_letters, option_word, int(N), s.left, s.top,
                           s.framed, s.orientation, s.spacing, s.width, c.frame, c.text,
                           c.highlight))
        return 0;
    set_menu_topics(slot, m.topics);
    return 1;
}
