// The terminal a person runs qvtest in: video memory shown through ncursesw (code page 437 as
// Unicode, the 16 PC colours), terminal keys decoded into BIOS key words, and the user's
// terminal given back on every way out, a crash included.
#include "platform/terminal/ncurses_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>

#include "platform/keyboard.h"
#include "platform/terminal/cp437.h"
#include "platform/video.h"

// curses.h makes macros of KEY_UP, KEY_ENTER, ...: the BIOS words keep these names here.
namespace plat::bios {
constexpr uint16_t UP = KEY_UP, DOWN = KEY_DOWN, LEFT = KEY_LEFT, RIGHT = KEY_RIGHT,
                   CTRL_LEFT = KEY_CTRL_LEFT, CTRL_RIGHT = KEY_CTRL_RIGHT, PGUP = KEY_PGUP,
                   PGDN = KEY_PGDN, HOME = KEY_HOME, END = KEY_END, INSERT = KEY_INSERT,
                   DELETE = KEY_DELETE, ENTER = KEY_ENTER, BACKSPACE = KEY_BACKSPACE,
                   SHIFT_TAB = key(0x0F, 0), CENTRE = key(0x4C, 0);
}  // namespace plat::bios

#define NCURSES_WIDECHAR 1
#include <curses.h>  // last: its macros (clear, erase, timeout, KEY_*) would bend the names above

