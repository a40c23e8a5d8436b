// The sg backend's view of the system, on made-up sysfs, mount and swap tables: which
// devices there are, and which drives are in use and so write protected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/aspi/sg.h"

namespace fs = std::filesystem;

namespace {

class SgTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qv-sg-" + std::to_string(getpid()));
        fs::remove_all(root_);
        // sg0: sda with partitions sda1 and sda2; sg1: sdb, unused; sg2: a tape; sg3: sdc
        // held by device mapper; sg4: sdd used for swap. Hosts 0 and 2.
        device("sg0", "0:0:0:0", "sda", {"sda1", "sda2"});
        device("sg1", "0:0:1:0", "sdb", {});
        device("sg2", "2:0:3:0", "", {});
        device("sg3", "0:0:2:1", "sdc", {});
        fs::create_directories(root_ / "sys/class/scsi_generic/sg3/device/block/sdc/holders/dm-0");
        device("sg4", "2:0:0:0", "sdd", {});
        fs::create_directories(root_ / "sys/class/scsi_generic/notsg");  // no device link
        fs::create_directories(root_ / "dev/disk/by-uuid");
        fs::create_symlink("../../sda2", root_ / "dev/disk/by-uuid/1234-abcd");
        write("proc/self/mounts",
              "proc /proc proc rw 0 0\n/dev/disk/by-uuid/1234-abcd /home ext4 rw 0 0\n");
        write("proc/swaps", "Filename Type Size Used Priority\n/dev/sdd partition 1 0 -2\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    void device(const std::string& sg, const std::string& hctl, const std::string& disk,
                const std::vector<std::string>& parts) {
        fs::path target = root_ / "sys/devices/host" / hctl;
        fs::create_directories(target);
        fs::create_directories(root_ / "sys/class/scsi_generic" / sg);
        fs::create_directory_symlink(target, root_ / "sys/class/scsi_generic" / sg / "device");
        if (disk.empty()) return;
        fs::create_directories(target / "block" / disk / "holders");
        for (const std::string& p : parts) {
            fs::create_directories(target / "block" / disk / p / "holders");
            std::ofstream(target / "block" / disk / p / "partition") << "1\n";
        }
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text;
    }
    std::string root() const { return root_.string(); }

    fs::path root_;
};

TEST_F(SgTree, DevicesInHostChannelTargetLunOrder) {
    auto nodes = plat::aspi::sg_scan(root());
    ASSERT_EQ(nodes.size(), 5u);
    const char* names[] = {"sg0", "sg1", "sg3", "sg4", "sg2"};
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].name, names[i]);
    EXPECT_EQ(nodes[2].target, 2);
    EXPECT_EQ(nodes[2].lun, 1);
    EXPECT_EQ(nodes[4].host, 2);
    EXPECT_EQ(nodes[4].target, 3);
}

TEST_F(SgTree, DrivesInUseAreNamedWithTheReason) {
    struct Case {
        const char* sg;
        std::string why;
    } cases[] = {
        {"sg0", "sda2 is mounted on /home"},  // a partition, through a by-uuid link
        {"sg1", ""},
        {"sg2", ""},  // a tape: no block device
        {"sg3", "sdc is held by dm-0"},
        {"sg4", "sdd is used for swap"},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::aspi::sg_in_use(root(), c.sg), c.why) << c.sg;
    write("proc/self/mounts", "/dev/sdb /mnt vfat rw 0 0\n");
    EXPECT_EQ(plat::aspi::sg_in_use(root(), "sg1"), "sdb is mounted on /mnt");
    EXPECT_EQ(plat::aspi::sg_in_use(root(), "sg0"), "");
}

// A drive in use takes only what reads or reports: every write, format, select, reservation,
// stop, diagnostic, download and vendor command is refused, and so is each opcode that no
// command set gives a reading meaning.
TEST(SgReadType, OnlyReadingCommandsReachADriveInUse) {
    for (uint8_t op : {0x00, 0x03, 0x08, 0x12, 0x1A, 0x25, 0x28, 0x2B, 0x2F, 0x35, 0x37,
                       0x3C, 0x43, 0x4D, 0x5A, 0x88, 0x8F, 0x9E, 0xA0, 0xA3, 0xA8, 0xBE})
        EXPECT_TRUE(plat::aspi::sg_read_type(op)) << std::hex << int(op);
    for (uint8_t op : {0x04, 0x07, 0x0A, 0x10, 0x11, 0x15, 0x16, 0x19, 0x1B, 0x1D, 0x1E,
                       0x2A, 0x2E, 0x3B, 0x3F, 0x41, 0x42, 0x4C, 0x55, 0x5F, 0x7F, 0x85,
                       0x89, 0x8A, 0x8E, 0x93, 0x9F, 0xA1, 0xA4, 0xAA, 0xAE})
        EXPECT_FALSE(plat::aspi::sg_read_type(op)) << std::hex << int(op);
    // Vendor specific groups 6 and 7, and the reserved opcodes of the other groups.
    int vendor = 0;
    for (int op = 0xC0; op <= 0xFF; ++op) vendor += plat::aspi::sg_read_type(uint8_t(op));
    EXPECT_EQ(vendor, 0);
    for (uint8_t op : {0x02, 0x06, 0x0C, 0x0E, 0x20, 0x22, 0x60, 0x7E, 0xB0})
        EXPECT_FALSE(plat::aspi::sg_read_type(op)) << std::hex << int(op);
}

TEST_F(SgTree, DevicesThatCannotBeOpenedAreReportedAndSkipped) {
    std::vector<std::string> errors;
    auto backends = plat::aspi::make_sg_backends(root(), false, errors);
    EXPECT_TRUE(backends.empty());
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[0].rfind("sg: " + root() + "/dev/sg0: ", 0), 0u) << errors[0];
}

}  // namespace
