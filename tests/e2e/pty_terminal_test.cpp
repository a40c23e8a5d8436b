// The real program in a pseudo-terminal: what the person's terminal shows is video memory (the
// same keys on the scripted terminal give the dumps to compare with), and every way out gives
// the terminal back.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "support/e2e_run.h"
#include "support/pty_session.h"

using namespace qvt;

namespace {

constexpr const char* BANNER_PROMPT = "PRESS ANY KEY TO CONTINUE";

// The modes back as they were, the alternate screen left (xterm's rmcup) and, where the
// terminal can hide it, the cursor shown again (cnorm).
void expect_terminal_given_back(const PtySession& s, const char* enter_alt = "\033[?1049h",
                                const char* leave_alt = "\033[?1049l",
                                const char* cursor_normal = "\033[?25h") {
    struct termios now = s.modes(), was = s.modes_at_start();
    EXPECT_TRUE(now.c_lflag & ICANON);
    EXPECT_TRUE(now.c_lflag & ECHO);
    EXPECT_EQ(now.c_lflag, was.c_lflag);
    EXPECT_EQ(now.c_iflag, was.c_iflag);
    EXPECT_EQ(now.c_oflag, was.c_oflag);
    const std::string& out = s.output();
    size_t enter = out.rfind(enter_alt), leave = out.rfind(leave_alt);
    EXPECT_NE(enter, std::string::npos);
    EXPECT_NE(leave, std::string::npos);
    if (enter != std::string::npos && leave != std::string::npos) {
        EXPECT_GT(leave, enter);
    }
    if (cursor_normal) {
        EXPECT_NE(out.rfind(cursor_normal), std::string::npos);
    }
}

}  // namespace

TEST(PtyScreen, ShowsVideoMemoryCellForCell) {
    RunResult r = run_qvtest(
        "@dump:banner x @dump:bar o @dump:options d @dump:toggled Esc "
        "@dump:closed Right @dump:test e");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    PtySession s;
    ASSERT_TRUE(s.start_qvtest());
    ASSERT_TRUE(s.wait_for_text(BANNER_PROMPT)) << s.screen_text();
    expect_shows(s, "", r.dump("banner"), "banner");  // bright white on blue
    expect_shows(s, "x", r.dump("bar"), "main bar");
    expect_shows(s, "o", r.dump("options"), "Options menu");
    // Spelled out once, so that a failure reads plainly: the frame as box lines, the colours.
    EXPECT_EQ(s.cell(10, 3).ch, U'┌');
    EXPECT_EQ(s.cell(32, 3).ch, U'┐');
    EXPECT_EQ(s.cell(10, 4).ch, U'│');
    EXPECT_EQ(s.cell(10, 6).ch, U'└');
    EXPECT_EQ(s.cell(32, 6).ch, U'┘');
    EXPECT_EQ(s.cell(20, 6).ch, U'─');
    PtyCell frame = s.cell(10, 3);
    EXPECT_EQ(frame.fg, 0);  // 70h: black on light grey
    EXPECT_EQ(frame.bg, 7);
    expect_shows(s, "d", r.dump("toggled"), "Destructive toggled");
    expect_shows(s, "\033", r.dump("closed"), "Esc (alone) closes the menu");
    expect_shows(s, "\033[C", r.dump("test"), "Right arrow on the bar");
    s.send("e");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_terminal_given_back(s);
}

TEST(PtyScreen, RedrawsAtTheTopLeftWhenTheTerminalChangesSize) {
    RunResult r = run_qvtest("x o @dump:options Enter e");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    PtySession s;
    ASSERT_TRUE(s.start_qvtest());
    ASSERT_TRUE(s.wait_for_text(BANNER_PROMPT));
    expect_shows(s, "xo", r.dump("options"), "before the change");
    s.resize(100, 30);
    expect_shows(s, "", r.dump("options"), "grown to 100x30");
    EXPECT_EQ(s.cell(90, 28).ch, U' ');
    s.resize(60, 20);
    expect_shows(s, "", r.dump("options"), "shrunk to 60x20");
    s.resize(80, 25);
    expect_shows(s, "", r.dump("options"), "back to 80x25");
    s.send("\re");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(PtyScreen, EveryKindOfTerminalShowsTheSameScreens) {
    // xterm-256color without "rep": libvterm loses a line-drawing character repeated up to the
    // last column, which xterm itself shows.
    char tmpl[] = "/tmp/qvtest-terminfo-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string terminfo = tmpl;
    std::unique_ptr<const std::string, void (*)(const std::string*)> remove_terminfo(
        &terminfo, [](const std::string* dir) { std::filesystem::remove_all(*dir); });
    std::ofstream(terminfo + "/norep.src") << "xterm-norep|xterm-256color without rep,\n"
                                              "\trep@, use=xterm-256color,\n";
    ASSERT_EQ(std::system(("tic -x -o " + terminfo + " " + terminfo + "/norep.src").c_str()), 0);

    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        Palette palette;
        const char* enter_alt;
        const char* leave_alt;
        const char* cursor_normal;
    } cases[] = {
        {"8 colours, bright as bold",
         {{"TERM", "xterm"}},
         Palette::Eight,
         "\033[?1049h",
         "\033[?1049l",
         "\033[?25h"},
        {"no colours: video mode 7",
         {{"TERM", "xterm-mono"}},
         Palette::Mono,
         "\033[?47h",
         "\033[?47l",
         nullptr},
        {"a locale without Unicode: the terminal's line-drawing set",
         {{"LANG", "C"}, {"TERM", "xterm-norep"}, {"TERMINFO", terminfo}},
         Palette::Sixteen,
         "\033[?1049h",
         "\033[?1049l",
         "\033[?25h"},
    };
    for (const Case& c : cases) {
        // Each message names its terminal: the trace alone sits after the message it belongs
        // to, where it reads as the heading of the next one.
        std::string term = std::string(c.what) + ", TERM=" + c.env.at("TERM");
        SCOPED_TRACE(term);
        RunOptions opt;
        if (c.palette == Palette::Mono) opt.env["QV_VIDEO"] = "mono";
        RunResult r = run_qvtest("@dump:banner x o @dump:options Enter e", opt);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        PtySession s;
        ASSERT_TRUE(s.start_qvtest(80, 25, c.env));
        ASSERT_TRUE(s.wait_for_text(BANNER_PROMPT)) << term << ":\n" << s.screen_text();
        // After a screen that differs, the rest of this terminal's run proves nothing more.
        if (!expect_shows(s, "", r.dump("banner"), term + ": banner", c.palette)) continue;
        if (!expect_shows(s, "xo", r.dump("options"), term + ": Options menu", c.palette)) continue;
        if (c.env.count("LANG")) {
            EXPECT_EQ(s.output().find("\xe2\x94"), std::string::npos) << term;  // no UTF-8 box line
        }
        s.send("\re");
        EXPECT_EQ(s.wait_exit(), 0) << term;
        expect_terminal_given_back(s, c.enter_alt, c.leave_alt, c.cursor_normal);
    }
}

