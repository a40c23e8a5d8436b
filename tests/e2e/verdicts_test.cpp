// The verdicts of typed commands on the sim bus: a command that never completes, a data
// length that does not match the transfer, and sense in descriptor format, as the error
// window says them; none of them is "Command Executed OK".
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

std::string typed(const std::string& text) {
    return "\"" + text + "\" Enter ";
}
// A command typed in Define Command (choice 11 with the shipped commands.dat).
std::string define(const std::string& dir, int data_len, std::initializer_list<const char*> bytes) {
    std::string s = "c 1 " + typed("11") + typed(std::to_string(bytes.size())) + typed(dir) +
                    typed(std::to_string(data_len));
    for (const char* b : bytes) s += typed(b);
    return s + "y Enter ";
}

const char* const DISK_AT_1 =
    "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 20000\n";

}  // namespace

TEST(TypedCommandVerdict, FailuresAreSaidAndNeverExecutedOk) {
    struct Case {
        const char* what;
        std::string device_keys;  // added to the disk at id 1
        std::string keys;         // after the disk is selected
        const char* line1;
        const char* line2;
    } cases[] = {
        {"a FORMAT UNIT that never completes", "hang_opcode = 0x04\n",
         define("0", 0, {"04", "00", "00", "00", "00", "00"}) + "Enter ", "ASPI Error",
         "Command did not complete (ASPI Timeout)"},
        {"a READ(10) of 2 blocks into 512 bytes", "",
         define("1", 512, {"28", "00", "00", "00", "00", "00", "00", "00", "02", "00"}),
         "ASPI Error", "Data Over/Under-run: Data Length does not match"},
        {"a WRITE(10) of 1 block from 256 bytes", "",
         define("0", 256, {"2A", "00", "00", "00", "00", "00", "00", "00", "01", "00"}),
         "ASPI Error", "Data Over/Under-run: Data Length does not match"},
        {"a bad block told in descriptor sense",
         "bad_blocks = [5]\nsense_format = \"descriptor\"\n",
         define("1", 512, {"28", "00", "00", "00", "00", "05", "00", "00", "01", "00"}),
         "Sense Key = 3, Sense Code = 11, Subsense Code = 0", "Medium Error, Read Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o =
            options({{"QV_SCSI", "sim:bus.toml"}}, {{"bus.toml", DISK_AT_1 + c.device_keys}});
        RunResult r = run_qvtest("x d 1 " + c.keys + "@dump:window Enter @dump:after e", o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const plat::ScreenDump& d = r.dump("window");
        EXPECT_EQ(cells_text(d, 13, 13, int(std::string(c.line1).size())), c.line1)
            << screen_lines(d);
        EXPECT_EQ(cells_text(d, 13, 14, int(std::string(c.line2).size())), c.line2)
            << screen_lines(d);
        EXPECT_FALSE(contains(screen_lines(r.dump("after")), "Command Executed OK"));
    }
}
