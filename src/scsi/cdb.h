// Command descriptor blocks: small builders for the 6-, 10- and 16-byte command shapes over
// the platform's big-endian packer and operation codes, and the LOG SENSE parameter reader.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/aspi/scsi.h"

namespace cdb {

// Operation codes, target statuses, device types and the big-endian getters and putters:
// the platform's words, one list for both ends of the request path.
using namespace plat::aspi::words;

constexpr int CDB6 = 6, CDB10 = 10, CDB12 = 12, CDB16 = 16;

// A command of up to 16 bytes and its length.
struct Cdb {
    std::array<uint8_t, CDB16> b{};
    uint8_t len = 0;
    constexpr const uint8_t* data() const { return b.data(); }
};

// A command given as bytes (the user's own): its first len bytes, len at most 16.
constexpr Cdb from_bytes(const uint8_t* bytes, int len) {
    Cdb c;
    c.len = static_cast<uint8_t>(len);
    for (int i = 0; i < len; ++i) c.b[size_t(i)] = bytes[i];
    return c;
}

// op, byte 1, a 24-bit field in bytes 2-4 (transfer length, count or allocation), control 0.
// Commands whose field is one byte (INQUIRY, MODE SENSE) take it in byte 4 all the same.
constexpr Cdb cdb6(uint8_t op, uint8_t byte1, uint32_t field24) {
    Cdb c;
    c.len = CDB6;
    c.b[0] = op;
    c.b[1] = byte1;
    put_be(&c.b[2], field24 & 0xFFFFFF, 3);
    return c;
}

// op, flags byte 1 zero, a 32-bit block address in bytes 2-5, a 16-bit count in 7-8.
constexpr Cdb cdb10(uint8_t op, uint32_t lba, uint16_t count) {
    Cdb c;
    c.len = CDB10;
    c.b[0] = op;
    put_be(&c.b[2], lba, 4);
    put_be(&c.b[7], count, 2);
    return c;
}

// op, byte 1 zero, a 64-bit block address in bytes 2-9, a 32-bit count in 10-13.
constexpr Cdb cdb16(uint8_t op, uint64_t lba, uint32_t count) {
    Cdb c;
    c.len = CDB16;
    c.b[0] = op;
    put_be(&c.b[2], lba, 8);
    put_be(&c.b[10], count, 4);
    return c;
}

static_assert(cdb10(OP_READ10, 0x12345678, 3).b == std::array<uint8_t, 16>{0x28, 0, 0x12, 0x34,
                                                                           0x56, 0x78, 0, 0, 3, 0,
                                                                           0, 0, 0, 0, 0, 0});
static_assert(cdb6(OP_SPACE, 1, uint32_t(-1)).b ==
              std::array<uint8_t, 16>{0x11, 1, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
static_assert(cdb16(OP_READ16, 0x100000005, 1).b ==
              std::array<uint8_t, 16>{0x88, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0});
static_assert(get_be32(cdb10(OP_READ10, 0xCAFEF00D, 0).data() + 2) == 0xCAFEF00D);

// A LOG SENSE answer of `len` bytes (page header, then parameters of a 4-byte header and
// their value): `width` bytes at `at` within the value of parameter `code`, big-endian; width
// 0 takes the whole value (a counter of 1 to 8 bytes, as the drive sizes it). False when the
// page, as long as it says it is and as much as arrived, does not hold them.
constexpr bool log_parameter(const uint8_t* page, size_t len, uint16_t code, int at, int width,
                             uint64_t& v) {
    if (len < 4) return false;
    size_t end = 4 + size_t(get_be16(page + 2));
    if (end > len) end = len;
    for (size_t off = 4; off + 4 <= end; off += 4 + size_t(page[off + 3])) {
        if (get_be16(page + off) != code) continue;
        if (width == 0 && (at != 0 || page[off + 3] == 0 || page[off + 3] > 8)) return false;
        if (width == 0) width = page[off + 3];
        size_t from = off + 4 + size_t(at);
        if (at < 0 || size_t(at + width) > page[off + 3] || from + size_t(width) > end)
            return false;
        v = get_be(page + from, width);
        return true;
    }
    return false;
}

namespace detail {
constexpr uint8_t LOG_EXAMPLE[] = {0x02, 0,    0,    14, 0, 0x03, 0, 2, 0x12,
                                   0x34, 0x80, 0x00, 0,  4, 0,    0, 0, 7};
constexpr uint64_t log_example(uint16_t code, int at, int width) {
    uint64_t v = ~0ull;
    return log_parameter(LOG_EXAMPLE, sizeof LOG_EXAMPLE, code, at, width, v) ? v : ~0ull;
}
}  // namespace detail
static_assert(detail::log_example(0x0003, 0, 2) == 0x1234);
static_assert(detail::log_example(0x8000, 0, 4) == 7);
static_assert(detail::log_example(0x0003, 0, 0) == 0x1234);  // as long as the drive made it
static_assert(detail::log_example(0x8000, 2, 4) == ~0ull);   // past the parameter's value
static_assert(detail::log_example(0x0006, 0, 2) == ~0ull);   // not on the page

}  // namespace cdb