namespace plat {
namespace {

// Curses colour numbers of the PC colours black, blue, green, cyan, red, magenta, brown, grey.
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Where the locale cannot write Unicode: the line-drawing character (acsc letter) for code
// page 437 B0h-DFh; double lines fall back to single ones, every block to the full block.
constexpr char ACS_B0_DF[] = "aaaxuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl00000";
static_assert(sizeof ACS_B0_DF == 0xDF - 0xB0 + 2);

// Private key codes for the sequences that terminfo often leaves out (Ctrl-arrows).
constexpr int CODE_CTRL_LEFT = KEY_MAX + 0x400, CODE_CTRL_RIGHT = KEY_MAX + 0x401;

struct KeyCode {
    int code;
    uint16_t bios;
};
constexpr KeyCode KEY_TABLE[] = {
    {KEY_UP, bios::UP},
    {KEY_DOWN, bios::DOWN},
    {KEY_LEFT, bios::LEFT},
    {KEY_RIGHT, bios::RIGHT},
    {CODE_CTRL_LEFT, bios::CTRL_LEFT},
    {CODE_CTRL_RIGHT, bios::CTRL_RIGHT},
    {KEY_PPAGE, bios::PGUP},
    {KEY_NPAGE, bios::PGDN},
    {KEY_HOME, bios::HOME},
    {KEY_END, bios::END},
    {KEY_IC, bios::INSERT},
    {KEY_DC, bios::DELETE},
    {KEY_ENTER, bios::ENTER},
    {KEY_BACKSPACE, bios::BACKSPACE},
    {KEY_BTAB, bios::SHIFT_TAB},
    // The keypad of terminals that send its own codes.
    {KEY_A1, bios::HOME},
    {KEY_A3, bios::PGUP},
    {KEY_B2, bios::CENTRE},
    {KEY_C1, bios::END},
    {KEY_C3, bios::PGDN},
    {KEY_F(1), key_f(1)},
    {KEY_F(2), key_f(2)},
    {KEY_F(3), key_f(3)},
    {KEY_F(4), key_f(4)},
    {KEY_F(5), key_f(5)},
    {KEY_F(6), key_f(6)},
    {KEY_F(7), key_f(7)},
    {KEY_F(8), key_f(8)},
    {KEY_F(9), key_f(9)},
    {KEY_F(10), key_f(10)},
    {KEY_F(11), key(0x85, 0)},
    {KEY_F(12), key(0x86, 0)},
};

// Sequences that terminals send although their terminfo entry does not name them (or names
// another form): bound only where the entry leaves them free. Ctrl-arrows always.
struct ExtraSequence {
    const char* seq;
    int code;
    bool force;
};
constexpr ExtraSequence EXTRA_SEQUENCES[] = {
    {"\033[1;5D", CODE_CTRL_LEFT, true}, {"\033[1;5C", CODE_CTRL_RIGHT, true},
    {"\033[5D", CODE_CTRL_LEFT, true},   {"\033[5C", CODE_CTRL_RIGHT, true},
    {"\033Od", CODE_CTRL_LEFT, true},    {"\033Oc", CODE_CTRL_RIGHT, true},
    {"\033[A", KEY_UP, false},           {"\033[B", KEY_DOWN, false},
    {"\033[C", KEY_RIGHT, false},        {"\033[D", KEY_LEFT, false},
    {"\033OA", KEY_UP, false},           {"\033OB", KEY_DOWN, false},
    {"\033OC", KEY_RIGHT, false},        {"\033OD", KEY_LEFT, false},
    {"\033[H", KEY_HOME, false},         {"\033[F", KEY_END, false},
    {"\033OH", KEY_HOME, false},         {"\033OF", KEY_END, false},
    {"\033[1~", KEY_HOME, false},        {"\033[4~", KEY_END, false},
    {"\033[7~", KEY_HOME, false},        {"\033[8~", KEY_END, false},
    {"\033[2~", KEY_IC, false},          {"\033[3~", KEY_DC, false},
    {"\033[5~", KEY_PPAGE, false},       {"\033[6~", KEY_NPAGE, false},
};

// Signals after which the process cannot go on to its own end: the terminal is given back from
// the handler itself. SIGINT, SIGABRT and SIGFPE belong to the program, and so do SIGTERM and
// SIGHUP once it takes them (after the banner): it then ends through its own tear-down.
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGTERM, SIGHUP, SIGQUIT};

// What a signal handler needs to give the terminal back: filled before the terminal is taken,
// read only by handlers afterwards. The one real terminal of the process owns it. It stays
// outside the machine state: a fatal signal may arrive while the machine is being taken down,
// and its handler must still find what to restore.
struct CrashRestore {
    std::atomic<bool> armed{false};
    int fd = -1;
    struct termios saved {};
    char seq[256] = {};
    size_t seq_len = 0;
    struct sigaction previous[32] = {};
    std::atomic<int> wake_fd{-1};
    std::atomic<bool> resized{false};
};
CrashRestore& crash_restore() {
    static CrashRestore r;
    return r;
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

void poke(int fd) {
    if (fd < 0) return;
    int saved = errno;
    char b = 1;
    [[maybe_unused]] ssize_t r = ::write(fd, &b, 1);  // a full pipe already wakes the pump
    errno = saved;
}

// Only async-signal-safe work: the saved modes back, the exit sequences out, then the signal's
// own course (the handler that was there before, else the default action).
void on_fatal_signal(int sig, siginfo_t* info, void* ctx) {
    CrashRestore& r = crash_restore();
    if (r.armed.exchange(false)) {
        ::tcsetattr(r.fd, TCSANOW, &r.saved);
        write_all(r.fd, r.seq, r.seq_len);
    }
    const struct sigaction& prev = r.previous[sig];  // never SIG_IGN: those are left alone
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
        prev.sa_sigaction(sig, info, ctx);  // e.g. the sanitizers' report of a fault
        return;
    }
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL) {
        prev.sa_handler(sig);
        return;
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // taken when the handler returns (a fault re-faults into the default action)
}

void on_winch(int) {
    CrashRestore& r = crash_restore();
    r.resized.store(true);
    poke(r.wake_fd.load());
}

void append_cap(CrashRestore& r, const char* name) {
    const char* s = tigetstr(name);
    if (!s || s == reinterpret_cast<const char*>(-1)) return;
    size_t n = std::strlen(s);
    if (r.seq_len + n >= sizeof r.seq) return;
    std::memcpy(r.seq + r.seq_len, s, n);
    r.seq_len += n;
}

class NcursesTerminal final : public Terminal {
  public:
    ~NcursesTerminal() override {
        shutdown();
        if (screen_) delscreen(screen_);
        if (pipe_[0] >= 0) ::close(pipe_[0]);
        if (pipe_[1] >= 0) ::close(pipe_[1]);
        for (int fd : watch_pipe_)
            if (fd >= 0) ::close(fd);
    }

