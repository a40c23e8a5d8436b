// The block map of the disk tests: a field of dots on rows 10-19 that fills with "*" as a
// test advances and shows "E" where it found an error, with a block counter on row 22.
#pragma once
#include <cstdint>

// Draws the empty map and sets its scale from a fresh READ CAPACITY of cur_target.
void progress_map_init();
// single non-zero: one mark at the block's position; zero: fills the map up to it.
void progress_map_mark(int64_t block, int single);
void progress_map_error(int64_t block);

// How many blocks one mark stands for when the disk's highest block is last_lba (a negative
// one, a 32-bit answer taken as signed, read as the unsigned address it is): at least one,
// and few enough that the whole disk fits the ten rows of the map.
int64_t blocks_per_mark_for(int64_t last_lba);
