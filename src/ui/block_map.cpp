// The block map: console output at 1-based positions, 81 mark positions per row.
#include "ui/block_map.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "outcome/outcome.h"
#include "platform/console.h"
#include "platform/video.h"
#include "scsi/device.h"
#include "ui/report.h"
#include "ui/screen.h"

namespace {

constexpr int MAP_TOP = 10, MAP_ROWS = 10, MARKS_PER_ROW = 81;
constexpr int16_t MAP_LAST_COL = 79;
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

// The console column of the last position located: the 81 positions of a row share the
// map's 78 columns (2-79), the first two in column 2 and the last two in column 79, so that
// no mark falls outside the map and its last columns are reached.
int16_t map_column() {
    return std::clamp<int16_t>(g.block_map.mark_col, 2, MAP_LAST_COL);
}

// n characters of text at 1-based (col, row) in the console colours, as console output
// writes them, but only the span of cells that differ from the screen: a mark changes a
// few digits and stars, and a screen left as it was needs no new frame. The cursor ends
// after the text, as console output leaves it.
void put_changed(int col, int row, const char* text, int n) {
    n = std::min(n, plat::SCREEN_COLS - col + 1);
    const uint8_t attr = plat::con_attr();
    int first = -1, last = -1;
    {
        std::lock_guard lk(plat::screen_lock());
        for (int i = 0; i < n; ++i) {
            const uint8_t* c = plat::cell(col - 1 + i, row - 1);
            if (c[0] == uint8_t(text[i]) && c[1] == attr) continue;
            if (first < 0) first = i;
            last = i;
        }
    }
    if (first >= 0) {
        char part[81];
        std::memcpy(part, text + first, size_t(last - first + 1));
        part[last - first + 1] = 0;
        plat::con_gotoxy(col + first, row);
        plat::con_puts(part);
    }
    plat::con_gotoxy(col + n, row);
}

int64_t unsigned_last(int64_t last_lba) {
    return last_lba < 0 ? int64_t(uint32_t(last_lba)) : last_lba;
}

void counter(int64_t block, const char* total_text) {
    // The line as blanking 49 columns, the block number and the total would leave it.
    char line[81], total[40];
    std::memset(line, ' ', sizeof line);
    int len = std::snprintf(line, sizeof line, "Block # %lld", static_cast<long long>(block));
    line[len] = ' ';
    // The total starts in column 35, or after a block number too long to end before it.
    int at = 20 + len <= 35 ? 15 : len;
    int tlen = std::snprintf(total, sizeof total, total_text,
                             static_cast<long long>(unsigned_last(g.device.last_lba)));
    std::memcpy(line + at, total, size_t(tlen));
    put_changed(20, 22, line, std::max(49, at + tlen));
    plat::con_gotoxy(20 + at + tlen, 22);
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
    char line[81];
    std::memset(line, '*', sizeof line);
    for (int col = from_col; col <= to_col;) {
        if (error_at(col, row)) {
            ++col;
            continue;
        }
        int n = 0;
        while (col + n <= to_col && !error_at(col + n, row)) ++n;
        put_changed(col, row, line, n);
        col += n;
    }
}

}  // namespace

int64_t blocks_per_mark_for(int64_t last_lba) {
    uint64_t last = uint64_t(unsigned_last(last_lba));
    uint64_t per = last / MARKS;
    // Small disks would give 0 (no scale at all) or a scale whose marks run below the map.
    if (per < 1 || last / per >= MAP_ROWS * MARKS_PER_ROW)
        per = last / (MAP_ROWS * MARKS_PER_ROW) + 1;
    return int64_t(per);
}

void progress_map_init(int64_t last_lba) {
    for (int row = MAP_TOP; row < MAP_TOP + MAP_ROWS; ++row) {
        plat::con_gotoxy(2, row);
        plat::con_printf(
            "%s", "..............................................................................");
    }
    g.block_map.map_col = 1;
    g.block_map.map_row = MAP_TOP;
    g.block_map.error_marks.reset();
    g.block_map.blocks_per_mark = blocks_per_mark_for(last_lba);
    plat::con_gotoxy(30, 5);
    plat::con_printf("(Each . = %lld  blocks)",
                     static_cast<long long>(g.block_map.blocks_per_mark));
}

