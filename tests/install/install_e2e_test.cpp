// The real install binary in a pseudo-terminal: the dialogue as a person sees it, the exit
// codes, and the files it leaves on the mapped drives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support.h"

using namespace insttest;

namespace {

const std::string CLEAR = "\033[H\033[2J";

int exit_code(int status) {
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A floppy, the hard drives C: and H:, and a home; the floppy holds a copy of the program so
// that its default A: and B: are that floppy.
class InstallE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        floppy = tmp.sub("floppy");
        floppy_b = tmp.sub("floppy_b");
        c = tmp.sub("c");
        h = tmp.sub("h");
        std::filesystem::copy_file(INSTALL_BIN, floppy + "/install");
        write_file(floppy + "/help.dat", "help topics\n");
        std::string all_bytes;
        for (int i = 0; i < 256 * 4; ++i) all_bytes += static_cast<char>(i);
        write_file(floppy + "/blob.bin", all_bytes);
        write_file(floppy + "/read me.txt", "a name with a space\n");
        write_file(floppy_b + "/from_b.dat", "the other floppy\n");
    }

    std::string drives(const std::string& extra = "") const {
        return "QV_DRIVES=A=" + floppy + ",B=" + floppy_b + ",C=" + c + extra;
    }

    // Starts the floppy's own program with these settings.
    void start(const std::vector<std::string>& env) {
        ASSERT_TRUE(pty.start(floppy + "/install", make_env(env), floppy));
    }

    // The files of dir, each with its contents.
    static std::vector<std::pair<std::string, std::string>> contents(const std::string& dir) {
        std::vector<std::pair<std::string, std::string>> v;
        for (const std::string& name : list_dir(dir))
            v.emplace_back(name, read_file(dir + "/" + name));
        return v;
    }

    TempDir tmp;
    std::string floppy, floppy_b, c, h;
    PtySession pty;
};

// The texts of a whole installation from A: onto C:, in the order they appear.
const std::vector<std::string> HAPPY_SCREEN = {
    CLEAR,
    "Quorvan Tesmira Installation Program\n        (Press CTRL+Brk to Exit)\n\n",
    "Enter Hard Drive to Install On -  C\n\n",
    "OK to install Quorvan Tesmira on Drive C: (y/n) ? Y\n\n",
    "Enter Floppy Drive to Install From  (A or B) -A\n\nInstalling from Floppy Drive A\n\n",
    "\\qvscsi Directory Created on drive C:\n\nPreparing to copy files ...",
    "file(s) copied\n",
    CLEAR,
    "Quorvan Tesmira Installation Program\nInstallation Complete\n\n"
    "Quorvan Tesmira has been installed on drive C:\n\nPress any key to return to your system :",
};

void expect_in_order(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = out.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << t << "\n--- screen:\n"
                                            << out;
        at = found + t.size();
    }
}

// The distribution the build makes, with its default floppy (the program's own directory)
// and C: either set or taken from the home directory.
TEST(InstallDist, InstallsEveryFileOfTheDistributionByteForByte) {
    for (bool c_from_home : {false, true}) {
        SCOPED_TRACE(c_from_home ? "C: is $HOME" : "C: from QV_DRIVES");
        TempDir tmp;
        std::string c = tmp.sub("c");
        std::vector<std::string> env = {"HOME=" + (c_from_home ? c : tmp.sub("home"))};
        if (!c_from_home) env.push_back("QV_DRIVES=C=" + c);
        PtySession pty;
        ASSERT_TRUE(pty.start(std::string(DIST_DIR) + "/install", make_env(env), DIST_DIR));
        ASSERT_TRUE(pty.answer({"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", "A",
                                "to return to your system :", "\r"}))
            << pty.output();
        EXPECT_EQ(exit_code(pty.wait_exit()), 0);
        std::string out = pty.output();
        expect_in_order(out, HAPPY_SCREEN);
        // The floppy is not a hard drive, and the typed keys were not echoed by the terminal.
        EXPECT_NE(out.find("I see hard drives C: \n\n"), std::string::npos) << out;

        std::vector<std::string> dist = list_dir(DIST_DIR);
        ASSERT_NE(std::find(dist.begin(), dist.end(), "install"), dist.end());
        std::string dest = c + "/qvscsi";
        EXPECT_EQ(list_dir(dest), dist);
        for (const std::string& name : dist) {
            EXPECT_EQ(read_file(dest + "/" + name), read_file(std::string(DIST_DIR) + "/" + name))
                << name;
            EXPECT_NE(out.find("A:" + name + "\n"), std::string::npos) << name;
        }
        EXPECT_EQ(access((dest + "/install").c_str(), X_OK), 0);
    }
}

