// Text files read through the C library's streams.
#include "platform/textfile.h"

#include "platform/dos.h"

namespace plat {

bool TextFile::open(const char* name, Mode mode) {
    close();
    if (!name || !*name) return false;
    int fd = dos_open(name, mode == Mode::Read ? DosOpen::Read : DosOpen::Update);
    if (fd < 0) return false;
    f_ = ::fdopen(fd, mode == Mode::Read ? "rb" : "r+b");
    if (!f_) dos_close(fd);
    left_ = -1;
    return f_ != nullptr;
}

void TextFile::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

int TextFile::raw() {
    if (left_ == 0) return EOF;
    int c = std::getc(f_);
    if (c != EOF && left_ > 0) --left_;
    return c;
}

int TextFile::get() {
    int c = raw();
    if (c == '\r') {
        int next = raw();
        if (next == '\n') return next;
        if (next != EOF) {
            std::ungetc(next, f_);
            if (left_ >= 0) ++left_;
        }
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
    left_ = -1;
    return offset >= 0 && std::fseek(f_, offset, SEEK_SET) == 0;
}

}  // namespace plat
