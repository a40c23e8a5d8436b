// The block map: its scale, where marks land, the fill, the error marks and the counter.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/console.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi_fixture.h"
#include "support/counted_bus.h"
#include "support/inproc.h"
#include "ui/block_map.h"

using namespace qvt;

namespace {
// A map of a disk with this highest block, drawn without asking the device.
void map_of(int32_t last_lba) {
    fresh_machine("");
    g.device.last_lba = last_lba;
    g.block_map.blocks_per_mark = blocks_per_mark_for(last_lba);
}
// 1-based console position, as the map is specified.
char at(int col, int row) {
    return char(screen_char(col - 1, row - 1));
}
}  // namespace

TEST(BlockMap, ScaleKeepsEveryDiskInsideTheMap) {
    struct Case {
        int32_t last_lba, per_mark;
    } cases[] = {
        {799999, 999},    // the ordinary rule: last_lba / 800
        {4194303, 5242},  // 2 GB of 512-byte blocks
        {64000, 80},      // the smallest disk the ordinary rule still fits
        {0, 1},           // no capacity known
        {799, 1},         // fewer than 800 blocks: one block a mark, not 0
        {1599, 2},        // 1599 / 1 would run ten rows below the map
        {8100, 11},       //
        {INT32_MAX, 2684354},
        {-2, 5368709},  // 2^32 - 1 blocks: last_lba reads negative, the address does not
    };
    for (const Case& c : cases) {
        int32_t per = blocks_per_mark_for(c.last_lba);
        EXPECT_EQ(per, c.per_mark) << c.last_lba;
        EXPECT_LT(uint32_t(c.last_lba) / uint32_t(per), 810u) << c.last_lba;
    }
}

TEST(BlockMap, MarkPositionsAndCounter) {
    map_of(799999);
    progress_map_mark(500000, 1);  // q 500: row index 6, column index 14
    EXPECT_EQ(at(14, 16), '*');
    EXPECT_EQ(g.block_map.map_col, 14);
    EXPECT_EQ(g.block_map.map_row, 16);
    EXPECT_EQ(screen_text(19, 21, 14), "Block # 500000");
    EXPECT_EQ(screen_text(34, 21, 23), "  Total Blocks = 799999");

    // 81 positions a row share the map's columns 2-79: indexes 0 and 1 are drawn in column
    // 2, 79 and 80 in column 79, and the marks and errors never leave the map.
    struct Case {
        int32_t block;
        int col, row;
    } cases[] = {{999, 2, 10},       {2 * 999, 2, 10},   {77 * 999, 77, 10}, {78 * 999, 78, 10},
                 {79 * 999, 79, 10}, {80 * 999, 79, 10}, {81 * 999, 2, 11}};
    for (const Case& c : cases) {
        for (bool error : {false, true}) {
            map_of(799999);
            if (error)
                progress_map_error(c.block);
            else
                progress_map_mark(c.block, 1);
            EXPECT_EQ(at(c.col, c.row), error ? 'E' : '*') << c.block << " error " << error;
            EXPECT_NE(at(1, c.row), error ? 'E' : '*') << c.block << " error " << error;
            EXPECT_NE(at(80, c.row), error ? 'E' : '*') << c.block << " error " << error;
        }
    }

    // Block 0 leaves the map and the counter alone.
    map_of(799999);
    progress_map_mark(0, 1);
    EXPECT_NE(screen_text(19, 21, 7), "Block #");
}

TEST(BlockMap, FillRunsUpToTheBlockOverEveryRowBefore) {
    map_of(799999);
    progress_map_mark(3 * 81 * 999 + 40 * 999, 0);  // row index 3, column 40
    // Every row before the block's is complete, however few marks came before: a fill
    // shows all that was read.
    for (int row = 10; row <= 12; ++row)
        EXPECT_EQ(screen_text(1, row - 1, 78), std::string(78, '*')) << row;
    EXPECT_EQ(screen_text(1, 12, 38), std::string(38, '*'));  // row 13, columns 2-39
    EXPECT_NE(at(40, 13), '*');
    EXPECT_NE(at(2, 9), '*');  // the row above the map only on a fill of the first row
    // The first row's fill also covers row 9, the row above the map.
    map_of(799999);
    progress_map_mark(10 * 999, 0);
    EXPECT_EQ(at(2, 9), '*');
    EXPECT_EQ(at(79, 9), '*');
    EXPECT_EQ(screen_text(1, 9, 8), std::string(8, '*'));
}

