// What the guest of vm_guest left (boot.sh, guest/run.sh): qvtest's screens on real kernel SCSI
// devices behind a virtio-scsi and an lsi53c895a adapter, the media images afterwards, and
// vm_probe's command tables. Skipped, with the reason, when the guest could not be booted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conformance/conformance.h"
#include "support/e2e_run.h"

namespace fs = std::filesystem;
using qvt::cells_text;
using qvt::contains;
using qvt::file_text;
using qvt::screen_lines;

namespace {

// Where vm_guest left the guest's media and results.
fs::path work() {
    return fs::path(QV_VM_WORK);
}

class Guest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fs::exists(work() / "skipped"))
            GTEST_SKIP() << "the guest was not booted: " << file_text(work() / "skipped");
        ASSERT_TRUE(fs::exists(results() / "log.txt")) << "the guest left no results";
    }
    static fs::path results() { return work() / "results"; }
    static std::string file(const std::string& name) { return file_text(results() / name); }

    // The screens of one run of the program; the run must have ended by its script (exit 0).
    struct Run {
        std::string name;
        int rc = -1;
        std::vector<plat::ScreenDump> dumps;
        std::string screen(const std::string& label) const {
            for (auto it = dumps.rbegin(); it != dumps.rend(); ++it)
                if (it->label == label) return screen_lines(*it);
            ADD_FAILURE() << name << ": no screen '" << label << "'";
            return {};
        }
        const plat::ScreenDump* dump(const std::string& label) const {
            for (auto it = dumps.rbegin(); it != dumps.rend(); ++it)
                if (it->label == label) return &*it;
            ADD_FAILURE() << name << ": no screen '" << label << "'";
            return nullptr;
        }
    };
    static Run run(const std::string& name) {
        Run r;
        r.name = name;
        std::string rc = file(name + ".rc");
        r.rc = rc.empty() ? -1 : std::atoi(rc.c_str());
        r.dumps = plat::read_dump_file((results() / (name + ".dumps")).string());
        EXPECT_EQ(r.rc, 0) << name << " (124/137: killed at its time limit, 98: ran out of keys)\n"
                           << file(name + ".err");
        return r;
    }

    // vm_probe's lines "R a=A t=T cmd=NAME outcome=... status=SS host=HH sense=K/AA/QQ resid=N".
    struct Reply {
        std::string outcome, status, host, sense;
        long resid = -1;
    };
    static std::map<std::string, Reply> probe(const std::string& name) {
        std::map<std::string, Reply> out;
        std::istringstream in(file(name));
        std::regex line(
            "^R a=(\\d+) t=(\\d+) cmd=(\\S+) outcome=(\\S+) status=(\\S+) host=(\\S+) "
            "sense=(\\S+) resid=(\\d+)$");
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (!std::regex_match(l, m, line)) continue;
            out[m[1].str() + ":" + m[2].str() + ":" + m[3].str()] = {m[4], m[5], m[6], m[7],
                                                                     std::stol(m[8])};
        }
        return out;
    }
};

