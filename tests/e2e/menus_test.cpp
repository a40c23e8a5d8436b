// The Test, Command and Buffer menus on the sim bus: the guards and their three spellings,
// reopening with Left and Right, keys during a test, and the buffer image files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

std::string screen(const plat::ScreenDump& d) {
    return screen_lines(d);
}
// The notice or error box of a message: its text row.
std::string box_text(const plat::ScreenDump& d) {
    return cells_text(d, 0, 11, 80);
}
unsigned box_attr(const plat::ScreenDump& d) {
    return attr_at(d, 22, 11);
}

constexpr const char* CAPS = "Function Not Available in This Mode";
constexpr const char* SMALL = "Function Not Available in this mode";
constexpr const char* SHORT = "Not Available in this mode";

struct Guard {
    const char* label;
    const char* text;
    unsigned attr;
};
// Runs a script whose dumps are labelled as the guards, and checks each box.
void expect_guards(const std::string& script, const RunOptions& opt,
                   std::initializer_list<Guard> guards) {
    RunResult r = run_qvtest(script, opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const Guard& g : guards) {
        const plat::ScreenDump& d = r.dump(g.label);
        std::string row = box_text(d);
        std::string want = std::string(g.text);
        // The exact text, and nothing of a longer spelling around it.
        size_t at = row.find(want);
        EXPECT_NE(at, std::string::npos) << g.label << ": " << row;
        if (at != std::string::npos) {
            EXPECT_EQ(row.substr(at + want.size(), 3), "   ") << g.label << ": " << row;
            EXPECT_NE(row[at - 1], 'n') << g.label;  // "Function Not ..." vs "Not ..."
            EXPECT_EQ(attr_at(d, int(at), 11), g.attr) << g.label;
        }
    }
}

std::string small_bus() {
    return "[[adapter]]\nhost_id = 7\n"
           "[[adapter.device]]\nid = 3\nmodel = \"disk\"\nblocks = 20000\nnot_ready = true\n";
}

}  // namespace

TEST(TestMenu, WritingTestsAreRefusedForCdRoms) {
    expect_guards(
        "x o d Enter d 2 t 4 @dump:rw Enter t 5 @dump:sw Enter t 6 @dump:qc Enter "
        "t b @dump:conf Enter e",
        {},
        {{"rw", "CD-ROM's CANNOT be written", 0x30},
         {"sw", "CD-ROM's CANNOT be written", 0x30},
         {"qc", "CD-ROM's CANNOT be written", 0x30},
         {"conf", "CD-ROM's CANNOT be written", 0x30}});
}

TEST(TestMenu, WritingTestsNeedTheDestructiveOption) {
    // A CD-ROM is refused first, whatever the option.
    expect_guards(
        "x d 2 t 4 @dump:cd Enter d 1 t 4 @dump:rw Enter t 5 @dump:sw Enter t 6 "
        "@dump:qc Enter t b @dump:conf Enter e",
        {},
        {{"cd", "CD-ROM's CANNOT be written", 0x30},
         {"rw", CAPS, 0x30},
         {"sw", CAPS, 0x30},
         {"qc", CAPS, 0x30},
         {"conf", CAPS, 0x30}});
}

