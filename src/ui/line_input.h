// Typed line input with echo and backspace, and the Buffer menu's file-name prompts.
#pragma once
#include <cstddef>

// dest holds capacity bytes; characters beyond capacity - 1, and those that would not fit
// before the right frame of the window the cursor is in, are ignored.
int read_line(char* dest, size_t capacity);
int read_file_name(char* dest, size_t capacity);
void save_file();
void read_file();
