// Menus: the table of menu records, the horizontal bar and pull-downs, check-mark menus.
#pragma once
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
