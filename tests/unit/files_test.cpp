// Files by name through the platform: what dos_open gives for each kind of name (and that it
// never waits), records appended whole or not at all, screen dumps of an unattended run on a
// disk that fills.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/terminal/scripted_terminal.h"
#include "support/e2e_run.h"
#include "support/file_size_limit.h"

using namespace qvt;
namespace fs = std::filesystem;
using plat::DosOpen;

namespace {

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-files-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path dir_, old_;
};

}  // namespace

TEST_F(Files, OnlyRegularFilesOpenAndNothingWaits) {
    std::ofstream("file") << "text";
    fs::create_directory("dir");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);  // nobody at its other end
    fs::create_symlink("/dev/zero", "zero");
    const DosOpen modes[] = {DosOpen::Read, DosOpen::Update, DosOpen::Append, DosOpen::CreateNew};
    struct Case {
        const char* name;
        int want[4];  // errno for each mode, 0 for a handle
    };
    const Case cases[] = {
        {"file", {0, 0, 0, EEXIST}},
        {"missing", {ENOENT, ENOENT, 0, 0}},  // Append creates it, so CreateNew finds it
        {"dir", {EISDIR, EISDIR, EISDIR, EEXIST}},
        {"fifo", {ENXIO, ENXIO, ENXIO, EEXIST}},
        {"zero", {ENXIO, ENXIO, ENXIO, EEXIST}},
    };
    for (const Case& c : cases)
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(m));
            if (std::string(c.name) == "missing" && m == 3) fs::remove("missing");
            errno = 0;
            int fd = plat::dos_open(c.name, modes[m]);
            EXPECT_EQ(fd < 0 ? errno : 0, c.want[m]);
            if (fd >= 0) {
                EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
            }
            plat::dos_close(fd);
        }
    EXPECT_TRUE(fs::is_fifo("fifo"));
}

TEST_F(Files, AppendsAreWholeOrNotAtAll) {
    int fd = plat::dos_open_append("log");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(plat::dos_write_text(fd, "first\n"), 7);
    {
        // The disk fills in the middle of the next record: it is taken back.
        FileSizeLimit full(20);
        EXPECT_EQ(plat::dos_write_text(fd, "the second record\n"), -1);
        EXPECT_EQ(fs::file_size("log"), 7u);
        EXPECT_EQ(plat::dos_append(fd, "0123456789012345", 16), -1);
        EXPECT_EQ(fs::file_size("log"), 7u);
    }
    EXPECT_EQ(plat::dos_write_text(fd, "third\n"), 7);
    plat::dos_close(fd);
    EXPECT_EQ(file_text("log"), "first\r\nthird\r\n");

    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(plat::dos_write_text(full, "lost\n"), -1);
    EXPECT_EQ(errno, ENOSPC);
    plat::dos_close(full);
}

TEST_F(Files, DumpsThatCannotBeWrittenFailTheRun) {
    plat::machine_start_with(
        std::make_unique<plat::ScriptedTerminal>("@dump:a x @dump:b y", "out"));
    plat::terminal().pump(0, true, 16);
    const auto one = fs::file_size("out");
    ASSERT_GT(one, 0u);
    testing::internal::CaptureStderr();
    int code;
    {
        FileSizeLimit full(one + one / 2);
        plat::terminal().pump(0, true, 16);  // dump b: does not fit
        code = plat::machine_stop(0);        // nor does the last one
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "QV_SCRIPT_OUT: out: 2 screen dumps could not be written: File too large\n");
    EXPECT_EQ(fs::file_size("out"), one);  // only whole dumps
    auto dumps = plat::read_dump_file("out");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].label, "a");
}