    bool start();
    int columns() override {
        check_resize();
        return cols_.load();
    }
    int rows() override {
        check_resize();
        return rows_.load();
    }
    bool has_colour() override { return colour_; }
    void present(const uint8_t* cells, int col, int row, bool on) override;
    void pump(uint64_t timeout_ns, bool blocking, int room) override;
    void wake() override { poke(pipe_[1]); }
    void shutdown() override;
    void looked() override {
        look_due.store(false, std::memory_order_release);
        look_due.notify_one();
    }

  private:
    void setup_colours();
    void setup_keys();
    void draw_cell(int i);
    void redraw_all();
    void show_cursor();
    void check_resize();
    bool take_resize();
    int take_keys(uint16_t* out, int room);
    void watch();
    void stop_watching();

    std::mutex mx_;  // curses is called from the foreground and from the timer thread
    SCREEN* screen_ = nullptr;
    int pipe_[2] = {-1, -1};
    std::atomic<int> cols_{0}, rows_{0};
    bool colour_ = false;
    bool utf8_ = false;
    bool down_ = false;
    bool more_ = false;  // keys may wait in curses' own buffer
    bool input_gone_ = false;
    std::thread watcher_;
    int watch_pipe_[2] = {-1, -1};  // ends the watcher's wait
    std::atomic<bool> watch_stop_{false};
    attr_t attrs_[256] = {};
    short pairs_[256] = {};
    uint8_t shown_[SCREEN_BYTES] = {};
    bool shown_valid_ = false;
    int cursor_col_ = 0, cursor_row_ = 0;
    bool cursor_on_ = false;
    int cursor_vis_ = -1;  // what curs_set last made of it
};

bool NcursesTerminal::start() {
    CrashRestore& r = crash_restore();
    // Only the character type follows the user's locale: number formats stay "C".
    std::setlocale(LC_CTYPE, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0 ||
        ::pipe2(watch_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "qvtest: cannot make a pipe: %s\n", std::strerror(errno));
        return false;
    }
    r.fd = STDOUT_FILENO;
    ::tcgetattr(STDIN_FILENO, &r.saved);
    for (int sig : FATAL_SIGNALS) ::sigaction(sig, nullptr, &r.previous[sig]);
    struct sigaction int_before {};
    ::sigaction(SIGINT, nullptr, &int_before);

    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
        const char* t = std::getenv("TERM");
        std::fprintf(stderr, "qvtest: cannot use the terminal type '%s'\n", t ? t : "");
        return false;
    }
    // A full-screen program needs to place the cursor: a terminal that cannot (TERM=dumb, a
    // printing terminal) would get a scrolling stream of frames.
    const char* cup = tigetstr(const_cast<char*>("cup"));
    if (!cup || cup == reinterpret_cast<const char*>(-1)) {
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        ::sigaction(SIGINT, &int_before, nullptr);
        const char* t = std::getenv("TERM");
        std::fprintf(stderr,
                     "qvtest: the terminal type '%s' cannot address the cursor: set TERM to the "
                     "terminal's own (xterm, linux, ...), or use qvtest --list and --test\n",
                     t ? t : "");
        return false;
    }
    ::sigaction(SIGINT, &int_before, nullptr);  // curses catches it; the program owns it
    set_escdelay(25);  // a lone Esc is a key of its own, not the start of a sequence
    cbreak();          // keeps ISIG: Ctrl-C stays the terminal's interrupt
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    // Ctrl-S, Ctrl-Q, Ctrl-Z and Ctrl-\ are keys, as on a PC, instead of stopping the output,
    // suspending (curses' handler would draw from whichever thread it lands on) or dumping
    // core with the terminal left raw. Ctrl-C alone stays a signal.
    struct termios t {};
    if (::tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_iflag &= ~tcflag_t(IXON | IXOFF);
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        t.c_cc[VQUIT] = _POSIX_VDISABLE;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
        def_prog_mode();
    }
    setup_colours();
    setup_keys();
    cols_.store(COLS);
    rows_.store(LINES);