void progress_map_mark(int64_t block, int single) {
    if (block == 0) return;
    BlockMapState& m = g.block_map;
    locate(block);
    m.map_col = map_column();
    m.map_row = int16_t(m.mark_row + MAP_TOP);
    counter(block, "  Total Blocks = %lld");
    g.run.blocks_done = block;
    report_progress(block, unsigned_last(g.device.last_lba) + 1);
    if (single) {
        // A mark never covers an error found at the same place, as a fill does not.
        plat::con_gotoxy(m.map_col, m.map_row);
        if (!error_at(m.map_col, m.map_row)) plat::con_puts("*");
        return;
    }
    // Every row before the block's: a pass that marks now and then still shows at its end all
    // it read. On the first row the row above is the one above the map, as it always was.
    for (int row = std::min<int>(MAP_TOP, m.map_row - 1); row < m.map_row; ++row)
        stars(2, MAP_LAST_COL, row);
    stars(2, m.map_col - 1, m.map_row);
}

void progress_map_error(int64_t block) {
    BlockMapState& m = g.block_map;
    locate(block);
    m.map_col = map_column();
    m.map_row = int16_t(m.mark_row + MAP_TOP);
    counter(block, "- Total Blocks = %lld");
    plat::con_gotoxy(m.map_col, m.map_row);
    plat::con_puts("E");
    if (int bit = mark_bit(m.map_col, m.map_row); bit >= 0) m.error_marks.set(size_t(bit));
}

namespace {

constexpr int SURFACE_COLS = 78, LEGEND_ROW = 7, LEGEND_WIDTH = 11;

void draw_surface_cell(int cell) {
    uint8_t v = g.block_map.surface_cells[size_t(cell)];
    const SurfaceClassRow& c = SURFACE_CLASS_ROWS[v ? v - 1 : 0];
    // 0-based cells: console column 2 is cell column 1.
    put_char(1 + cell % SURFACE_COLS, MAP_TOP - 1 + cell / SURFACE_COLS, v ? c.ch : '.',
             v ? c.attr : plat::con_attr());
}

}  // namespace

SurfaceClass surface_class(uint64_t ns, bool failed) {
    if (failed) return READ_ERROR;
    int c = 0;
    while (c < OVER_500_MS && ns >= SURFACE_CLASS_ROWS[c].below_ns) ++c;
    return SurfaceClass(c);
}

void surface_map_init(int64_t first, int64_t last) {
    BlockMapState& m = g.block_map;
    m.surface_first = first;
    const int64_t span = last - first + 1;
    m.surface_per_cell = span > SURFACE_CELLS ? (span + SURFACE_CELLS - 1) / SURFACE_CELLS : 1;
    m.surface_cells.fill(0);
    surface_map_redraw();
    for (int c = 0; c < SURFACE_CLASSES; ++c) {
        const SurfaceClassRow& r = SURFACE_CLASS_ROWS[c];
        int col = 2 + c * LEGEND_WIDTH;
        put_char(col - 1, LEGEND_ROW - 1, r.ch, r.attr);
        plat::con_gotoxy(col + 2, LEGEND_ROW);
        plat::con_puts(r.label);
    }
    const int64_t zero[SURFACE_CLASSES] = {};
    surface_legend_counts(zero);
}

void surface_map_redraw() {
    const BlockMapState& m = g.block_map;
    for (int cell = 0; cell < SURFACE_CELLS; ++cell) draw_surface_cell(cell);
    plat::con_gotoxy(30, 5);
    plat::con_printf("(Each . = %lld  blocks)", static_cast<long long>(m.surface_per_cell));
}

void surface_map_mark(int64_t first, int64_t count, SurfaceClass c) {
    BlockMapState& m = g.block_map;
    if (count < 1) return;
    int64_t from = (first - m.surface_first) / m.surface_per_cell;
    int64_t to = (first + count - 1 - m.surface_first) / m.surface_per_cell;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, SURFACE_CELLS - 1);
    const uint8_t v = uint8_t(c + 1);
    for (int64_t cell = from; cell <= to; ++cell) {
        if (m.surface_cells[size_t(cell)] >= v) continue;
        m.surface_cells[size_t(cell)] = v;
        draw_surface_cell(int(cell));
    }
}

void surface_legend_counts(const int64_t (&counts)[SURFACE_CLASSES]) {
    char line[81];
    std::memset(line, ' ', sizeof line);
    for (int c = 0; c < SURFACE_CLASSES; ++c) {
        char n[24];
        int len = std::snprintf(n, sizeof n, "%lld", static_cast<long long>(counts[c]));
        std::memcpy(line + c * LEGEND_WIDTH + 2, n, size_t(std::min(len, LEGEND_WIDTH - 3)));
    }
    put_changed(2, LEGEND_ROW + 1, line, SURFACE_CLASSES * LEGEND_WIDTH);
}
