// The installer's drive layer and its dialogue run in this process, where the state they
// leave (the current drive, the mapping) can be read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "install/install.h"
#include "support.h"

using namespace insttest;

namespace {

std::string cwd_now() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Restores the process's working directory and environment after a test.
class InProcess : public ::testing::Test {
  protected:
    void SetUp() override { start_dir = cwd_now(); }
    void TearDown() override {
        EXPECT_EQ(chdir(start_dir.c_str()), 0);
        unsetenv("QV_DRIVES");
        unsetenv("COMSPEC");
    }

    // Runs the whole program with keys as its keyboard and a file as its screen.
    int run_with_keys(const std::string& keys, std::string* screen) {
        int in[2];
        if (pipe(in) != 0) return -100;
        EXPECT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        close(in[1]);
        std::string out_path = tmp.path() + "/screen.txt";
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::fflush(stdout);
        int saved_in = dup(0), saved_out = dup(1);
        dup2(in[0], 0);
        dup2(out, 1);
        int code = inst::run_install();
        std::fflush(stdout);
        dup2(saved_in, 0);
        dup2(saved_out, 1);
        for (int fd : {in[0], out, saved_in, saved_out}) close(fd);
        if (screen) *screen = read_file(out_path);
        return code;
    }

    TempDir tmp;
    std::string start_dir;
};

TEST_F(InProcess, DriveSettingMapsLetters) {
    std::string a = tmp.sub("a"), c = tmp.sub("c");
    std::string base = cwd_now();
    struct Case {
        std::string setting;
        int drive;
        std::string root;
    };
    const Case cases[] = {
        {"C=" + c, 2, c},
        {"c=" + c + "/", 2, c},                         // lower case, trailing slash
        {" A=" + a + " , D=" + c + " ", 3, c},          // spaces around entries
        {"E=relative/dir", 4, base + "/relative/dir"},  // from the starting directory
        {"B=", 1, ""},                                  // B: unmapped
        {"C=" + c + ",C=" + a, 2, a},                   // the later entry wins
        {"junk,Z=" + c, 25, c},                         // a bad entry spoils nothing else
        {"C=/x,A=" + a, 0, a},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.setting);
        setenv("QV_DRIVES", k.setting.c_str(), 1);
        ASSERT_EQ(chdir(base.c_str()), 0);  // the previous mapping moved us onto a drive
        inst::drives_init();
        EXPECT_EQ(inst::drive_root(k.drive), k.root);
    }
    // Unset, A: and B: are the program's own directory only when it holds a distribution
    // (the e2e floppies do); the build directory this test runs from holds none.
    unsetenv("QV_DRIVES");
    inst::drives_init();
    EXPECT_EQ(inst::drive_root(0), "");
    EXPECT_EQ(inst::drive_root(1), "");
    EXPECT_EQ(inst::drive_root(3), "");
}

TEST_F(InProcess, OnlyPresentDrivesBecomeCurrent) {
    std::string c = tmp.sub("c"), d = tmp.sub("d");
    write_file(tmp.path() + "/file", "");
    setenv("QV_DRIVES",
           ("A=,B=,C=" + c + ",D=" + d + ",E=" + tmp.path() + "/gone,F=" + tmp.path() + "/file")
               .c_str(),
           1);
    inst::drives_init();
    EXPECT_EQ(inst::current_drive(), 2);  // the lowest present drive
    inst::select_drive(3);
    EXPECT_EQ(inst::current_drive(), 3);
    EXPECT_EQ(cwd_now(), d);
    for (int absent : {0, 4, 5, 6, -1, 26}) {
        inst::select_drive(absent);
        EXPECT_EQ(inst::current_drive(), 3) << absent;
    }
    // Each drive keeps its own current directory.
    EXPECT_EQ(inst::make_dir("sub"), 0);
    EXPECT_EQ(inst::change_dir("sub"), 0);
    EXPECT_EQ(cwd_now(), d + "/sub");
    EXPECT_NE(inst::change_dir("nothere"), 0);
    inst::select_drive(2);
    EXPECT_EQ(cwd_now(), c);
    inst::select_drive(3);
    EXPECT_EQ(cwd_now(), d + "/sub");
    EXPECT_EQ(inst::change_dir("\\"), 0);
    EXPECT_EQ(cwd_now(), d);
}

TEST_F(InProcess, FreeSpaceIsTheFilesystemsAndCountsAsDosDoes) {
    std::string c = tmp.sub("c");
    setenv("QV_DRIVES", ("A=,B=,C=" + c).c_str(), 1);
    inst::drives_init();
    struct statvfs v;
    ASSERT_EQ(statvfs(c.c_str(), &v), 0);
    inst::DiskFree f{};
    ASSERT_EQ(inst::get_disk_free(3, &f), 0);  // 3 is C:
    EXPECT_EQ(f.total_clusters, v.f_blocks);
    EXPECT_EQ(f.bytes_per_sector * f.sectors_per_cluster, v.f_frsize);
    inst::DiskFree current{};
    EXPECT_EQ(inst::get_disk_free(0, &current), 0);  // 0 is the current drive, C: here
    EXPECT_EQ(current.total_clusters, f.total_clusters);
    EXPECT_EQ(inst::get_disk_free(4, &f), -1);  // D: is not there
    EXPECT_EQ(inst::get_disk_free(-3, &f), -1);
}

// What drive the program leaves current, by the way it ended.
TEST_F(InProcess, TheDriveLeftCurrent) {
    std::string a = tmp.sub("a"), b = tmp.sub("b"), c = tmp.sub("c");
    write_file(a + "/qvtest", "program");
    write_file(b + "/qvtest", "program");
    setenv("QV_DRIVES", ("A=" + a + ",B=" + b + ",C=" + c).c_str(), 1);
    struct Case {
        const char* keys;
        int code;
        int current;
        std::string dir;
    };
    const Case cases[] = {
        {"CYA\r", 0, 0, a},  // installed: the floppy
        {"cYb\r", 0, 1, b},
        {"CN", 0, 2, c},     // declined: C:
        {"HYA\r", 1, 0, a},  // refused: the floppy
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.keys);
        std::string screen;
        EXPECT_EQ(run_with_keys(k.keys, &screen), k.code) << screen;
        EXPECT_EQ(inst::current_drive(), k.current);
        EXPECT_EQ(cwd_now(), k.dir);
        EXPECT_EQ(inst::maxdrive, 2);
    }
    EXPECT_EQ(read_file(c + "/qvscsi/qvtest"), "program");
}

}  // namespace
