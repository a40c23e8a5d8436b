// The hot-key pages that read the program's data files: F1 help topics from help.dat and F4
// reference pages from sense.dat, and the cursor save that every page makes first.
#pragma once
#include <cstdint>

#include "state/state.h"

// The cursor saved before a page and put back after it (column, row).
struct PageState {
    int16_t saved_cursor[2] = {0, 0};
};

// help.dat: topic n starts at n * HELP_RECORD_SIZE; a record is a header line of at most
// HELP_HEADER_CHARS characters and HELP_ROWS text lines of at most HELP_LINE_CHARS. Nothing
// past a topic's record is read for it.
constexpr int32_t HELP_RECORD_SIZE = 1281;
constexpr int HELP_HEADER_CHARS = 10;
constexpr int HELP_ROWS = 20;
constexpr int HELP_LINE_CHARS = 61;
// sense.dat: a page is the SENSE_PAGE_ROWS lines after its marker line; lines are read
// SENSE_LINE_CHARS characters at a time.
constexpr int SENSE_PAGE_ROWS = 24;
constexpr int SENSE_LINE_CHARS = 79;
// The foreground is paused while a page is looked for: the search reads at most this much of
// sense.dat (sixty times the pages shipped) and then says that the page is not there.
constexpr long SENSE_SEARCH_BYTES = 4L << 20;

// The cursor (BIOS) into saved_cursor; restore_cursor puts it back.
void save_cursor();
void restore_cursor();
// F1: the topic help_context in a window over columns 9-71, rows 2-23, until a key.
void show_help();
// F4: asks for a page number (hex) and shows that page of sense.dat over rows 0-23.
void show_sense_page();