// Text of a scan line beside the target menu, trailing blanks cut.
std::string scan_line(const plat::ScreenDump& d, int row) {
    std::string s = cells_text(d, 16, row, 44);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST_F(Guest, ScanListsTheDevicesOfEachAdapter) {
    Run r = run("scan");
    struct Expect {
        const char* label;
        std::vector<std::string> lines;  // rows 5-20: two a target
    } adapters[] = {
        {"a0",
         {"Disk   , QEMU     QEMU HARDDISK", "Capacity = 32768 Blocks (512 Byte)",
          "CD-ROM , QEMU     QEMU CD-ROM", "Capacity = 4096 Blocks (2048 Byte)",
          "Disk   , QEMU     QEMU HARDDISK", "Capacity = 8388608 Blocks (512 Byte)",
          "Not Available", "", "Not Available", "", "Not Available", "", "Not Available", "",
          "Host Adapter #0", "Linux sg host 0  QV ASPI Manager"}},
        {"a1",
         {"Disk   , QEMU     QEMU HARDDISK", "Capacity = 32768 Blocks (512 Byte)", "Not Available",
          "", "CD-ROM , QEMU     QEMU CD-ROM", "Capacity = 4096 Blocks (2048 Byte)",
          "Disk   , QEMU     QEMU HARDDISK", "Capacity = 65536 Blocks (512 Byte)",
          "Disk   , QEMU     QEMU HARDDISK", "Capacity = 8388608 Blocks (512 Byte)",
          "Not Available", "", "Not Available", "", "Host Adapter #1",
          "Linux sg host 1  QV ASPI Manager"}},
    };
    for (const Expect& e : adapters) {
        const plat::ScreenDump* d = r.dump(e.label);
        if (!d) continue;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(scan_line(*d, 5 + i), e.lines[i]) << e.label << " row " << 5 + i;
    }
    // The scsi_debug tape is a third adapter; Right past the last adapter wraps to the first.
    if (const plat::ScreenDump* d = r.dump("a2")) {
        EXPECT_EQ(cells_text(*d, 19, 3, 26), "Host Adapter = #2, LUN = 0");
        EXPECT_EQ(scan_line(*d, 5), "Tape   , Linux    scsi_debug");
        EXPECT_EQ(scan_line(*d, 6), "On Line");
    }
    if (const plat::ScreenDump* d = r.dump("wrap")) {
        EXPECT_EQ(cells_text(*d, 19, 3, 26), "Host Adapter = #0, LUN = 0");
    }
}

// qvtest --list names every kernel device as lsscsi -g does (H:C:T:L, the sg node and the
// block or tape node, vendor, model, revision) and its serial number as sg_vpd reads it.
TEST_F(Guest, TheListingNamesEachDeviceAsLsscsiAndSgVpdDo) {
    ASSERT_EQ(file("list.rc"), "0\n") << file("list.err");
    nlohmann::json list = nlohmann::json::parse(file("list.json"), nullptr, false);
    ASSERT_TRUE(list.is_object() && list["drives"].is_array()) << file("list.json");
    std::map<std::string, std::string> serial;  // sg node -> unit serial number
    std::istringstream vpd(file("vpd-sn.txt"));
    for (std::string l; std::getline(vpd, l);) {
        size_t sp = l.find(' ');
        if (sp != std::string::npos && sp + 1 < l.size())
            serial[l.substr(0, sp)] = l.substr(sp + 1);
    }
    std::istringstream in(file("lsscsi.txt"));
    std::regex line(
        "^\\[(\\d+:\\d+:\\d+:\\d+)\\]\\s+(\\S+)\\s+(\\S+)\\s+(.*\\S)\\s+(\\S+)\\s+"
        "(\\S+)\\s+(/dev/sg\\d+)\\s*$");
    int seen = 0;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        const nlohmann::json* d = nullptr;
        for (const nlohmann::json& e : list["drives"])
            if (e.value("kernel", "") == m[1].str()) d = &e;
        ASSERT_NE(d, nullptr) << l << " is not in " << file("list.json");
        EXPECT_EQ(d->value("path", ""), m[7].str()) << l;
        if (m[6].str() != "-") {
            EXPECT_EQ(d->value("node", ""), m[6].str()) << l;
        }
        EXPECT_EQ(d->value("vendor", ""), m[3].str()) << l;
        EXPECT_EQ(d->value("product", "").substr(0, 16), m[4].str().substr(0, 16)) << l;
        EXPECT_EQ(d->value("revision", ""), m[5].str()) << l;
        auto s = serial.find(m[7].str());
        if (s != serial.end()) {
            EXPECT_EQ(d->value("serial", ""), s->second) << l;
        }
        ++seen;
    }
    EXPECT_GE(seen, 7);
}

