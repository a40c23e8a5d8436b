// Screen, menus and keys, the option word of the Options menu, the error count the status
// line shows and the shared text buffers.
#pragma once
#include <array>
#include <cstdint>

#include "state/state.h"
#include "ui/menu_record.h"

// Bits of option_flags, one per entry of the Options menu.
enum : int {
    OPTION_DESTRUCTIVE = 0,   // destructive tests and writes allowed
    OPTION_LOCK_TARGET0 = 1,  // target 0 cannot be selected
};

struct UiState {
    uint16_t option_flags = 1 << OPTION_LOCK_TARGET0;
    int16_t help_context = 0;
    int16_t error_count = 0;
    uint16_t key_left = 0, key_right = 0, key_ctrl_left = 0, key_ctrl_right = 0;
    uint8_t last_key = 0;
    int16_t scan_list_width = 36;  // columns of the device list to clear: the widest line yet
    uint16_t video_mode = 3;
    char msg_buf[98] = {};
    char time_stamp[17] = {};
    std::array<MenuRecord, MENU_SLOTS> menus{};
    int buffer_fd = -1;  // the open buffer file of Save to file and Load from file
};
