// The help and reference page readers against small data files: record offsets, the header,
// the characters shown, the page markers and their spellings, short and missing files. Every
// page must give back the screen and the cursor it found.
#include "resident/pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/keyboard.h"
#include "platform/video.h"
#include "resident/hooks.h"
#include "scsi/watchdog.h"
#include "support/e2e_run.h"
#include "support/inproc.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

using namespace qvt;

namespace {

class Pages : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qv-pages-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    static void write(const char* name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // A screen to come back to: a pattern in every cell, the cursor at (5, 6).
    void start(const std::string& script) {
        fresh_machine(script);
        for (int i = 0; i < plat::SCREEN_BYTES; ++i)
            plat::video_memory()[i] = uint8_t(i % 2 ? 0x1E : 'a' + i / 2 % 26);
        std::memcpy(before_.data(), plat::video_memory(), before_.size());
        set_cursor(5, 6);
    }
    void expect_restored(bool all_keys_used = true) {
        for (int i = 0; i < plat::SCREEN_BYTES; ++i)
            if (before_[size_t(i)] != plat::video_memory()[i]) {
                ADD_FAILURE() << "screen not restored at column " << i / 2 % 80 << ", row "
                              << i / 160;
                break;
            }
        int col = -1, row = -1;
        plat::bios_get_cursor(col, row);
        EXPECT_EQ(col, 5);
        EXPECT_EQ(row, 6);
        if (all_keys_used) {
            EXPECT_TRUE(script_done());
        }
    }
    const plat::ScreenDump& dump(int i = 0) { return scripted().dumps().at(size_t(i)); }
    static std::string row_of(const plat::ScreenDump& d, int col, int row, int len) {
        std::string s;
        for (int i = 0; i < len; ++i) s += char(d.cells[row * 160 + (col + i) * 2]);
        return s;
    }
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // The help window's text on row r (screen rows 3-22, columns 10-70).
    std::string help_row(int r) { return trimmed(row_of(dump(), 10, r, 61)); }

    std::filesystem::path dir_, old_;
    std::array<uint8_t, plat::SCREEN_BYTES> before_{};
};

// One 1281-byte help record: header line, the lines given, padding.
std::string record(const std::string& header, std::initializer_list<std::string> lines) {
    std::string r = header + "\n";
    for (const std::string& l : lines) r += l + "\n";
    r.resize(HELP_RECORD_SIZE, '\n');
    return r;
}

// A sense.dat page: marker line and 24 numbered lines.
std::string page(const std::string& marker, const std::string& tag) {
    std::string p = marker + "\n";
    for (int i = 1; i <= 24; ++i) p += "| " + tag + " line " + std::to_string(i) + "\n";
    return p;
}

}  // namespace

TEST_F(Pages, HelpTopicStartsAtItsRecord) {
    // Topic 24 starts at byte 30744; anything before it is not part of it.
    write("help.dat", std::string(30744, 'Z') + record("HEADER", {"Exit help", "", "  second"}));
    start("@dump x");
    g.ui.help_context = 24;
    show_help();
    EXPECT_STREQ(g.ui.msg_buf, "HEADER\n");
    EXPECT_EQ(help_row(3), "Exit help");
    EXPECT_EQ(help_row(4), "");
    EXPECT_EQ(help_row(5), "  second");
    for (int r = 6; r <= 22; ++r) EXPECT_EQ(help_row(r), "") << r;
    EXPECT_EQ(dump().cells[3 * 160 + 10 * 2 + 1], 0x70);
    EXPECT_EQ(dump().cells[2 * 160 + 9 * 2], 0xDA);  // the window's frame
    EXPECT_EQ(dump().cells[23 * 160 + 71 * 2], 0xD9);
    expect_restored();
}

TEST_F(Pages, HelpHeaderAndCharacters) {
    // A header of exactly 10 characters leaves its line feed as an empty first row.
    std::string text = "0123456789\n";
    text +=
        "a\tb\r\nc\x01\x80\xFE"
        "d\n";                            // control and high bytes take no column
    text += "ends\xFFhere\n";             // FFh ends a row; the next row goes on after it
    text += std::string(70, 'L') + "\n";  // over the frame, and cut at the screen's edge
    text += std::string(75, 'M');         // the end of the file ends the last row
    write("help.dat", text);
    start("@dump x");
    g.ui.help_context = 0;
    show_help();
    EXPECT_STREQ(g.ui.msg_buf, "0123456789");
    EXPECT_EQ(help_row(3), "");
    EXPECT_EQ(help_row(4), "ab");
    EXPECT_EQ(help_row(5), "cd");
    EXPECT_EQ(help_row(6), "ends");
    EXPECT_EQ(help_row(7), "here");
    EXPECT_EQ(row_of(dump(), 10, 8, 70), std::string(70, 'L'));  // the frame is written over
    EXPECT_EQ(row_of(dump(), 10, 9, 70), std::string(70, 'M'));
    EXPECT_EQ(help_row(10), "");  // nothing wrapped onto the next row
    EXPECT_EQ(help_row(11), "");
    expect_restored();
}