TEST(BlockMap, ErrorMarks) {
    map_of(799999);
    progress_map_error(0);  // block 0 is marked too, in the map's first column
    EXPECT_EQ(at(2, 10), 'E');
    EXPECT_EQ(screen_text(19, 21, 9), "Block # 0");
    EXPECT_EQ(screen_text(34, 21, 23), "- Total Blocks = 799999");
    progress_map_error(80 * 999);  // the row's last position: its last column
    EXPECT_EQ(at(79, 10), 'E');
    progress_map_error(500000);
    EXPECT_EQ(at(14, 16), 'E');
}

TEST(BlockMap, FillsPassOverTheErrorMarks) {
    // The map shows where errors were found: a later fill leaves every "E", on the row it
    // fills up to the block as on the complete row above that.
    map_of(799999);
    progress_map_error(3 * 81 * 999 + 10 * 999);    // row 13, column 10
    progress_map_error(4 * 81 * 999 + 5 * 999);     // row 14, column 5
    progress_map_mark(4 * 81 * 999 + 40 * 999, 0);  // row 13 whole, row 14 to column 39
    EXPECT_EQ(screen_text(1, 12, 10), std::string(8, '*') + "E*");
    EXPECT_EQ(screen_text(1, 13, 6), "***E**");
    EXPECT_EQ(at(79, 13), '*');
    EXPECT_EQ(at(39, 14), '*');

    // A new map has no marks: its fills cover those places.
    progress_map_init(799999);
    progress_map_mark(4 * 81 * 999 + 40 * 999, 0);
    EXPECT_EQ(at(10, 13), '*');
    EXPECT_EQ(at(5, 14), '*');
}

TEST(BlockMap, DiskOfMoreThan2To31Blocks) {
    map_of(-2);  // READ CAPACITY gave FFFFFFFEh
    progress_map_mark(int64_t(3000000000), 1);
    EXPECT_EQ(g.block_map.map_row, 16);  // q 558: row index 6
    // The number is not cut by the total, which follows it.
    EXPECT_EQ(screen_text(19, 21, 45), "Block # 3000000000  Total Blocks = 4294967294");
}

TEST(BlockMap, BlocksBeyondTheDiskStayOnTheMap) {
    // A small disk: random addresses and the last transfer reach past its end.
    for (int32_t last : {0, 100, 799, 1599, 20000}) {
        map_of(last);
        progress_map_mark(24999, 1);
        progress_map_error(24999);
        EXPECT_EQ(g.block_map.map_row, 19) << last;
        EXPECT_LE(g.block_map.map_col, 79) << last;
        EXPECT_EQ(at(79, 19), 'E') << last;
        for (int col = 1; col <= 80; ++col) EXPECT_NE(at(col, 20), '*') << last;
    }
}

// A mark writes only the cells that differ from the screen, so whatever else changed a cell
// of the map or the counter line is put right, in the console colours, and the cursor ends
// where writing it all would leave it.
TEST(BlockMap, MarksPutRightWhatDiffersFromTheScreen) {
    map_of(799999);
    progress_map_mark(500000, 0);  // row 15 filled, row 16 up to column 13
    const uint8_t attr = screen_attr(1, 14);
    plat::con_gotoxy(5, 15);
    plat::con_puts("x");  // a stray character inside the filled rows
    plat::con_gotoxy(60, 22);
    plat::con_puts("junk");  // and on the counter line, inside its 49 columns
    plat::con_textcolor(4);
    plat::con_gotoxy(7, 15);
    plat::con_puts("*");  // the right character in other colours
    plat::con_textcolor(attr & 0x0F);
    progress_map_mark(505000, 0);
    EXPECT_EQ(at(5, 15), '*');
    EXPECT_EQ(screen_attr(6, 14), attr);
    EXPECT_EQ(screen_text(1, 15, 17), std::string(17, '*'));
    EXPECT_EQ(screen_text(19, 21, 49),
              "Block # 505000 "
              "  Total Blocks = 799999" +
                  std::string(11, ' '));
    EXPECT_EQ(plat::con_wherex(), 19);  // after the fill, as the whole write leaves it
    EXPECT_EQ(plat::con_wherey(), 16);
    // A shorter number leaves no digits of the longer one behind.
    progress_map_mark(5, 1);
    EXPECT_EQ(screen_text(19, 21, 38),
              "Block # 5      "
              "  Total Blocks = 799999");
}