// Installed beside other programs (/usr/bin), the program's directory is no floppy: unless
// QV_DRIVES names one, there is no A: and nothing of that directory is copied.
TEST(InstallInstalled, ItsOwnDirectoryIsNoFloppy) {
    TempDir tmp;
    std::string bin = tmp.sub("bin"), c = tmp.sub("c");
    std::filesystem::copy_file(INSTALL_BIN, bin + "/qvtest-install");
    write_file(bin + "/other-program", "#!/bin/sh\n");
    PtySession p;
    ASSERT_TRUE(p.start(bin + "/qvtest-install", make_env({"QV_DRIVES=C=" + c}), c));
    ASSERT_TRUE(p.answer({"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", "A",
                          "\nInvalid drive specification\n", "",
                          "Press any key to return to system :", "\r"}))
        << p.output();
    EXPECT_EQ(exit_code(p.wait_exit()), 1);
    EXPECT_TRUE(list_dir(c + "/qvscsi").empty());
}

TEST_F(InstallE2E, HardDriveAnswers) {
    struct Case {
        const char* name;
        const char* key;
        const char* also_mapped;  // more QV_DRIVES entries; "@h" is the spare directory h
        const char* listed;
        int code;
        bool installs_on_c;
    };
    const Case cases[] = {
        {"lower-case c is C", "c", "", "I see hard drives C: \n", 0, true},
        {"H is refused though listed", "H", ",H=@h", "I see hard drives C: H: \n", 1, false},
        {"E beyond the highest drive", "E", "", "I see hard drives C: \n", 1, false},
        // F: is there, so D: is within range, but it is not present: nothing lands on F:.
        {"D missing below the highest", "D", ",F=@h", "I see hard drives C: F: \n", 1, false},
        {"the floppy itself", "A", "", "I see hard drives C: \n", 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir run;
        c = run.sub("c");
        std::string extra = k.also_mapped;
        if (size_t at = extra.find('@'); at != std::string::npos) extra.replace(at, 2, h);
        PtySession p;
        ASSERT_TRUE(p.start(floppy + "/install", make_env({drives(extra)}), floppy));
        ASSERT_TRUE(p.answer({"Install On -  ", k.key, "(y/n) ? ", "Y", "(A or B) -", "A"}));
        std::string upper(1, static_cast<char>(std::toupper(k.key[0])));
        if (k.code == 0) {
            ASSERT_TRUE(p.answer({"to return to your system :", "\r"}));
        } else {
            ASSERT_TRUE(p.answer({"Destination Drive out of Range (press 'RETURN')\n", "\r"}));
        }
        EXPECT_EQ(exit_code(p.wait_exit()), k.code);
        std::string out = p.output();
        EXPECT_NE(out.find(k.listed), std::string::npos) << out;
        EXPECT_NE(out.find("Install On -  " + upper + "\n\n"), std::string::npos) << out;
        EXPECT_NE(out.find("on Drive " + upper + ": (y/n) ? "), std::string::npos) << out;
        EXPECT_EQ(exists(c + "/qvscsi/help.dat"), k.installs_on_c);
        EXPECT_TRUE(list_dir(h).empty());
        if (!k.installs_on_c) {
            EXPECT_TRUE(list_dir(c).empty());
        }
    }
}

TEST_F(InstallE2E, AnythingButYesEndsWithoutAskingMore) {
    for (const char* key : {"N", "n", "x", "\r"}) {
        SCOPED_TRACE(key);
        PtySession p;
        ASSERT_TRUE(p.start(floppy + "/install", make_env({drives()}), floppy));
        ASSERT_TRUE(p.answer({"Install On -  ", "C", "(y/n) ? ", key}));
        EXPECT_EQ(exit_code(p.wait_exit()), 0);
        std::string out = p.output();
        EXPECT_EQ(out.find("Floppy"), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("(y/n) ? ")) << out;
        EXPECT_TRUE(list_dir(c).empty());
    }
}

TEST_F(InstallE2E, FloppyAnswers) {
    struct Case {
        const char* key;
        bool from_a;
    };
    for (Case k : {Case{"A", true}, {"a", true}, {"B", false}, {"Z", false}, {"1", false}}) {
        SCOPED_TRACE(k.key);
        TempDir run;
        c = run.sub("c");
        PtySession p;
        ASSERT_TRUE(p.start(floppy + "/install", make_env({drives()}), floppy));
        ASSERT_TRUE(p.answer({"Install On -  ", "C", "(y/n) ? ", "y", "(A or B) -", k.key,
                              "to return to your system :", " "}));
        EXPECT_EQ(exit_code(p.wait_exit()), 0);
        std::string typed(1, static_cast<char>(std::toupper(k.key[0])));
        EXPECT_NE(p.output().find("(A or B) -" + typed + "\n\nInstalling from Floppy Drive " +
                                  typed + "\n\n"),
                  std::string::npos);
        EXPECT_EQ(contents(c + "/qvscsi"), contents(k.from_a ? floppy : floppy_b));
    }
}

TEST_F(InstallE2E, InstallingAgainReplacesTheCopies) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            write_file(floppy + "/help.dat", "new");  // shorter than the copy it replaces
            write_file(c + "/qvscsi/blob.bin", "changed since");
        }
        PtySession p;
        ASSERT_TRUE(p.start(floppy + "/install", make_env({drives()}), floppy));
        ASSERT_TRUE(p.answer({"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", "A",
                              "to return to your system :", "\r"}));
        EXPECT_EQ(exit_code(p.wait_exit()), 0);
        EXPECT_NE(p.output().find("        4 file(s) copied\n"), std::string::npos) << p.output();
        EXPECT_EQ(contents(c + "/qvscsi"), contents(floppy));
    }
    // Installed from the installed copy itself: every file is its own source and stays whole.
    auto installed = contents(c + "/qvscsi");
    PtySession p;
    ASSERT_TRUE(
        p.start(floppy + "/install", make_env({"QV_DRIVES=A=" + c + "/qvscsi,C=" + c}), floppy));
    ASSERT_TRUE(p.answer({"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", "A",
                          "to return to your system :", "\r"}));
    EXPECT_EQ(exit_code(p.wait_exit()), 0);
    EXPECT_EQ(contents(c + "/qvscsi"), installed);
}

