// The buffer editor: its keys and cursor moves, the position arithmetic of drive blocks and
// buffer pages, the go-to entries, and what one key redraws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "buffer/editor.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "support/inproc.h"
#include "ui/screen.h"

using namespace qvt;

namespace {

void machine(const std::string& script, uint32_t buffer = 65536, int32_t block_size = 512) {
    fresh_machine(script);
    ASSERT_TRUE(g.request.xfer_buf.allocate(buffer));
    g.request.xfer_buf_size = buffer;
    g.device.block_size = block_size;
    clear_screen();
}

EditCursor at(uint32_t pos, int nibble = 0) {
    EditCursor c;
    cursor_to(c, pos);
    c.nibble = uint8_t(nibble);
    return c;
}

std::string cells(const plat::ScreenDump& d, int col, int row, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += char(d.cells[row * 160 + (col + i) * 2]);
    return s;
}

const char* name(EditAction a) {
    constexpr const char* NAMES[] = {"Stay", "NewPage", "NoPage", "Leave",
                                     "GoTo", "Digit",   "NotHex"};
    return NAMES[int(a)];
}

}  // namespace

TEST(EditKey, MovesAndWhatTheyAskFor) {
    struct Case {
        const char* what;
        uint32_t pos;
        int nibble, code;
        uint8_t ch;
        block_range range;
        uint32_t buffer;
        uint32_t want_pos;
        int want_nibble;
        EditAction want;
    } cases[] = {
        {"right: high to low digit",
         0x10,
         0,
         KEY_CODE_RIGHT,
         0,
         {0, 10},
         65536,
         0x10,
         1,
         EditAction::Stay},
        {"right: end of row to next row",
         0x1F,
         1,
         KEY_CODE_RIGHT,
         0,
         {0, 10},
         65536,
         0x20,
         0,
         EditAction::Stay},
        {"right: last byte of page stays",
         0x1FF,
         1,
         KEY_CODE_RIGHT,
         0,
         {0, 10},
         65536,
         0x1FF,
         0,
         EditAction::Stay},
        {"left: low to high digit",
         0x21,
         1,
         KEY_CODE_LEFT,
         0,
         {0, 10},
         65536,
         0x21,
         0,
         EditAction::Stay},
        {"left: to previous byte's low digit",
         0x21,
         0,
         KEY_CODE_LEFT,
         0,
         {0, 10},
         65536,
         0x20,
         1,
         EditAction::Stay},
        {"left: start of row does not wrap",
         0x20,
         0,
         KEY_CODE_LEFT,
         0,
         {0, 10},
         65536,
         0x20,
         0,
         EditAction::Stay},
        {"up: top row does not change page",
         0x105,
         1,
         KEY_CODE_UP,
         0,
         {0, 10},
         65536,
         0x105,
         1,
         EditAction::Stay},
        {"up", 0x125, 1, KEY_CODE_UP, 0, {0, 10}, 65536, 0x115, 1, EditAction::Stay},
        {"down: bottom row does not change page",
         0x1F5,
         0,
         KEY_CODE_DOWN,
         0,
         {0, 10},
         65536,
         0x1F5,
         0,
         EditAction::Stay},
        {"down", 0x105, 0, KEY_CODE_DOWN, 0, {0, 10}, 65536, 0x115, 0, EditAction::Stay},
        {"home", 0x3A7, 1, KEY_CODE_HOME, 0, {0, 10}, 65536, 0x300, 0, EditAction::Stay},
        {"end", 0x3A7, 1, KEY_CODE_END, 0, {0, 10}, 65536, 0x3FF, 0, EditAction::Stay},
        {"pgup", 0x3A7, 1, KEY_CODE_PGUP, 0, {0, 10}, 65536, 0x200, 0, EditAction::NewPage},
        {"pgup on page 0", 0x27, 1, KEY_CODE_PGUP, 0, {0, 10}, 65536, 0x27, 1, EditAction::Stay},
        // 512-byte blocks 0 to 10 reach page 21, not page 22.
        {"pgdn to page 21",
         20 * 256 + 7,
         0,
         KEY_CODE_PGDN,
         0,
         {0, 10},
         65536,
         21 * 256,
         0,
         EditAction::NewPage},
        {"pgdn past the range",
         21 * 256 + 7,
         0,
         KEY_CODE_PGDN,
         0,
         {0, 10},
         65536,
         21 * 256 + 7,
         0,
         EditAction::NoPage},
        // Blocks 0 to 127 cover the whole buffer: page 255 is the last, never page 0 again.
        {"pgdn from page 255",
         255 * 256,
         0,
         KEY_CODE_PGDN,
         0,
         {0, 127},
         65536,
         255 * 256,
         0,
         EditAction::NoPage},
        {"pgdn without drive blocks",
         254 * 256,
         0,
         KEY_CODE_PGDN,
         0,
         {-1, -1},
         65536,
         255 * 256,
         0,
         EditAction::NewPage},
        // A buffer of 19520 bytes ends 64 bytes into page 76.
        {"short buffer: pgdn to the partial page",
         75 * 256,
         0,
         KEY_CODE_PGDN,
         0,
         {0, 100},
         19520,
         76 * 256,
         0,
         EditAction::NewPage},
        {"short buffer: no page after it",
         76 * 256,
         0,
         KEY_CODE_PGDN,
         0,
         {0, 100},
         19520,
         76 * 256,
         0,
         EditAction::NoPage},
        {"short buffer: down stops at the end",
         76 * 256 + 0x35,
         0,
         KEY_CODE_DOWN,
         0,
         {0, 100},
         19520,
         76 * 256 + 0x35,
         0,
         EditAction::Stay},
        {"short buffer: right stops on the last byte",
         19519,
         1,
         KEY_CODE_RIGHT,
         0,
         {0, 100},
         19520,
         19519,
         0,
         EditAction::Stay},
        {"short buffer: end is the last byte",
         76 * 256 + 3,
         0,
         KEY_CODE_END,
         0,
         {0, 100},
         19520,
         19519,
         0,
         EditAction::Stay},
        {"esc", 0x10, 0, KEY_CODE_ESC, 0, {0, 10}, 65536, 0x10, 0, EditAction::Leave},
        {"capital G", 0x10, 0, KEY_CODE_CHAR, 'G', {0, 10}, 65536, 0x10, 0, EditAction::GoTo},
        {"small g is no hex digit",
         0x10,
         0,
         KEY_CODE_CHAR,
         'g',
         {0, 10},
         65536,
         0x10,
         0,
         EditAction::NotHex},
        {"hex digit", 0x10, 0, KEY_CODE_CHAR, 'f', {0, 10}, 65536, 0x10, 0, EditAction::Digit},
        {"enter", 0x10, 0, KEY_CODE_ENTER, 0x0D, {0, 10}, 65536, 0x10, 0, EditAction::NotHex},
    };
    for (const Case& k : cases) {
        machine("", k.buffer);
        EditCursor c = at(k.pos, k.nibble);
        EditAction a = edit_key(c, k.code, k.ch, k.range);
        EXPECT_STREQ(name(a), name(k.want)) << k.what;
        EXPECT_EQ(c.buf_pos, k.want_pos) << k.what;
        EXPECT_EQ(c.nibble, k.want_nibble) << k.what;
        EXPECT_EQ(c.buf_pos, c.page * 256 + c.row_off + c.column) << k.what;
    }
}