    r.seq_len = 0;
    append_cap(r, "sgr0");
    append_cap(r, "cnorm");
    append_cap(r, "rmkx");
    append_cap(r, "rmcup");
    r.wake_fd.store(pipe_[1]);
    r.armed.store(true);
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : FATAL_SIGNALS)  // an ignored signal (nohup) ends nothing: no handler
        if ((r.previous[sig].sa_flags & SA_SIGINFO) || r.previous[sig].sa_handler != SIG_IGN)
            ::sigaction(sig, &sa, nullptr);
    struct sigaction wa {};
    wa.sa_handler = on_winch;
    wa.sa_flags = SA_RESTART;
    sigemptyset(&wa.sa_mask);
    ::sigaction(SIGWINCH, &wa, nullptr);  // in place of curses' own, which would not wake us

    erase();
    clearok(curscr, TRUE);
    wrefresh(stdscr);

    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);  // signals belong to the foreground
    watcher_ = std::thread([this] { watch(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

// Once the program has looked for keys (looked() cleared look_due), waits for input on the
// terminal for at most a frame interval and sets look_due again: a key typed is seen at the
// program's next look, and a changed screen is shown within a frame, while the looks between
// cost the program only the load of the flag.
void NcursesTerminal::watch() {
    bool input = true;
    // Sequentially consistent throughout: a stop never finds the watcher asleep on a set flag.
    for (;;) {
        if (watch_stop_.load()) return;
        look_due.wait(true);
        if (watch_stop_.load()) return;
        struct pollfd fds[2] = {{watch_pipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        struct timespec ts {
            0, long(FRAME_NS)
        };
        int rc = ::ppoll(fds, input ? 2 : 1, &ts, nullptr);
        if (watch_stop_.load()) return;
        // A hung-up terminal stays readable: the program's own look finds out and ends.
        if (rc > 0 && input && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            !(fds[1].revents & POLLIN))
            input = false;
        look_due.store(true);
    }
}

void NcursesTerminal::stop_watching() {
    if (!watcher_.joinable()) return;
    watch_stop_.store(true);
    poke(watch_pipe_[1]);
    look_due.store(false);
    look_due.notify_all();
    watcher_.join();
    look_due.store(true);  // every look asks the terminal again
}

void NcursesTerminal::setup_colours() {
    colour_ = false;
    if (has_colors() && start_color() == OK) colour_ = COLORS >= 8;
    // Sixteen foregrounds as colours 8-15 where the terminal has them and enough pairs, else
    // bright as bold. In the 64-pair form grey on black is pair 0, which curses takes as white
    // on black (no use_default_colors).
    bool sixteen = colour_ && COLORS >= 16 && COLOR_PAIRS > 128;
    for (int a = 0; a < 256; ++a) {
        int fg = a & 15, bg = (a >> 4) & 7;
        attr_t at = A_NORMAL;
        short pair = 0;
        if (!colour_) {
            if ((a & 0x77) == 0x70) at = A_REVERSE;
        } else if (sixteen) {
            pair = short(1 + bg * 16 + fg);
        } else {
            pair = short(bg * 8 + (7 - (fg & 7)));
            if (fg & 8) at |= A_BOLD;
        }
        if (colour_ && (a & 0x80)) at |= A_BLINK;
        attrs_[a] = at;
        pairs_[a] = pair;
    }
    if (!colour_) return;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < (sixteen ? 16 : 8); ++fg) {
            short p = sixteen ? short(1 + bg * 16 + fg) : short(bg * 8 + (7 - fg));
            short f = short(PC_TO_CURSES[fg & 7] + (fg & 8 ? 8 : 0));
            if (p) init_pair(p, f, PC_TO_CURSES[bg]);
        }
}

void NcursesTerminal::setup_keys() {
    // The entry's own Ctrl-arrows (xterm's kLFT5/kRIT5) become ours too.
    struct {
        const char* cap;
        int code;
    } named[] = {{"kLFT5", CODE_CTRL_LEFT}, {"kRIT5", CODE_CTRL_RIGHT}};
    for (auto& n : named) {
        const char* s = tigetstr(n.cap);
        if (!s || s == reinterpret_cast<const char*>(-1)) continue;
        define_key(s, 0);
        define_key(s, n.code);
    }
    for (const ExtraSequence& e : EXTRA_SEQUENCES) {
        int now = key_defined(e.seq);
        if (now == 0 || (e.force && now > 0)) {
            if (now > 0) define_key(e.seq, 0);
            define_key(e.seq, e.code);
        }
    }
}

void NcursesTerminal::draw_cell(int i) {
    int row = i / SCREEN_COLS, col = i % SCREEN_COLS;
    if (row >= LINES || col >= COLS) return;
    uint8_t ch = shown_[i * 2], a = shown_[i * 2 + 1];
    attr_t at = attrs_[a];
    short pair = pairs_[a];
    wchar_t wc = wchar_t(CP437[ch]);
    if (!utf8_) {
        if (ch >= 0xB0 && ch <= 0xDF) {
            mvwaddch(stdscr, row, col, NCURSES_ACS(ACS_B0_DF[ch - 0xB0]) | at | COLOR_PAIR(pair));
            return;
        }
        if (wc >= 0x80 && ::wcwidth(wc) != 1) wc = L'?';
    }
    wchar_t text[2] = {wc, 0};
    cchar_t cc;
    setcchar(&cc, text, at, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);  // the last cell of the screen reports ERR but shows
}

void NcursesTerminal::redraw_all() {
    erase();
    clearok(curscr, TRUE);
    for (int i = 0; i < SCREEN_COLS * SCREEN_ROWS; ++i) draw_cell(i);
    show_cursor();
    wrefresh(stdscr);
}

void NcursesTerminal::show_cursor() {
    // A cursor parked off the screen is how a PC program hides it.
    bool visible = cursor_on_ && cursor_col_ >= 0 && cursor_col_ < SCREEN_COLS &&
                   cursor_row_ >= 0 && cursor_row_ < SCREEN_ROWS && cursor_col_ < COLS &&
                   cursor_row_ < LINES;
    if (int(visible) != cursor_vis_) {
        curs_set(visible ? 1 : 0);
        cursor_vis_ = visible;
    }
    if (visible) wmove(stdscr, cursor_row_, cursor_col_);
}

void NcursesTerminal::present(const uint8_t* cells, int col, int row, bool on) {
    std::lock_guard lk(mx_);
    if (down_) return;
    if (take_resize()) shown_valid_ = false;  // the timer thread may draw before a key wait
    bool all = !shown_valid_;
    if (all) {
        erase();
        clearok(curscr, TRUE);
    }
    for (int i = 0; i < SCREEN_COLS * SCREEN_ROWS; ++i) {
        if (!all && cells[i * 2] == shown_[i * 2] && cells[i * 2 + 1] == shown_[i * 2 + 1])
            continue;
        shown_[i * 2] = cells[i * 2];
        shown_[i * 2 + 1] = cells[i * 2 + 1];
        draw_cell(i);
    }
    shown_valid_ = true;
    cursor_col_ = col;
    cursor_row_ = row;
    cursor_on_ = on;
    show_cursor();
    wrefresh(stdscr);
}

// A new size from the terminal, if it changed (mx_ held); true when it did.
bool NcursesTerminal::take_resize() {
    if (!crash_restore().resized.exchange(false)) return false;
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        resize_term(ws.ws_row, ws.ws_col);
    cols_.store(COLS);
    rows_.store(LINES);
    return true;
}

void NcursesTerminal::check_resize() {
    if (!crash_restore().resized.load()) return;
    std::lock_guard lk(mx_);
    if (down_) return;
    if (take_resize() && shown_valid_) redraw_all();  // at the top left, whatever the new size
}

// Decodes what curses has for us, at most room keys.
int NcursesTerminal::take_keys(uint16_t* out, int room) {
    int n = 0;
    more_ = false;
    while (n < room) {
        wint_t wc = 0;
        int rc = wget_wch(stdscr, &wc);
        if (rc == ERR) return n;
        if (rc == KEY_CODE_YES) {
            if (wc == KEY_RESIZE) {
                crash_restore().resized.store(true);
                continue;
            }
            for (const KeyCode& k : KEY_TABLE)
                if (int(wc) == k.code) {
                    out[n++] = k.bios;
                    break;
                }
            continue;
        }
        if (wc == 0x7F || wc == 0x08) {
            out[n++] = bios::BACKSPACE;
        } else if (wc > 0 && wc < 0x80) {
            out[n++] = key_for_char(uint8_t(wc));
        } else {
            // A character of the user's keyboard that code page 437 has: char only, as the BIOS
            // gives an Alt-keypad character.
            for (int c = 0x80; c < 256; ++c)
                if (CP437[c] == char32_t(wc)) {
                    out[n++] = uint16_t(c);
                    break;
                }
        }
    }
    more_ = true;
    return n;
}

void NcursesTerminal::pump(uint64_t timeout_ns, bool, int room) {
    uint16_t keys[16];
    if (room > 16) room = 16;
    int n = 0;
    {
        std::lock_guard lk(mx_);
        if (down_) return;
        if (more_ && room > 0) n = take_keys(keys, room);
    }
    if (n == 0) {
        struct pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // With the type-ahead full, or the terminal gone, only a wake ends the wait.
        int nfds = room > 0 && !input_gone_ ? 2 : 1;
        struct timespec ts {
        }, *tsp = nullptr;
        if (timeout_ns != UINT64_MAX) {
            ts.tv_sec = time_t(timeout_ns / 1000000000u);
            ts.tv_nsec = long(timeout_ns % 1000000000u);
            tsp = &ts;
        }
        int rc = ::ppoll(fds, nfds, tsp, nullptr);
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            char buf[64];
            while (::read(pipe_[0], buf, sizeof buf) > 0) {
            }
        }
        check_resize();
        if (rc > 0 && nfds == 2 && fds[1].revents) {
            std::lock_guard lk(mx_);
            if (down_) return;
            n = take_keys(keys, room);
            if (n == 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
                !(fds[1].revents & POLLIN)) {
                input_gone_ = true;
                ::kill(::getpid(), SIGHUP);  // the terminal hung up under us
            }
        }
    }
    for (int i = 0; i < n; ++i) key_interrupt(keys[i]);
}

void NcursesTerminal::shutdown() {
    stop_watching();
    std::lock_guard lk(mx_);
    if (down_ || !screen_) return;
    down_ = true;
    crash_restore().armed.store(false);
    curs_set(1);
    endwin();
}

}  // namespace

std::unique_ptr<Terminal> make_ncurses_terminal() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        std::fputs("qvtest: needs a terminal (or QV_SCRIPT for an unattended run)\n", stderr);
        return nullptr;
    }
    auto t = std::make_unique<NcursesTerminal>();
    if (!t->start()) return nullptr;
    return t;
}

}  // namespace plat