// The Surface Scan's map: a class by the slowest command of a cell, and cells that keep the
// disk's blocks in order whatever its size.
TEST(SurfaceMap, ClassesBoundsAndCellsThatOnlyGetSlower) {
    struct Case {
        uint64_t ns;
        bool failed;
        SurfaceClass c;
    } classes[] = {
        {0, false, UNDER_5_MS},
        {4'999'999, false, UNDER_5_MS},
        {5'000'000, false, UNDER_20_MS},
        {49'999'999, false, UNDER_50_MS},
        {50'000'000, false, UNDER_150_MS},
        {499'999'999, false, UNDER_500_MS},
        {500'000'000, false, OVER_500_MS},
        {UINT64_MAX, false, OVER_500_MS},
        {1'000, true, READ_ERROR},
    };
    for (const Case& c : classes) EXPECT_EQ(surface_class(c.ns, c.failed), c.c) << c.ns;

    // 1000 blocks from block 5000: two blocks a cell; the last cell holds block 5999 alone.
    fresh_machine("");
    surface_map_init(5000, 5999);
    EXPECT_EQ(g.block_map.surface_per_cell, 2);
    EXPECT_EQ(at(2, 10), '.');
    surface_map_mark(5000, 4, UNDER_150_MS);  // cells 0 and 1
    surface_map_mark(5002, 1, UNDER_5_MS);    // a faster command does not make cell 1 faster
    surface_map_mark(5003, 2, READ_ERROR);    // cells 1 and 2
    surface_map_mark(5999, 1, OVER_500_MS);   // cell 499: row 6, the 31st column
    EXPECT_EQ(uint8_t(at(2, 10)), 0xDB);
    EXPECT_EQ(at(3, 10), 'E');
    EXPECT_EQ(at(4, 10), 'E');
    EXPECT_EQ(at(5, 10), '.');
    EXPECT_EQ(at(2 + 499 % 78, 10 + 499 / 78), 'X');
    // A disk larger than the map: cells of whole blocks, the last cell not past the map.
    surface_map_init(0, 2097151);
    EXPECT_EQ(g.block_map.surface_per_cell, 2689);
    surface_map_mark(2097024, 128, UNDER_50_MS);
    EXPECT_EQ(uint8_t(at(79, 19)), 0xB2);
    EXPECT_EQ(at(78, 19), '.');
}

// The map shows the scale it is given: drawing it sends no command, so the result of the
// last one (a read past the end of the disk) is still there for the test that reads it next.
TEST_F(ScsiBus, DrawingTheMapLeavesTheLastResultAlone) {
    std::vector<uint8_t> sent;
    open_counted_sim(sent);
    g.device.cur_target = 0;
    g.device.last_lba = 799999;
    test_unit_ready(0);  // takes the power-on UNIT ATTENTION
    read_blocks(0, 0xFFFFFF00u, 1);
    ASSERT_TRUE(g.request.last_result.check());
    ASSERT_EQ(g.request.last_result.sense.key, 0x05);  // ILLEGAL REQUEST
    sent.clear();

    progress_map_init(g.device.last_lba);

    EXPECT_TRUE(sent.empty()) << sent.size() << " commands, the first " << int(sent[0]);
    EXPECT_EQ(g.request.last_status, 2);
    EXPECT_TRUE(g.request.last_result.check());
    EXPECT_EQ(g.request.last_result.sense.key, 0x05);
    EXPECT_EQ(g.device.last_lba, 799999);
    EXPECT_EQ(g.block_map.blocks_per_mark, 999);
    EXPECT_EQ(screen_text(29, 4, 22), "(Each . = 999  blocks)");
}
