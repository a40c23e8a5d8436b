// The media of the simulated devices, in files of the current directory: a disk or CD-ROM is
// a sparse image read through a mapping of it and written in place; a tape is a file of headered
// records linked both ways (BOT, data blocks, filemarks, end of data), so spacing backwards is as
// cheap as forwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::aspi::sim {

class DiskImage {
  public:
    DiskImage(std::string path, uint64_t bytes, bool read_only);
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    // Unwritten parts, and a file that does not exist yet, read as zeros.
    bool read(uint64_t off, uint8_t* dst, size_t n);
    // The first write creates the file at its full size (sparse).
    bool write(uint64_t off, const uint8_t* src, size_t n);
    // Everything reads as zeros again, and costs no space (FORMAT UNIT).
    bool erase();
    // False when the file exists but may only be read (its permissions say so).
    bool writable();
    const std::string& path() const { return path_; }

  private:
    bool open_existing();
    // Maps the file as far as it reaches (at most the disk's size); false leaves reads to
    // pread (an image too large to map, or a file that cannot be).
    bool map();
    void unmap();

    std::string path_;
    uint64_t bytes_;
    bool read_only_;
    int fd_ = -1;
    // The file mapped for reading: a READ is one copy from it, with no walk of the page
    // cache per command; past mapped_ (the file's end) the disk reads as zeros.
    const uint8_t* map_ = nullptr;
    uint64_t mapped_ = 0;
    bool map_failed_ = false;
    bool fd_writable_ = false;
    bool absent_ = false;  // known not to exist yet
    bool sized_ = false;   // the file has its full size
};

enum class Rec : uint8_t { Bot = 1, Data = 2, Filemark = 3, Eod = 4 };

// A record header in the tape file; offsets are of headers, sizes of the data that follows.
// The BOT record's reserved word holds the density code the cartridge was written in from
// its beginning (0: none recorded, as in files made before it was kept).
struct RecHeader {
    uint32_t magic;
    uint8_t type;
    uint8_t pad[3];
    uint32_t size;
    uint32_t reserved;
    uint64_t prev;
    uint64_t next;
};
static_assert(sizeof(RecHeader) == 32);

class TapeImage {
  public:
    explicit TapeImage(std::string path) : path_(std::move(path)) {}
    ~TapeImage();
    TapeImage(const TapeImage&) = delete;
    TapeImage& operator=(const TapeImage&) = delete;

    // Opens the cartridge with the head at BOT. A file that does not exist is a blank tape,
    // created by the first write. False when the file cannot be used; read_only when it may
    // only be read.
    bool load(bool& read_only);
    void unload();
    // The density code the cartridge was written in (0: not known), and a new one for a
    // cartridge written from its beginning.
    uint8_t format() const { return format_; }
    bool set_format(uint8_t density);

    bool rewind();
    bool at_bot() const { return pos_ == FIRST; }
    Rec type() const { return Rec(cur_.type); }  // the record in front of the head
    uint32_t size() const { return cur_.size; }
    // How far along the medium the head is: the bytes of the data records behind it. The
    // headers are the file's, not the tape's, and a filemark takes none.
    uint64_t offset() const { return tape_; }
    // Over the record in front of the head (never past the end of data).
    bool forward();
    // Back over the record behind the head; false at BOT.
    bool backward();
    // The first n bytes of the data record in front of the head, then over it.
    bool read(uint8_t* dst, uint32_t n);
    // count records of `block` bytes each (data null for filemarks) written at the head, which
    // then sits before the new end of data: whatever followed is gone.
    bool write(Rec type, const uint8_t* data, uint32_t block, uint32_t count);
    // Bytes the records of a write take in the file.
    static uint64_t cost(uint32_t block, uint32_t count) {
        return uint64_t(count) * (sizeof(RecHeader) + block);
    }

    static constexpr uint64_t FIRST = sizeof(RecHeader) + 16;  // after the BOT record

  private:
    bool header_at(uint64_t off, RecHeader& h);
    static bool valid(const RecHeader& h);
    bool ahead(uint64_t next) const;  // a link forward from the head that may be followed
    bool create();

    std::string path_;
    int fd_ = -1;
    bool blank_ = false;  // no file yet: BOT, then the end of data
    uint8_t format_ = 0;
    uint64_t pos_ = FIRST;  // the file offset of the header in front of the head
    uint64_t tape_ = 0;     // offset(): the data behind the head
    uint64_t end_ = 0;      // file size
    RecHeader cur_{};
    std::vector<uint8_t> buf_;
};

}  // namespace plat::aspi::sim