TEST_F(Pages, HelpFailures) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        bool present;
        std::string file;
        int16_t topic;
        const char* box;  // the message, or null for an empty window
    };
    const Case cases[] = {
        {"missing", false, "", 3, "help: Unable to open data file"},
        {"short", true, "TOPIC 0\nonly topic 0\n", 5, nullptr},
        {"negative topic", true, "TOPIC 0\n", -1, "Internal help level error"},
        {"binary", true, "\x01\x02\x00\x80\x1A\x1B[2J\x7F\x10"s, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("help.dat");
        if (c.present) write("help.dat", c.file);
        start("@dump x");
        g.ui.help_context = c.topic;
        show_help();
        if (c.box) {
            EXPECT_NE(screen_lines(dump()).find(c.box), std::string::npos) << screen_lines(dump());
        } else {
            for (int r = 3; r <= 22; ++r) EXPECT_EQ(help_row(r), "") << r;
        }
        expect_restored();
    }
}

TEST_F(Pages, SenseMarkerSpellings) {
    // The first line whose beginning reads as the page number, in any spelling, is the marker.
    const char* markers[] = {"1a", "1A", "0x1A", "0X1a", "001A", "  1a", "1a rest of the line"};
    const char* entries[] = {"1A", "1a", "0x1a", "001a", " 1A"};
    for (const char* m : markers)
        for (const char* e : entries) {
            SCOPED_TRACE(std::string(m) + " asked as " + e);
            write("sense.dat", page("19", "nineteen") + page(m, "wanted") + page("1A", "later"));
            start("\"" + std::string(e) + "\" Enter @dump x");
            show_sense_page();
            EXPECT_EQ(trimmed(row_of(dump(), 0, 0, 80)), "| wanted line 1");
            EXPECT_EQ(trimmed(row_of(dump(), 0, 23, 80)), "| wanted line 24");
            expect_restored();
        }
}

TEST_F(Pages, SenseWordsThatReadAsNumbers) {
    // A line that begins with a hex word counts as a number; a line that is not hex keeps the
    // number before it, so text after a marker never moves the search on.
    write("sense.dat",
          page("10", "ten") + "Bad block list\n| after the word\n" + page("BAD", "bad"));
    start("\"bad\" Enter @dump x");
    show_sense_page();
    EXPECT_EQ(trimmed(row_of(dump(), 0, 0, 80)), "| after the word");
    expect_restored();
}

