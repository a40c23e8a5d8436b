// The block map: console output at 1-based positions, 81 mark positions per row.
#include "ui/block_map.h"

#include <climits>

#include "platform/console.h"
#include "scsi/helpers.h"
#include "shell/state.h"

namespace {

constexpr int MAP_TOP = 10, MAP_ROWS = 10, MARKS_PER_ROW = 81;
constexpr int32_t MARKS = 800;  // the disk spread over the map

// The map position of a block, kept in the map state. Blocks beyond the end of the disk
// (a random address past a small disk, the last transfer of a pass) take the last position.
void locate(int64_t block) {
    BlockMapState& m = g.block_map;
    int64_t q = block / m.blocks_per_mark;
    if (q < 0) q = 0;
    if (q >= MAP_ROWS * MARKS_PER_ROW) q = MAP_ROWS * MARKS_PER_ROW - 1;
    m.mark_row = int16_t(q / MARKS_PER_ROW);
    m.mark_col = int16_t(q % MARKS_PER_ROW);
}

void counter(int64_t block, const char* total_text) {
    plat::con_gotoxy(20, 22);
    plat::con_printf("%49s", "");
    plat::con_gotoxy(20, 22);
    plat::con_printf("Block # %lld", static_cast<long long>(block));
    // The total starts in column 35, or after a block number too long to end before it.
    if (plat::con_wherex() <= 35) plat::con_gotoxy(35, 22);
    plat::con_printf(total_text, static_cast<unsigned long>(uint32_t(g.last_lba)));
}

// The bit of a map position in the error marks; -1 off the map's rows.
int mark_bit(int col, int row) {
    int r = row - MAP_TOP;
    return r >= 0 && r < MAP_ROWS && col >= 0 && col < MARKS_PER_ROW ? r * MARKS_PER_ROW + col : -1;
}

bool error_at(int col, int row) {
    int bit = mark_bit(col, row);
    return bit >= 0 && g.block_map.error_marks.test(size_t(bit));
}

// A fill passes over the error marks: the map exists to show where errors were found.
void stars(int from_col, int to_col, int row) {
    for (int col = from_col; col <= to_col;) {
        if (error_at(col, row)) {
            ++col;
            continue;
        }
        char line[81];
        int n = 0;
        while (col + n <= to_col && !error_at(col + n, row)) line[n++] = '*';
        line[n] = 0;
        plat::con_gotoxy(col, row);
        plat::con_puts(line);
        col += n;
    }
}

}  // namespace

int32_t blocks_per_mark_for(int32_t last_lba) {
    // A negative last_lba is a disk of 2^31 blocks or more.
    uint32_t last = uint32_t(last_lba);
    uint32_t per = last / MARKS;
    // Small disks would give 0 (no scale at all) or a scale whose marks run below the map.
    if (per < 1 || last / per >= MAP_ROWS * MARKS_PER_ROW)
        per = last / (MAP_ROWS * MARKS_PER_ROW) + 1;
    return int32_t(per);
}

void progress_map_init() {
    for (int row = MAP_TOP; row < MAP_TOP + MAP_ROWS; ++row) {
        plat::con_gotoxy(2, row);
        plat::con_printf(
            "%s", "..............................................................................");
    }
    g.block_map.map_col = 1;
    g.block_map.map_row = MAP_TOP;
    g.block_map.error_marks.reset();
    read_capacity(g.cur_target);
    g.block_map.blocks_per_mark = blocks_per_mark_for(g.last_lba);
    plat::con_gotoxy(30, 5);
    plat::con_printf("(Each . = %ld  blocks)", long(g.block_map.blocks_per_mark));
}

void progress_map_mark(int64_t block, int single) {
    if (block == 0) return;
    BlockMapState& m = g.block_map;
    locate(block);
    int col = m.mark_col;
    if (col < 2) col = 2;
    if (col >= 78) col = 80;
    m.map_col = int16_t(col);
    m.map_row = int16_t(m.mark_row + MAP_TOP);
    counter(block, "  Total Blocks = %lu");
    if (single) {
        plat::con_gotoxy(m.map_col, m.map_row);
        plat::con_puts("*");
        return;
    }
    stars(2, 79, m.map_row - 1);  // the row above: on the first row that is the one above the map
    stars(2, m.map_col - 1, m.map_row);
}

void progress_map_error(int64_t block) {
    BlockMapState& m = g.block_map;
    locate(block);
    m.map_col = int16_t(m.mark_col == 0 ? 1 : m.mark_col);
    m.map_row = int16_t(m.mark_row + MAP_TOP);
    counter(block, "- Total Blocks = %lu");
    plat::con_gotoxy(m.map_col, m.map_row);
    plat::con_puts("E");
    if (int bit = mark_bit(m.map_col, m.map_row); bit >= 0) m.error_marks.set(size_t(bit));
}
