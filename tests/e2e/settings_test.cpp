// The whole program under settings it cannot use: a one-line reason on standard error, and a
// run that stops or goes on as the README says; a failed save leaves no part of a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/e2e_run.h"

using namespace qvt;
namespace fs = std::filesystem;

namespace {

// A work directory where the key script or the dump file is a directory.
RunResult run_with_directory_as(const std::string& name) {
    char tmpl[] = "/tmp/qvtest-e2e-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    fs::create_directory(fs::path(dir) / name);
    RunOptions o;
    o.work_dir = dir;
    o.data_files = false;
    RunResult r = run_qvtest("e", o);
    fs::remove_all(dir);
    return r;
}

}  // namespace

TEST(Settings, AScriptOrDumpFileThatCannotBeUsedStopsTheRunWithItsReason) {
    RunResult script = run_with_directory_as(".script");
    EXPECT_EQ(script.exit_code, 2);
    EXPECT_TRUE(contains(script.err, "QV_SCRIPT: ")) << script.err;
    EXPECT_TRUE(contains(script.err, "/.script is a directory, not a file\n")) << script.err;
    EXPECT_FALSE(contains(script.err, "ran dry")) << script.err;

    RunResult out = run_with_directory_as(".dumps");
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_TRUE(contains(out.err, "/.dumps cannot be written: Is a directory\n")) << out.err;
}

TEST(Settings, AnUnknownClockIsNamed) {
    RunResult r = run_qvtest("x e", options({{"QV_CLOCK", "fast"}}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "QV_CLOCK: unknown setting 'fast' (real or virtual)\n")) << r.err;
}

TEST(Settings, ADirectoryAsTheBusFileIsNamed) {
    RunResult r = run_qvtest("x d @dump:scan Esc d @dump:again Esc e",
                             options({{"QV_SCSI", "sim:/tmp;sim"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "QV_SCSI: sim:/tmp: /tmp: is a directory, not a file\n")) << r.err;
    // Said on the screen too when the manager is first used, not only after Exit; once.
    EXPECT_EQ(r.row("scan", 24).substr(0, 51),
              "QV_SCSI: sim:/tmp: /tmp: is a directory, not a file");
    EXPECT_FALSE(contains(r.row("again", 24), "QV_SCSI")) << r.row("again", 24);
}

TEST(BufferMenu, ASaveThatRunsOutOfRoomLeavesNoFile) {
    // The file system takes 30000 bytes a file (the 32768-byte image does not fit); the key
    // script's dump file of two screens stays below that.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 30000;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);  // a write beyond fails instead of killing
    RunOptions o;
    o.data_files = false;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RunResult r = run_qvtest("x b s \"img.bin\" Enter @dump:err Enter Esc e", o);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(fs::path(r.work_dir) / "img.bin"));
    EXPECT_TRUE(contains(cells_text(r.dump("err"), 0, 11, 80), "Error writing file img.bin"));
}

TEST(Settings, DataFilesComeFromTheCurrentDirectoryThenQvDataDir) {
    // F1 (topic 1, Device), F4's page 1000 and the stored commands, from wherever each data
    // file was found; a file found nowhere is named at start-up with the places looked in.
    constexpr size_t HELP_RECORD = 1281;
    struct Case {
        const char* name;
        const char* data_dir;   // QV_DATA_DIR
        const char* own_topic;  // topic 1 of the work directory's help.dat, or none
        const char* help_row;   // what F1 shows on the window's first text row
        bool missing;           // every data file named on standard error
    };
    const Case cases[] = {
        {"none anywhere", "/no/such/qv-data", nullptr, "", true},
        {"from QV_DATA_DIR", QV_DATA_DIR, nullptr, "DEVICE - SELECT THE DRIVE TO TEST", false},
        {"the work directory's own copy wins", QV_DATA_DIR, "TOPIC 1\nMY OWN HELP\n", "MY OWN HELP",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o;
        o.data_files = false;
        o.env["QV_DATA_DIR"] = c.data_dir;
        if (c.own_topic) o.files["help.dat"] = std::string(HELP_RECORD, '\n') + c.own_topic;
        RunResult r = run_qvtest(std::string("x F1 @dump:help Esc ") +
                                     (c.missing ? "" : "F4 \"1000\" Enter @dump:sense Esc ") +
                                     "d 1 c 1 @dump:commands Esc e",
                                 o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const char* name : {"help.dat", "sense.dat", "commands.dat"}) {
            std::string line = std::string("qvtest: ") + name +
                               " not found in the current directory (" + r.work_dir + "), " +
                               c.data_dir + " (QV_DATA_DIR), ";
            EXPECT_EQ(contains(r.err, line), c.missing) << name << ": " << r.err;
        }
        EXPECT_EQ(contains(r.err, "QV_DATA_DIR: /no/such/qv-data is not a directory\n"), c.missing);
        if (c.missing) {
            EXPECT_TRUE(contains(screen_lines(r.dump("help")), "help: Unable to open data file"));
            EXPECT_TRUE(contains(screen_lines(r.dump("commands")), "commands.dat cannot be read"));
            continue;
        }
        EXPECT_EQ(cells_text(r.dump("help"), 10, 3, int(std::strlen(c.help_row))), c.help_row);
        EXPECT_TRUE(contains(r.row("sense", 0), "Reference pages: press F4")) << r.row("sense", 0);
        EXPECT_TRUE(contains(r.row("commands", 4), " 1 - 6,1,24,12,00,00,00,24,00"))
            << r.row("commands", 4);
    }
}