TEST_F(Pages, SensePagesThatAreNotThere) {
    // Unknown, garbage, empty and too long numbers all end with the same message; leading
    // zeros do not make a number too long (35 characters fill the field to the screen's edge).
    write("sense.dat", page("1A", "wanted") + page("FFFFFFFF", "top"));
    const std::string forty_ones(40, '1');
    const std::string padded = std::string(33, '0') + "1A";
    struct Case {
        std::string entry;
        bool found;
    };
    const Case cases[] = {{"2B", false},       {"zz", false},  {"", false},
                          {forty_ones, false}, {padded, true}, {"ffffffff", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        start("\"" + c.entry + "\" Enter @dump x");
        show_sense_page();
        std::string shown = screen_lines(dump());
        EXPECT_EQ(shown.find("Cannot locate that page") != std::string::npos, !c.found) << shown;
        expect_restored();
    }
}

TEST_F(Pages, SenseShortPageEscAndMissingFile) {
    // A page cut short by the end of the file is shown and taken away at once: no key is read.
    write("sense.dat", page("19", "nineteen") + "1A\n| one\n| two");
    start("\"1a\" Enter");
    show_sense_page();
    expect_restored();

    // Esc at the prompt closes the page without a search; the prompt was there.
    start("@dump Esc");
    show_sense_page();
    EXPECT_EQ(row_of(dump(), 34, 9, 9), "Page Help");
    EXPECT_EQ(row_of(dump(), 24, 12, 19), "Enter Page (hex) - ");
    expect_restored();

    std::filesystem::remove("sense.dat");
    start("@dump x");
    show_sense_page();
    EXPECT_NE(screen_lines(dump()).find("mode sense: Unable to open data file"), std::string::npos);
    expect_restored();
}

TEST_F(Pages, SenseLinesAreReadInPiecesOf79) {
    // A long line is read as several lines: its second piece can be a marker, and a page
    // counts the pieces.
    std::string text = std::string(79, 'x') + "1A hidden\n";
    text += std::string(100, 'y') + "\n";
    for (int i = 2; i <= 30; ++i) text += "| row " + std::to_string(i) + "\n";
    std::string binary(3000, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 7 % 256);
    write("sense.dat", text);
    start("\"1A\" Enter @dump x");
    show_sense_page();
    // The pieces follow each other on the screen: 79 + 21 characters fill a row and a fifth.
    EXPECT_EQ(row_of(dump(), 0, 0, 80), std::string(80, 'y'));
    EXPECT_EQ(trimmed(row_of(dump(), 0, 1, 80)), std::string(20, 'y'));
    EXPECT_EQ(trimmed(row_of(dump(), 0, 2, 80)), "| row 2");
    EXPECT_EQ(trimmed(row_of(dump(), 0, 23, 80)), "| row 23");
    expect_restored();

    // A binary file: no marker, no line ends, control bytes; the screen still comes back.
    write("sense.dat", binary);
    start("\"1A\" Enter @dump x");
    show_sense_page();
    EXPECT_NE(screen_lines(dump()).find("Cannot locate that page"), std::string::npos);
    expect_restored();
}

TEST_F(Pages, APageWaitsForATextModeAndRunsOnce) {
    // F1 while the display is no 80-column text mode stays pending; the page opens once the
    // mode is back, and F1 pressed again meanwhile gives one page, not two (a second page
    // would take the "r").
    write("help.dat", record("WAITED", {"help text"}));
    start("@size:40x20 F1 @size:80x25 @dump:back F1 q r");
    install_hooks();
    g.ui.help_context = 0;
    EXPECT_EQ(plat::bios_read_key(), plat::key_for_char('r'));
    remove_hooks();
    EXPECT_EQ(scripted().dumps().size(), 1u);
    EXPECT_NE(dump().cells[2 * 160 + 9 * 2], 0xDA) << "the page opened in the small mode";
    EXPECT_STREQ(g.ui.msg_buf, "WAITED\n");
    EXPECT_EQ(g.watchdog.hotkey_pending, 0);
    EXPECT_EQ(g.watchdog.hotkey_busy, 0);
    expect_restored();
}

TEST_F(Pages, RandomFilesNeverBreakTheScreen) {
    // Random bytes, lines that look like markers, any topic and entry: no crash, no hang, and
    // the screen and the cursor come back every time.
    uint32_t seed = 12;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const char* pieces[] = {"\n", "\r\n", "\xFF", "1a", "0x", "  ", "Bad", "\t", "zz", "\0"};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::string text;
        size_t n = next() % 3000;
        for (size_t i = 0; i < n; ++i)
            text += next() % 3 ? std::string(1, char(next())) : std::string(pieces[next() % 10]);
        write("help.dat", text);
        write("sense.dat", text);
        start("q q q");
        g.ui.help_context = int16_t(int(next() % 43) - 2);
        show_help();
        expect_restored(false);
        const char* entries[] = {"1a", "0", "bad", "x", "ffffffff", ""};
        start("\"" + std::string(entries[next() % 6]) + "\" Enter q q");
        show_sense_page();
        expect_restored(false);
    }
}

TEST_F(Pages, ReadsStopAtTheirBounds) {
    // A topic is its own record: a topic with no line ends never runs on into the next one.
    write("help.dat", std::string(HELP_RECORD_SIZE, 'A') + record("NEXT", {"next topic"}));
    start("@dump x");
    g.ui.help_context = 0;
    show_help();
    EXPECT_EQ(row_of(dump(), 10, 3, 70), std::string(70, 'A'));
    for (int r = 4; r <= 22; ++r) EXPECT_EQ(help_row(r), "") << r;
    expect_restored();

    // A page beyond the bytes a search may read is not there (the foreground waits meanwhile).
    {
        std::ofstream f("sense.dat", std::ios::binary);
        f.seekp(SENSE_SEARCH_BYTES);
        f << page("1A", "far");
    }
    start("\"1A\" Enter @dump x");
    show_sense_page();
    EXPECT_NE(screen_lines(dump()).find("Cannot locate that page"), std::string::npos);
    expect_restored();

    // Files that never end are not read at all.
    struct Case {
        const char* name;
        void (*page)();
        const char* box;
    };
    const Case cases[] = {{"help.dat", show_help, "help: Unable to open data file"},
                          {"sense.dat", show_sense_page, "mode sense: Unable to open data file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(c.name);
        std::filesystem::create_symlink("/dev/zero", c.name);
        start("@dump x");
        c.page();
        EXPECT_NE(screen_lines(dump()).find(c.box), std::string::npos) << screen_lines(dump());
        expect_restored();
    }
}
