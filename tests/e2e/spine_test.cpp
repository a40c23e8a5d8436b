// The whole program on the scripted terminal: banner, main bar, Options, guards, exits.
#include <gtest/gtest.h>

#include <cstring>

#include "support/e2e_run.h"

using namespace qvt;

namespace {
// The screen as one run of text, so that a message wrapped at column 80 is found whole.
std::string screen(const plat::ScreenDump& d) {
    std::string s = screen_lines(d);
    std::erase(s, '\n');
    return s;
}
}  // namespace

TEST(Spine, BannerThenMainBarThenExit) {
    RunResult r = run_qvtest("@dump:banner x @dump:bar e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& b = r.dump("banner");
    EXPECT_EQ(cells_text(b, 16, 9, 5), "*****");
    EXPECT_EQ(cells_text(b, 33, 15, 13), "Version 4.1.4");
    EXPECT_EQ(cells_text(b, 28, 17, 25), "PRESS ANY KEY TO CONTINUE");
    EXPECT_EQ(attr_at(b, 33, 15), 0x1Fu);

    const plat::ScreenDump& m = r.dump("bar");
    static const struct {
        int col;
        const char* text;
    } items[] = {{1, "Device"},   {13, "Options"}, {25, "Test"},
                 {37, "Command"}, {49, "Buffer"},  {61, "Exit"}};
    for (auto& it : items) EXPECT_EQ(cells_text(m, it.col, 1, int(strlen(it.text))), it.text);
    EXPECT_EQ(attr_at(m, 1, 1), 0x07u);  // Device highlighted
    EXPECT_EQ(attr_at(m, 13, 1), 0x70u);
    EXPECT_EQ(char_at(m, 0, 0), 0xDAu);
    EXPECT_EQ(char_at(m, 79, 2), 0xD9u);
    EXPECT_EQ(attr_at(m, 40, 0), 0x70u);
    EXPECT_EQ(cells_text(m, 0, 24, 80), std::string(80, ' '));  // no device: empty status row
    EXPECT_EQ(attr_at(m, 0, 24), 0x17u);
    const plat::ScreenDump& end = r.dumps.back();
    EXPECT_EQ(end.label, "exit:0");
}

TEST(Spine, OptionsToggleAndEscReopensTheBar) {
    RunResult r = run_qvtest("x o @dump:opt d @dump:d Enter @dump:closed Esc @dump:again e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& o = r.dump("opt");
    EXPECT_EQ(cells_text(o, 11, 4, 11), "Destructive");
    EXPECT_EQ(cells_text(o, 29, 4, 3), "[ ]");
    EXPECT_EQ(cells_text(o, 29, 5, 3), "[X]");
    EXPECT_EQ(char_at(o, 10, 3), 0xDAu);
    EXPECT_EQ(cells_text(r.dump("d"), 29, 4, 3), "[X]");
    // Closing gives the screen back and leaves the highlight on Options.
    const plat::ScreenDump& c = r.dump("closed");
    EXPECT_EQ(cells_text(c, 10, 4, 10), std::string(10, ' '));
    EXPECT_EQ(attr_at(c, 13, 1), 0x07u);
    EXPECT_EQ(attr_at(r.dump("again"), 13, 1), 0x07u);
}

TEST(Spine, TestAndCommandNeedADeviceBufferDoesNot) {
    RunResult r = run_qvtest("x t @dump:test Enter c @dump:cmd Enter b @dump:buf Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* label : {"test", "cmd"}) {
        const plat::ScreenDump& d = r.dump(label);
        EXPECT_EQ(cells_text(d, 22, 11, 24), "Must select device first") << label;
        EXPECT_EQ(attr_at(d, 22, 11), 0x30u) << label;
    }
    const plat::ScreenDump& b = r.dump("buf");
    EXPECT_EQ(cells_text(b, 22, 11, 24), std::string(24, ' '));
    EXPECT_EQ(cells_text(b, 41, 3, 16), "Read from Device");  // the Buffer menu opened
}

TEST(Spine, CtrlCOnTheMainBarAbortsWithExitZero) {
    RunResult r = run_qvtest("x C-c @dump:brk Enter");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(cells_text(r.dump("brk"), 22, 11, 21), "Program Aborted on ^C");
    // The screen is cleared on the way out.
    EXPECT_EQ(cells_text(r.dumps.back(), 0, 11, 40), std::string(40, ' '));
}

TEST(Spine, TheOtherSignalsHaveTheirOwnTexts) {
    struct Case {
        const char* sig;
        const char* text;
    } cases[] = {{"ABRT", "Program Abnormally Terminated"}, {"FPE", "Program Aborted on fpe"}};
    for (const Case& c : cases) {
        RunResult r = run_qvtest(std::string("x @sig:") + c.sig + " @dump:box Enter");
        EXPECT_EQ(r.exit_code, 0) << c.sig << r.err;
        EXPECT_EQ(cells_text(r.dump("box"), 22, 11, int(strlen(c.text))), c.text) << c.sig;
    }
}

TEST(Spine, NarrowTerminalIsNoTextMode) {
    RunResult r = run_qvtest("@size:79x25 x");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "video must be in 80 column text mode")) << r.out;
}

