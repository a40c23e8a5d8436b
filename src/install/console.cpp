// The plain console: keys one at a time without echo (termios, no screen library), the
// screen clear, delays, and Ctrl-C ending the program with the terminal as it was.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "install/platform.h"

namespace inst {
namespace {

struct ConsoleState {
    termios saved;                     // the modes the terminal had at start
    volatile sig_atomic_t have_saved;  // saved is valid
    volatile sig_atomic_t raw;         // our modes are in force
    bool exit_hook;
    unsigned char typed[16];  // keys that arrived together, handed out one per get_key
    int typed_len;
    int typed_pos;
    std::string notices;
};

ConsoleState con;

void apply_raw() {
    if (!con.have_saved) return;
    termios t = con.saved;
    // Signals stay on: Ctrl-C must still end the program.
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) con.raw = 1;
}

void restore_modes() {
    if (con.raw) tcsetattr(STDIN_FILENO, TCSANOW, &con.saved);
    con.raw = 0;
}

extern "C" void on_end_signal(int sig) {
    restore_modes();
    if (sig == SIGINT) {
        ssize_t ignored = write(STDOUT_FILENO, "^C\n", 3);
        (void)ignored;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ctrl-Z: the shell gets its terminal modes back while we are stopped, ours return after.
extern "C" void on_stop_signal(int) {
    int errno_saved = errno;
    bool was_raw = con.raw;
    restore_modes();
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    signal(SIGTSTP, on_stop_signal);
    if (was_raw) apply_raw();
    errno = errno_saved;
}

void at_exit_restore() {
    restore_modes();
}

}  // namespace

void set_break_check() {
    con.typed_len = con.typed_pos = 0;
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTSTP, &sa, nullptr);
    if (!con.exit_hook) {
        std::atexit(at_exit_restore);
        con.exit_hook = true;
    }
    if (!con.have_saved && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &con.saved) == 0)
        con.have_saved = 1;
    apply_raw();
}

void console_notice(const std::string& line) {
    con.notices += line + "\n";
}

void clear_screen() {
    if (isatty(STDOUT_FILENO)) std::printf("\033[H\033[2J");
    std::fflush(stdout);
    if (!con.notices.empty()) {
        std::fputs(con.notices.c_str(), stderr);
        std::fflush(stderr);
        con.notices.clear();
    }
}

int get_key() {
    std::fflush(stdout);
    if (con.typed_pos < con.typed_len) return con.typed[con.typed_pos++];
    ssize_t n;
    do {
        n = read(STDIN_FILENO, con.typed, sizeof con.typed);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // Nobody is left to answer: stop rather than take silence for an answer.
        restore_modes();
        std::printf("\n");
        std::exit(1);
    }
    con.typed_len = con.typed[0] == 0x1b ? 1 : static_cast<int>(n);
    con.typed_pos = 1;
    return con.typed[0];
}

void delay_ms(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void console_suspend() {
    std::fflush(stdout);
    restore_modes();
}

void console_resume() {
    apply_raw();
}

}  // namespace inst
