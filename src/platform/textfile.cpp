// Text files over the C library's streams.
#include "platform/textfile.h"

namespace plat {

bool TextFile::open(const char* name, Mode mode) {
    close();
    if (!name || !*name) return false;
    const char* how = mode == Mode::Read ? "rbe" : mode == Mode::Update ? "r+be" : "abe";
    f_ = std::fopen(name, how);
    write_failed_ = false;
    return f_ != nullptr;
}

bool TextFile::close() {
    if (!f_) return true;
    bool ok = std::fclose(f_) == 0 && !write_failed_;
    f_ = nullptr;
    return ok;
}

int TextFile::get() {
    int c = std::getc(f_);
    if (c == '\r') {
        int next = std::getc(f_);
        if (next == '\n') return next;
        if (next != EOF) std::ungetc(next, f_);
    }
    return c;
}

char* TextFile::gets(char* buf, int n) {
    if (n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
        int c = get();
        if (c == EOF) break;
        buf[i++] = char(c);
        if (c == '\n') break;
    }
    buf[i] = 0;
    return i ? buf : nullptr;
}

bool TextFile::seek(long offset) {
    return offset >= 0 && std::fseek(f_, offset, SEEK_SET) == 0;
}

bool TextFile::write(const void* data, size_t n) {
    if (std::fwrite(data, 1, n, f_) != n) write_failed_ = true;
    return !write_failed_;
}

}  // namespace plat
