// The real terminal's key decoder and idle wait. For the decoder this test binary runs itself in
// a pseudo-terminal as a small key echo over the ncurses terminal, so that every sequence a
// terminal sends can be checked against the BIOS key word it must become.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/keyboard.h"
#include "platform/terminal/ncurses_terminal.h"
#include "platform/video.h"
#include "support/pty_session.h"

using namespace qvt;

namespace {

constexpr const char* ECHO_ENV = "QVT_PTY_KEY_ECHO";
constexpr uint16_t ECHO_QUIT = 0x1071;  // 'q'

// The echo: row 0 reads "keys N last XXXX" after every pump.
[[noreturn]] void key_echo() {
    std::unique_ptr<plat::Terminal> t = plat::make_ncurses_terminal();
    if (!t) std::_Exit(3);
    uint8_t cells[plat::SCREEN_BYTES];
    int n = 0;
    unsigned last = 0;
    auto show = [&] {
        char line[81];
        std::snprintf(line, sizeof line, "keys %d last %04X", n, last);
        for (int i = 0; i < plat::SCREEN_BYTES; i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
        for (int i = 0; line[i]; ++i) cells[i * 2] = uint8_t(line[i]);
        t->present(cells, 0, 1, true);
    };
    show();
    for (;;) {
        plat::TypeAhead& q = plat::type_ahead();
        t->pump(UINT64_MAX, true, q.room());
        while (!q.empty()) {
            last = q.words[q.head];
            q.head = (q.head + 1) % 16;
            ++n;
            if (last == ECHO_QUIT) {
                t->shutdown();
                std::_Exit(0);
            }
        }
        show();
    }
}

// Runs before the tests: the binary started as the echo never reaches them.
[[maybe_unused]] const bool echo_run = [] {
    if (std::getenv(ECHO_ENV)) key_echo();
    return false;
}();

std::string self_path() {
    char p[4096];
    ssize_t n = ::readlink("/proc/self/exe", p, sizeof p - 1);
    return std::string(p, n > 0 ? size_t(n) : 0);
}

int echoed_count(const PtySession& s) {
    int n = -1;
    std::sscanf(s.row(0).c_str(), "keys %d", &n);
    return n;
}

struct KeyCase {
    const char* name;
    const char* bytes;  // as xterm sends them with the keypad in transmit mode
    uint16_t word;
};
constexpr KeyCase KEY_CASES[] = {
    {"Up", "\033OA", plat::KEY_UP},
    {"Down", "\033OB", plat::KEY_DOWN},
    {"Left", "\033OD", plat::KEY_LEFT},
    {"Right", "\033OC", plat::KEY_RIGHT},
    {"Up, cursor keys in normal mode", "\033[A", plat::KEY_UP},
    {"Left, cursor keys in normal mode", "\033[D", plat::KEY_LEFT},
    {"Ctrl-Left", "\033[1;5D", plat::KEY_CTRL_LEFT},
    {"Ctrl-Right", "\033[1;5C", plat::KEY_CTRL_RIGHT},
    {"Ctrl-Left, rxvt", "\033Od", plat::KEY_CTRL_LEFT},
    {"Ctrl-Right, rxvt", "\033Oc", plat::KEY_CTRL_RIGHT},
    {"PgUp", "\033[5~", plat::KEY_PGUP},
    {"PgDn", "\033[6~", plat::KEY_PGDN},
    {"Home", "\033OH", plat::KEY_HOME},
    {"End", "\033OF", plat::KEY_END},
    {"Home, normal mode", "\033[H", plat::KEY_HOME},
    {"Home, vt220", "\033[1~", plat::KEY_HOME},
    {"End, vt220", "\033[4~", plat::KEY_END},
    {"Ins", "\033[2~", plat::KEY_INSERT},
    {"Del", "\033[3~", plat::KEY_DELETE},
    {"F1", "\033OP", plat::key_f(1)},
    {"F2", "\033OQ", plat::key_f(2)},
    {"F3", "\033OR", plat::key_f(3)},
    {"F4", "\033OS", plat::key_f(4)},
    {"F5", "\033[15~", plat::key_f(5)},
    {"F6", "\033[17~", plat::key_f(6)},
    {"F10", "\033[21~", plat::key_f(10)},
    {"Enter", "\r", plat::KEY_ENTER},
    {"keypad Enter", "\033OM", plat::KEY_ENTER},
    {"Esc alone", "\033", plat::KEY_ESC},
    {"Backspace as DEL", "\x7f", plat::KEY_BACKSPACE},
    {"Backspace as BS", "\x08", plat::KEY_BACKSPACE},
    {"Tab", "\t", plat::KEY_TAB},
    {"Shift-Tab", "\033[Z", plat::key(0x0F, 0)},
    {"Space", " ", plat::KEY_SPACE},
    {"a", "a", plat::key(0x1E, 'a')},
    {"A", "A", plat::key(0x1E, 'A')},
    {"1", "1", plat::key(0x02, '1')},
    {"Ctrl-A", "\x01", plat::key(0x1E, 0x01)},
    // Keys on a PC, not the terminal's flow control and suspend.
    {"Ctrl-S", "\x13", plat::key(0x1F, 0x13)},
    {"Ctrl-Q", "\x11", plat::key(0x10, 0x11)},
    {"Ctrl-Z", "\x1a", plat::key(0x2C, 0x1A)},
    {"e acute, as code page 437 82h", "\xc3\xa9", plat::key(0, 0x82)},
};

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t p = s.rfind(')');
    if (p == std::string::npos) return -1;
    std::istringstream in(s.substr(p + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {  // fields 3.. after "pid (comm)"
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

}  // namespace

TEST(PtyKeys, TerminalSequencesBecomeBiosKeyWords) {
    PtySession s;
    ASSERT_TRUE(s.start({self_path()}, 80, 25, {{ECHO_ENV, "1"}}));
    ASSERT_TRUE(s.wait_for_text("keys 0 ")) << s.screen_text();
    int count = 0;
    for (const KeyCase& k : KEY_CASES) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "keys %d last %04X ", count + 1, unsigned(k.word));
        std::string want = buf;
        s.send(k.bytes);
        // A row may arrive in pieces: wait for the whole line, or give up after a while.
        s.wait_until([&] { return s.row(0).rfind(want, 0) == 0; }, 2000);
        EXPECT_EQ(s.row(0).substr(0, want.size()), want) << k.name;
        count = echoed_count(s);
    }
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Measurements of the real program, so not under the sanitizers (label nosan); the limits are
// far from what the faults they catch would cost (a busy wait burns the whole second, curses'
// own Esc delay is a full second).
TEST(PtyIdle, NosanNoCpuWhileWaitingAndEscAtOnce) {
    PtySession s;
    ASSERT_TRUE(s.start_qvtest());
    ASSERT_TRUE(s.wait_for_text("PRESS ANY KEY TO CONTINUE"));
    long before = cpu_ticks(s.pid());
    s.wait_until([] { return false; }, 1000);
    long used_ms = (cpu_ticks(s.pid()) - before) * 1000 / ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(used_ms, 50) << "CPU time in one second of waiting at the banner";

    s.send("xo");
    ASSERT_TRUE(s.wait_for_text("Lock SCSI 0"));
    auto t0 = std::chrono::steady_clock::now();
    s.send("\033");
    EXPECT_TRUE(s.wait_until([&] { return !s.contains("Lock SCSI 0"); }));
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 500) << "a lone Esc took this long to close the menu";
    s.send("e");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A disk test looks for a key before every command, and on the real terminal a look that finds
// none costs only a flag: the key typed while it runs must still stop it.
TEST(PtyKeys, AKeyTypedDuringAVerifyBringsTheQuitQuestion) {
    char dir[] = "/tmp/qvt-pty-verify.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string toml = std::string(dir) + "/bus.toml";
    std::ofstream(toml) << "[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\n"
                        << "size = \"4096G\"\nimage = \"" << dir << "/verify.img\"\n";
    PtySession s;
    ASSERT_TRUE(s.start_qvtest(80, 25, {{"QV_SCSI", "sim:" + toml}}));
    ASSERT_TRUE(s.wait_for_text("PRESS ANY KEY TO CONTINUE")) << s.screen_text();
    for (const char* k : {"x", "d", "1", "t", "3"}) {  // the first disk's Verify
        s.send(k);
        s.wait_until([] { return false; }, 2000, 300);
    }
    s.wait_until([] { return false; }, 500);  // well under way, looking before every command
    ASSERT_FALSE(s.contains("Final Block Verified")) << s.screen_text();
    s.send(" ");
    EXPECT_TRUE(s.wait_for_text("Quit this Function")) << s.screen_text();
    ::unlink((std::string(dir) + "/verify.img").c_str());
    ::unlink(toml.c_str());
    ::rmdir(dir);
}
