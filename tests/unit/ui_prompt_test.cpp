// Questions, prompts and line input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/keyboard.h"
#include "support/inproc.h"
#include "ui/line_input.h"
#include "ui/prompt.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

using namespace qvt;

TEST(ReadLine, EditingAndEnds) {
    struct Case {
        const char* keys;
        const char* line;
        int result;
    } cases[] = {
        {"a b Bksp c Enter", "ac", 0},
        {"Bksp Bksp x Enter", "x", 0},
        {"a b Esc", "", 1},
        {"Enter", "", 0},
        {"a Up b Enter", "ab", 0},
    };
    for (const Case& c : cases) {
        fresh_machine(c.keys);
        char buf[16] = "garbage";
        set_cursor(0, 0);
        EXPECT_EQ(read_line(buf, sizeof buf), c.result) << c.keys;
        EXPECT_STREQ(buf, c.line) << c.keys;
    }
    fresh_machine("a b Bksp c Enter");
    char buf[8];
    set_cursor(0, 0);
    read_line(buf, sizeof buf);
    EXPECT_EQ(screen_text(0, 0, 2), "ac");  // the erase blanked the b, c took its place
}

TEST(ReadLine, FurtherCharactersThanTheDestinationHoldsAreIgnored) {
    fresh_machine("\"abcdefghij\" Enter");
    char buf[5];
    read_line(buf, sizeof buf);
    EXPECT_STREQ(buf, "abcd");
}

TEST(ReadFileName, EndsByItselfAfterThirteenCountedKeys) {
    fresh_machine("\"abcdefghijklm\" z");
    char buf[32];
    EXPECT_EQ(read_file_name(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abcdefghijklm");
    EXPECT_FALSE(script_done());  // the z was never read

    // A backspace that removes a character costs nothing; one at the start still counts.
    fresh_machine("Bksp \"abcdef\" Bksp \"ghijkl\" z");
    EXPECT_EQ(read_file_name(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abcdeghijkl");
    EXPECT_FALSE(script_done());
}

TEST(PopYesNo, OnlyTheFirstCharacterCounts) {
    struct Case {
        const char* keys;
        int answer;
    } cases[] = {{"y Enter", 1}, {"\"Yes\" Enter", 1}, {"\"yno\" Enter", 1}, {"n Enter", 0},
                 {"Enter", 0},   {"y Esc", 0},         {"\"ny\" Enter", 0}};
    for (const Case& c : cases) {
        fresh_machine(c.keys);
        put_text(20, 12, "under", 0x17);
        EXPECT_EQ(pop_yes_no(PromptId::QuitQuestion, "Do you want to Quit this Function?"),
                  c.answer)
            << c.keys;
        EXPECT_EQ(screen_text(20, 12, 5), "under");
    }
}

TEST(PopYesNo, KeysTypedBeforeTheQuestionAreDiscarded) {
    fresh_machine("@dump n Enter");
    plat::key_interrupt(plat::key_for_char('y'));
    plat::key_interrupt(plat::KEY_ENTER);
    EXPECT_EQ(pop_yes_no(PromptId::QuitQuestion, "Sure?"), 0);
    const plat::ScreenDump& d = scripted().dumps().at(0);
    std::string prompt;
    for (int i = 0; i < 25; ++i) prompt += char(d.cells[13 * 160 + (22 + i) * 2]);
    EXPECT_EQ(prompt, "Enter Yes or No (Y, N) : ");
    EXPECT_EQ(d.cells[13 * 160 + 22 * 2 + 1], 0x70);
    EXPECT_EQ(d.cursor_col, 47);
}

TEST(PromptText, LeavesTheLineInMsgBuf) {
    fresh_machine("@dump \"hello\" Enter");
    EXPECT_EQ(prompt_text("Enter value"), 0);
    EXPECT_STREQ(g.ui.msg_buf, "hello");
    const plat::ScreenDump& d = scripted().dumps().at(0);
    EXPECT_EQ(d.cells[13 * 160 + 22 * 2], ':');
    EXPECT_EQ(d.cursor_col, 23);
}

class BufferFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qv-files-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        if (g.ui.buffer_fd >= 0) ::close(g.ui.buffer_fd);
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_, old_;
};

TEST_F(BufferFiles, SaveCreatesANewFileAndRefusesAnExistingOne) {
    fresh_machine("\"new.bin\" Enter");
    save_file();
    EXPECT_GE(g.ui.buffer_fd, 0);
    EXPECT_TRUE(std::filesystem::exists("new.bin"));
    ::close(g.ui.buffer_fd);

    std::ofstream("old.bin") << "precious";
    fresh_machine("\"old.bin\" Enter @dump Enter");
    save_file();
    EXPECT_LT(g.ui.buffer_fd, 0);
    const plat::ScreenDump& d = scripted().dumps().at(0);
    std::string msg;
    for (int i = 0; i < 26; ++i) msg += char(d.cells[11 * 160 + (22 + i) * 2]);
    EXPECT_EQ(msg, "Error opening file old.bin");
    std::ifstream f("old.bin");
    std::string contents;
    f >> contents;
    EXPECT_EQ(contents, "precious");
}

TEST_F(BufferFiles, ReadOpensAnExistingFileOnly) {
    std::ofstream("img") << "x";
    fresh_machine("\"img\" Enter");
    read_file();
    EXPECT_GE(g.ui.buffer_fd, 0);
    ::close(g.ui.buffer_fd);
    fresh_machine("\"absent\" Enter Enter");
    read_file();
    EXPECT_LT(g.ui.buffer_fd, 0);
    fresh_machine("Esc Enter");  // Esc leaves an empty name, which cannot be opened
    read_file();
    EXPECT_LT(g.ui.buffer_fd, 0);
}