// A host whose target ids go past 7: every device of it is listed with its kernel address,
// none dropped, each at an address the menus reach (targets and LUNs 0-7).
TEST_F(Guest, TargetsPastSevenAreListedNoneDropped) {
    if (file("list-wide.rc").empty()) GTEST_SKIP() << "the guest could not add the host";
    ASSERT_EQ(file("list-wide.rc"), "0\n") << file("list-wide.err");
    nlohmann::json list = nlohmann::json::parse(file("list-wide.json"), nullptr, false);
    ASSERT_TRUE(list.is_object() && list["drives"].is_array()) << file("list-wide.json");
    std::istringstream in(file("lsscsi-wide.txt"));
    std::regex line("^\\[(\\d+):(\\d+):(\\d+):(\\d+)\\].*(/dev/sg\\d+)\\s*$");
    int past_seven = 0;
    std::set<std::string> addresses;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        const std::string kernel =
            m[1].str() + ":" + m[2].str() + ":" + m[3].str() + ":" + m[4].str();
        past_seven += std::stoi(m[3]) > 7;
        const nlohmann::json* d = nullptr;
        for (const nlohmann::json& e : list["drives"])
            if (e.value("kernel", "") == kernel) d = &e;
        ASSERT_NE(d, nullptr) << l << " is not listed";
        EXPECT_EQ(d->value("path", ""), m[5].str()) << l;
        EXPECT_LE(d->value("target", 99), 7) << l;
        EXPECT_LE(d->value("lun", 99), 7) << l;
        EXPECT_TRUE(addresses.insert(d->value("address", "")).second) << l << " shares an address";
    }
    EXPECT_GE(past_seven, 2) << file("lsscsi-wide.txt");
}

// The health snapshot of a kernel disk reads what smartctl reads there: its temperature, its
// trip temperature and its grown defects, where smartctl shows them.
TEST_F(Guest, TheHealthSnapshotAgreesWithSmartctl) {
    if (file("health.rc").empty()) GTEST_SKIP() << "the guest could not add a disk host";
    if (!contains(file("smartctl.txt"), "smartmontools.org"))
        GTEST_SKIP() << "no smartctl in the guest";
    ASSERT_EQ(file("health.rc"), "0\n") << file("health.err") << file("health.json");
    nlohmann::json end = nlohmann::json::parse(file("health.json"), nullptr, false);
    ASSERT_TRUE(end.is_object() && end["health"].is_object()) << file("health.json");
    const nlohmann::json& h = end["health"];
    struct Figure {
        const char* smartctl;  // the line's label
        const char* key;       // the snapshot's field
    } figures[] = {
        {"Current Drive Temperature:", "temperature_c"},
        {"Drive Trip Temperature:", "reference_temperature_c"},
        {"Elements in grown defect list:", "grown_defects"},
    };
    int compared = 0;
    std::istringstream in(file("smartctl.txt"));
    for (std::string l; std::getline(in, l);)
        for (const Figure& f : figures) {
            if (l.rfind(f.smartctl, 0) != 0) continue;
            const std::string rest = l.substr(std::strlen(f.smartctl));
            if (rest.find_first_of("0123456789") == std::string::npos)
                continue;  // "<not available>"
            const int said = std::stoi(rest.substr(rest.find_first_of("0123456789")));
            ASSERT_TRUE(h.contains(f.key)) << f.key << " missing: " << h.dump();
            EXPECT_EQ(h[f.key].get<int>(), said) << l;
            ++compared;
        }
    // The drive's own verdict on itself: smartctl's health status is the informational
    // exceptions page the snapshot read.
    if (contains(file("smartctl.txt"), "SMART Health Status: OK")) {
        ASSERT_TRUE(h.contains("informational_exceptions")) << h.dump();
        EXPECT_EQ(h["informational_exceptions"].value("asc", -1), 0) << h.dump();
        EXPECT_EQ(end.value("verdict", ""), "passed");
        ++compared;
    }
    EXPECT_GE(compared, 2) << file("smartctl.txt") << h.dump();
}

TEST_F(Guest, AdaptersAndIdsAreTheHostsAndTargetsThatLsscsiShows) {
    // lsscsi -g: "[H:C:T:L]  type  vendor  model  rev  /dev/node  /dev/sgN"; adapter n is the
    // nth SCSI host in number order.
    Run r = run("scan");
    std::istringstream in(file("lsscsi.txt"));
    std::regex line(
        "^\\[(\\d+):(\\d+):(\\d+):(\\d+)\\]\\s+(\\S+)\\s+(\\S+)\\s+(.*\\S)\\s+\\S+\\s+"
        "\\S+\\s+/dev/sg\\d+\\s*$");
    std::set<int> hosts;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    int seen = 0;
    for (const std::string& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, line)) hosts.insert(std::stoi(m[1]));
    }
    for (const std::string& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int adapter = int(std::distance(hosts.begin(), hosts.find(std::stoi(m[1]))));
        int target = std::stoi(m[3]);
        const char* label[] = {"a0", "a1", "a2"};
        ASSERT_LT(adapter, 3) << l;
        const plat::ScreenDump* d = r.dump(label[adapter]);
        if (!d) continue;
        std::string shown = scan_line(*d, 5 + 2 * target);
        std::string type = m[5];
        const char* text = type == "disk"   ? "Disk   , "
                           : type == "tape" ? "Tape   , "
                                            : "CD-ROM , ";
        EXPECT_EQ(shown.substr(0, 9), text) << l;
        EXPECT_TRUE(contains(shown, m[6].str())) << l << " -> " << shown;
        EXPECT_TRUE(contains(shown, m[7].str().substr(0, 16))) << l << " -> " << shown;
        ++seen;
    }
    EXPECT_GE(seen, 7);
}

