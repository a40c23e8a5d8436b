// The hot keys in the whole program: F1 on every main bar and menu item shows that item's
// help topic, F4 finds reference pages, F2 appends screen.dat, F3 prints through a spooler.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

// The first line of every topic of the help source, by topic number.
std::map<int, std::string> topic_titles() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/data/help.txt");
    std::map<int, std::string> titles;
    std::string line;
    int topic = -1;
    while (std::getline(in, line)) {
        if (line.rfind("@topic ", 0) == 0) {
            topic = std::stoi(line.substr(7));
        } else if (topic >= 0 && !line.empty() && line[0] != '#') {
            titles[topic] = line;
            topic = -1;
        }
    }
    return titles;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

TEST(HotKeys, HelpOnEveryItemShowsItsTopic) {
    // Each step: keys that put the highlight on an item, then F1; "q" closes the page.
    struct Step {
        const char* keys;
        int topic;
    };
    const std::vector<Step> steps = {
        // The main bar, moving from Device to Exit; Exit reopened after Esc.
        {"", 1},
        {"Right", 2},
        {"Right", 3},
        {"Right", 10},
        {"Right", 17},
        {"Right", 0},
        {"Esc", 24},
        // The target menu and the Options menu; a disk is selected on the way.
        {"d", 1},
        {"1 o", 2},
        // The disk tests, Command and Buffer menus, item by item.
        {"Esc t", 4},
        {"Down", 5},
        {"Down", 6},
        {"Down", 7},
        {"Down", 8},
        {"Down", 9},
        {"Down", 15},
        {"Down", 25},
        {"Down", 26},
        {"Down", 27},
        {"Down", 28},
        {"Down", 31},
        {"Esc c", 10},
        {"Down", 10},
        {"Esc b", 18},
        {"Down", 19},
        {"Down", 20},
        {"Down", 21},
        {"Down", 22},
        {"Down", 23},
        // A tape: its tests, the bar's Test and Command items as they open again.
        {"Esc d 4 t", 12},
        {"Down", 13},
        {"Down", 14},
        {"Down", 15},
        {"Down", 29},
        {"Down", 30},
        {"Down", 28},
        {"Esc", 11},
        {"c Esc", 16},
    };
    std::string script = "x";
    for (size_t i = 0; i < steps.size(); ++i)
        script += std::string(" ") + steps[i].keys + " F1 @dump:s" + std::to_string(i) + " q";
    script += " e";
    RunResult r = run_qvtest(script);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::map<int, std::string> titles = topic_titles();
    ASSERT_EQ(titles.size(), 32u);
    for (size_t i = 0; i < steps.size(); ++i) {
        const plat::ScreenDump& d = r.dump("s" + std::to_string(i));
        EXPECT_EQ(trimmed(cells_text(d, 10, 3, 61)), titles[steps[i].topic])
            << "step " << i << " (" << steps[i].keys << ") wants topic " << steps[i].topic << "\n"
            << screen_lines(d);
        EXPECT_EQ(char_at(d, 9, 2), 0xDAu) << "step " << i;
    }
}

TEST(HotKeys, ReferencePages) {
    RunResult r = run_qvtest(
        "x @dump:start F4 @dump:prompt \"1A\" Enter @dump:asc q F4 \"0x1a\" Enter @dump:again q "
        "F4 \"1000\" Enter @dump:index q F4 \"7777\" Enter @dump:none Enter "
        "F4 Esc @dump:back e");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.row("prompt", 12).substr(24, 19), "Enter Page (hex) - ");
    for (const char* l : {"asc", "again"}) {
        EXPECT_EQ(r.row(l, 0).substr(0, 15), "Sense Code 1Ah:") << screen_lines(r.dump(l));
        EXPECT_TRUE(contains(screen_lines(r.dump(l)), "| 1A/00    | Parameter list length error"))
            << l;
    }
    EXPECT_TRUE(contains(r.row("index", 0), "Reference pages")) << screen_lines(r.dump("index"));
    EXPECT_TRUE(contains(screen_lines(r.dump("none")), "Cannot locate that page"));
    // After each page the screen is back as it was, the status line on row 24 with it.
    EXPECT_EQ(screen_lines(r.dump("back")), screen_lines(r.dump("start")));
}

TEST(HotKeys, ScreenSaveAppendsARecordEachTime) {
    RunResult r = run_qvtest("x @dump:before F2 F2 e");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string saved = r.file("screen.dat");
    const size_t record = 25 * 82 + 2 + 82;
    ASSERT_EQ(saved.size(), 2 * record);
    const plat::ScreenDump& d = r.dump("before");
    for (int row = 0; row < 25; ++row)
        EXPECT_EQ(saved.substr(size_t(row) * 82, 82), cells_text(d, 0, row, 80) + "\r\n") << row;
    EXPECT_EQ(saved.substr(record - 84, 84), "\r\n" + std::string(80, '*') + "\r\n");
    EXPECT_EQ(saved.substr(0, record), saved.substr(record));
}

TEST(HotKeys, ScreenPrintThroughASpoolerByteForByte) {
    RunResult r = run_qvtest("x d 1 @dump:before F3 e",
                             options({{"QV_PRINTER", "|cat >print.out"}, {"TZ", "UTC"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("before");
    // The screen: a CR LF before each row, frame lines as "-" and "|", the lower corners and
    // every other character outside 20h-7Eh left out.
    std::string want;
    for (int row = 0; row < 25; ++row) {
        want += "\r\n";
        for (int col = 0; col < 80; ++col) {
            unsigned char c = char_at(d, col, row);
            if (c == 0xC4)
                want += '-';
            else if (c == 0xB3 || c == 0xBF || c == 0xDA)
                want += '|';
            else if (c >= 0x20 && c <= 0x7E)
                want += char(c);
        }
    }
    want += std::string(80, '-');
    for (int i = 0; i < 10; ++i) want += "\r\n";
    std::string got = r.file("print.out");
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(got.substr(0, want.size()), want);
    // The date and time of the virtual clock's day, then the form's lines and the form feed.
    std::string rest = got.substr(want.size());
    ASSERT_GE(rest.size(), 14u);
    EXPECT_EQ(rest.substr(0, 12), "1/1/2027 00:") << rest.substr(0, 20);
    std::string form = std::string(7, ' ') + "S/N" + std::string(30, '_') + "TECH" +
                       std::string(19, '_') + "\r\n\r\n" + "COMMENTS" + std::string(72, '_') +
                       "\r\n\r\n";
    for (int i = 0; i < 2; ++i) form += std::string(80, '_') + "\r\n\r\n";
    form += std::string(80, '_') + "\f";
    EXPECT_EQ(rest.substr(14), form);
    EXPECT_TRUE(contains(got.substr(0, want.size()), "Device      Options"));
}
