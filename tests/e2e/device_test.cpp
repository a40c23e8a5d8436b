// The Device entry of the main bar on the scripted terminal: the scan of the default sim bus,
// adapter and LUN changes, the selection with its status line, Lock SCSI 0, no manager.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

// Text of the scan beside the target menu: 0-based column 16 on, rows 5 to 20.
// (A long capacity line runs a little past the 36 columns that the scan clears.)
std::string scan_line(const plat::ScreenDump& d, int row) {
    std::string s = cells_text(d, 16, row, 40);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

struct Line {
    int row;
    const char* text;
};

void expect_lines(const plat::ScreenDump& d, std::initializer_list<Line> lines) {
    for (const Line& l : lines) EXPECT_EQ(scan_line(d, l.row), l.text) << "row " << l.row;
}

}  // namespace

TEST(Device, ScanOfAdapterZeroBesideTheTargetMenu) {
    RunResult r = run_qvtest("x d @dump:scan Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("scan");
    EXPECT_EQ(cells_text(d, 19, 3, 26), "Host Adapter = #0, LUN = 0");
    expect_lines(d, {
                        {5, "Disk   , SEAGATE  ST32550N"},
                        {6, "Capacity = 4194304 Blocks (512 Byte)"},
                        {7, "Disk   , IBM      DORS-31080"},
                        {8, "Capacity = 2097152 Blocks (512 Byte)"},
                        {9, "CD-ROM , TOSHIBA  CD-ROM XM-5701TA"},
                        {10, "Capacity = 332800 Blocks (2048 Byte)"},
                        {11, "Disk   , QV       QV-1024 DISK"},
                        {12, "Capacity = 512000 Blocks (1024 Byte)"},
                        {13, "Tape   , EXABYTE  EXB-8500"},
                        {14, "On Line"},
                        {15, "Not Available"},
                        {16, ""},
                        {17, "Not Available"},
                        {18, ""},
                        {19, "Host Adapter #0"},
                        {20, "QV Simulated Bus QV ASPI Manager"},
                    });
    // Each target's first line is level with its menu entry; the lines are in the console
    // colours, the entries in the menu's.
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(cells_text(d, 6, 5 + 2 * t, 9), "Target " + std::to_string(t) + ":");
    EXPECT_EQ(attr_at(d, 16, 5), 0x1Fu);
    EXPECT_EQ(attr_at(d, 8, 7), 0x70u);
    EXPECT_EQ(attr_at(d, 6, 5), 0x07u);  // the highlight on Target 0
}

TEST(Device, ArrowsChangeAdapterAndLunWithWrapAround) {
    RunResult r = run_qvtest(
        "x d Right @dump:a1 Right @dump:a0 Left @dump:left C-Right @dump:lun1 C-Left C-Left "
        "@dump:lun7 Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& a1 = r.dump("a1");
    EXPECT_EQ(cells_text(a1, 19, 3, 26), "Host Adapter = #1, LUN = 0");
    expect_lines(a1, {
                         {5, "Not Available"},
                         {7, "Tape   , HP       HP35470A"},
                         {8, "On Line"},
                         {9, "Tape   , WangDAT  Model 1300"},
                         {10, "Off Line"},  // no cartridge
                         {11, "Disk   , CHOICE   RAID ARRAY"},
                         {12, "Capacity = 8388608 Blocks (512 Byte)"},
                         {13, "Not Available"},
                         {14, ""},
                         {15, "Disk   , SEAGATE  ST19171N"},
                         {16, "Capacity = 2097152 Blocks (4096 Byte)"},
                         {19, "Host Adapter #1"},
                     });
    // Two adapters: Right from 1 comes back to 0, Left from 0 goes to 1.
    EXPECT_EQ(cells_text(r.dump("a0"), 19, 3, 26), "Host Adapter = #0, LUN = 0");
    EXPECT_EQ(scan_line(r.dump("a0"), 5), "Disk   , SEAGATE  ST32550N");
    EXPECT_EQ(cells_text(r.dump("left"), 19, 3, 26), "Host Adapter = #1, LUN = 0");
    // Logical unit 1 exists nowhere: every target answers "no device at this unit".
    const plat::ScreenDump& l1 = r.dump("lun1");
    EXPECT_EQ(cells_text(l1, 19, 3, 26), "Host Adapter = #1, LUN = 1");
    for (int t = 0; t < 7; ++t) EXPECT_EQ(scan_line(l1, 5 + 2 * t), "Not Available") << t;
    EXPECT_EQ(scan_line(l1, 19), "Host Adapter #1");
    EXPECT_EQ(cells_text(r.dump("lun7"), 19, 3, 26), "Host Adapter = #1, LUN = 7");
}

TEST(Device, TheListIsClearedAsFarAsItWasWritten) {
    // Adapter 1's 4096-byte disk has a capacity line of 37 characters; back on adapter 0,
    // whose target 5 has no second line, nothing of it stays.
    RunResult r = run_qvtest("x d Right @dump:a1 Left @dump:a0 Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(scan_line(r.dump("a1"), 16), "Capacity = 2097152 Blocks (4096 Byte)");
    EXPECT_EQ(cells_text(r.dump("a0"), 16, 16, 40), std::string(40, ' '));
}

TEST(Device, ChoosingADiskDrawsTheStatusLineAndClosesTheMenu) {
    RunResult r = run_qvtest("x d 1 @dump:disk d Down Down Down Enter @dump:tape e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("disk");
    EXPECT_EQ(cells_text(d, 0, 24, 80),
              "T1 L0 H0 Disk    IBM       DORS-31080        Errors = 0          Non Destructive");
    EXPECT_EQ(attr_at(d, 0, 24), 0x31u);
    EXPECT_EQ(attr_at(d, 79, 24), 0x31u);
    // The menu and the scan are gone, and with them the adapter line above the menu.
    EXPECT_EQ(cells_text(d, 0, 3, 80), std::string(80, ' '));
    EXPECT_EQ(cells_text(d, 6, 7, 40), std::string(40, ' '));
    // The highlight stayed on target 1: three Downs reach the tape at 4.
    EXPECT_EQ(cells_text(r.dump("tape"), 0, 24, 16), "T4 L0 H0 Tape   ");
}

TEST(Device, TargetZeroIsRefusedWhileLockScsi0IsOn) {
    RunResult r = run_qvtest("x d 0 @dump:lock Enter @dump:after o l Enter d 0 @dump:free e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& lock = r.dump("lock");
    EXPECT_EQ(cells_text(lock, 22, 11, 20), "SCSI Target 0 Locked");
    EXPECT_EQ(attr_at(lock, 22, 11), 0x30u);
    // No device is selected: the query for target -1 fails.
    const plat::ScreenDump& after = r.dump("after");
    EXPECT_EQ(cells_text(after, 0, 24, 28), "Unable to select that device");
    EXPECT_EQ(attr_at(after, 0, 24), 0x31u);
    EXPECT_EQ(cells_text(after, 28, 24, 52), std::string(52, ' '));
    EXPECT_EQ(attr_at(after, 28, 24), 0x17u);
    // With the option off, target 0 is selected like any other.
    EXPECT_EQ(cells_text(r.dump("free"), 0, 24, 16), "T0 L0 H0 Disk   ");
}

TEST(Device, LockingTargetZeroWhileItIsSelectedDeselectsIt) {
    // Target 0 chosen with the lock off, then the lock turned on: the same refusal as a choice
    // under the lock, and neither the buffer's write nor a typed command reaches target 0.
    RunResult r = run_qvtest(
        "x o l Enter d 0 @dump:chosen o l Enter @dump:lock Enter @dump:after b w @dump:write "
        "Enter Esc c @dump:command Enter o l Enter @dump:unlocked e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(cells_text(r.dump("chosen"), 0, 24, 16), "T0 L0 H0 Disk   ");
    const plat::ScreenDump& lock = r.dump("lock");
    EXPECT_EQ(cells_text(lock, 22, 11, 20), "SCSI Target 0 Locked");
    EXPECT_EQ(attr_at(lock, 22, 11), 0x30u);
    EXPECT_EQ(cells_text(r.dump("after"), 0, 24, 28), "Unable to select that device");
    EXPECT_EQ(cells_text(r.dump("write"), 22, 11, 24), "Must select device first");
    EXPECT_EQ(cells_text(r.dump("command"), 22, 11, 24), "Must select device first");
    // Turning the lock off again selects nothing by itself.
    EXPECT_EQ(cells_text(r.dump("unlocked"), 0, 24, 28), std::string(28, ' '));
}

TEST(Device, EscSelectsNothing) {
    RunResult r = run_qvtest("x d Esc @dump:esc t @dump:guard Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(cells_text(r.dump("esc"), 0, 24, 28), "Unable to select that device");
    EXPECT_EQ(cells_text(r.dump("guard"), 22, 11, 24), "Must select device first");
}

TEST(Device, AMissingManagerEndsTheProgram) {
    RunOptions opt;
    opt.env["QV_SCSI"] = "bogus";
    RunResult r = run_qvtest("x d @dump:nomgr Enter", opt);
    EXPECT_EQ(r.exit_code, 8) << r.err;  // no SCSI manager
    const plat::ScreenDump& d = r.dump("nomgr");
    EXPECT_EQ(cells_text(d, 12, 11, 50), "ASPI Shell not loaded, check configuration & retry");
    EXPECT_EQ(attr_at(d, 12, 11), 0x4Fu);
    EXPECT_NE(r.err.find("QV_SCSI"), std::string::npos) << r.err;  // the setting's own line
    const plat::ScreenDump& end = r.dumps.back();
    EXPECT_EQ(end.label, "exit:8");
    EXPECT_EQ(cells_text(end, 0, 11, 80), std::string(80, ' '));
}

TEST(Device, ADiskThatIsNotReadyIsOffLine) {
    RunOptions opt;
    opt.env["QV_SCSI"] = "sim:bus.toml";
    opt.files["bus.toml"] = R"([[adapter]]
host_id = 3
[[adapter.device]]
id = 0
model = "disk"
size = "1G"
not_ready = true
[[adapter.device]]
id = 1
model = "disk"
blocks = 2097152
)";
    RunResult r = run_qvtest("x d @dump:scan Esc e", opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("scan");
    expect_lines(d, {
                        {5, "Disk   , SEAGATE  ST32550N"},
                        {6, "Off Line"},
                        {7, "Disk   , SEAGATE  ST32550N"},
                        {8, "Capacity = 2097152 Blocks (512 Byte)"},
                        {9, "Not Available"},
                        {11, "Host Adapter #0"},
                        {12, "QV Simulated Bus QV ASPI Manager"},
                        {13, "Not Available"},
                        {19, "Not Available"},
                        {20, ""},
                    });
}

TEST(Device, AHungRequestDuringTheScanIsEndedByTheWatchdog) {
    RunOptions opt;
    opt.env["QV_SCSI"] = "sim:bus.toml";
    opt.files["bus.toml"] = R"([[adapter]]
[[adapter.device]]
id = 2
model = "disk"
size = "1G"
hang_opcode = 0x00
)";
    RunResult r = run_qvtest("x d @dump:hang Enter @dump:reboot Enter", opt);
    EXPECT_EQ(r.exit_code, 6) << r.err;
    const plat::ScreenDump& h = r.dump("hang");
    EXPECT_EQ(cells_text(h, 15, 11, 45), "SCSI Command 0x0 to Target 2 has not returned");
    EXPECT_EQ(scan_line(h, 5), "Not Available");  // the ids before it were scanned
    EXPECT_EQ(cells_text(r.dump("reboot"), 14, 11, 46),
              "The SCSI Bus needs to be reset - Please Reboot");
}
