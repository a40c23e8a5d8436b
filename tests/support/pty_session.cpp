// A program in a pseudo-terminal, its output fed to libvterm as the user's terminal.
#include "support/pty_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/terminal/cp437.h"

extern char** environ;

namespace qvt {
namespace fs = std::filesystem;

namespace {

// xterm palette indexes of the PC colours (black, blue, green, cyan, red, magenta, brown, grey).
constexpr int PC_TO_XTERM[8] = {0, 4, 2, 6, 1, 5, 3, 7};

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point end) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return d > 0 ? int(d) : 0;
}

void append_utf8(std::string& s, char32_t u) {
    if (u < 0x80) {
        s += char(u);
    } else if (u < 0x800) {
        s += char(0xC0 | (u >> 6));
        s += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        s += char(0xE0 | (u >> 12));
        s += char(0x80 | ((u >> 6) & 0x3F));
        s += char(0x80 | (u & 0x3F));
    } else {
        s += char(0xF0 | (u >> 18));
        s += char(0x80 | ((u >> 12) & 0x3F));
        s += char(0x80 | ((u >> 6) & 0x3F));
        s += char(0x80 | (u & 0x3F));
    }
}

std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

int colour_index(const VTermColor& c) {
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    return 1000 + (c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue);  // never a palette index
}

// Answers of the emulator (cursor reports and the like) go back to the program.
void vterm_reply(const char* s, size_t len, void* user) {
    int fd = *static_cast<int*>(user);
    while (len > 0) {
        ssize_t w = ::write(fd, s, len);
        if (w <= 0) return;
        s += w;
        len -= size_t(w);
    }
}

}  // namespace

PtySession::~PtySession() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (vt_) vterm_free(vt_);
    std::error_code ec;
    if (!work_dir_.empty() && work_dir_.rfind("/tmp/qvtest-pty-", 0) == 0)
        fs::remove_all(work_dir_, ec);
}

bool PtySession::start(const std::vector<std::string>& argv, int cols, int rows,
                       const std::map<std::string, std::string>& env, const std::string& work_dir) {
    cols_ = cols;
    rows_ = rows;
    if (work_dir.empty()) {
        char tmpl[] = "/tmp/qvtest-pty-XXXXXX";
        if (!::mkdtemp(tmpl)) return false;
        work_dir_ = tmpl;
        std::error_code ec;
        if (fs::exists(QV_DATA_DIR))
            for (auto& e : fs::directory_iterator(QV_DATA_DIR))
                if (e.is_regular_file())
                    fs::copy_file(e.path(), fs::path(work_dir_) / e.path().filename(),
                                  fs::copy_options::overwrite_existing, ec);
    } else {
        work_dir_ = work_dir;
    }

    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return false;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(slave_, &modes_at_start_);
    vterm_output_set_callback(vt_, vterm_reply, &master_);

    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        // The terminal type is the one named here, found where it is named here: an inherited
        // TERMINFO or TERMCAP could give another entry of the same name.
        if (s.rfind("QV_", 0) == 0 || s.rfind("TERM=", 0) == 0 || s.rfind("TERMINFO", 0) == 0 ||
            s.rfind("TERMCAP=", 0) == 0 || s.rfind("LANG=", 0) == 0 || s.rfind("LC_", 0) == 0 ||
            s.rfind("ESCDELAY=", 0) == 0 || s.rfind("COLUMNS=", 0) == 0 ||
            s.rfind("LINES=", 0) == 0)
            continue;
        envs.push_back(s);
    }
    std::map<std::string, std::string> settings = {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
    for (auto& [k, v] : env) settings[k] = v;
    for (auto& [k, v] : settings) envs.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    std::string dir = work_dir_;

    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        ::close(master_);
        int keep = ::dup(slave_);  // login_tty closes the one it is given
        if (::login_tty(keep) != 0) ::_exit(126);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        struct rlimit no_core {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &no_core);  // a crash under test leaves no core file
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return true;
}

bool PtySession::start_qvtest(int cols, int rows, const std::map<std::string, std::string>& env) {
    return start({QVTEST_BINARY}, cols, rows, env);
}

void PtySession::reap(bool block) {
    if (pid_ <= 0 || exited_) return;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exited_ = true;
        status_ = st;
    }
}

// Reads what the program wrote within timeout_ms; false when nothing came.
bool PtySession::pump_once(int timeout_ms) {
    struct pollfd p = {master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[8192];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, size_t(n));
    vterm_input_write(vt_, buf, size_t(n));
    return true;
}

void PtySession::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = ::write(master_, bytes.data() + off, bytes.size() - off);
        if (w <= 0) return;
        off += size_t(w);
    }
}

bool PtySession::wait_until(const std::function<bool()>& pred, int timeout_ms, int quiet_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto last_byte = Clock::now();
    for (;;) {
        while (pump_once(0)) last_byte = Clock::now();
        if (pred()) return true;
        reap(false);
        if (exited_) {
            while (pump_once(0)) {
            }
            return pred();
        }
        int left = ms_left(end);
        if (quiet_ms > 0) {
            int quiet_left = ms_left(last_byte + std::chrono::milliseconds(quiet_ms));
            if (quiet_left == 0) return false;
            if (quiet_left < left) left = quiet_left;
        }
        if (left == 0) return false;
        // The program's end is looked for at least this often.
        if (pump_once(left < 50 ? left : 50)) last_byte = Clock::now();
    }
}