TEST(EditorPositions, DriveBlocksAndValidity) {
    struct Case {
        int32_t block_size;
        block_range range;
        uint32_t pos;
        int64_t block;
        int32_t offset;
    } cases[] = {
        {512, {100, 10}, 3 * 256 + 0x25, 101, 293},  // page 3, row 20h, column 5
        {512, {0, 10}, 0, 0, 0},
        {10240, {0, 10}, 65535, 6, 4095},
        {100, {0, 10}, 250, 2, 50},     // short tape blocks: no whole page per block
        {1000, {7, 10}, 2999, 9, 999},  // not a multiple of 256
        {0, {5, 10}, 600, 6, 88},       // no block length: counted as 512
    };
    for (const Case& k : cases) {
        machine("", 65536, k.block_size);
        DrivePos d = drive_pos(k.range, k.pos);
        EXPECT_EQ(d.block, k.block) << k.block_size << " " << k.pos;
        EXPECT_EQ(d.offset, k.offset) << k.block_size << " " << k.pos;
    }
    machine("");
    EXPECT_TRUE(buf_pos_valid({0, 10}, 11 * 512 - 1));  // eleven blocks are reachable
    EXPECT_FALSE(buf_pos_valid({0, 10}, 11 * 512));
    EXPECT_TRUE(buf_pos_valid({-1, -1}, 65535));
    EXPECT_FALSE(buf_pos_valid({-1, -1}, 65536));
    EXPECT_FALSE(buf_pos_valid({0, 127}, 65536));
}

