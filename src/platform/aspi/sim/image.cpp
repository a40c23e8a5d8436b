// Disk images (sparse, read through a mapping, pwrite in place) and tape images (records linked
// both ways, in the host's byte order).
#include "platform/aspi/sim/image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat::aspi::sim {
namespace {

bool pread_all(int fd, uint8_t* dst, size_t n, uint64_t off, size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, dst + got, n - got, off_t(off + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;  // end of file
        got += size_t(r);
    }
    return true;
}

bool pwrite_all(int fd, const uint8_t* src, size_t n, uint64_t off) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, src + done, n - done, off_t(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

constexpr uint32_t REC_MAGIC = 0x52545651;  // "QVTR"
constexpr char TAPE_LABEL[16] = "QV SIM TAPE 1";

}  // namespace

// ---- Disk images ----

DiskImage::DiskImage(std::string path, uint64_t bytes, bool read_only)
    : path_(std::move(path)), bytes_(bytes), read_only_(read_only) {}

DiskImage::~DiskImage() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
}

bool DiskImage::map() {
    if (map_) return true;
    if (map_failed_ || fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    uint64_t len = std::min<uint64_t>(uint64_t(st.st_size), bytes_);
    if (len == 0) return false;  // nothing to map yet: pread says the same
    void* p = ::mmap(nullptr, size_t(len), PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        map_failed_ = true;
        return false;
    }
    map_ = static_cast<const uint8_t*>(p);
    mapped_ = len;
    return true;
}

void DiskImage::unmap() {
    if (map_) ::munmap(const_cast<uint8_t*>(map_), size_t(mapped_));
    map_ = nullptr;
    mapped_ = 0;
}

bool DiskImage::open_existing() {
    if (fd_ >= 0) return true;
    if (absent_) return false;
    int fd = read_only_ ? -1 : ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    fd_writable_ = fd >= 0;
    if (fd < 0 && (read_only_ || errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        absent_ = errno == ENOENT;
        return false;
    }
    fd_ = fd;
    return true;
}

bool DiskImage::read(uint64_t off, uint8_t* dst, size_t n) {
    if (!open_existing()) {
        if (!absent_) return false;
        std::memset(dst, 0, n);
        return true;
    }
    size_t got = 0;
    if (map()) {
        got = off < mapped_ ? size_t(std::min<uint64_t>(n, mapped_ - off)) : 0;
        if (got) std::memcpy(dst, map_ + off, got);
    } else if (!pread_all(fd_, dst, n, off, got)) {
        return false;
    }
    if (got < n) std::memset(dst + got, 0, n - got);
    return true;
}

bool DiskImage::writable() {
    if (read_only_) return false;
    if (open_existing()) return fd_writable_;
    return absent_;
}

bool DiskImage::write(uint64_t off, const uint8_t* src, size_t n) {
    if (read_only_) return false;
    if (fd_ < 0) {
        absent_ = false;
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        fd_ = fd;
        fd_writable_ = true;
    }
    if (!fd_writable_) return false;
    if (!sized_) {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return false;
        if (uint64_t(st.st_size) < bytes_ && ::ftruncate(fd_, off_t(bytes_)) != 0) return false;
        if (mapped_ < bytes_) unmap();  // the next read maps the whole disk
        sized_ = true;
    }
    return pwrite_all(fd_, src, n, off);
}

bool DiskImage::erase() {
    if (!open_existing()) return absent_;
    if (!fd_writable_) return false;
    unmap();  // the file's length changes under it
    return ::ftruncate(fd_, 0) == 0 && ::ftruncate(fd_, off_t(bytes_)) == 0;
}

// ---- Tape images ----

TapeImage::~TapeImage() {
    unload();
}

void TapeImage::unload() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TapeImage::header_at(uint64_t off, RecHeader& h) {
    size_t got = 0;
    if (!pread_all(fd_, reinterpret_cast<uint8_t*>(&h), sizeof h, off, got)) return false;
    return got == sizeof h && valid(h);
}

bool TapeImage::valid(const RecHeader& h) {
    return h.magic == REC_MAGIC && h.type >= uint8_t(Rec::Bot) && h.type <= uint8_t(Rec::Eod);
}

// Each step must leave the record behind the head whole and stay inside the file, so that a
// chain aimed back at itself (a looping file) ends as a corrupt medium instead of for ever.
bool TapeImage::ahead(uint64_t next) const {
    return next >= pos_ + sizeof(RecHeader) + cur_.size && end_ >= sizeof(RecHeader) &&
           next <= end_ - sizeof(RecHeader);
}

bool TapeImage::create() {
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    uint8_t blank[FIRST + sizeof(RecHeader)] = {};
    RecHeader bot{REC_MAGIC, uint8_t(Rec::Bot), {}, sizeof TAPE_LABEL, 0, 0, FIRST};
    RecHeader eod{REC_MAGIC, uint8_t(Rec::Eod), {}, 0, 0, 0, 0};
    std::memcpy(blank, &bot, sizeof bot);
    std::memcpy(blank + sizeof bot, TAPE_LABEL, sizeof TAPE_LABEL);
    std::memcpy(blank + FIRST, &eod, sizeof eod);
    if (!pwrite_all(fd, blank, sizeof blank, 0)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    blank_ = false;
    end_ = sizeof blank;
    return true;
}

bool TapeImage::load(bool& read_only) {
    unload();
    read_only = false;
    blank_ = false;
    format_ = 0;
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        read_only = true;
    }
    if (fd < 0) {
        if (errno != ENOENT) return false;
        blank_ = true;
        return rewind();
    }
    fd_ = fd;
    struct stat st;
    RecHeader bot;
    if (::fstat(fd_, &st) != 0 || !header_at(0, bot) || bot.type != uint8_t(Rec::Bot) ||
        bot.next != FIRST || !rewind()) {
        unload();
        return false;
    }
    end_ = uint64_t(st.st_size);
    format_ = uint8_t(bot.reserved);
    return true;
}

bool TapeImage::set_format(uint8_t density) {
    if (blank_ && !create()) return false;
    if (fd_ < 0) return false;
    RecHeader bot;
    if (!header_at(0, bot)) return false;
    bot.reserved = density;
    if (!pwrite_all(fd_, reinterpret_cast<const uint8_t*>(&bot), sizeof bot, 0)) return false;
    format_ = density;
    return true;
}

bool TapeImage::rewind() {
    pos_ = FIRST;
    tape_ = 0;
    if (blank_) {
        cur_ = RecHeader{REC_MAGIC, uint8_t(Rec::Eod), {}, 0, 0, 0, 0};
        return true;
    }
    return header_at(pos_, cur_);
}

bool TapeImage::forward() {
    if (type() == Rec::Eod) return true;
    uint64_t next = cur_.next;
    RecHeader h;
    if (!ahead(next) || !header_at(next, h)) return false;
    tape_ += type() == Rec::Data ? cur_.size : 0;
    pos_ = next;
    cur_ = h;
    return true;
}

bool TapeImage::backward() {
    if (at_bot()) return false;
    uint64_t prev = cur_.prev;
    RecHeader h;
    if (prev < FIRST || prev >= pos_ || !header_at(prev, h) || h.type == uint8_t(Rec::Bot) ||
        prev + sizeof(RecHeader) + h.size > pos_)
        return false;
    tape_ -= h.type == uint8_t(Rec::Data) ? std::min<uint64_t>(h.size, tape_) : 0;
    pos_ = prev;
    cur_ = h;
    return true;
}

bool TapeImage::read(uint8_t* dst, uint32_t n) {
    if (type() != Rec::Data || n > cur_.size) return false;
    uint64_t next = cur_.next;
    if (!ahead(next)) return false;
    RecHeader h;
    if (n == cur_.size && next == pos_ + sizeof(RecHeader) + n) {
        // The data and the next header lie together: one system call.
        iovec iov[2] = {{dst, n}, {&h, sizeof h}};
        ssize_t r = ::preadv(fd_, iov, 2, off_t(pos_ + sizeof(RecHeader)));
        if (r != ssize_t(n + sizeof h) || !valid(h)) return false;
    } else {
        size_t got = 0;
        if (!pread_all(fd_, dst, n, pos_ + sizeof(RecHeader), got) || got != n) return false;
        if (!header_at(next, h)) return false;
    }
    tape_ += cur_.size;
    pos_ = next;
    cur_ = h;
    return true;
}

bool TapeImage::write(Rec type, const uint8_t* data, uint32_t block, uint32_t count) {
    if (blank_ && !create()) return false;
    if (fd_ < 0) return false;
    size_t bytes = size_t(cost(block, count)) + sizeof(RecHeader);
    buf_.resize(bytes);
    uint8_t* p = buf_.data();
    uint64_t off = pos_, prev = cur_.prev;
    for (uint32_t i = 0; i < count; ++i) {
        RecHeader h{REC_MAGIC, uint8_t(type), {}, block, 0, prev, off + sizeof(RecHeader) + block};
        std::memcpy(p, &h, sizeof h);
        if (block) std::memcpy(p + sizeof h, data + size_t(i) * block, block);
        p += sizeof h + block;
        prev = off;
        off = h.next;
    }
    RecHeader eod{REC_MAGIC, uint8_t(Rec::Eod), {}, 0, 0, prev, 0};
    std::memcpy(p, &eod, sizeof eod);
    if (!pwrite_all(fd_, buf_.data(), bytes, pos_)) return false;
    uint64_t new_end = off + sizeof(RecHeader);
    if (end_ > new_end && ::ftruncate(fd_, off_t(new_end)) != 0) return false;
    end_ = new_end;
    tape_ += uint64_t(block) * count;
    pos_ = off;
    cur_ = eod;
    return true;
}

}  // namespace plat::aspi::sim
