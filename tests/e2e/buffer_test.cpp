// The transfer buffer on the sim bus: blocks read into the editor, changed, written back and
// read again; the fill; tape blocks of either kind; user-defined commands from commands.dat
// and typed in, and what the drive refuses of them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

std::string box_text(const plat::ScreenDump& d) {
    return cells_text(d, 0, 11, 80);
}
// The typed keys of an entry and its Enter.
std::string typed(const std::string& text) {
    return "\"" + text + "\" Enter ";
}
std::string rights(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "Right ";
    return s;
}
// A user-defined command typed in: length, direction, data length and the bytes, then Y.
std::string define(int choice, const std::string& dir, int data_len,
                   std::initializer_list<const char*> bytes, const std::string& before_yes = "") {
    std::string s = "c 1 " + typed(std::to_string(choice)) + typed(std::to_string(bytes.size())) +
                    typed(dir) + typed(std::to_string(data_len));
    for (const char* b : bytes) s += typed(b);
    return s + before_yes + "y Enter ";
}

// Block n of a sim disk's image file, read in place (the images are large sparse files).
std::string image_block(const RunResult& r, const std::string& image, int64_t n, int size = 512) {
    std::ifstream in(r.work_dir + "/" + image, std::ios::binary);
    std::string b(size, '\0');
    in.seekg(std::streamoff(n) * size);
    in.read(b.data(), size);
    return b;
}

RunOptions variable_tape() {
    return options({{"QV_SCSI", "sim:bus.toml"}},
                   {{"bus.toml",
                     "[[adapter]]\nhost_id = 7\n"
                     "[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\nblock_length = 0\n"}});
}

}  // namespace

