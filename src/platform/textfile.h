// Text files of the run-time library read through a buffer, in the current directory: a CR LF
// pair reads as one LF, as from a DOS text stream. (Text is written with dos_write_text.)
#pragma once
#include <cstddef>
#include <cstdio>

namespace plat {

class TextFile {
  public:
    enum class Mode { Read, Update };  // "rt", and "r+t": the file must exist and be writable
    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile() { close(); }

    // Opens through dos_open: only a regular file, and never a wait.
    bool open(const char* name, Mode mode);
    void close();
    explicit operator bool() const { return f_ != nullptr; }

    int get();  // the next byte 0-255, or -1 at the end of the file
    // Reads up to n - 1 bytes, up to and including a line feed; null at the end of the file.
    char* gets(char* buf, int n);
    bool seek(long offset);  // from the start; false when refused
    bool rewind() { return seek(0); }
    // From here on at most bytes more of the file are read (CR LF counts two); then it reads
    // as ended. A seek lifts the bound.
    void bound(long bytes) { left_ = bytes; }

  private:
    int raw();
    std::FILE* f_ = nullptr;
    long left_ = -1;  // bytes that may still be read; -1 without a bound
};

}  // namespace plat
