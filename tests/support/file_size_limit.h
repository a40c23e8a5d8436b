// A disk that fills at a given size, for the tests of records that must be whole: while one
// is in force, writes to any file fail past that many bytes (EFBIG; SIGXFSZ is held off).
#pragma once
#include <signal.h>
#include <sys/resource.h>

namespace qvt {

struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old);
        old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    rlimit old{};
    sighandler_t old_handler;
};

}  // namespace qvt
