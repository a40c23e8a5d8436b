// Code page 437 as Unicode: what a PC screen cell shows.
#pragma once
#include <cstdint>

namespace plat {
extern const char32_t CP437[256];
// Writes the UTF-8 form of a cell's character; returns the byte count (1-3).
int cp437_utf8(uint8_t ch, char* out);
}  // namespace plat
