// The commands of the identification screens and how their answers are printed. Every
// answer area is cleared before its command, so a short answer reads as zeros, and a value
// whose command failed is printed as "not reported": the screens never present what the
// transfer buffer held from before as if the drive had said it.
#pragma once
#include <cstdint>

// What a command left in xfer_buf, and whether the drive answered it.
struct Answer {
    const uint8_t* d = nullptr;
    bool ok = false;

    uint8_t byte(int at) const { return d[at]; }
    bool bit(int at, int b) const { return (d[at] >> b) & 1; }
    // The big-endian number of width bytes at `at`.
    uint32_t num(int at, int width) const;
};

// The bytes of xfer_buf given to the manager for each kind of answer.
constexpr uint32_t SHORT_ANSWER = 255;
constexpr uint32_t LONG_ANSWER = 1024;

Answer inquiry_answer();                  // 12 00 00 00 FF 00, 255 bytes
Answer request_sense_answer();            // 03 00 00 00 FF 00, 255 bytes
Answer mode_sense_answer(int page);       // mode_sense(cur_target, 0, page), 255 bytes
Answer long_mode_sense_answer(int page);  // 1A 00 page 00 FF 00, 1024 bytes
Answer log_sense_answer(int page);        // 4D 00 40h+page 00 00 00 00 10 FF 00, 1024 bytes
Answer underrun_log_answer();             // 4D 00 41 00 00 00 00 04 00 00, 1024 bytes

// Console output at a 1-based position, or at the cursor.
void text_at(int col, int row, const char* text);
void text(const char* text);
void dashes_at(int col, int row, int count);

// fmt holds one printf conversion (%d, %ld, %2.2X ...), printed with v; when the answer
// failed the conversion is replaced by "not reported".
void value(const char* fmt, const Answer& a, uint32_t v);
// One of two texts by a bit of the answer; `missing` when the answer failed.
void choice(const Answer& a, bool set, const char* on, const char* off, const char* missing);
// Bit names of one byte, highest bit first, from bit `top` down for `count` bits:
// "NAME = 1 " or "NAME = 0 "; the names and "not reported" when the answer failed.
struct BitNames {
    int at, top, count;
    const char* names[8];
    bool bare_last_zero = false;  // the last name's " = 0" has no blank after it
};
void bit_names(const Answer& a, const BitNames& row);
