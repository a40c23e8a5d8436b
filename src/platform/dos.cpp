// DOS services on Linux: a counted memory arena, POSIX files, perror-style reports.
#include "platform/dos.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine.h"
#include "platform/machine_state.h"

namespace plat {
namespace {
// The arena: how much the program may still obtain. Real memory is plenty; the figure is
// what makes the short-buffer and out-of-memory paths reachable. It stays outside the machine
// state because blocks outlive the machine that gave them: the program state's blocks are
// released after the machine is gone (a test's fresh machine, static destruction at the end
// of a run), and each release must find the arena still there.
std::atomic<uint64_t> arena_free{16u << 20};
constexpr uint64_t FREE_MEMORY_CAP = 16u << 20;

uint64_t system_available() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return FREE_MEMORY_CAP;
    char line[128];
    uint64_t kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %lu kB", &kb) == 1) break;
    std::fclose(f);
    return kb ? kb * 1024 : FREE_MEMORY_CAP;
}
}  // namespace

DosBlock& DosBlock::operator=(DosBlock&& o) noexcept {
    if (this != &o) {
        release();
        p_ = o.p_, n_ = o.n_;
        o.p_ = nullptr, o.n_ = 0;
    }
    return *this;
}

bool DosBlock::allocate(size_t size) {
    release();
    std::atomic<int>& failures_wanted = ms().alloc_failures_wanted;
    if (failures_wanted.load() > 0) {
        failures_wanted.fetch_sub(1);
        errno = ENOMEM;
        return false;
    }
    uint64_t avail = arena_free.load();
    if (size > avail || !arena_free.compare_exchange_strong(avail, avail - size)) {
        errno = ENOMEM;
        return false;
    }
    p_ = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!p_) {
        arena_free.fetch_add(size);
        errno = ENOMEM;
        return false;
    }
    n_ = size;
    return true;
}

void DosBlock::release() {
    if (!p_) return;
    std::free(p_);
    arena_free.fetch_add(n_);
    p_ = nullptr, n_ = 0;
}

uint32_t dos_free_memory() {
    uint64_t f = arena_free.load();
    return f > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(f);
}

void dos_init_arena() {
    uint64_t avail = system_available();
    if (avail > FREE_MEMORY_CAP) avail = FREE_MEMORY_CAP;
    if (const char* s = std::getenv("QV_FREE_MEMORY")) {
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(s, &end, 10);
        // Digits only: strtoull would take "-1" for the largest number, which is no cap.
        if (errno || end == s || *end || *s < '0' || *s > '9')
            std::fprintf(stderr, "QV_FREE_MEMORY: not a number of bytes: %s\n", s);
        else if (v < avail)
            avail = v;
    }
    arena_free.store(avail);
}

// A linear congruential generator of the classic DOS compilers' shape.
void dos_srand(uint32_t seed) {
    ms().rand_next.store(seed);
}
int dos_rand() {
    std::atomic<uint32_t>& next = ms().rand_next;
    uint32_t n = next.load() * 22695477u + 1u;
    next.store(n);
    return int((n >> 16) & 0x7FFF);
}

void dos_fail_allocations(int n) {
    ms().alloc_failures_wanted.store(n);
}

void error_report(const char* text) {
    char line[256];
    std::snprintf(line, sizeof line, "%s: %s\n", text, std::strerror(errno));
    late_output(line, true);
}

int dos_open(const char* name, DosOpen how) {
    if (!name || !*name) return errno = ENOENT, -1;
    static constexpr int FLAGS[] = {O_RDONLY, O_RDWR, O_WRONLY | O_CREAT | O_EXCL,
                                    O_WRONLY | O_CREAT | O_APPEND};
    // Looked at before it is opened, so that a device is not even opened (a tape device
    // would be loaded); O_NONBLOCK covers what changes in between. A new file opens nothing
    // that is there.
    struct stat st;
    if (how != DosOpen::CreateNew && ::stat(name, &st) == 0 && !S_ISREG(st.st_mode))
        return errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO, -1;
    int fd = ::open(name, FLAGS[int(how)] | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    bool stat_ok = ::fstat(fd, &st) == 0;
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        int err = !stat_ok ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        return errno = err, -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
int dos_create_new(const char* name) {
    return dos_open(name, DosOpen::CreateNew);
}
int dos_open_read(const char* name) {
    return dos_open(name, DosOpen::Read);
}
long dos_read(int fd, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, static_cast<char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<long>(done);
}
// A pipe whose reader has gone fails the write with EPIPE and ends nothing: SIGPIPE is held
// on this thread for the write, and the one the write raised is taken back.
long dos_write(int fd, const void* buf, size_t n) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    bool was_pending = false;
    if (sigset_t pending; sigpending(&pending) == 0) was_pending = sigismember(&pending, SIGPIPE);
    size_t done = 0;
    long result = 0;
    int err = 0;
    while (done < n) {
        ssize_t r = ::write(fd, static_cast<const char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            err = errno;
            result = -1;
            break;
        }
        done += static_cast<size_t>(r);
    }
    if (err == EPIPE && !was_pending) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (result < 0) {
        errno = err;
        return -1;
    }
    return static_cast<long>(done);
}
long dos_append(int fd, const void* buf, size_t n) {
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    long r = dos_write(fd, buf, n);
    if (r == long(n)) return r;
    int err = errno;
    // What went out of a record that failed part way is taken back. (A file that cannot even
    // be cut keeps the torn part: the caller still hears of the failure.)
    if (regular && ::ftruncate(fd, st.st_size) != 0) err = errno;
    errno = err;
    return -1;
}
int dos_open_append(const char* name) {
    return dos_open(name, DosOpen::Append);
}

long dos_write_text(int fd, const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    return dos_append(fd, out.data(), out.size());
}

void dos_close(int fd) {
    if (fd >= 0) ::close(fd);
}

bool dos_delete(const char* name) {
    return name && *name && ::unlink(name) == 0;
}

bool read_setting_file(const std::string& path, size_t limit, std::string& out,
                       std::string& error) {
    auto fail = [&](const std::string& why) {
        error = why;
        return false;
    };
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
    struct stat st;
    bool stat_ok = ::fstat(fd, &st) == 0;
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (!stat_ok) return fail(std::string("cannot be read: ") + std::strerror(errno));
        return fail(S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file");
    }
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        return fail("is larger than " + std::to_string(limit) + " bytes");
    }
    // Room for the size it has and one byte more, grown while it fills, never past one byte
    // beyond the limit: a file that grew meanwhile is still refused, and a small file costs
    // no limit-sized buffer.
    out.assign(size_t(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        long n = dos_read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(std::string("cannot be read: ") + std::strerror(err));
        }
        got += size_t(n);
        if (got < out.size() || got > limit) break;
        out.resize(std::min(out.size() * 2, limit + 1));
    }
    ::close(fd);
    if (got > limit) return fail("is larger than " + std::to_string(limit) + " bytes");
    out.resize(got);
    return true;
}

}  // namespace plat
