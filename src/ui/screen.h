// The screen layer: direct cell writes with the monochrome rule, clearing, the cursor and
// key read, framed boxes, save/restore of rectangles, the message boxes and wait_key.
#pragma once
#include <cstdint>

#include "catalog/tests.h"
#include "platform/dos.h"
#include "ui/preset.h"  // prompt_begin: what the next wait answers

// Attributes of the program (background high nibble, foreground low nibble).
enum : uint8_t {
    ATTR_SCREEN = 0x17,   // light grey on blue: cleared screen
    ATTR_CONSOLE = 0x1F,  // white on blue
    ATTR_BOX = 0x70,      // black on light grey: boxes, menus, prompts
    ATTR_PLAIN = 0x07,    // light grey on black: highlight, plain message box, mono
    ATTR_NOTICE = 0x30,   // black on cyan: box style 1
    ATTR_ERROR = 0x4F,    // white on red: box style 2
    ATTR_STATUS = 0x31,   // blue on cyan: status line
};

// Code page 437 line characters.
enum : uint8_t {
    LINE_V = 0xB3,
    LINE_H = 0xC4,
    CORNER_UL = 0xDA,
    CORNER_UR = 0xBF,
    CORNER_LL = 0xC0,
    CORNER_LR = 0xD9,
};

// wait_key codes.
enum : int {
    KEY_CODE_ENTER = 0,
    KEY_CODE_ESC = -1,
    KEY_CODE_CHAR = 5,
    KEY_CODE_UP = 1,
    KEY_CODE_DOWN = 2,
    KEY_CODE_LEFT = 3,
    KEY_CODE_RIGHT = 4,
    KEY_CODE_PGUP = 11,
    KEY_CODE_PGDN = 12,
    KEY_CODE_HOME = 13,
    KEY_CODE_END = 14,
};

int get_video_mode();
void check_video_mode();
void set_cursor(int col, int row);
uint16_t read_key();
// The key that answers a prompt of the catalog (its preset answer, when the run has one).
uint16_t read_key(PromptId id);
void clear_screen();
void clear_rows(int top, int bottom);
void clear_rect(int left, int top, int right, int bottom, uint8_t attr);

void put_text(int col, int row, const char* text, uint8_t attr);
int put_text_padded(int col, int row, const char* text, uint8_t attr, int width);
void put_char(int col, int row, uint8_t ch, uint8_t attr);
// A cell written as given, outside the monochrome rule (menu frames).
void put_cell_raw(int col, int row, uint8_t ch, uint8_t attr);

void draw_box_styled(int left, int top, int right, int bottom, int style);
void draw_box(int left, int top, int right, int bottom);
// Mind the order of the corners: the save and restore of a rectangle take both columns first
// (left, right, top, bottom), while clear_rect, the boxes and pop_window take the corner
// points (left, top, right, bottom). The orders are fixed by the interfaces callers know.
// The saved cells go column by column, each character blanked as it is copied.
void save_area(int left, int right, int top, int bottom, uint8_t* buffer);
void restore_area(int left, int right, int top, int bottom, const uint8_t* buffer);
// The saved rectangle's buffer; empty when no memory was available.
plat::DosBlock pop_window(int left, int top, int right, int bottom);

// Geometry of the five-row message, question and prompt boxes.
struct BoxGeometry {
    int width, left, right;
    bool fits;
};
BoxGeometry box_geometry(const char* text);
constexpr int BOX_TOP = 10, BOX_BOTTOM = 14;

int wait_key();
int wait_key(PromptId id);
// The message boxes are the prompt MessageBox unless prompt_begin named another.
int error_msg(const char* text, int style);
int message_box(const char* text);
void discard_waiting_keys();
