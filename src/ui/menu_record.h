// The menu table's record and its slots: what a menu is, owned by the menus (ui/menu.cpp);
// the program state holds the table.
#pragma once
#include <cstdint>

#include "platform/dos.h"

struct MenuRecord {
    int16_t left = 0, right = 0, top = 0, bottom = 0;
    plat::DosBlock save_buffer;  // owned by the record, lives for the whole run
    const char* const* items = nullptr;
    const char* hot_letters = nullptr;
    uint16_t* option_word = nullptr;
    int16_t framed = 0, item_count = 0, saved = 0, orientation = 0, spacing = 0;
    int16_t current_item = 0;
    int16_t frame_attr = 0, text_attr = 0, highlight_attr = 0;
    // The help topic of each item while it is highlighted (the menu's table gives them); a
    // menu without topics sets 0.
    const int16_t* help_topics = nullptr;
};
constexpr int MENU_SLOTS = 21;
// The slots in use: the menu number every caller names.
enum : int {
    MENU_MAIN = 0,
    MENU_TARGETS = 1,
    MENU_OPTIONS = 2,
    MENU_DISK_TESTS = 3,
    MENU_DISK_COMMAND = 4,
    MENU_TAPE_COMMAND = 5,
    MENU_BUFFER = 9,
    MENU_TAPE_TESTS = 10,
};
