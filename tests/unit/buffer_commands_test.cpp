// The reader of commands.dat (lines, malformed commands) and the numbers of the short entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "buffer/entry.h"
#include "buffer/user_command.h"
#include "scsi/request.h"
#include "support/inproc.h"

using namespace qvt;

namespace {

class CommandFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qv-commands-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        fresh_machine("");
        ASSERT_TRUE(g.request.xfer_buf.allocate(65536));
        g.request.xfer_buf_size = 65536;
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& text) { std::ofstream("commands.dat", std::ios::binary) << text; }
    std::string line(int k) {
        char l[COMMAND_LINE];
        read_command(l, k);
        return l;
    }
    std::filesystem::path dir_, old_;
};

}  // namespace

TEST_F(CommandFile, LinesAsATextStreamReadsThem) {
    char l[COMMAND_LINE];
    EXPECT_FALSE(read_command(l, 1));  // no file
    EXPECT_STREQ(l, "");
    std::string long_line = std::string(79, 'x') + "tail";
    std::string exact = std::string(79, 'y');
    write("first\r\n\nthird\n" + long_line + "\n" + exact + "\r\nlast");
    EXPECT_EQ(line(0), "first");  // 0 or less reads line 1
    EXPECT_EQ(line(-3), "first");
    EXPECT_EQ(line(1), "first");  // CR LF ends a line as LF does
    EXPECT_EQ(line(2), "");       // an empty line: a gap
    EXPECT_EQ(line(3), "third");
    EXPECT_EQ(line(4), std::string(79, 'x'));  // 79 characters at a time
    EXPECT_EQ(line(5), "tail");
    EXPECT_EQ(line(6), exact);   // exactly 79 characters: one line
    EXPECT_EQ(line(7), "last");  // no line end at the end of the file
    EXPECT_EQ(line(8), "");
    EXPECT_EQ(line(99), "");
    // A file that may only be read still lists.
    std::filesystem::permissions("commands.dat", std::filesystem::perms::owner_read);
    EXPECT_TRUE(read_command(l, 3));
    EXPECT_STREQ(l, "third");
}

TEST_F(CommandFile, MalformedLinesAreRefused) {
    struct Case {
        const char* line;
        CommandFault fault;
    } cases[] = {
        {"", CommandFault::Empty},
        {"6,1,24,12,00,00,00,24", CommandFault::Short},  // five bytes of six
        {"6,1", CommandFault::Short},
        {"six,1,24,12,00,00,00,24,00", CommandFault::Short},
        {"6,1,24,12,00,ZZ,00,24,00", CommandFault::Short},
        {"6,1,24,12,00,00,00,24,", CommandFault::Short},
        {"13,1,0,00,00,00,00,00,00,00,00,00,00,00,00,00", CommandFault::Length},
        {"5,1,0,00,00,00,00,00", CommandFault::Length},
        {"0,1,0", CommandFault::Length},
        {"6,1,10000,12,00,00,00,24,00", CommandFault::DataLength},
        {"6,1,-1,12,00,00,00,24,00", CommandFault::DataLength},
        {"6,1,FFFF,12,00,00,00,24,00", CommandFault::None},  // one transfer: 65535 bytes
    };
    for (const Case& c : cases) {
        UserCommand u;
        EXPECT_EQ(int(parse_command(c.line, u)), int(c.fault)) << c.line;
    }
    // With a buffer made smaller at start-up, the limit is the buffer.
    g.request.xfer_buf_size = 19520;
    g.request.xfer_buf.release();
    ASSERT_TRUE(g.request.xfer_buf.allocate(19520));
    UserCommand u;
    EXPECT_EQ(parse_command("6,1,4C40,12,00,00,00,24,00", u), CommandFault::None);
    EXPECT_EQ(parse_command("6,1,4C41,12,00,00,00,24,00", u), CommandFault::DataLength);
}

TEST_F(CommandFile, FieldsOfAGoodLine) {
    UserCommand u;
    ASSERT_EQ(parse_command("6,1,24,12,00,00,00,24,00, INQUIRY (36 bytes)", u), CommandFault::None);
    EXPECT_EQ(u.len, 6);
    EXPECT_EQ(u.dir, 1);
    EXPECT_EQ(u.data_len, 0x24);
    EXPECT_EQ(std::string(u.cdb, u.cdb + 6), std::string("\x12\0\0\0\x24\0", 6));
    // Direction 2 sends data out; the description may follow the last byte without a comma;
    // a byte field wider than a byte gives its low eight bits.
    ASSERT_EQ(parse_command("10,2,200,2A,00,00,00,00,05,00,00,01,100 WRITE(10) block 5", u),
              CommandFault::None);
    EXPECT_EQ(u.dir, 2);
    EXPECT_EQ(u.len, 10);
    EXPECT_EQ(u.data_len, 0x200);
    EXPECT_EQ(u.cdb[0], 0x2A);
    EXPECT_EQ(u.cdb[5], 0x05);
    EXPECT_EQ(u.cdb[9], 0x00);
}

TEST_F(CommandFile, TheShippedFile) {
    std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/data/commands.dat", "commands.dat");
    for (int k = 1; k <= STORED_COMMANDS; ++k) {
        UserCommand u;
        std::string l = line(k);
        EXPECT_EQ(parse_command(l.c_str(), u), CommandFault::None) << k << ": " << l;
    }
    EXPECT_EQ(line(STORED_COMMANDS + 1), "");
}

TEST(EntryNumber, NeverWraps) {
    struct Case {
        const char* text;
        int base;
        int64_t lo, hi;
        bool ok;
        int64_t v;
    } cases[] = {
        {"127", 10, -32768, 32767, true, 127},
        {" 42abc", 10, 0, 100, true, 42},
        {"70000", 10, -32768, 32767, false, 0},
        {"", 10, 0, 9, false, 0},
        {"x", 10, 0, 9, false, 0},
        {"-1", 10, -32768, 32767, true, -1},
        {"1ff", 16, INT64_MIN, INT64_MAX, true, 0x1FF},
        {"0x1A", 16, 0, 255, true, 0x1A},
        {"99999999999999999999", 10, INT64_MIN, INT64_MAX, false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(entry_number(c.text, c.base, c.lo, c.hi, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.v) << c.text;
        }
    }
}
