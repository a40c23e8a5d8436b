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
        bool chardev = ::stat(s.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
        p.kind = chardev ? PrinterState::Kind::Device : PrinterState::Kind::File;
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
    const char* argv[] = {"sh", "-c", p.target.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char* const*>(argv), environ);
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
            ::close(p.fd);
            p.kind = PrinterState::Kind::File;
            p.fd = ::open(p.target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            break;
        }
        case PrinterState::Kind::File:
            p.fd = ::open(p.target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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

void wait_for_command(PrinterState& p) {
    if (p.pid < 0) return;
    for (unsigned waited = 0; waited < SPOOLER_WAIT_MS; ++waited) {
        pid_t r = ::waitpid(p.pid, nullptr, WNOHANG);
        if (r == p.pid || (r < 0 && errno != EINTR)) {
            p.pid = -1;
            return;
        }
        timespec ms1{0, 1000000};
        ::nanosleep(&ms1, nullptr);
    }
    p.pid = -1;  // still running: it ends on its own; init reaps it once the program is gone
}

}  // namespace

PrinterState::~PrinterState() {
    if (fd >= 0) ::close(fd);
    if (pid > 0) ::waitpid(pid, nullptr, WNOHANG);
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

void printer_end_job() {
    PrinterState& p = port();
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
    wait_for_command(p);
    p.failed = false;
}

}  // namespace plat
