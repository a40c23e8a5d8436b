// Drives that answer in descriptor sense (72h) are read as those that answer in fixed sense
// (70h): a disk's bad block in surface.csv and disktest.log, a tape's end of medium and end
// of data on the screen and in the event stream's verdicts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_run.h"

using namespace qvt;
using nlohmann::json;

namespace {

constexpr const char* FORMATS[] = {"fixed", "descriptor"};

RunOptions on_bus(const std::string& bus) {
    return options({{"QV_SCSI", "sim:bus.toml"}, {"TZ", "UTC"}, {"QV_REPORT", "ev.jsonl"}},
                   {{"bus.toml", "[[adapter]]\nhost_id = 7\n" + bus}});
}

std::string screen(const RunResult& r, const std::string& label) {
    return screen_lines(r.dump(label));
}

std::vector<json> test_ends(const RunResult& r) {
    std::vector<json> out;
    std::istringstream in(r.file("ev.jsonl"));
    for (std::string line; std::getline(in, line);) {
        json j = json::parse(line);
        if (j["event"] == "test_end") out.push_back(j);
    }
    return out;
}

}  // namespace

TEST(SenseFormat, ABadBlockIsRecordedWithItsKeyAndCodesInEitherFormat) {
    for (const char* format : FORMATS) {
        SCOPED_TRACE(format);
        // Disk 1 of 40000 blocks, MEDIUM ERROR 3/11/00 at block 105.
        const RunOptions bus = on_bus(
            "[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 40000\n"
            "bad_blocks = [105]\nsense_format = \"" +
            std::string(format) + "\"\n");

        RunResult scan =
            run_qvtest("x d 1 t c Enter Enter @dump:win Enter @dump:map Space Space e", bus);
        ASSERT_EQ(scan.exit_code, 0) << scan.err;
        EXPECT_TRUE(contains(screen(scan, "win"), "Sense Key = 3, Sense Code = 11"));
        // The failed READ of blocks 0-127 first, and block 105 found on its own.
        std::istringstream csv(scan.file("surface.csv"));
        std::string header, first, line;
        std::getline(csv, header);
        std::getline(csv, first);
        EXPECT_TRUE(first.starts_with("read,0,128,") && first.ends_with(",sense 3/11/00")) << first;
        bool found = false;
        while (std::getline(csv, line))
            found |= line.starts_with("read,105,1,1,1,") && line.ends_with(",sense 3/11/00");
        EXPECT_TRUE(found) << scan.file("surface.csv");

        // Destructive on, B. Disk Confidence Test, one pass, 10 percent: the READ of blocks
        // 100-119 fails.
        RunResult conf = run_qvtest(
            "x o d Enter d 1 t B y Enter Enter 1 Enter @dump:box Enter @dump:win Enter "
            "@dump:done Enter Enter e",
            bus);
        ASSERT_EQ(conf.exit_code, 0) << conf.err;
        EXPECT_TRUE(contains(screen(conf, "win"), "Sense Key = 3, Sense Code = 11"));
        EXPECT_TRUE(contains(conf.file("disktest.log"),
                             "***Drive failed Write  -Sense data; Byte 2 = 03, Byte 12 = 11, "
                             "Byte 13 = 00***"))
            << conf.file("disktest.log");
    }
}

TEST(SenseFormat, ATapeWrittenAndReadToItsEndStopsThereInEitherFormat) {
    for (const char* format : FORMATS) {
        SCOPED_TRACE(format);
        // The early warning (NO SENSE with EOM, 0/00/02) ends the write with two boxes, the
        // BLANK CHECK at the end of data (8/00/05) ends the read with one; each is the tape's
        // end, no failure.
        RunResult r = run_qvtest(
            "x o d Enter d 4 t 2 @dump:eom Enter @dump:eod1 Enter @dump:eod2 Enter "
            "@dump:written t 1 @dump:blank Enter @dump:eod Enter @dump:read e",
            on_bus("[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\ncapacity = \"2M\"\n"
                   "sense_format = \"" +
                   std::string(format) + "\"\n"));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(contains(screen(r, "eom"), "Sense Key = 0, Sense Code = 0, Subsense Code = 2"));
        for (const char* l : {"eod1", "eod2", "eod"})
            EXPECT_TRUE(contains(screen(r, l), "End of data")) << l << screen(r, l);
        EXPECT_FALSE(contains(screen(r, "written"), "End of data"));
        EXPECT_TRUE(
            contains(screen(r, "blank"), "Sense Key = 8, Sense Code = 0, Subsense Code = 5"));
        EXPECT_FALSE(contains(screen(r, "read"), "End of data"));
        std::vector<json> ends = test_ends(r);
        ASSERT_EQ(ends.size(), 2u) << r.file("ev.jsonl");
        for (const json& e : ends) {
            EXPECT_EQ(e["verdict"], "passed") << e;
            EXPECT_EQ(e["errors"], 1) << e;
        }
    }
}

TEST(SenseFormat, AVariableBlockIsSizedFromTheResidueInEitherFormat) {
    struct Case {
        const char* length;  // of the one block written, in WRITE(6)'s three bytes
        const char* bytes[3];
        const char* shown;  // row 13 from column 19 once the read of 10240 bytes is done
    } cases[] = {
        {"512", {"00", "02", "00"}, "block size = 512 (Press any key to continue)"},
        {"16384", {"00", "40", "00"}, "Tape block size too large"},
    };
    auto typed = [](const std::string& text) { return "\"" + text + "\" Enter "; };
    for (const char* format : FORMATS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format) + " " + c.length);
            // The block written with a typed WRITE(6), the tape rewound with a typed REWIND,
            // then the buffer's read of one block of unknown length.
            std::string keys = "x d 4 c 1 " + typed("11") + typed("6") + typed("0") +
                               typed(c.length) + typed("0A") + typed("00");
            for (const char* b : c.bytes) keys += typed(b);
            keys += typed("00") + "y Enter Enter c 1 " + typed("11") + typed("6") + typed("1") +
                    typed("0");
            for (int i = 0; i < 6; ++i) keys += typed(i == 0 ? "01" : "00");
            keys += "y Enter Enter b r @dump:size Space Esc Esc e";
            RunResult r = run_qvtest(
                keys, on_bus("[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\nblock_length = 0\n"
                             "sense_format = \"" +
                             std::string(format) + "\"\n"));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(contains(screen(r, "size"), c.shown)) << screen(r, "size");
        }
    }
}
