// The disk image read through its mapping: zeros where nothing was written, what was written
// wherever it lies (past the end of a short file, at the far end of a 2 TiB sparse disk),
// and nothing stale after the file grows or is erased under the mapping.
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "platform/aspi/sim/image.h"
#include "support/sim_harness.h"

using plat::aspi::sim::DiskImage;

namespace {

class SimImage : public qvt::SimBus {
  protected:
    std::vector<uint8_t> read(DiskImage& img, uint64_t off, size_t n) {
        std::vector<uint8_t> v(n, 0xEE);
        EXPECT_TRUE(img.read(off, v.data(), n)) << off;
        return v;
    }
    static bool all(const std::vector<uint8_t>& v, size_t from, size_t to, uint8_t b) {
        for (size_t i = from; i < to; ++i)
            if (v[i] != b) return false;
        return true;
    }
};

TEST_F(SimImage, ReadsWhatWasWrittenAndZerosElsewhereOnADiskOf2To32Blocks) {
    constexpr uint64_t BYTES = (uint64_t(1) << 32) * 512;  // 2 TiB, sparse
    DiskImage img("big.img", BYTES, false);
    EXPECT_TRUE(all(read(img, BYTES - 65024, 65024), 0, 65024, 0));  // no file yet
    const std::vector<uint8_t> data(65024, 0x5A);
    // An odd offset near the last block, and one at block 0.
    for (uint64_t off : {BYTES - 65024 - 512 * 3, uint64_t(0)}) {
        ASSERT_TRUE(img.write(off, data.data(), data.size())) << off;
        auto v = read(img, off - (off ? 100 : 0), 65024 + 200);
        size_t at = off ? 100 : 0;
        EXPECT_TRUE(all(v, 0, at, 0)) << off;
        EXPECT_TRUE(all(v, at, at + 65024, 0x5A)) << off;
        EXPECT_TRUE(all(v, at + 65024, v.size(), 0)) << off;
    }
    struct stat st {};
    ASSERT_EQ(stat("big.img", &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), BYTES);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 24) << "the image stays sparse";
}

TEST_F(SimImage, AShortFileReadsZerosPastItsEndUntilAWriteGrowsIt) {
    std::ofstream("short.img") << std::string(1000, 'a');
    DiskImage img("short.img", 1 << 20, false);
    auto v = read(img, 512, 1024);  // across the file's end
    EXPECT_TRUE(all(v, 0, 488, 'a'));
    EXPECT_TRUE(all(v, 488, 1024, 0));
    const std::vector<uint8_t> data(4096, 0x33);
    ASSERT_TRUE(img.write(8192, data.data(), data.size()));  // past the mapped end
    EXPECT_TRUE(all(read(img, 8192, 4096), 0, 4096, 0x33));
    // Erased, then written past where the first mapping ended: the new bytes, not zeros.
    ASSERT_TRUE(img.erase());
    EXPECT_TRUE(all(read(img, 0, 1024), 0, 1024, 0));
    ASSERT_TRUE(img.write(500'000, data.data(), data.size()));
    EXPECT_TRUE(all(read(img, 500'000, 4096), 0, 4096, 0x33));
}

TEST_F(SimImage, AnEraseAfterAReadOfAShortFileStillShowsLaterWrites) {
    std::ofstream("s.img") << std::string(100, 'b');
    DiskImage img("s.img", 1 << 20, false);
    EXPECT_TRUE(all(read(img, 0, 100), 0, 100, 'b'));  // maps the 100 bytes
    ASSERT_TRUE(img.erase());                          // the file is now the disk's size
    const std::vector<uint8_t> data(512, 0x77);
    ASSERT_TRUE(img.write(65536, data.data(), data.size()));
    EXPECT_TRUE(all(read(img, 65536, 512), 0, 512, 0x77));
}

}  // namespace