TEST(EditorPositions, GoToEntries) {
    struct Case {
        const char* buffer;
        const char* drive;
        int32_t want;
    } cases[] = {
        {"3-1A", "", 794},
        {"794", "", 794},
        {"3-1a", "", 794},
        {"0-FF", "", 255},
        {"", "105-10", 2570},
        {"", "105", NEEDS_OFFSET},
        {"", "100-600", 600},  // past the block
        {"", "99-0", -1},
        {"abc", "", -1},
        {"3-zz", "", -1},
        {"-5", "", -1},
        {"300-00", "", 76800},  // not wrapped: the validity test refuses it
        {"99999999999", "", -1},
        {"12345678901234567890-1", "", -1},
        // Digits only: a prefix, a sign or a blank names no position.
        {"0x10", "", -1},
        {"3-0x1A", "", -1},
        {"", "0x64-0", -1},
        {"", "+105-10", -1},
        {" 794", "", -1},
        {"", "111-0", -1},  // past the range
    };
    machine("");
    for (const Case& k : cases)
        EXPECT_EQ(entered_position(k.buffer, k.drive, {100, 10}), k.want)
            << "'" << k.buffer << "' '" << k.drive << "'";
    // Blocks beyond 2^32 are typed as they are.
    EXPECT_EQ(entered_position("", "5000000001-5", {5000000000, 10}), 517);
    EXPECT_EQ(entered_position("", "705032705-5", {5000000000, 10}), -1);  // 5000000001 mod 2^32
}

TEST(EditorPositions, OvertypingNibbles) {
    EXPECT_EQ(overtype(0x00, 0, '4'), 0x40);
    EXPECT_EQ(overtype(0x40, 1, '1'), 0x41);
    EXPECT_EQ(overtype(0x41, 0, 'c'), 0xC1);
    EXPECT_EQ(overtype(0xC1, 1, 'F'), 0xCF);
}

TEST(Editor, DriveAndBufferPositionsOnScreen) {
    // Page 3, row 20h, column 5 of blocks read from 100: the cursor byte is block 101, 293.
    machine(
        "PgDn PgDn PgDn Down Down "
        "Right Right Right Right Right Right Right Right Right Right @dump:pos PgUp @dump:page2 "
        "PgUp @dump:page1 Esc");
    edit_buffer({100, 10});
    const auto& dumps = scripted().dumps();
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(cells(dumps[0], 0, 3, 32), "Drive Block-Offset: 101-293     ");
    EXPECT_EQ(cells(dumps[0], 56, 3, 22), "Buffer Page-Loc: 3-25 ");
    EXPECT_EQ(cells(dumps[0], 37, 3, 11), "EDIT BUFFER");
    EXPECT_EQ(dumps[0].cells[(6 + 2) * 160 + (5 + 15) * 2 + 1], 0x31u);  // the cursor cell
    // Row labels: 100 to 1F0 on odd pages, 00 to F0 on even ones.
    EXPECT_EQ(cells(dumps[0], 1, 6, 3), "100");
    EXPECT_EQ(cells(dumps[0], 1, 21, 3), "1F0");
    EXPECT_EQ(cells(dumps[1], 1, 6, 3), "00 ");
    EXPECT_EQ(cells(dumps[1], 1, 21, 3), "F0 ");
    EXPECT_EQ(cells(dumps[2], 1, 6, 3), "100");
    // Esc clears the editor's rows.
    EXPECT_EQ(screen_text(0, 3, 80), std::string(80, ' '));
}

