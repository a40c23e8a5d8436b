// Fuzz target: the simulated tape's image file as anybody may have left it, under the tape
// commands that walk its record chain. Byte 0 gives the number of commands (0-16), each four
// bytes: what it is, then a 24-bit count (signed for SPACE); the rest of the input is the
// image (none: a blank cartridge, no file). The drive is an EXB-8500 of a small cartridge with a
// bad spot and recovered errors, so that writes meet the early warning and the end of the medium as
// well.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/aspi/sim/bus.h"

namespace {

using plat::aspi::Dir;
using plat::aspi::Request;

constexpr const char* IMAGE = "fuzz.tape";
constexpr uint32_t BLOCK = 1024;
constexpr size_t MAX_COMMANDS = 16;

// No bytes: no file, a blank cartridge.
void write_image(const uint8_t* p, size_t n) {
    std::remove(IMAGE);
    if (n == 0) return;
    if (FILE* f = std::fopen(IMAGE, "wb")) {
        std::fwrite(p, 1, n, f);
        std::fclose(f);
    }
}

// One command from its four bytes, run to completion on the drive.
void command(plat::aspi::sim::Device& d, const uint8_t* c, std::vector<uint8_t>& buf) {
    Request r;
    uint32_t n = uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
    uint8_t* cdb = r.cdb;
    r.cdb_len = 6;
    auto count = [&](uint32_t v) {
        cdb[2] = uint8_t(v >> 16);
        cdb[3] = uint8_t(v >> 8);
        cdb[4] = uint8_t(v);
    };
    auto data = [&](Dir dir, uint32_t len) {
        r.dir = dir;
        r.data = buf.data();
        r.data_len = len;
    };
    switch (c[0] % 10) {
        case 0:  // READ(6), fixed blocks
            cdb[0] = 0x08, cdb[1] = 0x01, count(n % 17);
            data(Dir::In, (n % 17) * BLOCK);
            break;
        case 1:  // READ(6), one variable block, SILI from the count's top bit
            cdb[0] = 0x08, cdb[1] = n & 0x800000 ? 0x02 : 0x00, count(n & 0xFFFF);
            data(Dir::In, n & 0xFFFF);
            break;
        case 2:  // SPACE blocks
        case 3:  // SPACE filemarks
            cdb[0] = 0x11, cdb[1] = uint8_t(c[0] % 10 - 2), count(n);
            break;
        case 4:  // SPACE to the end of data
            cdb[0] = 0x11, cdb[1] = 0x03;
            break;
        case 5:  // REWIND
            cdb[0] = 0x01;
            break;
        case 6:  // WRITE(6), fixed blocks
            cdb[0] = 0x0A, cdb[1] = 0x01, count(n % 17);
            data(Dir::Out, (n % 17) * BLOCK);
            break;
        case 7:  // WRITE FILEMARKS
            cdb[0] = 0x10, count(n % 4);
            break;
        case 8:  // LOAD UNLOAD: unload, or load (with a retension)
            cdb[0] = 0x1B, cdb[4] = uint8_t(n & 0x03);
            break;
        default:  // MODE SELECT(6): the density and block length from the count
            cdb[0] = 0x15, cdb[4] = 12;
            data(Dir::Out, 12);
            uint8_t list[12] = {0, 0, 0x10, 8, uint8_t(n >> 16), 0,
                                0, 0, 0,    0, uint8_t(n >> 8),  uint8_t(n)};
            std::copy(list, list + 12, buf.begin());
            break;
    }
    d.execute(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t k = std::min<size_t>(data[0] % (MAX_COMMANDS + 1), (size - 1) / 4);
    const uint8_t* cmds = data + 1;
    qvfuzz::enter_scratch_dir();
    write_image(cmds + 4 * k, size - 1 - 4 * k);

    plat::aspi::sim::DeviceConfig cfg;
    cfg.id = 4;
    cfg.personality = plat::aspi::sim::find_personality("exb-8500");
    cfg.image = IMAGE;
    cfg.capacity = 256 * 1024;
    cfg.early_warning = 32 * 1024;
    cfg.faults.soft_error_every = 7;
    cfg.faults.hard_errors = {100'000};
    std::unique_ptr<plat::aspi::sim::Device> d = plat::aspi::sim::make_device(cfg);
    std::vector<uint8_t> buf(17 * BLOCK + 65536);
    // The power-on unit attention first, then the commands, then a walk over the whole chain
    // both ways.
    static constexpr uint8_t WALK[][4] = {
        {4, 0, 0, 0}, {3, 0x80, 0, 0}, {2, 0x80, 0, 0}, {3, 0x7F, 0xFF, 0xFF}, {5, 0, 0, 0}};
    Request tur;
    tur.cdb_len = 6;
    d->execute(tur);
    for (size_t i = 0; i < k; ++i) command(*d, cmds + 4 * i, buf);
    for (const auto& w : WALK) command(*d, w, buf);
    std::remove(IMAGE);
    return 0;
}
