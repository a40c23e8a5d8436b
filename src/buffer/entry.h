// Numbers typed into the short entries of the buffer commands, read as the C library reads
// them (leading blanks, a sign, the digits, anything after them ignored) but never wrapped.
#pragma once
#include <cstddef>
#include <cstdint>

// The characters an entry keeps; further keys are ignored by the line input.
constexpr size_t ENTRY_CHARS = 11;

// The number at the start of text in base 10 or 16, when it lies in [lo, hi]; false for an
// empty entry, one that is no number, and one out of range.
bool entry_number(const char* text, int base, int64_t lo, int64_t hi, int64_t& out);

// As entry_number, for an entry that is all digits of base: no blank, sign or "0x" prefix, and
// nothing after the digits. The number lies in [0, hi].
bool entry_digits(const char* text, int base, int64_t hi, int64_t& out);

// One line typed at the console cursor, at most ENTRY_CHARS characters; false on Esc.
bool read_entry(char (&dest)[ENTRY_CHARS + 1]);