TEST(Spine, MonochromeMenus) {
    RunResult r = run_qvtest("x @dump:bar e", options({{"QV_VIDEO", "mono"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& m = r.dump("bar");
    EXPECT_EQ(attr_at(m, 1, 1), 0x07u);  // the highlight (70h) falls under the mono rule
    EXPECT_EQ(attr_at(m, 13, 1), 0x07u);
    EXPECT_EQ(attr_at(m, 40, 0), 0x07u);  // frame from the record
}

TEST(Spine, BufferSizingFollowsFreeMemory) {
    struct Case {
        const char* free;
        bool notice;
        int exit_code;
    } cases[] = {{"86016", true, 0}, {"86017", false, 0}, {"50000", true, 0}, {"10000", false, 1}};
    for (const Case& c : cases) {
        RunResult r = run_qvtest("x @dump:after x e", options({{"QV_FREE_MEMORY", c.free}}));
        EXPECT_EQ(r.exit_code, c.exit_code) << c.free << r.err;
        std::string text = screen(r.dump("after"));
        if (c.exit_code == 1) {
            EXPECT_TRUE(
                contains(text, "ERROR: unable to allocate buffer 0000:0000- program exiting"))
                << text;
            continue;
        }
        std::string kb = std::string(c.free) == "86016" ? "64" : "28";
        EXPECT_EQ(contains(text, "ONLY " + kb + " Kbytes memory available for buffer"), c.notice)
            << c.free << text;
        EXPECT_EQ(contains(text, "Press a key to continue"), c.notice) << c.free;
    }
}

TEST(Spine, NoBufferEndsTheProgramWithItsMessageAtTheTopLeft) {
    // Less free memory than the reserve: the size wraps past the cap and 64 KB is not there.
    RunResult wrapped = run_qvtest("x @dump:err x", options({{"QV_FREE_MEMORY", "1000"}}));
    EXPECT_EQ(wrapped.exit_code, 1) << wrapped.err;
    EXPECT_EQ(cells_text(wrapped.dump("err"), 0, 0, 59),
              "ERROR: unable to allocate buffer 0000:0000- program exiting");
    // Exactly the reserve: a buffer of 0 bytes is no buffer, after the notice.
    RunResult none = run_qvtest("x x @dump:err x", options({{"QV_FREE_MEMORY", "20480"}}));
    EXPECT_EQ(none.exit_code, 1) << none.err;
    std::string text = screen(none.dump("err"));
    EXPECT_TRUE(contains(text, "ONLY 0 Kbytes memory available for buffer")) << text;
    EXPECT_TRUE(contains(text, "ERROR: unable to allocate buffer")) << text;
}

TEST(Spine, AShortBufferIsReportedAsSuch) {
    // A buffer under 255 bytes still identifies the drives (as far as the buffer holds the
    // answer), and a disk test says that the buffer is too small for a block.
    struct Case {
        const char* free;
        const char* status_line;
    } cases[] = {
        {"20734", "T1 L0 H0 Disk    IBM       DORS-31080"},  // 254 bytes
        {"20500", "T1 L0 H0 Disk    IBM       "},  // 20: the vendor, not all of the product
        {"20481", "T1 L0 H0 Disk    "}};           // 1 byte
    for (const Case& c : cases) {
        RunResult r =
            run_qvtest("x x d 1 t 2 @dump:box Enter e", options({{"QV_FREE_MEMORY", c.free}}));
        EXPECT_EQ(r.exit_code, 0) << c.free << r.err;
        const plat::ScreenDump& box = r.dump("box");
        EXPECT_TRUE(contains(screen(box), "Buffer too small for 512 byte blocks"))
            << c.free << screen(box);
        EXPECT_EQ(cells_text(box, 0, 24, int(std::strlen(c.status_line))), c.status_line) << c.free;
    }
}

TEST(Spine, ScriptThatRunsDryFailsTheRun) {
    RunResult r = run_qvtest("x");
    EXPECT_EQ(r.exit_code, 98);
    EXPECT_TRUE(contains(r.err, "ran dry")) << r.err;
}