TEST(BufferEditor, ReadChangeWriteBackAndReadAgain) {
    RunResult r = run_qvtest(
        "x d 1 b r @dump:prompt " + typed("100") + typed("10") + "@dump:editor " +
        "PgDn PgDn PgDn Down Down " + rights(10) + "@dump:pos G " + typed("0") +
        "4 1 @dump:typed Esc w y Enter " + typed("100") + typed("10") + "r " + typed("100") +
        typed("10") + "@dump:reread Esc z y Enter " + typed("1ff") + "e @dump:filled Esc Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string prompt = screen_lines(r.dump("prompt"));
    EXPECT_TRUE(contains(prompt, "Enter Starting Block")) << prompt;
    EXPECT_TRUE(contains(prompt, "Number of Blocks (128 max)")) << prompt;
    const plat::ScreenDump& ed = r.dump("editor");
    EXPECT_EQ(cells_text(ed, 0, 3, 25), "Drive Block-Offset: 100-0");
    EXPECT_EQ(cells_text(ed, 37, 3, 11), "EDIT BUFFER");
    EXPECT_EQ(cells_text(ed, 56, 3, 21), "Buffer Page-Loc: 0-00");
    EXPECT_TRUE(contains(cells_text(ed, 5, 4, 75),
                         " 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F                 ASCII"));
    EXPECT_EQ(cells_text(ed, 1, 6, 8), "00  00 0");
    // The cursor byte of page 3, row 20h, column 5 is byte 293 of block 101.
    const plat::ScreenDump& pos = r.dump("pos");
    EXPECT_EQ(cells_text(pos, 20, 3, 7), "101-293");
    EXPECT_EQ(cells_text(pos, 73, 3, 4), "3-25");
    // 4 then 1 over a zero byte: 41h, shown as "A" in the ASCII column.
    const plat::ScreenDump& t = r.dump("typed");
    EXPECT_EQ(cells_text(t, 5, 6, 2), "41");
    EXPECT_EQ(char_at(t, 63, 6), 'A');
    // Written back to block 100 and read from there again.
    EXPECT_EQ(image_block(r, "sim-a0-t1.img", 100)[0], 'A');
    EXPECT_EQ(image_block(r, "sim-a0-t1.img", 100).substr(1), std::string(511, '\0'));
    EXPECT_EQ(cells_text(r.dump("reread"), 5, 6, 2), "41");
    EXPECT_EQ(char_at(r.dump("reread"), 63, 6), 'A');
    // Set Buffer Value "1ff" fills with FFh.
    const plat::ScreenDump& f = r.dump("filled");
    std::string ff;
    for (int i = 0; i < 16; ++i) ff += "FF ";
    EXPECT_EQ(cells_text(f, 5, 6, 48), ff);
    EXPECT_EQ(cells_text(f, 63, 21, 16), std::string(16, '.'));
}

TEST(BufferEditor, CountsAndRefusals) {
    // Esc in the prompt leaves the buffer as the clear before it left it; a count of 200 is
    // cut to the 127 blocks one transfer takes; a block past the disk's end is refused before
    // any read; a read the drive fails (a bad block) is reported.
    RunResult r =
        run_qvtest("x d 1 b z y Enter " + typed("5a") + "r Esc @dump:none s " + typed("esc.bin") +
                   "r " + typed("7") + typed("200") + "G " + typed("255-FF") +
                   "@dump:max PgDn @dump:refused Enter Esc r " + typed("2100000000") + typed("1") +
                   "@dump:beyond Enter r " + typed("4321") + typed("1") +
                   "@dump:failed Enter "
                   "@dump:sense Enter Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.file("esc.bin"), std::string(32768, '\0'));
    EXPECT_EQ(cells_text(r.dump("none"), 41, 3, 16), "Read from Device");
    // Blocks 7 to 134 are reachable: the buffer's last byte is the last of block 134.
    const plat::ScreenDump& max = r.dump("max");
    EXPECT_EQ(cells_text(max, 0, 3, 27), "Drive Block-Offset: 134-511");
    EXPECT_EQ(cells_text(max, 73, 3, 6), "255-FF");
    std::string refused = box_text(r.dump("refused"));
    EXPECT_TRUE(contains(refused, "Invalid buffer/drive position requested")) << refused;
    std::string beyond = box_text(r.dump("beyond"));
    EXPECT_TRUE(contains(beyond, "Block 2100000000 is beyond the last block (2097151)")) << beyond;
    std::string failed = box_text(r.dump("failed"));
    EXPECT_TRUE(contains(failed, "Read Command Failed - Return Value = 2")) << failed;
    std::string sense = screen_lines(r.dump("sense"));
    EXPECT_TRUE(contains(sense, "Sense Key = 3, Sense Code = 11")) << sense;
}

TEST(BufferEditor, CdRomIsReadInItsOwnBlocks) {
    // The CD-ROM at id 2 has 2048-byte blocks: its capacity gives the count's maximum, the
    // read moves whole blocks, and the editor counts its positions in them.
    std::string image = std::string(2048, 'A') + std::string(2048, 'B');
    RunResult r =
        run_qvtest("x d 2 b r @dump:prompt " + typed("0") + typed("2") + "PgDn PgDn PgDn PgDn " +
                       "PgDn PgDn PgDn PgDn @dump:block1 Esc Esc e",
                   options({}, {{"sim-a0-t2.img", image}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen_lines(r.dump("prompt")), "Number of Blocks (32 max)"));
    const plat::ScreenDump& b1 = r.dump("block1");
    EXPECT_EQ(cells_text(b1, 0, 3, 23), "Drive Block-Offset: 1-0");
    EXPECT_EQ(cells_text(b1, 73, 3, 4), "8-00");
    EXPECT_EQ(cells_text(b1, 5, 6, 6), "42 42 ");
}

TEST(BufferMenu, EntriesStayInsideTheirWindows) {
    // Entries longer than their fields: what is typed stops before the window's right frame,
    // and nothing of it is left beside the window once it has closed.
    const std::string digits = "\"12345678901234567890123456789012345678901234567890\" ";
    struct Case {
        const char* name;
        std::string keys;    // up to the long entry; then Enter, and one more for a message
        int frame_col, row;  // the frame cell on the entry's row
        std::string after;   // keys after the entry until its window has closed
    } cases[] = {
        {"count", "d 1 b r " + typed("1"), 65, 13, "Enter Esc "},  // 32767: 127 blocks read
        {"yes or no", "b z ", 61, 13, "Enter "},
        {"pattern", "b z y Enter ", 58, 13, "Enter "},
        {"go-to", "b e G ", 55, 13, "Enter Enter "},
    };
    for (const Case& c : cases) {
        RunResult r = run_qvtest("x " + c.keys + "@dump:before " + digits + "@dump:typing " +
                                 c.after + "@dump:after Esc Esc e");
        EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
        const plat::ScreenDump& typing = r.dump("typing");
        EXPECT_EQ(char_at(typing, c.frame_col, c.row), 0xB3u) << c.name << "\n"
                                                              << screen_lines(typing);
        EXPECT_NE(char_at(typing, c.frame_col - 1, c.row), unsigned(' ')) << c.name;
        // Right of the window and at the start of the next row, as before the entry.
        const plat::ScreenDump& before = r.dump("before");
        const plat::ScreenDump& after = r.dump("after");
        int right = c.frame_col + 1;
        EXPECT_EQ(cells_text(after, right, c.row, 80 - right),
                  cells_text(before, right, c.row, 80 - right))
            << c.name << "\n"
            << screen_lines(after);
        EXPECT_EQ(cells_text(after, 0, c.row + 1, 15), cells_text(before, 0, c.row + 1, 15))
            << c.name;
    }
}

TEST(BufferMenu, BlockEntriesOfADiskOfSixBillionBlocks) {
    // Start blocks above 2^31 and 2^32 are read and written where they are; a start that is no
    // block number, or a range that runs past the last block, is refused before any command.
    RunOptions big = options({{"QV_SCSI", "sim:bus.toml"}},
                             {{"bus.toml",
                               "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\n"
                               "model = \"disk\"\nblocks = 6000000000\n"}});
    std::string refusals;
    for (const char* start : {"-1", "0x10", "6000000000", "5999999999", "123456789012345"})
        refusals += "w y Enter " + typed(start) + typed("2") + "@dump:" + start + " Enter ";
    RunResult r = run_qvtest("x d 1 b z y Enter " + typed("c5") + refusals + "w y Enter " +
                                 typed("3000000000") + typed("1") + "w y Enter " +
                                 typed("5000000000") + typed("1") + "r " + typed("5000000000") +
                                 typed("2") + "@dump:editor G Enter " + typed("5000000001-5") +
                                 "@dump:goto G " + typed("0x10") + "@dump:hex Enter Esc Esc e",
                             big);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::pair<const char*, const char*> refused[] = {
        {"-1", "-1 is not a block number"},
        {"0x10", "0x10 is not a block number"},
        {"6000000000", "Block 6000000000 is beyond the last block (5999999999)"},
        {"5999999999", "Block 6000000000 is beyond the last block (5999999999)"},
        {"123456789012345", "Block 123456789012345 is beyond the last block (5999999999)"},
    };
    for (const auto& [label, text] : refused)
        EXPECT_TRUE(contains(box_text(r.dump(label)), text)) << label << "\n"
                                                             << screen_lines(r.dump(label));
    // Nothing was written for a refusal: the last block and block 4294967295 are as they were.
    EXPECT_TRUE(image_block(r, "sim-a0-t1.img", 5999999999LL) == std::string(512, '\0'))
        << 5999999999LL;
    EXPECT_TRUE(image_block(r, "sim-a0-t1.img", 4294967295LL) == std::string(512, '\0'))
        << 4294967295LL;
    EXPECT_TRUE(image_block(r, "sim-a0-t1.img", 3000000000LL) == std::string(512, '\xC5'))
        << 3000000000LL;
    EXPECT_TRUE(image_block(r, "sim-a0-t1.img", 5000000000LL) == std::string(512, '\xC5'))
        << 5000000000LL;
    EXPECT_EQ(cells_text(r.dump("editor"), 0, 3, 32), "Drive Block-Offset: 5000000000-0");
    EXPECT_EQ(cells_text(r.dump("goto"), 73, 3, 4), "2-05");
    EXPECT_EQ(cells_text(r.dump("goto"), 0, 3, 32), "Drive Block-Offset: 5000000001-5");
    EXPECT_TRUE(contains(box_text(r.dump("hex")), "Invalid buffer/drive position entered"));
}

TEST(BufferEditor, PageByPageThroughTheWholeBuffer) {
    // 127 blocks fill the buffer: 255 PgDn reach page 255, one more is refused.
    std::string keys;
    for (int i = 0; i < 255; ++i) keys += "PgDn ";
    RunResult r = run_qvtest("x d 1 b r " + typed("0") + typed("127") + keys + "@dump:last PgDn " +
                             "@dump:refused Enter Esc Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(cells_text(r.dump("last"), 73, 3, 6), "255-00");
    EXPECT_EQ(cells_text(r.dump("last"), 20, 3, 7), "127-256");
    EXPECT_TRUE(contains(box_text(r.dump("refused")), "Invalid buffer/drive position requested"));
}

TEST(BufferTape, VariableBlockOf512Bytes) {
    // One 512-byte block written with a typed WRITE(6), the tape rewound, then read.
    RunResult r = run_qvtest(
        "x d 4 " + define(11, "0", 512, {"0A", "00", "00", "02", "00", "00"}, "@dump:echo ") +
            "@dump:written Enter " + define(11, "1", 0, {"01", "00", "00", "00", "00", "00"}) +
            "Enter b r @dump:size Space @dump:editor PgDn PgDn @dump:block1 Esc r @dump:eod Enter "
            "Esc e",
        variable_tape());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The typed CDB is echoed as it will be sent, without leading zeros.
    const plat::ScreenDump& echo = r.dump("echo");
    EXPECT_EQ(cells_text(echo, 19, 14, 12), "A 0 0 2 0 0 ");
    EXPECT_TRUE(
        contains(cells_text(echo, 19, 15, 50), "Enter 'Y' to send the above 6 byte CDB - "));
    EXPECT_TRUE(contains(box_text(r.dump("written")), "Command Executed OK"));
    const plat::ScreenDump& size = r.dump("size");
    EXPECT_EQ(cells_text(size, 19, 12, 49), "Block size is variable - one block will be read  ");
    EXPECT_EQ(cells_text(size, 19, 13, 44), "block size = 512 (Press any key to continue)");
    // The editor counts in the block's own length.
    EXPECT_EQ(cells_text(r.dump("editor"), 0, 3, 23), "Drive Block-Offset: 0-0");
    EXPECT_EQ(cells_text(r.dump("block1"), 20, 3, 4), "1-0 ");
    // The block was sent once: the next read finds the end of the data.
    std::string eod = screen_lines(r.dump("eod"));
    EXPECT_TRUE(contains(eod, "Blank Check")) << eod;
}

TEST(BufferTape, FixedBlocksReadAndWritten) {
    // The EXB-8500 writes fixed 1024-byte blocks: a count of 100 becomes 63; the buffer's first
    // bytes are the user's, not the MODE SENSE answers.
    RunResult r = run_qvtest("x d 4 b z y Enter " + typed("c3") + "w y Enter " + typed("100") +
                                 "@dump:written Enter Esc " +
                                 define(11, "1", 0, {"01", "00", "00", "00", "00", "00"}) +
                                 "Enter b r @dump:count " + typed("70") + "@dump:editor Esc Esc e",
                             {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(box_text(r.dump("written")), "Write Complete"));
    const plat::ScreenDump& count = r.dump("count");
    EXPECT_EQ(cells_text(count, 19, 12, 17), "Block size = 1024");
    EXPECT_EQ(cells_text(count, 19, 13, 33), "Enter Number of Blocks to Read - ");
    // 70 blocks of 1024 bytes do not fit 65535 bytes: 63 are read, all C3h.
    const plat::ScreenDump& ed = r.dump("editor");
    EXPECT_EQ(cells_text(ed, 5, 6, 6), "C3 C3 ");
    std::string tape = r.file("sim-a0-t4.tape");
    size_t c3 = 0;
    for (char ch : tape) c3 += uint8_t(ch) == 0xC3;
    EXPECT_GE(c3, 63u * 1024u);
    EXPECT_LT(c3, 64u * 1024u);
}

TEST(BufferTape, ShortFixedBlocksAndCountsAbove255) {
    // 315 blocks of 100 bytes written 63 at a time, read back 300 in one command.
    std::string writes;
    for (int i = 0; i < 5; ++i) writes += "w y Enter " + typed("63") + "Enter ";
    RunResult r =
        run_qvtest("x d 4 b z y Enter " + typed("5a") + writes + "Esc " +
                       define(11, "1", 0, {"01", "00", "00", "00", "00", "00"}) + "Enter b r " +
                       typed("300") + "@dump:editor G " + typed("29999") + "@dump:pos Esc Esc e",
                   options({{"QV_SCSI", "sim:bus.toml"}},
                           {{"bus.toml",
                             "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 4\n"
                             "model = \"exb-8500\"\nblock_length = 100\n"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The last byte of block 299 came from the tape: all 300 blocks were read.
    const plat::ScreenDump& pos = r.dump("pos");
    EXPECT_EQ(cells_text(pos, 0, 3, 26), "Drive Block-Offset: 299-99");
    EXPECT_EQ(cells_text(pos, 73, 3, 6), "117-2F");
    EXPECT_EQ(cells_text(pos, 5 + 3 * 15, 6 + 2, 2), "5A");
}

TEST(BufferTape, WhatTheTapeCommandsWroteIsGoneAfterThem) {
    // Esc at the count, a write of a long count, a variable-block read that fails: each
    // leaves rows 12 and 13 as blank as they were before it.
    struct Case {
        const char* name;
        std::string keys;
        RunOptions opt;
    } cases[] = {
        {"esc at the count", "r Esc ", {}},
        {"write", "w y Enter " + typed("00000000001") + "Enter ", {}},
        {"failed read", "r Enter ", variable_tape()},
    };
    for (const Case& c : cases) {
        RunResult r = run_qvtest("x d 4 b " + c.keys + "@dump:menu Esc e", c.opt);
        EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
        const plat::ScreenDump& d = r.dump("menu");
        for (int row : {12, 13})
            EXPECT_EQ(cells_text(d, 0, row, 80), std::string(80, ' ')) << c.name << "\n"
                                                                       << screen_lines(d);
    }
}

TEST(UserCommand, ShippedCommandsAndInquiry) {
    RunResult r = run_qvtest("x d 1 c 1 @dump:list " + typed("1") +
                             "@dump:shown y Enter @dump:ok " + "Enter b e @dump:editor Esc Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& list = r.dump("list");
    EXPECT_EQ(cells_text(list, 29, 1, 25), "User Defined SCSI Command");
    EXPECT_EQ(cells_text(list, 3, 4, 32), "  1 - 6,1,24,12,00,00,00,24,00, ");
    EXPECT_TRUE(contains(cells_text(list, 3, 13, 60), " 10 - 6,1,6,05,00,00,00,00,00, READ BLOCK"));
    for (int row = 4; row <= 13; ++row)
        EXPECT_EQ(cells_text(list, 3, row, 3), row < 13 ? "  " + std::to_string(row - 3) : " 10")
            << row;
    // Ten commands: the define choice follows them instead of covering command 7.
    EXPECT_EQ(cells_text(list, 3, 14, 20), " 11 - Define Command");
    EXPECT_TRUE(contains(cells_text(list, 3, 10, 40), "  7 - 10,1,FF,4D"));
    EXPECT_EQ(cells_text(list, 29, 15, 15), "Enter Choice - ");
    const plat::ScreenDump& shown = r.dump("shown");
    EXPECT_EQ(cells_text(shown, 19, 16, 19), "Command Length = 6 ");
    EXPECT_EQ(cells_text(shown, 19, 17, 18), "Data Direction = 1");
    EXPECT_EQ(cells_text(shown, 19, 18, 16), "Data Length = 24");
    EXPECT_EQ(cells_text(shown, 19, 19, 24), "CDB = 12 00 00 00 24 00 ");
    EXPECT_TRUE(
        contains(cells_text(shown, 19, 21, 50), "Enter 'Y' to send the above 6 byte CDB - "));
    EXPECT_TRUE(contains(box_text(r.dump("ok")), "Command Executed OK"));
    // The INQUIRY data are in the buffer for the editor: vendor IBM at byte 8.
    const plat::ScreenDump& ed = r.dump("editor");
    EXPECT_EQ(cells_text(ed, 71, 6, 3), "IBM");
    EXPECT_EQ(cells_text(ed, 5, 6, 6), "00 00 ");
}

// Every shipped command runs on the default drives it is for: the first nine on the disk at
// id 1, READ BLOCK LIMITS on the tape at id 4.
TEST(UserCommand, EveryShippedCommandRunsOnTheDefaultDrives) {
    std::string keys = "x d 1 ";
    for (int n = 1; n <= 10; ++n) {
        if (n == 10) keys += "d 4 ";
        keys +=
            "c 1 " + typed(std::to_string(n)) + "y Enter @dump:c" + std::to_string(n) + " Enter ";
    }
    RunResult r = run_qvtest(keys + "e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (int n = 1; n <= 10; ++n) {
        const plat::ScreenDump& d = r.dump("c" + std::to_string(n));
        EXPECT_TRUE(contains(box_text(d), "Command Executed OK")) << n << "\n" << screen_lines(d);
    }
}

TEST(UserCommand, GapsMalformedLinesAndChoices) {
    std::string file =
        "6,1,24,12,00,00,00,24,00 INQUIRY\n"
        "6,1,0,00,00,00,00,00,00 TEST UNIT READY\n"
        "\n"
        "6,2,0,00,00,00,00,00,00 direction 2\n"
        "6,1,24,12,00,00 short\n"
        "6,1,0,00,00,00,00,00,00 six\n"
        "6,1,0,00,00,00,00,00,00 seven\n"
        "13,1,0,00 thirteen\n";
    RunResult r =
        run_qvtest("x d 1 c 1 @dump:list " + typed("3") + "@dump:gap Enter c 1 " + typed("5") +
                       "@dump:short Enter c 1 " + typed("8") + "@dump:long Enter c 1 " +
                       typed("12") + "c 1 " + typed("0") + "@dump:zero " + typed("n") + "c 1 " +
                       typed("4") + "@dump:out y Enter @dump:sent Enter e",
                   options({}, {{"commands.dat", file}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& list = r.dump("list");
    EXPECT_EQ(cells_text(list, 3, 6, 10), std::string(10, ' '));  // the gap lists nothing
    EXPECT_EQ(cells_text(list, 3, 11, 20), "  8 - 13,1,0,00 thir");
    EXPECT_EQ(cells_text(list, 3, 12, 19), "  9 - Define Comman");
    EXPECT_TRUE(contains(box_text(r.dump("gap")), "No command 3 in commands.dat"));
    EXPECT_TRUE(contains(box_text(r.dump("short")), "Command 5 has fewer fields than it needs"));
    EXPECT_TRUE(contains(box_text(r.dump("long")), "Command 8: CDB length must be 6 to 12"));
    EXPECT_TRUE(
        contains(screen_lines(r.dump("zero")), "CDB = 12 00 00 00 24 00"));  // 0 runs command 1
    EXPECT_TRUE(contains(screen_lines(r.dump("out")), "Data Direction = 2"));
    EXPECT_TRUE(contains(box_text(r.dump("sent")), "Command Executed OK"));
}

TEST(UserCommand, WithoutCommandsDat) {
    RunOptions o;
    o.data_files = false;
    RunResult r = run_qvtest("x d 1 c 1 @dump:list " + typed("1") + "@dump:none Enter e", o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& list = r.dump("list");
    EXPECT_TRUE(contains(screen_lines(list), "commands.dat cannot be read"));
    EXPECT_EQ(cells_text(list, 3, 10, 20), "  2 - Define Command");
    EXPECT_TRUE(contains(box_text(r.dump("none")), "No command 1 in commands.dat"));
}

TEST(UserCommand, TypedEntriesOutOfBounds) {
    RunResult r = run_qvtest("x d 1 c 1 " + typed("11") + typed("13") + "@dump:cdb Enter c 1 " +
                                 typed("11") + typed("6") + typed("1") + typed("99999999999999") +
                                 "@dump:data Enter c 1 " + typed("11") + typed("6") + typed("1") +
                                 typed("36") + typed("12") + typed("00") + typed("00") +
                                 typed("00") + typed("24") + typed("00") + "@dump:echo n Enter e",
                             {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(box_text(r.dump("cdb")), "CDB Length must be 6 to 12"));
    EXPECT_TRUE(contains(box_text(r.dump("data")), "Data Length must be 0 to 65535"));
    // A long number is cut to the eleven characters an entry keeps; the byte 0 echoes as "0".
    EXPECT_EQ(cells_text(r.dump("echo"), 19, 14, 13), "12 0 0 0 24 0");
}

TEST(UserCommand, WritesToAProtectedDiskAreRefused) {
    RunOptions o = options({{"QV_SCSI", "sim:bus.toml"}},
                           {{"bus.toml",
                             "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\n"
                             "model = \"disk\"\nblocks = 20000\nwrite_protect = true\n"}});
    RunResult r = run_qvtest(
        "x d 1 " +
            define(11, "0", 512, {"2A", "00", "00", "00", "00", "05", "00", "00", "01", "00"}) +
            "@dump:udc Enter b w y Enter " + typed("5") + typed("1") +
            "@dump:box Enter @dump:win "
            "Enter Esc e",
        o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string udc = screen_lines(r.dump("udc"));
    EXPECT_TRUE(contains(udc, "Sense Key = 7, Sense Code = 27")) << udc;
    EXPECT_TRUE(contains(udc, "Data Protect")) << udc;
    EXPECT_TRUE(contains(box_text(r.dump("box")), "Write Command Failed Return Value = 2"));
    EXPECT_TRUE(contains(screen_lines(r.dump("win")), "Data Protect"));
}

TEST(BufferMenu, ShortBufferStaysInsideIt) {
    // 40000 bytes free less the 20480 kept back: 19520 bytes, 38 blocks of 512, 76 whole pages.
    std::string keys;
    for (int i = 0; i < 77; ++i) keys += "PgDn ";
    RunResult r =
        run_qvtest("x x d 1 b z y Enter " + typed("77") + "r @dump:prompt " + typed("0") +
                       typed("60") + keys + "@dump:last Enter End " + "@dump:end Esc Esc e",
                   options({{"QV_FREE_MEMORY", "40000"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen_lines(r.dump("prompt")), "Number of Blocks (38 max)"));
    // The last page holds the buffer's last 64 bytes; nothing beyond them is shown or reached.
    EXPECT_TRUE(contains(box_text(r.dump("last")), "Invalid buffer/drive position requested"));
    const plat::ScreenDump& end = r.dump("end");
    EXPECT_EQ(cells_text(end, 73, 3, 5), "76-3F");
    EXPECT_EQ(cells_text(end, 5, 9, 2), "00");
    EXPECT_EQ(cells_text(end, 5, 10, 48), std::string(48, ' '));
}