TEST(PtyExit, NarrowTerminalIsNoTextMode) {
    PtySession s;
    ASSERT_TRUE(s.start_qvtest(79, 25));
    s.wait_for_text(BANNER_PROMPT);
    s.send("x");
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.output().find("video must be in 80 column text mode"), std::string::npos);
    // Written after the full screen was given back: it stays on the user's own screen.
    EXPECT_GT(s.output().rfind("video must be in 80 column text mode"),
              s.output().rfind("\033[?1049l"));
    EXPECT_TRUE(s.contains("video must be in 80 column text mode")) << s.screen_text();
    expect_terminal_given_back(s);
}

TEST(PtyExit, CtrlCOnTheMainBarAbortsAndGivesTheTerminalBack) {
    PtySession s;
    ASSERT_TRUE(s.start_qvtest());
    ASSERT_TRUE(s.wait_for_text(BANNER_PROMPT));
    s.send("x");
    ASSERT_TRUE(s.wait_for_text("Options"));
    s.send("\003");  // the terminal's interrupt character: SIGINT from the line discipline
    ASSERT_TRUE(s.wait_for_text("Program Aborted on ^C")) << s.screen_text();
    s.send("\r");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_terminal_given_back(s);
}

TEST(PtyExit, FatalSignalsStillGiveTheTerminalBack) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV}) {
        PtySession s;
        ASSERT_TRUE(s.start_qvtest());
        ASSERT_TRUE(s.wait_for_text(BANNER_PROMPT));
        ::kill(s.pid(), sig);
        s.wait_exit();
        EXPECT_FALSE(s.running()) << strsignal(sig);
        if (sig != SIGSEGV) {  // (a SEGV may end in a sanitizer's report instead)
            EXPECT_TRUE(s.killed_by(sig)) << strsignal(sig);  // the signal's own end
        }
        SCOPED_TRACE(strsignal(sig));
        expect_terminal_given_back(s);
    }
}

// SIGTERM, or a hang-up (the terminal gone), in the middle of a test: the run's end is written
// as it stands, the terminal given back, and the status names the signal.
TEST(PtyExit, AnEndAskedFromOutsideWritesTheRunsEnd) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        char dir[] = "/tmp/qvt-pty-end.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        std::string toml = std::string(dir) + "/bus.toml", events = std::string(dir) + "/ev.jsonl";
        std::ofstream(toml) << "[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\n"
                            << "size = \"4096G\"\nimage = \"" << dir << "/end.img\"\n";
        PtySession s;
        ASSERT_TRUE(s.start_qvtest(80, 25, {{"QV_SCSI", "sim:" + toml}, {"QV_REPORT", events}}));
        ASSERT_TRUE(s.wait_for_text(BANNER_PROMPT)) << s.screen_text();
        for (const char* k : {"x", "d", "1", "t", "3"}) {  // the first disk's Verify
            s.send(k);
            s.wait_until([] { return false; }, 2000, 300);
        }
        ASSERT_TRUE(s.wait_for_text("Verify Media Test")) << s.screen_text();
        ::kill(s.pid(), sig);
        EXPECT_EQ(s.wait_exit(), 128 + sig);
        expect_terminal_given_back(s);
        std::ifstream in(events);
        std::string line, last;
        while (std::getline(in, line)) last = line;
        EXPECT_NE(last.find("\"event\":\"test_end\""), std::string::npos) << last;
        EXPECT_NE(last.find("\"verdict\":\"interrupted\""), std::string::npos) << last;
        std::filesystem::remove_all(dir);
    }
}