TEST(Editor, TypingAndWhatAKeyRedraws) {
    machine("@dump:before Right @dump:moved Left 4 1 @dump:typed Home End 7 e @dump:last Esc");
    edit_buffer({0, 10});
    const auto& d = scripted().dumps();
    ASSERT_EQ(d.size(), 4u);
    // One cursor move changes the cell it left, the cell it reached and the position fields.
    for (int i = 0; i < 4000; ++i) {
        if (d[0].cells[i] == d[1].cells[i]) continue;
        int row = i / 160, col = i % 160 / 2;
        bool field = row == 3;
        bool cursor = row == 6 && (col == 5 || col == 6);
        EXPECT_TRUE(field || cursor) << "cell " << col << "," << row << " redrawn";
    }
    // 4 then 1 on a zero byte: 41h, "A" in the ASCII column, the cursor on the next byte.
    EXPECT_EQ(g.request.xfer_buf.data()[0], 0x41);
    EXPECT_EQ(d[2].cells[6 * 160 + 5 * 2], '4');
    EXPECT_EQ(d[2].cells[6 * 160 + 6 * 2], '1');
    EXPECT_EQ(d[2].cells[6 * 160 + 63 * 2], 'A');
    EXPECT_EQ(d[2].cells[6 * 160 + 8 * 2 + 1], 0x31u);  // byte 1, high digit
    // A digit on the low half of the page's last byte leaves the cursor on its high digit.
    EXPECT_EQ(g.request.xfer_buf.data()[255], 0x7E);
    EXPECT_EQ(d[3].cells[21 * 160 + 50 * 2 + 1], 0x31u);
    EXPECT_EQ(d[3].cells[21 * 160 + 78 * 2], '~');
}

TEST(Editor, GoToAndItsRefusals) {
    // 3-1A, then a drive entry 105-10 from block 100, then a page beyond the range, Esc.
    machine(
        "G \"3-1A\" Enter @dump:buffer G Enter \"105-10\" Enter @dump:drive "
        "G \"256-00\" Enter @dump:refused Enter @dump:stayed G Enter \"105\" Enter "
        "@dump:offset Enter G \"200-05\" Enter @dump:high Esc");
    edit_buffer({100, 127});
    const auto& d = scripted().dumps();
    ASSERT_EQ(d.size(), 6u);
    auto row = [](const plat::ScreenDump& s, int r) { return cells(s, 0, r, 80); };
    EXPECT_NE(row(d[0], 3).find("Buffer Page-Loc: 3-1A"), std::string::npos) << row(d[0], 3);
    EXPECT_NE(row(d[1], 3).find("Buffer Page-Loc: 10-0A"), std::string::npos) << row(d[1], 3);
    EXPECT_NE(row(d[2], 11).find("Invalid buffer/drive position entered"), std::string::npos);
    EXPECT_NE(row(d[3], 3).find("Buffer Page-Loc: 10-0A"), std::string::npos);
    EXPECT_NE(row(d[4], 11).find("Enter Drive Blocknumber-Offset"), std::string::npos);
    // Blocks 100 to 227 cover the buffer, so the go-to reaches its upper half too.
    EXPECT_NE(row(d[5], 3).find("Buffer Page-Loc: 200-05"), std::string::npos) << row(d[5], 3);
}