TEST(TestMenu, TapeTestsAndTheirSpellings) {
    RunResult menu = run_qvtest("x d 4 t @dump:menu Esc e");
    EXPECT_EQ(menu.exit_code, 0) << menu.err;
    const plat::ScreenDump& m = menu.dump("menu");
    static const char* items[] = {"1. Sequential Read",     "2. Sequential Write",
                                  "3. Quick QC Test",       "4. Confirm Drive",
                                  "5. Certify Tape",        "6. Reset Exabyte Tapes",
                                  "7. Tape Confidence Test"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(cells_text(m, 15, 3 + i, int(std::string(items[i]).size())), items[i]);

    expect_guards(
        "x d 4 t 2 @dump:write Enter t 3 @dump:qc Enter t 5 @dump:cert Enter "
        "t 6 @dump:reset Enter t 7 @dump:conf Enter e",
        {},
        {{"write", SHORT, 0x30},
         {"qc", CAPS, 0x30},
         {"cert", SMALL, 0x30},
         {"reset", SMALL, 0x30},
         {"conf", CAPS, 0x30}});
}

TEST(TestMenu, QuickQcNeedsAReadyDrive) {
    // A disk that is not ready, and the WangDAT without a cartridge on adapter 1.
    expect_guards("x o d Enter d 3 t 6 @dump:disk Enter e",
                  options({{"QV_SCSI", "sim:bus.toml"}}, {{"bus.toml", small_bus()}}),
                  {{"disk", "Drive not Ready", 0x4F}});
    expect_guards("x o d Enter d Right 2 t 3 @dump:tape Enter e", {},
                  {{"tape", "Drive not Ready", 0x4F}});
}

TEST(TestMenu, LeftOrRightReopensTheSameMenuWhereItWas) {
    RunResult r = run_qvtest(
        "x d 1 t Down Down Right @dump:disk Left @dump:left Esc @dump:esc d 4 t Down Left "
        "@dump:tape Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* l : {"disk", "left"}) {
        const plat::ScreenDump& d = r.dump(l);
        EXPECT_EQ(cells_text(d, 15, 5, 9), "3. Verify") << l;
        EXPECT_EQ(attr_at(d, 15, 5), 0x07u) << l;
        EXPECT_EQ(attr_at(d, 15, 3), 0x70u) << l;
        EXPECT_EQ(char_at(d, 14, 2), 0xDAu) << l;
    }
    // Esc closes the menu: the main bar's lower frame is whole again.
    const plat::ScreenDump& esc = r.dump("esc");
    EXPECT_EQ(char_at(esc, 14, 2), 0xC4u);
    EXPECT_EQ(cells_text(esc, 15, 3, 14), std::string(14, ' '));
    const plat::ScreenDump& tape = r.dump("tape");
    EXPECT_EQ(cells_text(tape, 15, 4, 19), "2. Sequential Write");
    EXPECT_EQ(attr_at(tape, 15, 4), 0x07u);
}

TEST(TestMenu, KeysDuringATestAreTheTestsOwn) {
    // While a test runs F1 is an ordinary key: it brings the quit question, not a help page.
    RunResult r = run_qvtest("x d 1 t 1 @check:50 F1 @check:3000 @dump:ask y y Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r.dump("ask")), "Do you want to Quit this Function?"))
        << screen(r.dump("ask"));
}

TEST(CommandMenu, SenseDataAndReopening) {
    RunResult r = run_qvtest(
        "x d 1 c @dump:menu Right @dump:again 2 @dump:sense Enter @dump:back c 1 @dump:udc "
        "Esc @dump:after d 4 c Left 2 @dump:tape Enter e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* l : {"menu", "again"}) {
        const plat::ScreenDump& d = r.dump(l);
        EXPECT_EQ(cells_text(d, 25, 3, 23), "1. User Defined Command") << l;
        EXPECT_EQ(cells_text(d, 25, 4, 26), "2. View Request Sense Data") << l;
    }
    for (const char* l : {"sense", "tape"}) {
        std::string s = screen(r.dump(l));
        EXPECT_TRUE(contains(s, "Display Most Recent Request Sense Data")) << l << s;
        EXPECT_TRUE(contains(s, "(Press Any Key to Continue)")) << l;
    }
    // The user-defined command takes the whole screen: the main bar gives its area back
    // first, and is there again once the command is left.
    const plat::ScreenDump& udc = r.dump("udc");
    EXPECT_EQ(char_at(udc, 0, 0), uint8_t(' '));
    EXPECT_EQ(cells_text(udc, 29, 1, 25), "User Defined SCSI Command");
    EXPECT_EQ(cells_text(r.dump("after"), 1, 1, 6), "Device");
}

TEST(BufferMenu, ReadAndWriteToDeviceNeedADevice) {
    RunResult r = run_qvtest("x b r @dump:read Enter @dump:menu w @dump:write Enter Esc e");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* l : {"read", "write"}) {
        const plat::ScreenDump& d = r.dump(l);
        EXPECT_TRUE(contains(box_text(d), "Must select device first")) << l;
        EXPECT_EQ(box_attr(d), 0x30u) << l;
    }
    // Back in the Buffer menu afterwards.
    EXPECT_EQ(cells_text(r.dump("menu"), 41, 3, 16), "Read from Device");
}

TEST(BufferMenu, SaveAndLoadTheBufferImage) {
    std::string hundred(100, 'A');
    RunResult r = run_qvtest(
        "x b s @dump:prompt \"img.bin\" Enter s \"img.bin\" Enter @dump:exists Enter "
        "l \"none.bin\" Enter @dump:missing Enter l \"a100.bin\" Enter s \"img2.bin\" Enter "
        "Left @dump:left Esc e",
        options({}, {{"a100.bin", hundred}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r.dump("prompt")), "Enter file name : "));
    // 32768 raw bytes of the buffer, no header.
    EXPECT_EQ(r.file("img.bin"), std::string(32768, '\0'));
    // An existing file is not overwritten; a missing one is not read.
    EXPECT_TRUE(contains(screen(r.dump("exists")), "Error opening file img.bin"));
    EXPECT_TRUE(contains(screen(r.dump("missing")), "Error opening file none.bin"));
    // A 100-byte file changes only the first 100 bytes of the buffer.
    EXPECT_EQ(r.file("img2.bin"), hundred + std::string(32768 - 100, '\0'));
    EXPECT_EQ(cells_text(r.dump("left"), 41, 6, 12), "Save to file");
    EXPECT_EQ(attr_at(r.dump("left"), 41, 6), 0x07u);  // reopened where it was
}

TEST(BufferMenu, ShortBufferImageIsTheBuffersSize) {
    // 40000 bytes free less the 20480 kept back: a buffer of 19520 bytes.
    RunResult r =
        run_qvtest("x x b s \"img.bin\" Enter Esc e", options({{"QV_FREE_MEMORY", "40000"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.file("img.bin").size(), 19520u);
}
