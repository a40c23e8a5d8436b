// The block map of the disk tests: a field of dots on rows 10-19 that fills with "*" as a
// test advances and shows "E" where it found an error, with a block counter on row 22.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>

#include "state/state.h"

// The block map of the disk tests: its scale, the last mark position (console coordinates)
// and where the map shows an error mark (bit (map row - 10) x 81 + map column).
struct BlockMapState {
    int64_t blocks_per_mark = 1;
    int16_t map_col = 1, map_row = 10;
    int16_t mark_col = 0, mark_row = 0;
    std::bitset<10 * 81> error_marks;
    // The Surface Scan's map: its first block, blocks a cell, and each cell's class plus one
    // (0: not read yet), 78 cells a row.
    int64_t surface_first = 0, surface_per_cell = 1;
    std::array<uint8_t, 10 * 78> surface_cells{};
};

// Draws the empty map with the scale of a disk whose highest block is last_lba; sends no
// command (the caller reads the capacity first when it wants a fresh one).
void progress_map_init(int64_t last_lba);
// single non-zero: one mark at the block's position; zero: fills the map up to it.
void progress_map_mark(int64_t block, int single);
void progress_map_error(int64_t block);

// How many blocks one mark stands for when the disk's highest block is last_lba (a negative
// one, a 32-bit answer taken as signed, read as the unsigned address it is): at least one,
// and few enough that the whole disk fits the ten rows of the map.
int64_t blocks_per_mark_for(int64_t last_lba);

// The Surface Scan's map: the same field of dots, 78 cells a row over columns 2-79, each cell
// a fixed share of the blocks scanned, shown in the latency class of the slowest command
// that read any of its blocks.
enum SurfaceClass : uint8_t {
    UNDER_5_MS,
    UNDER_20_MS,
    UNDER_50_MS,
    UNDER_150_MS,
    UNDER_500_MS,
    OVER_500_MS,
    READ_ERROR,
    SURFACE_CLASSES,
};
struct SurfaceClassRow {
    uint64_t below_ns;  // the class holds commands faster than this
    uint8_t ch;         // code page 437
    uint8_t attr;       // on the test area's blue; the monochrome mode shows the character alone
    const char* label;  // the legend's
    const char* svg;    // the picture's fill: apart from each other and from the white of a
                        // cell not read (the greys too, in print)
};
inline constexpr SurfaceClassRow SURFACE_CLASS_ROWS[SURFACE_CLASSES] = {
    {5'000'000, 0xB0, 0x17, "<5 ms", "#d4d4d4"},
    {20'000'000, 0xB1, 0x1F, "<20 ms", "#7c7c7c"},
    {50'000'000, 0xB2, 0x1B, "<50 ms", "#20a0c0"},
    {150'000'000, 0xDB, 0x1A, "<150 ms", "#20a020"},
    {500'000'000, 'S', 0x1E, "<500 ms", "#e09000"},
    {UINT64_MAX, 'X', 0x1C, ">500 ms", "#e00000"},
    {0, 'E', 0x4F, "error", "#600060"},
};
constexpr int SURFACE_CELLS = 10 * 78;

// The class of a command that took ns, or READ_ERROR when it failed.
SurfaceClass surface_class(uint64_t ns, bool failed);
// Draws the empty map for blocks first .. last, its scale at (30, 5) and the legend on rows
// 7 and 8, and forgets the classes of an earlier scan.
void surface_map_init(int64_t first, int64_t last);
// The cells of blocks first .. first + count - 1 take the class where it is higher than theirs.
void surface_map_mark(int64_t first, int64_t count, SurfaceClass c);
// The legend's counts (commands of each class), under their labels on row 8.
void surface_legend_counts(const int64_t (&counts)[SURFACE_CLASSES]);
// Draws the map again as the classes stand (after another screen was shown over it).
void surface_map_redraw();