// The disk tests on the disk at id 0 of each adapter, Destructive on.
TEST_F(Guest, DiskTestsRunToTheirEndOnEachAdapter) {
    for (const char* disk : {"disk0", "disk1"}) {
        SCOPED_TRACE(disk);
        std::string d = disk;
        struct Case {
            const char* run;
            const char* label;
            std::vector<std::string> shows;
        } cases[] = {
            {"random", "run", {"Random Disk Read Test", "Total Blocks = 32767"}},
            {"seqread", "end", {"Final Block Read", "Average Transfer Rate = "}},
            {"verify", "end", {"Final Block Verified"}},
            {"randomwr", "run", {"Random Disk Write/Read Test", "Total Blocks = 32767"}},
            {"seqwr",
             "end",
             {std::string("Startblock = 0  Endblock = 999 Data = ") + (d == "disk0" ? "3C" : "5A") +
                  " (Pass 2 of 1)",
              "Final Block Written/Read"}},
            {"butterfly", "end", {"Test Complete", "Pass 1 of 1 - 500   0"}},
            {"xfer",
             "end",
             {"(156 Reads of 128 Blocks using 512 byte blocks)",
              "Sustained Average Transfer Rate"}},
            {"surface", "map", {"(Each . = 43  blocks)", "Scan ended: no read errors"}},
            {"surface", "curve", {"Read Rate Across Blocks 0 - 32767", "256 commands, 0 failed"}},
        };
        for (const Case& c : cases) {
            Run r = run(d + "-" + c.run);
            std::string s = r.screen(c.label);
            for (const std::string& want : c.shows) EXPECT_TRUE(contains(s, want)) << c.run << s;
            for (const char* never : {"Sense Key", "Compare", "Failed", "ASPI"})
                EXPECT_FALSE(contains(s, never)) << c.run << s;
            EXPECT_TRUE(contains(s, "Errors = 0")) << c.run << s;
        }
        EXPECT_TRUE(contains(run(d + "-random").screen("run"), "*"));
        // Surface Scan's file: a range a READ of 128 blocks (the disk has fewer blocks than
        // the map has cells times one READ), every one good and timed on the real clock; a
        // READ the guest made slow is listed too, and good.
        std::istringstream csv(file(d + "-surface.csv"));
        std::string line;
        int rows = 0, untimed = 0;
        std::getline(csv, line);
        EXPECT_EQ(line,
                  "kind,first block,blocks,reads,bad blocks,slow reads,min ms,median ms,max ms,"
                  "MB/s,status");
        while (std::getline(csv, line)) {
            EXPECT_TRUE(line.size() > 5 && line.compare(line.size() - 5, 5, ",good") == 0) << line;
            if (line.rfind("read,", 0) == 0) continue;
            EXPECT_EQ(line.rfind("range," + std::to_string(rows * 128) + ",128,1,0,", 0), 0u)
                << line;
            untimed += contains(line, ",0.000,0.000,0.000,");
            ++rows;
        }
        EXPECT_EQ(rows, 256);
        EXPECT_LT(untimed, rows);
    }
}

