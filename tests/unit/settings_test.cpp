// Settings and files from outside that cannot be used: each is refused with its reason, and
// none hangs, wraps or is taken for something else.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"
#include "platform/aspi/manager.h"
#include "platform/aspi/sim/bus.h"
#include "platform/dos.h"
#include "platform/terminal/scripted_terminal.h"
#include "support/sim_harness.h"

namespace fs = std::filesystem;
using namespace qvt;
using plat::aspi::sim::AdapterConfig;

namespace {

struct ScratchDir {
    fs::path dir = fs::temp_directory_path() / ("qv-settings-" + std::to_string(getpid()));
    ScratchDir() { fs::create_directories(dir); }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::string bus_error(const std::string& text) {
    std::vector<AdapterConfig> out;
    std::string error;
    EXPECT_FALSE(plat::aspi::sim::parse_bus(text, "bus.toml", 0, out, error)) << text;
    return error;
}

const std::string DEVICE = "[[adapter]]\n[[adapter.device]]\nmodel = \"disk\"\nblocks = 100\n";

}  // namespace

TEST(BusFile, OnlyARegularFileOfSaneSize) {
    ScratchDir s;
    fs::path fifo = s.dir / "fifo.toml", big = s.dir / "big.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(big) << std::string((1u << 20) + 1, '#');
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {s.dir.string(), "is a directory, not a file"},
        {fifo.string(), "is not a regular file"},  // never waits for a writer
        {"/dev/zero", "is not a regular file"},    // never grows without end
        {big.string(), "is larger than 1048576 bytes"},
        {(s.dir / "none.toml").string(), "cannot be read: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<AdapterConfig> out;
        std::string error;
        EXPECT_FALSE(plat::aspi::sim::load_bus_file(c.path, 0, out, error)) << c.path;
        EXPECT_EQ(error, c.path + ": " + c.reason);
    }
}

// A settings file is read whole whatever size its stat tells: a file of exactly the limit is
// taken, one byte more is not, and a file whose stat says 0 (as /proc's do) is read to its end
// up to the limit and refused past it.
TEST(SettingFile, ReadWholeUpToTheLimitWhateverItsStatSays) {
    ScratchDir s;
    fs::path exact = s.dir / "exact", over = s.dir / "over";
    std::ofstream(exact) << std::string(4096, 'x');
    std::ofstream(over) << std::string(4097, 'x');
    std::string text, why;
    EXPECT_TRUE(plat::read_setting_file(exact.string(), 4096, text, why)) << why;
    EXPECT_EQ(text, std::string(4096, 'x'));
    EXPECT_FALSE(plat::read_setting_file(over.string(), 4096, text, why));
    EXPECT_EQ(why, "is larger than 4096 bytes");

    struct stat st;
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    ASSERT_TRUE(plat::read_setting_file("/proc/self/status", 1u << 20, text, why)) << why;
    EXPECT_EQ(text.rfind("Name:", 0), 0u);
    EXPECT_NE(text.find("\nPid:"), std::string::npos);  // read past the first buffers
    EXPECT_FALSE(plat::read_setting_file("/proc/self/status", 16, text, why));
    EXPECT_EQ(why, "is larger than 16 bytes");
}

TEST(BusFile, ValuesAreCheckedBeforeTheyAreConverted) {
    // A float where an integer belongs is refused by its type, never converted (1e300 fits no
    // integer).
    EXPECT_EQ(bus_error(DEVICE + "id = 1e300\n"), "bus.toml:5: id must be an integer");
    EXPECT_EQ(bus_error(DEVICE + "id = 1\nspares = -1.5\n"),
              "bus.toml:6: spares must be an integer");
    // Bytes above 7Fh where the reader takes a value or a key: a bad bus file, said so.
    for (const char* t : {"id = \xCF\x9A\n", "\xCF\x9A = 1\n", "id = [1, \xC3\xA9]\n"})
        EXPECT_EQ(bus_error(DEVICE + t), "bus.toml:5: only ASCII outside strings and comments")
            << t;
    // In a comment or a string they are the reader's to judge.
    std::vector<AdapterConfig> out;
    std::string error;
    EXPECT_TRUE(plat::aspi::sim::parse_bus(
        DEVICE + "id = 1 # \xCF\x9A\nvendor = \"\xC3\xA9t\xC3\xA9\"\n", "bus.toml", 0, out, error))
        << error;
    EXPECT_FALSE(plat::aspi::sim::parse_bus(DEVICE + "id = 1\nproduct = \"\"\"a\n\xCF\x9A\"\"\"\n"
                                                     "x = \xCF\x9A\n",
                                            "bus.toml", 0, out, error));
    EXPECT_EQ(error, "bus.toml:8: only ASCII outside strings and comments");
}

TEST(KeyScript, RefusesWhatItCannotRunWithoutEndingTheProcess) {
    struct Case {
        const char* script;
        const char* reason;  // null: taken
    } cases[] = {
        {"@ms:100 @size:100x30 key:0x011B @check:3 Enter \"ab\" # c", nullptr},
        {"@ms:17592186044416", "bad time in @ms:17592186044416 (at most 86400000 ms)"},
        {"@ms:-1", "bad time in @ms:-1 (at most 86400000 ms)"},
        {"@ms:12abc", "bad time in @ms:12abc (at most 86400000 ms)"},
        {"@size:-5x25", "bad size @size:-5x25 (1 to 1000 columns and rows)"},
        {"@size:80x0", "bad size @size:80x0 (1 to 1000 columns and rows)"},
        {"@size:4294967376x25", "bad size @size:4294967376x25 (1 to 1000 columns and rows)"},
        {"@size:80", "bad size @size:80 (1 to 1000 columns and rows)"},
        {"key:0x10000", "bad key word in key:0x10000"},
        {"@check:x", "bad count in @check:x"},
        {"@sig:HUP", "unknown signal @sig:HUP"},
        {"Entr", "unknown token Entr"},
        {"@on:\"Press \\\"Enter\\\"\"   Enter @off", nullptr},
        {"@on:\"Abort\"", "@on:\"Abort\" needs one key after it"},
        {"@on:\"Abort\" \"ab\"", "@on:\"Abort\" needs one key after it"},
        {"@on:\"Abort\" @dump", "@on:\"Abort\" needs one key after it"},
        {"@on:\"\" y", "@on needs a text in quotes"},
        {"@on:\"open", "@on needs a text in quotes"},
    };
    for (const Case& c : cases) {
        std::vector<plat::ScriptStep> steps;
        std::string error;
        EXPECT_EQ(plat::parse_key_script(c.script, steps, error), c.reason == nullptr) << c.script;
        if (c.reason) {
            EXPECT_EQ(error, c.reason);
        }
    }
}

TEST(ScsiSetting, RefusalsFitOneLineAndTheAdapterCountFitsItsByte) {
    std::vector<std::string> errors;
    // 129 times the default bus of two adapters: 258 would read as 2.
    std::string many;
    for (int i = 0; i < 129; ++i) many += "sim;";
    auto backends = plat::aspi::make_backends(many, errors);
    EXPECT_TRUE(backends.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "258 host adapters are more than the 255 the manager can count");

    // An unusable entry of any length is named in one short line.
    for (const std::string& e : {std::string(100000, 'x'), "sim:" + std::string(100000, 'y')}) {
        errors.clear();
        EXPECT_TRUE(plat::aspi::make_backends(e, errors).empty());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_LT(errors[0].size(), 200u) << errors[0].substr(0, 100);
    }

    // A password with no user to go with it.
    unsetenv("QV_ISCSI_USER");
    setenv("QV_ISCSI_PASSWORD", "secret", 1);
    errors.clear();
    EXPECT_TRUE(plat::aspi::make_backends("iscsi://127.0.0.1", errors).empty());
    unsetenv("QV_ISCSI_PASSWORD");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "iscsi://127.0.0.1: QV_ISCSI_PASSWORD is set but QV_ISCSI_USER is not");
}

