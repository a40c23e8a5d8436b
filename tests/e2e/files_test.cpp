// Files the program opens by name that are no files: a FIFO nobody writes or reads, a
// directory. Every feature that opens one says what it says for a file it cannot open and the
// run goes on; none of them waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/e2e_run.h"
#include "support/file_size_limit.h"

using namespace qvt;
namespace fs = std::filesystem;

namespace {

const std::string DISK_BUS =
    "[[adapter]]\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\n"
    "blocks = 40000\n";
// A cartridge that Certify fills at once, and one that the confidence test's write phase
// does not fill.
std::string tape_bus(const char* capacity) {
    return "[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\ncapacity = \"" +
           std::string(capacity) + "\"\n";
}

// A fresh work directory with the data files but `odd`, which is made a FIFO or a directory.
std::string work_dir_with(const std::string& odd, bool fifo) {
    std::string dir = fs::temp_directory_path() / "qv-files-XXXXXX";
    if (!::mkdtemp(dir.data())) return "";
    for (auto& e : fs::directory_iterator(QV_DATA_DIR))
        if (e.is_regular_file() && e.path().filename() != odd)
            fs::copy_file(e.path(), fs::path(dir) / e.path().filename());
    fs::path p = fs::path(dir) / odd;
    if (fifo)
        ::mkfifo(p.c_str(), 0600);
    else
        fs::create_directory(p);
    return dir;
}

}  // namespace

TEST(FilesByName, NoFeatureWaitsOnAFifoOrReadsADirectory) {
    struct Case {
        const char* name;  // the file made odd
        const char* keys;
        std::string bus;   // "" for the default bus
        const char* told;  // on the screen dumped as "told"
    };
    const Case cases[] = {
        {"help.dat", "x F1 @dump:told Enter e", "", "help: Unable to open data file"},
        {"sense.dat", "x F4 @dump:told Enter e", "", "mode sense: Unable to open data file"},
        {"commands.dat", "x d 1 c 1 @dump:told \"1\" Enter Enter e", "",
         "commands.dat cannot be read"},
        {"load.bin", "x b l \"load.bin\" Enter @dump:told Enter Esc e", "",
         "Error opening file load.bin"},
        {"disktest.log", "x o d Enter d 1 t B y Enter Enter 1 Enter @dump:told Enter Enter Enter e",
         DISK_BUS, "Cannot open disktest.log"},
        {"tape.dat", "x o d Enter d 4 t 5 @dump:told Enter Enter Enter e", tape_bus("2M"),
         "Error writing file tape.dat"},
        {"tapetest.log", "x o d Enter d 4 t 7 y Enter Enter @dump:told Enter e", tape_bus("120M"),
         "Test log could not be written"},
    };
    for (bool fifo : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fifo ? " as a FIFO" : " as a directory"));
            RunOptions o;
            o.data_files = false;
            o.work_dir = work_dir_with(c.name, fifo);
            ASSERT_FALSE(o.work_dir.empty());
            if (!c.bus.empty()) {
                o.files["bus.toml"] = c.bus;
                o.env["QV_SCSI"] = "sim:bus.toml";
            }
            RunResult r = run_qvtest(c.keys, o);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            std::string told = screen_lines(r.dump("told"));
            EXPECT_TRUE(contains(told, c.told)) << told;
            fs::remove_all(o.work_dir);
        }
}

TEST(FilesByName, ScreenSaveAndPrinterNeverWait) {
    // F2 onto a FIFO saves nothing and goes on; a FIFO or a directory as the printer is an
    // unusable setting, said on the error stream at start-up, and F3 finds no printer.
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "directory");
        RunOptions o;
        o.work_dir = work_dir_with("screen.dat", fifo);
        ASSERT_FALSE(o.work_dir.empty());
        fs::path printer = fs::path(o.work_dir) / "printer";
        if (fifo)
            ::mkfifo(printer.c_str(), 0600);
        else
            fs::create_directory(printer);
        o.env["QV_PRINTER"] = printer.string();
        RunResult r = run_qvtest("x F2 F3 @dump:after e", o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "QV_PRINTER: " + printer.string() + ": is ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(fs::is_fifo(printer), fifo);
        fs::remove_all(o.work_dir);
    }
}

TEST(FilesByName, AnUnattendedRunThatLostItsDumpsFails) {
    // The disk holds one dump and a half: the first is kept whole, the rest are lost, and the
    // run says so and ends with 2 instead of 0.
    RunOptions o;
    o.data_files = false;  // larger than the disk
    RunResult r;
    {
        FileSizeLimit full(15000);
        r = run_qvtest("x @dump:kept @dump:lost e", o);
    }
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "QV_SCRIPT_OUT: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "2 screen dumps could not be written")) << r.err;
    ASSERT_EQ(r.dumps.size(), 1u);
    EXPECT_EQ(r.dumps[0].label, "kept");
}