TEST_F(InstallE2E, DirectoryThatCannotBeMadeIsReported) {
    write_file(c + "/qvscsi", "a file where the directory would go");
    start({drives()});
    ASSERT_TRUE(pty.answer({"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", "A",
                            "Error Creating \\qvscsi Directory on drive C:\n"
                            "Press any key to return to system :",
                            "\r"}));
    EXPECT_EQ(exit_code(pty.wait_exit()), 1);
    EXPECT_TRUE(pty.output().ends_with("return to system :\n\n"));
    EXPECT_EQ(read_file(c + "/qvscsi"), "a file where the directory would go");
}

TEST_F(InstallE2E, NotEnoughRoomIsRefusedBeforeAnythingIsMade) {
    // A sparse file bigger than the free space of C:'s filesystem costs nothing on the floppy.
    struct statvfs v;
    ASSERT_EQ(statvfs(c.c_str(), &v), 0);
    off_t size = static_cast<off_t>(v.f_bavail * v.f_frsize + (1 << 30));
    write_file(floppy + "/huge.img", "");
    if (truncate((floppy + "/huge.img").c_str(), size) != 0)
        GTEST_SKIP() << "this filesystem cannot hold a sparse file that large";
    start({drives()});
    ASSERT_TRUE(pty.answer({"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", "A",
                            "There is not enough room on drive C to install Brenvic\n"
                            "You need at least .3 megabytes free on your disk. (PRESS RETURN)\n",
                            "\r"}));
    EXPECT_EQ(exit_code(pty.wait_exit()), 1);
    EXPECT_TRUE(list_dir(c).empty());
}