bool PtySession::wait_for_text(const std::string& utf8, int timeout_ms) {
    return wait_until([&] { return contains(utf8); }, timeout_ms);
}

bool PtySession::killed_by(int sig) const {
    return exited_ && WIFSIGNALED(status_) && WTERMSIG(status_) == sig;
}

int PtySession::wait_exit(int timeout_ms) {
    wait_until([&] { return exited_; }, timeout_ms);
    if (!exited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void PtySession::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the program
}

PtyCell PtySession::cell(int col, int row) const {
    PtyCell c;
    VTermScreenCell vc{};
    VTermPos pos{row, col};
    if (!vterm_screen_get_cell(screen_, pos, &vc)) return c;
    c.ch = vc.chars[0] ? char32_t(vc.chars[0]) : U' ';
    c.fg = colour_index(vc.fg);
    c.bg = colour_index(vc.bg);
    c.bold = vc.attrs.bold;
    c.blink = vc.attrs.blink;
    c.reverse = vc.attrs.reverse;
    return c;
}

std::string PtySession::row(int r) const {
    std::string s;
    for (int c = 0; c < cols_; ++c) append_utf8(s, cell(c, r).ch);
    return s;
}

std::string PtySession::screen_text() const {
    std::string s;
    for (int r = 0; r < rows_; ++r) s += row(r) + "\n";
    return s;
}

bool PtySession::contains(const std::string& utf8) const {
    for (int r = 0; r < rows_; ++r)
        if (row(r).find(utf8) != std::string::npos) return true;
    return false;
}

void PtySession::cursor(int& col, int& row) const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    col = p.col;
    row = p.row;
}

struct termios PtySession::modes() const {
    struct termios t {};
    ::tcgetattr(slave_, &t);
    return t;
}

std::string screen_vs_dump(const PtySession& s, const plat::ScreenDump& d, Palette palette,
                           bool with_cursor) {
    std::string diff;
    int shown = 0;
    for (int r = 0; r < 25 && r < s.rows(); ++r)
        for (int c = 0; c < 80 && c < s.cols(); ++c) {
            uint8_t ch = d.cells[r * 160 + c * 2], a = d.cells[r * 160 + c * 2 + 1];
            char32_t want = plat::CP437[ch];
            int fg = PC_TO_XTERM[a & 7] + (a & 8 ? 8 : 0), bg = PC_TO_XTERM[(a >> 4) & 7];
            bool blink = a & 0x80, reverse = false, bold = false;
            if (palette == Palette::Eight) {
                fg = PC_TO_XTERM[a & 7];
                bold = a & 8;
            } else if (palette == Palette::Mono) {
                fg = bg = -1;
                blink = false;
                reverse = (a & 0x77) == 0x70;
            }
            PtyCell got = s.cell(c, r);
            bool blank = want == U' ' || want == 0xA0;
            bool same = got.ch == want && got.bg == bg && got.blink == blink &&
                        got.reverse == reverse && (blank || (got.fg == fg && got.bold == bold));
            if (same) continue;
            if (shown++ < 8) {
                diff += "(" + std::to_string(c) + "," + std::to_string(r) + "): want U+" +
                        hex(unsigned(want)) + " fg " + std::to_string(fg) + " bg " +
                        std::to_string(bg) + (bold ? " bold" : "") + (reverse ? " reverse" : "") +
                        ", shows U+" + hex(unsigned(got.ch)) + " fg " + std::to_string(got.fg) +
                        " bg " + std::to_string(got.bg) + (got.bold ? " bold" : "") +
                        (got.reverse ? " reverse" : "") + "\n";
            }
        }
    if (shown > 8) diff += "... " + std::to_string(shown - 8) + " more cells differ\n";
    if (with_cursor && d.cursor_col >= 0 && d.cursor_col < 80 && d.cursor_col < s.cols() &&
        d.cursor_row >= 0 && d.cursor_row < 25 && d.cursor_row < s.rows()) {
        int col = 0, row = 0;
        s.cursor(col, row);
        if (col != d.cursor_col || row != d.cursor_row)
            diff += "cursor at (" + std::to_string(col) + "," + std::to_string(row) +
                    "), video memory has (" + std::to_string(d.cursor_col) + "," +
                    std::to_string(d.cursor_row) + ")\n";
    }
    return diff;
}

namespace {

// A screen that has not matched when the program has been quiet this long will not: the wait
// ends there instead of at the full timeout.
constexpr int SETTLED_MS = 3000;

const char* palette_name(Palette p) {
    constexpr const char* NAMES[] = {"16 colours", "8 colours, bright as bold", "no colours"};
    return NAMES[int(p)];
}

}  // namespace

bool expect_shows(PtySession& s, const std::string& keys, const plat::ScreenDump& d,
                  const std::string& what, Palette palette) {
    s.send(keys);
    bool ok =
        s.wait_until([&] { return screen_vs_dump(s, d, palette).empty(); }, 10000, SETTLED_MS);
    EXPECT_TRUE(ok) << what << " (compared as " << palette_name(palette) << "):\n"
                    << screen_vs_dump(s, d, palette) << s.screen_text();
    return ok;
}

}  // namespace qvt
