// Typed line input with echo and backspace, and the Buffer menu's file-name prompts.
#pragma once
#include <cstddef>

// dest holds capacity bytes; characters beyond capacity - 1, and those that would not fit
// before the right frame of the window the cursor is in, are ignored.
// A prompt named with prompt_begin (ui/preset.h) first takes its preset answer.
int read_line(char* dest, size_t capacity);
// As read_line, for the answers that must not be taken cut (a block number): 2 when a
// character was typed that did not fit, dest then holding what did.
int read_whole_line(char* dest, size_t capacity);
int read_file_name(char* dest, size_t capacity);
// Only ask for a file name and open it (a new file, or one to read) into buffer_fd, -1 with
// "Error opening file" shown when that fails; the caller moves the data and closes it.
void save_file();
void read_file();
