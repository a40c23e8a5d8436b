// Text files read through the C library's streams.
#include "platform/textfile.h"

namespace plat {

bool TextFile::open(const char* name, Mode mode) {
    close();
    if (!name || !*name) return false;
    f_ = std::fopen(name, mode == Mode::Read ? "rbe" : "r+be");
    return f_ != nullptr;
}

void TextFile::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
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

}  // namespace plat
