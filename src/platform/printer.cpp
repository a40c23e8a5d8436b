// The first parallel printer: a port device through the lp driver, a file, or a spooler
// command through a pipe. A job opens at its first status request and ends with
// printer_end_job.
#include "platform/printer.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/machine_state.h"

extern char** environ;

namespace plat {
namespace {

// How long a byte may wait for a full pipe before the spooler counts as gone.
constexpr int PIPE_WAIT_MS = 10000;

PrinterState& port() {
    return ms().printer;
}

void report(PrinterState& p, const char* what) {
    if (p.reported) return;
    p.reported = true;
    std::string line = "QV_PRINTER: " + p.target + ": " + what + "\n";
    late_output(line.c_str(), true);
}

void read_setting(PrinterState& p, const std::string& s) {
    p.target.clear();
    p.reported = false;
    if (s.empty()) {
        p.kind = PrinterState::Kind::None;
    } else if (s[0] == '|') {
        p.kind = PrinterState::Kind::Command;
        p.target = s.substr(1);
        if (p.target.find_first_not_of(" \t") == std::string::npos) {
            p.target = s;
            report(p, "no command after '|'");
            p.kind = PrinterState::Kind::None;
        }
    } else {
        p.target = s;
        struct stat st {};
        bool exists = ::stat(s.c_str(), &st) == 0;
        p.kind =
            exists && S_ISCHR(st.st_mode) ? PrinterState::Kind::Device : PrinterState::Kind::File;
        // A file is appended to; a device is written; nothing else can take a page, and a
        // FIFO would hold the print until somebody reads it.
        if (exists && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
            report(p, S_ISDIR(st.st_mode) ? "is a directory, not a file"
                                          : "is neither a file nor a character device");
            p.kind = PrinterState::Kind::None;
        }
    }
}

PrinterState& configured() {
    PrinterState& p = port();
    if (p.kind == PrinterState::Kind::Unread) {
        const char* v = std::getenv("QV_PRINTER");
        read_setting(p, v ? v : "");
    }
    return p;
}

// Starts the command with the read end of a pipe as its input; its output goes nowhere, as
// the screen belongs to the program.
bool start_command(PrinterState& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Its own process group, so that ending the job ends what the shell started too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"sh", "-c", p.target.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return false;
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    p.fd = fds[1];
    p.pid = pid;
    return true;
}

bool open_job(PrinterState& p) {
    if (p.fd >= 0 || p.failed) return true;
    switch (p.kind) {
        case PrinterState::Kind::Device: {
            p.fd = ::open(p.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            int lp = 0;
            if (p.fd < 0 || ::ioctl(p.fd, LPGETSTATUS, &lp) == 0) break;
            // A character device that is no parallel port (a terminal, /dev/null) takes the
            // page as a file does.
            ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
            p.kind = PrinterState::Kind::File;
            break;
        }
        case PrinterState::Kind::File:
            p.fd = dos_open(p.target.c_str(), DosOpen::Append);
            break;
        case PrinterState::Kind::Command:
            return true;  // started by the first byte
        default:
            return false;
    }
    if (p.fd < 0) {
        report(p, std::strerror(errno));
        return false;
    }
    return true;
}

uint8_t device_status(const PrinterState& p) {
    int lp = 0;
    if (::ioctl(p.fd, LPGETSTATUS, &lp) != 0) return PRN_FAILED;
    return bios_status_from_lp(lp);
}

// A write that never raises SIGPIPE: the signal of a closed pipe is held and taken back.
ssize_t write_quietly(int fd, const void* buf, size_t n) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    ssize_t r = ::write(fd, buf, n);
    int err = errno;
    if (r < 0 && err == EPIPE) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

uint8_t send_to_pipe(PrinterState& p, uint8_t ch) {
    for (;;) {
        ssize_t r = write_quietly(p.fd, &ch, 1);
        if (r == 1) return PRN_READY;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) {
            pollfd pf{p.fd, POLLOUT, 0};
            if (::poll(&pf, 1, PIPE_WAIT_MS) > 0 && !(pf.revents & (POLLERR | POLLHUP))) continue;
        }
        p.failed = true;
        return PRN_FAILED;
    }
}

uint64_t monotonic_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// Waits up to ms for the command to end; true when it did, with whether it exited with 0.
// reap false leaves it a zombie, which keeps its id, and so its process group's, from being
// given to another process meanwhile.
bool ended(pid_t pid, unsigned ms, bool reap, bool& exit_0) {
    for (uint64_t start = monotonic_ms();;) {
        siginfo_t info{};
        int flags = WEXITED | WNOHANG | (reap ? 0 : WNOWAIT);
        int r = ::waitid(P_PID, id_t(pid), &info, flags);
        if (r == 0 && info.si_pid == pid) {
            exit_0 = info.si_code == CLD_EXITED && info.si_status == 0;
            return true;
        }
        if (r < 0 && errno == ECHILD) {
            exit_0 = false;  // not ours to wait for any more: nothing tells how it ended
            return true;
        }
        if (monotonic_ms() - start >= ms) return false;
        timespec ms1{0, 1000000};
        ::nanosleep(&ms1, nullptr);
    }
}

// The command and whatever it started end now: TERM to the job's process group, a moment to
// go, then KILL to what is left of it.
void end_command(PrinterState& p) {
    constexpr unsigned TERM_GRACE_MS = 200;
    bool exit_0 = false;
    ::kill(-p.pid, SIGTERM);
    ended(p.pid, TERM_GRACE_MS, false, exit_0);
    ::kill(-p.pid, SIGKILL);
    while (::waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    p.pid = -1;
}

// True when the command ended by itself, with exit status 0.
bool wait_for_command(PrinterState& p) {
    if (p.pid < 0) return true;
    bool exit_0 = false;
    if (!ended(p.pid, p.spooler_wait_ms, true, exit_0)) {
        end_command(p);
        return false;
    }
    p.pid = -1;
    return exit_0;
}

}  // namespace

PrinterState::~PrinterState() {
    if (fd >= 0) ::close(fd);
    if (pid > 0) end_command(*this);
}

void printer_configure(const std::string& setting) {
    PrinterState& p = port();
    printer_end_job();
    read_setting(p, setting);
}

uint8_t printer_status() {
    PrinterState& p = configured();
    if (!open_job(p)) return PRN_ABSENT;
    if (p.failed) return PRN_FAILED;
    if (p.kind == PrinterState::Kind::Device) return device_status(p);
    return PRN_READY;
}

uint8_t printer_send(uint8_t ch) {
    PrinterState& p = configured();
    if (!open_job(p)) return PRN_ABSENT;
    if (p.failed) return PRN_FAILED;
    switch (p.kind) {
        case PrinterState::Kind::Device: {
            ssize_t r = ::write(p.fd, &ch, 1);
            if (r == 1) return device_status(p);
            if (r < 0 && errno == EAGAIN) return uint8_t(device_status(p) | PRN_TIME_OUT);
            return uint8_t(device_status(p) | PRN_IO_ERROR);
        }
        case PrinterState::Kind::File: {
            ssize_t r = write_quietly(p.fd, &ch, 1);
            if (r == 1) return PRN_READY;
            report(p, std::strerror(errno));
            p.failed = true;
            return PRN_FAILED;
        }
        case PrinterState::Kind::Command:
            if (p.pid < 0 && !start_command(p)) {
                report(p, "the command cannot be started");
                p.failed = true;
                return PRN_FAILED;
            }
            return send_to_pipe(p, ch);
        default:
            return PRN_ABSENT;
    }
}

bool printer_paced() {
    return configured().kind == PrinterState::Kind::Device;
}

bool printer_end_job() {
    PrinterState& p = port();
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
    bool reached = wait_for_command(p) && !p.failed;
    p.failed = false;
    return reached;
}

void printer_abandon() {
    PrinterState& p = port();
    if (p.pid > 0) end_command(p);
}

}  // namespace plat