// Written data reached the medium where the tests meant it and nowhere else: the pattern over
// blocks 0-999, A5h where Random Write/Read wrote, each other block still its own text.
TEST_F(Guest, WrittenBlocksAreOnTheMediumAndNoOthersChanged) {
    for (const char* disk : {"d0", "d1"}) {
        SCOPED_TRACE(disk);
        std::string image = file_text(work() / (std::string(disk) + ".img"));
        ASSERT_EQ(image.size(), 16u << 20);
        char pattern = std::string(disk) == "d0" ? '\x3C' : '\x5A';
        int random_written = 0, bad = 0;
        for (size_t b = 0; b < image.size() / 512; ++b) {
            std::string block = image.substr(b * 512, 512);
            std::string own = std::string(disk) + " block " + std::to_string(b);
            own.resize(512, ' ');
            if (b < 1000) {
                bad += block != std::string(512, pattern);
            } else if (block == std::string(512, '\xA5')) {
                ++random_written;
            } else if (block != own && ++bad < 5) {
                ADD_FAILURE() << "block " << b << " changed: " << block.substr(0, 40);
            }
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(random_written, 0);
    }
}

TEST_F(Guest, CdromsReadAndRefuseWrites) {
    // The program refuses a write test on a CD-ROM; the drive itself refuses a WRITE(10) with
    // DATA PROTECT, WRITE PROTECTED on either adapter.
    Run r = run("cd");
    for (const char* read : {"read0", "read1"})
        EXPECT_TRUE(contains(r.screen(read), "Final Block Read")) << read;
    for (const char* write : {"write0", "write1"})
        EXPECT_TRUE(contains(r.screen(write), "CD-ROM's CANNOT be written")) << write;
    // A WRITE(10) sent as a user-defined command reaches the drive, which refuses it.
    Run udc = run("cdwrite");
    for (const char* refused : {"refused0", "refused1"}) {
        std::string s = udc.screen(refused);
        EXPECT_TRUE(contains(s, "Sense Key = 7, Sense Code = 27, Subsense Code = 0")) << s;
        EXPECT_TRUE(contains(s, "Data Protect, Write Protected")) << s;
    }
    auto replies = probe("transport.txt");
    for (const char* cd : {"0:1", "1:2"}) {
        const Reply& w = replies[std::string(cd) + ":WRITE10_1"];
        EXPECT_EQ(w.status, "02") << cd;
        EXPECT_EQ(w.sense, "7/27/00") << cd;
        EXPECT_EQ(replies[std::string(cd) + ":READ10_1"].status, "00") << cd;
    }
}

// A disk in use, mounted or held open exclusively by another process: every write-type
// command ends with DATA PROTECT, reads still work.
TEST_F(Guest, DisksInUseRefuseWritesAndStillRead) {
    struct Case {
        const char* run;
        const char* probe;
        const char* target;
    } cases[] = {{"mounted", "protect-mounted.txt", "1:3"}, {"held", "protect-held.txt", "1:0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        Run r = run(c.run);
        EXPECT_TRUE(contains(r.screen("box"), "Write Command Failed at Block 0"));
        std::string win = r.screen("win");
        EXPECT_TRUE(contains(win, "Sense Key = 7, Sense Code = 27, Subsense Code = 0")) << win;
        EXPECT_TRUE(contains(win, "Data Protect, Write Protected")) << win;
        EXPECT_TRUE(contains(r.screen("end"), "Final Block Written/Read"));
        auto replies = probe(c.probe);
        int writes = 0, reads = 0;
        for (const auto& [key, reply] : replies) {
            bool write = contains(key, ":W:");
            (write ? writes : reads) += 1;
            EXPECT_EQ(reply.outcome, "done") << key;
            EXPECT_EQ(reply.status, write ? "02" : "00") << key;
            EXPECT_EQ(reply.sense, write ? "7/27/00" : "0/00/00") << key;
        }
        EXPECT_GE(writes, 8);
        EXPECT_GE(reads, 7);
    }
    EXPECT_TRUE(contains(run("mounted").screen("seqread"), "Final Block Read"));
    EXPECT_TRUE(contains(file("hold.txt"), "holding /dev/sd"));
}

TEST_F(Guest, UserCommandsCannotGetRoundTheProtection) {
    // On the mounted disk: a vendor command (C0h) and a WRITE(12) typed in are refused before
    // they reach the drive; an INQUIRY from commands.dat is answered.
    Run r = run("mounted-udc");
    for (const char* refused : {"vendor", "write12"}) {
        std::string s = r.screen(refused);
        EXPECT_TRUE(contains(s, "Sense Key = 7, Sense Code = 27, Subsense Code = 0")) << s;
        EXPECT_TRUE(contains(s, "Data Protect, Write Protected")) << s;
    }
    std::string s = r.screen("inquiry");
    EXPECT_TRUE(contains(s, "Command Executed OK")) << s;
}

TEST_F(Guest, ConfirmDriveReportsEachKernelDevice) {
    Run r = run("confirm");
    struct Case {
        const char* label;
        const char* product;
        const char* type;
        const char* media;
    } cases[] = {
        {"disk0", "Product is 'QEMU HARDDISK   '", "Type  0", "FIXED"},
        {"cd0", "Product is 'QEMU CD-ROM     '", "Type  5", "REMOVEABLE"},
        {"disk1", "Product is 'QEMU HARDDISK   '", "Type  0", "FIXED"},
        {"cd1", "Product is 'QEMU CD-ROM     '", "Type  5", "REMOVEABLE"},
        {"tape", "Product is 'scsi_debug      '", "Type  1", "FIXED"},
    };
    for (const Case& c : cases) {
        std::string s = r.screen(c.label);
        EXPECT_TRUE(contains(s, "Confirm Drive Information")) << c.label << s;
        EXPECT_TRUE(contains(s, c.product)) << c.label << s;
        EXPECT_TRUE(contains(s, std::string("This device is a SCSI Device ") + c.type))
            << c.label << s;
        EXPECT_TRUE(contains(s, std::string("This is a ") + c.media + " media device"))
            << c.label << s;
        EXPECT_TRUE(contains(s, "This unit is ON LINE")) << c.label << s;
    }
}

TEST_F(Guest, MountedFilesystemIsUnchangedAndAllowMountedLiftsTheProtection) {
    EXPECT_TRUE(contains(file("mounted.txt"), " /mnt ext2 ")) << file("mounted.txt");
    EXPECT_EQ(file("fs-file.txt"), "qvtest was here\n");
    // The writes aimed at blocks 0-10 (A5h over ext2's zeroed boot area); only the superblock
    // and the group descriptors (blocks 2-5), which ext2 itself stamps, may differ.
    std::istringstream changed(file("fs-changed.txt"));
    for (std::string b; std::getline(changed, b);) {
        int n = std::stoi(b);
        EXPECT_TRUE(n >= 2 && n <= 5) << "block " << n << " of the filesystem changed";
    }
    Run allowed = run("allowed");
    std::string s = allowed.screen("end");
    EXPECT_TRUE(contains(s, "Startblock = 60000  Endblock = 60100")) << s;
    EXPECT_TRUE(contains(s, "Final Block Written/Read")) << s;
    EXPECT_FALSE(contains(s, "Sense Key")) << s;
}

// Commands the devices refuse come back decoded the same on both adapters, whatever each
// adapter says of residuals; no host status on a command that the target answered.
TEST_F(Guest, RefusedCommandsAreDecodedAlikeOnBothAdapters) {
    auto replies = probe("transport.txt");
    struct Case {
        const char* cmd;
        const char* status;
        const char* sense;
    } cases[] = {
        {"INQUIRY_255", "00", "0/00/00"},        {"READ_CAPACITY", "00", "0/00/00"},
        {"READ10_1_INTO_4096", "00", "0/00/00"}, {"READ10_PAST_END", "02", "5/21/00"},
        {"REASSIGN_BLOCKS", "02", "5/20/00"},    {"VERIFY10_BYTCHK", "02", "5/24/00"},
        {"LOG_SENSE", "02", "5/20/00"},          {"OPCODE_FF", "02", "5/20/00"},
    };
    const std::map<std::string, long> lengths = {
        {"INQUIRY_255", 255},     {"READ_CAPACITY", 8},   {"READ10_1_INTO_4096", 4096},
        {"READ10_PAST_END", 512}, {"REASSIGN_BLOCKS", 8}, {"VERIFY10_BYTCHK", 512},
        {"LOG_SENSE", 256},       {"OPCODE_FF", 0}};
    for (const char* disk : {"0:0", "0:2", "1:0", "1:3"})
        for (const Case& c : cases) {
            std::string key = std::string(disk) + ":" + c.cmd;
            ASSERT_TRUE(replies.count(key)) << key;
            const Reply& r = replies[key];
            EXPECT_EQ(r.outcome, "done") << key;
            EXPECT_EQ(r.status, c.status) << key;
            EXPECT_EQ(r.host, "00") << key;
            EXPECT_EQ(r.sense, c.sense) << key;
            EXPECT_LE(r.resid, lengths.at(c.cmd)) << key;
        }
    // The scsi_debug tape, where the kernel emulates one.
    if (replies.count("2:0:READ_BLOCK_LIMITS")) {
        EXPECT_EQ(replies["2:0:READ_BLOCK_LIMITS"].status, "00");
        EXPECT_EQ(replies["2:0:REWIND"].status, "00");
    }
}

// A disk that goes away in the middle of a Sequential Read: a hot unplug on virtio-scsi (the
// QEMU monitor's device_del), a sysfs delete on lsi53c895a. The read ends in the decoded error
// window, never as a success, and the program goes on to its normal end.
TEST_F(Guest, DiskThatDisappearsEndsTheReadWithADecodedError) {
    // Either the disk is gone from its adapter (the manager's SRB status 82h, which the window
    // names "ASPI Error") or the adapter reports the connection lost, as the kernel sees it
    // first.
    for (const char* name : {"unplug", "deleted"}) {
        SCOPED_TRACE(name);
        Run r = run(name);
        std::string err = r.screen("err");
        EXPECT_TRUE(contains(err, "Sequential Disk Read Test")) << err;
        bool gone = contains(err, "ASPI Error");
        bool lost = contains(err, "Sense Key = b, Sense Code = 8, Subsense Code = 0") &&
                    contains(err, "Communication Failure");
        EXPECT_TRUE(gone || lost) << err;
        EXPECT_FALSE(contains(err, "Final Block Read")) << err;
        EXPECT_FALSE(contains(r.screen("after"), "Sense Key"));
    }
    std::string left = file("sg-after.txt");
    EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 6) << left;
}

// The conformance table through sg on each adapter (vm_conformance's "ROW ADAPTER/NAME ..."
// lines): every row ran and passed, the tape rows on the first adapter only (the tape is the
// third host's). Each failing or missing row is named with what failed.
TEST_F(Guest, ConformanceTableOnEachAdapter) {
    std::map<std::string, std::string> rows;
    std::istringstream in(file("conformance.txt"));
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("ROW ", 0) != 0) continue;
        size_t sp = l.find(' ', 4);
        rows[l.substr(4, sp - 4)] = sp == std::string::npos ? "" : l.substr(sp + 1);
    }
    qvt::conf::Unit any{0, 0, 0, 512, 1000};
    for (const auto& c : qvt::conf::cases({qvt::conf::Column::Sg, "", any, any, any}))
        for (const char* adapter : {"virtio", "lsi"}) {
            std::string key = std::string(adapter) + "/" + c.name;
            bool tape_less = c.kind == qvt::conf::Kind::Tape && key[0] == 'l';
            auto it = rows.find(key);
            if (it == rows.end())
                ADD_FAILURE() << key << " did not run\n" << file("conformance.txt");
            else if (it->second != (tape_less ? "skip" : "ok"))
                ADD_FAILURE() << key << ": " << it->second;
        }
}

}  // namespace

// The burn-in station on the kernel's drives: a plan that writes refuses the mounted disk as
// qvtest refuses its writes (not run, nothing started, the filesystem's blocks unchanged as
// the test above checks); a plan that only reads tests it beside another disk.
TEST_F(Guest, StationRefusesAMountedDiskToAPlanThatWrites) {
    EXPECT_EQ(file("station-write.rc"), "1\n") << file("station-write.err");
    std::string table = file("station-write.out");
    EXPECT_TRUE(contains(table, "1:3:0")) << table;
    EXPECT_TRUE(contains(table, "not run: in use: ")) << table;
    EXPECT_FALSE(contains(table, "Type YES")) << "nothing it may write, nothing to confirm";
    std::string fs_summary = file("station-write-fs.json");
    EXPECT_TRUE(contains(fs_summary, "\"verdict\": \"not run\"")) << fs_summary;
    EXPECT_TRUE(contains(fs_summary, "\"refused\": \"in use: ")) << fs_summary;

    EXPECT_EQ(file("station-read.rc"), "0\n")
        << file("station-read.out") << file("station-read.err");
    EXPECT_TRUE(contains(file("station-read-fs.json"), "\"verdict\": \"passed\""));
}
