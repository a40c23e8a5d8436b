// What the program gets from DOS: memory blocks counted against free memory, error reports,
// files in the current directory, and the end of the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace plat {

// A block of memory obtained from the DOS arena; released when the owner goes away.
class DosBlock {
  public:
    DosBlock() = default;
    DosBlock(const DosBlock&) = delete;
    DosBlock& operator=(const DosBlock&) = delete;
    DosBlock(DosBlock&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr, o.n_ = 0; }
    DosBlock& operator=(DosBlock&& o) noexcept;
    ~DosBlock() { release(); }

    // Obtains size bytes (zeroed); false, with errno ENOMEM, when the arena has not that much.
    bool allocate(size_t size);
    void release();
    uint8_t* data() const { return p_; }
    size_t size() const { return n_; }
    explicit operator bool() const { return p_ != nullptr; }
    std::span<uint8_t> span() const { return {p_, n_}; }

  private:
    uint8_t* p_ = nullptr;
    size_t n_ = 0;
};

// Free memory as the start-up sizing sees it: the system's available memory, capped,
// lowered by QV_FREE_MEMORY, less what the program holds in DosBlocks.
uint32_t dos_free_memory();
void dos_init_arena();
// Makes the next n allocations fail (tests of the out-of-memory paths).
void dos_fail_allocations(int n);

// The run-time library's pseudo-random generator: 0 to 32767.
void dos_srand(uint32_t seed);
int dos_rand();

// "text: system text of the last error\n" on the error stream.
void error_report(const char* text);

// Files in the current directory. Results are a handle >= 0 or -1.
//
// Every file the program opens by name is opened by dos_open: it never waits (a FIFO with
// nobody at its other end, a device) and it gives only a regular file; anything else fails
// with errno EISDIR (a directory) or ENXIO (a FIFO, a device, a socket).
enum class DosOpen {
    Read,       // an existing file, read only
    Update,     // an existing file, read and write
    CreateNew,  // a new file, written; fails when the name exists
    Append,     // written at its end, created when missing
};
int dos_open(const char* name, DosOpen how);
int dos_create_new(const char* name);  // dos_open(name, CreateNew)
int dos_open_read(const char* name);   // dos_open(name, Read)
long dos_read(int fd, void* buf, size_t n);
long dos_write(int fd, const void* buf, size_t n);
// Appends one record whole or not at all: when the write fails part way (a full disk), the
// file is cut back to the size it had before, so no torn record is left. n or -1.
long dos_append(int fd, const void* buf, size_t n);
// A text file opened for appending (created when missing), and a record of text appended to
// it as DOS text mode writes it: every "\n" goes out as CR LF, the record whole or not at all
// (dos_append). -1 when it fails.
int dos_open_append(const char* name);
long dos_write_text(int fd, const char* text);
void dos_close(int fd);
// Removes a file (what a write that failed half way left behind); false when it cannot.
bool dos_delete(const char* name);

// A settings file read whole: only a regular file of at most limit bytes. False, with the
// reason in error ("is a directory", ...), otherwise; a FIFO or device is never waited on.
bool read_setting_file(const std::string& path, size_t limit, std::string& out, std::string& error);

}  // namespace plat