TEST(FreeMemorySetting, ANegativeCapIsNotANumberOfBytes) {
    unsetenv("QV_FREE_MEMORY");
    plat::dos_init_arena();
    uint32_t uncapped = plat::dos_free_memory();
    for (const char* v : {"-1", "-60000", " 60000", "60k"}) {
        setenv("QV_FREE_MEMORY", v, 1);
        testing::internal::CaptureStderr();
        plat::dos_init_arena();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("QV_FREE_MEMORY: not a number of bytes: ") + v + "\n");
        EXPECT_EQ(plat::dos_free_memory(), uncapped) << v;
    }
    setenv("QV_FREE_MEMORY", "60000", 1);
    plat::dos_init_arena();
    EXPECT_EQ(plat::dos_free_memory(), 60000u);
    unsetenv("QV_FREE_MEMORY");
    plat::dos_init_arena();
}

TEST_F(SimBus, EveryGoodLineOfTheDefectListCounts) {
    // Blocks 4321 and 250000 of target 1 were reassigned; a damaged line between them must
    // not make 250000 bad again.
    std::ofstream("sim-a0-t1.img.defects") << "4321\nbogus\n\n 250000 \n12x\n";
    testing::internal::CaptureStderr();
    open("sim");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "sim-a0-t1.img.defects:2: 2 line(s) that are not block numbers, passed over\n");
    ready(0, 1);
    for (uint32_t lba : {4321u, 250000u}) {
        uint8_t c = uint8_t(lba >> 16), b = uint8_t(lba >> 8), a = uint8_t(lba);
        EXPECT_TRUE(good(run({0, 1, {0x28, 0, 0, c, b, a, 0, 0, 1, 0}, plat::aspi::Dir::In, 512})))
            << lba;
    }
    EXPECT_FALSE(good(run({0,
                           1,
                           {0x28, 0, 0, 0x0B, 0xDE, 0x31, 0, 0, 1, 0},  // 777777
                           plat::aspi::Dir::In,
                           512})));
}