TEST_F(InstallE2E, FailedCopyIsShownAndIsNoInstallation) {
    struct Case {
        const char* name;
        const char* floppy_key;
        const char* extra;  // more QV_DRIVES entries
        const char* report;
    };
    const Case cases[] = {
        {"a copy cannot replace a directory", "A", "",
         "A:help.dat\nFile creation error - help.dat"},
        {"an empty floppy", "B", "", "File not found - B:*.*\n        0 file(s) copied\n"},
        {"no floppy in B:", "B", ",B=", "\nInvalid drive specification\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir run;
        c = run.sub("c");
        std::filesystem::create_directories(c + "/qvscsi/help.dat/keep");
        for (const std::string& f : list_dir(floppy_b)) std::filesystem::remove(floppy_b + "/" + f);
        PtySession p;
        ASSERT_TRUE(p.start(floppy + "/install", make_env({drives(k.extra)}), floppy));
        ASSERT_TRUE(p.answer({"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", k.floppy_key,
                              k.report, "", "Press any key to return to system :", "\r"}));
        EXPECT_EQ(exit_code(p.wait_exit()), 1);
        EXPECT_EQ(p.output().find("Installation Complete"), std::string::npos);
        EXPECT_EQ(list_dir(c + "/qvscsi/help.dat"), std::vector<std::string>{"keep"});
        for (const std::string& f : list_dir(c + "/qvscsi"))
            EXPECT_FALSE(f.starts_with(".install-")) << "left behind: " << f;
    }
}

TEST_F(InstallE2E, CtrlCEndsTheProgramWithTheTerminalAsItWas) {
    termios before = pty.modes();
    start({drives()});
    ASSERT_TRUE(pty.answer({"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", ""}));
    termios during = pty.modes();
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    pty.send("\x03");
    int status = pty.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << pty.output();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    termios after = pty.modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    EXPECT_TRUE(list_dir(c).empty());
}

TEST_F(InstallE2E, ComspecRunsOnlyTheFixedCommandWithTheDriveMapping) {
    std::string log = tmp.path() + "/comspec.log";
    std::string script = tmp.path() + "/command.sh";
    write_file(script,
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" \"$(pwd)\" \"$QV_DRIVES\" > " + log +
                   "\necho FROM THE INTERPRETER\n");
    chmod(script.c_str(), 0755);
    struct Case {
        std::string comspec;
        int code;
        const char* shown;
    };
    for (const Case& k :
         {Case{script, 0, "FROM THE INTERPRETER\n"},
          Case{tmp.path() + "/no-such-interpreter", 1, "Cannot start the command interpreter"}}) {
        SCOPED_TRACE(k.comspec);
        PtySession p;
        ASSERT_TRUE(
            p.start(floppy + "/install", make_env({drives(), "COMSPEC=" + k.comspec}), floppy));
        ASSERT_TRUE(p.answer(
            {"Install On -  ", "C", "(y/n) ? ", "Y", "(A or B) -", "B", k.shown, "",
             k.code == 0 ? "to return to your system :" : "Press any key to return to system :",
             "\r"}));
        EXPECT_EQ(exit_code(p.wait_exit()), k.code);
    }
    EXPECT_EQ(read_file(log), "2\n/C\ncopy b:*.*\n" + c + "/qvscsi\nA=" + floppy +
                                  ",B=" + floppy_b + ",C=" + c + "\n");
}

TEST_F(InstallE2E, BadDriveSettingIsShownAndTheRestStillHolds) {
    start({drives(",junk,Q=/no/such/dir")});
    ASSERT_TRUE(pty.answer({"Install On -  ", "N", "(y/n) ? ", "N"}));
    EXPECT_EQ(exit_code(pty.wait_exit()), 0);
    expect_in_order(pty.output(),
                    {CLEAR, "install: QV_DRIVES: \"junk\" is not LETTER=DIRECTORY; it is ignored\n",
                     "install: QV_DRIVES: Q=/no/such/dir is not a directory",
                     "Quorvan Tesmira Installation Program\n", "I see hard drives C: \n\n"});
}

}  // namespace
