// Buffered text files of the run-time library, in the current directory. Reading folds a
// CR LF pair into one LF, as a DOS text stream does; writing puts lines as they are given.
#pragma once
#include <cstddef>
#include <cstdio>

namespace plat {

class TextFile {
  public:
    enum class Mode { Read, Update, Append };  // "rt", "r+t" (the file must exist), "at"
    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile() { close(); }

    bool open(const char* name, Mode mode);
    // False when something written could not be put in the file.
    bool close();
    explicit operator bool() const { return f_ != nullptr; }

    int get();  // the next byte 0-255, or -1 at the end of the file
    // Reads up to n - 1 bytes, up to and including a line feed; null at the end of the file.
    char* gets(char* buf, int n);
    bool seek(long offset);  // from the start; false when refused
    bool rewind() { return seek(0); }
    bool write(const void* data, size_t n);

  private:
    std::FILE* f_ = nullptr;
    bool write_failed_ = false;
};

}  // namespace plat
