// The command interpreter: the one named by COMSPEC, started with the fixed command text
// only, or a built-in one that knows "copy X:*.*" and copies a drive's files here.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "install/platform.h"

extern char** environ;

namespace inst {
namespace {

// A file descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now, so that a late write error is seen; 0 or -1.
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

  private:
    int fd_;
};

// Writes all of buf; 0, or the errno of the failure.
int write_all(int fd, const char* buf, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

void report_write_error(int err, const std::string& name) {
    if (err == ENOSPC || err == EDQUOT)
        std::printf("Insufficient disk space\n");
    else
        std::printf("Write error - %s (%s)\n", name.c_str(), std::strerror(err));
}

unsigned file_creation_mask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// Copies one file into the current directory. The copy is written beside the old one and
// renamed over it, so an existing copy is replaced whole, never left half-written, and a
// running program being replaced keeps its old file. 0, or 1 after reporting the failure.
int copy_one(char letter, const DriveFile& f) {
    Fd in(open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) {
        std::printf("Read error - %c:%s (%s)\n", letter, f.name.c_str(), std::strerror(errno));
        return 1;
    }
    char tmp[] = ".install-XXXXXX";
    Fd out(mkstemp(tmp));
    if (!out.ok()) {
        std::printf("File creation error - %s (%s)\n", f.name.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<char> buf(65536);
    int err = 0;
    bool read_failed = false;
    for (;;) {
        ssize_t n = read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            read_failed = true;
            break;
        }
        if (n == 0) break;
        if ((err = write_all(out.get(), buf.data(), static_cast<size_t>(n))) != 0) break;
    }
    if (err == 0 && fchmod(out.get(), f.mode & 0777 & ~file_creation_mask()) != 0) err = errno;
    if (out.close() != 0 && err == 0) err = errno;
    if (err == 0 && rename(tmp, f.name.c_str()) != 0) {
        std::printf("File creation error - %s (%s)\n", f.name.c_str(), std::strerror(errno));
        unlink(tmp);
        return 1;
    }
    if (err != 0) {
        if (read_failed)
            std::printf("Read error - %c:%s (%s)\n", letter, f.name.c_str(), std::strerror(err));
        else
            report_write_error(err, f.name);
        unlink(tmp);
        return 1;
    }
    return 0;
}

// copy X:*.* : every regular file of drive X's current directory into the current directory.
int copy_drive(char letter) {
    std::printf("\n");
    std::vector<DriveFile> files;
    if (list_drive_files(letter - 'A', files) != 0) {
        std::printf("Invalid drive specification\n");
        return 1;
    }
    if (files.empty()) std::printf("File not found - %c:*.*\n", letter);
    int copied = 0;
    bool failed = false;
    for (const DriveFile& f : files) {
        std::printf("%c:%s\n", letter, f.name.c_str());
        std::fflush(stdout);
        if (copy_one(letter, f) == 0)
            ++copied;
        else
            failed = true;
    }
    std::printf("%9d file(s) copied\n", copied);
    return failed || copied == 0 ? 1 : 0;
}

int builtin_command(const char* command) {
    // The one command it knows: "copy" (any case), a drive letter, ":*.*".
    const char* p = command;
    while (*p == ' ') ++p;
    if (strncasecmp(p, "copy ", 5) == 0) {
        p += 5;
        while (*p == ' ') ++p;
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        if (letter >= 'A' && letter <= 'Z' && std::strcmp(p + 1, ":*.*") == 0)
            return copy_drive(letter);
    }
    std::printf("Bad command or file name\n");
    return 1;
}

// The interpreter starts in the current directory (the destination) with the drive mapping
// in its QV_DRIVES, so "a:" means to it what it means here. Nothing but the fixed command
// text reaches it, as the argument of "/C".
int comspec_command(const char* comspec, const char* command) {
    std::string drives = "QV_DRIVES=" + drives_setting();
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "QV_DRIVES=", 10) != 0) env.push_back(*e);
    env.push_back(drives.data());
    env.push_back(nullptr);
    std::string arg0(comspec), arg1("/C"), arg2(command);
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};

    console_suspend();
    pid_t pid;
    int err = posix_spawnp(&pid, comspec, nullptr, nullptr, argv, env.data());
    int status = 0;
    if (err == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    console_resume();
    if (err != 0) {
        std::printf("Cannot start the command interpreter %s (%s)\n", comspec, std::strerror(err));
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int run_command(const char* command) {
    std::fflush(stdout);
    const char* comspec = std::getenv("COMSPEC");
    int r = comspec && comspec[0] ? comspec_command(comspec, command) : builtin_command(command);
    std::fflush(stdout);
    return r;
}

}  // namespace inst
