// Console text at fixed places and the one-line questions that every feature asks: the
// quit question, one answer at the cursor, a whole number, a pass count.
#pragma once
#include <cstdint>

// Console text at a 1-based position. A tab stands for eight blanks, so that the titles
// that begin with one line up with the rules under them.
void print_at(int col, int row, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void blanks_at(int col, int row, int count);
void rule_at(int col, int row, int spaces, int dashes);
// A failure text formatted into msg_buf and shown in the error colours.
void show_failure(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A key is waiting and the user answers yes to "Do you want to Quit this Function?".
bool quit_requested();

// One answer of at most 11 characters at the cursor; false on Esc.
bool ask_field(char (&answer)[12]);
// A decimal answer of digits only (no sign, blank or prefix); false when it is not one.
bool whole_number(const char* answer, int64_t& out);
// A pass count: empty is 1, otherwise 1 to 32767 in digits; anything else is refused with its
// reason shown, and false.
bool passes_answer(const char* answer, int16_t& passes);
