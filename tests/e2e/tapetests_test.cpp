// The tape tests run from the tape Test menu on small simulated cartridges: write to the end
// and read back, the drive's counters on screen, the refusals, Quick QC's step lines, the
// confidence test's tapetest.log and certify's tape.dat byte for byte.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

constexpr const char* DESTRUCTIVE = "x o d Enter ";
constexpr const char* STARS = "******************************************************";

// Id 4 an EXB-8500 of `capacity`, 1 an HP DAT, 2 an empty WangDAT, 5 a drive of a vendor the
// tests do not know (family 0).
std::string tape_bus(const std::string& capacity) {
    return "[[adapter]]\nhost_id = 7\n"
           "[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\ncapacity = \"" +
           capacity +
           "\"\n"
           "[[adapter.device]]\nid = 1\nmodel = \"hp-dat\"\ncapacity = \"2M\"\n"
           "[[adapter.device]]\nid = 2\nmodel = \"wangdat\"\nloaded = false\n"
           "[[adapter.device]]\nid = 5\nmodel = \"exb-8500\"\nvendor = \"SONY\"\ncapacity = \"" +
           capacity + "\"\n";
}
RunOptions on_tapes(const std::string& capacity = "2M") {
    return options({{"QV_SCSI", "sim:bus.toml"}, {"TZ", "UTC"}},
                   {{"bus.toml", tape_bus(capacity)}});
}

// The logs are DOS text: each line ends in CR LF.
std::string dos_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string screen(const RunResult& r, const std::string& label) {
    return screen_lines(r.dump(label));
}

}  // namespace

TEST(TapeWriteRead, WritesToTheEndOfTheCartridgeAndReadsBackToBlankCheck) {
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 4 t 2 @dump:eom Enter @dump:eod1 Enter @dump:eod2 Enter "
                                 "@dump:written t 1 @dump:blank Enter @dump:eod Enter @dump:read e",
                             on_tapes());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string eom = screen(r, "eom");
    EXPECT_TRUE(contains(eom, "Sequential Tape Write Test . . . Press Any Key to Interrupt"));
    EXPECT_TRUE(contains(eom, "Sense Key = 0, Sense Code = 0, Subsense Code = 2")) << eom;
    EXPECT_TRUE(contains(eom, "Total Error Count = 0, Errors Since Last Error = 0")) << eom;
    // Early warning: qualifier 02h, and additional sense 00h with a qualifier: two boxes.
    for (const char* l : {"eod1", "eod2"}) EXPECT_TRUE(contains(screen(r, l), "End of data")) << l;
    EXPECT_FALSE(contains(screen(r, "written"), "End of data"));

    // The remaining tape fell by what was written; the rate is the bytes moved per second.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        eom, m, std::regex("Remaining Tape =  (\\d+) blocks  \\((\\d+) Blocks Written\\)")))
        << eom;
    EXPECT_LT(std::stol(m[1]), 400);
    EXPECT_FALSE(contains(eom, "Written))")) << eom;  // nothing left of a longer line
    // Blocks Written counts from the first report (after 40 blocks) to the last (every 4th
    // write): the blocks the cartridge holds, less 40 to 80.
    long held = long(r.file("sim-a0-t4.tape").size() - 48 - 32) / (32 + 1024);
    EXPECT_LE(std::stol(m[2]), held - 40) << held;
    EXPECT_GE(std::stol(m[2]), held - 80) << held;
    ASSERT_TRUE(std::regex_search(eom, m, std::regex("Average Transfer Rate = (\\d+) KB/sec")));
    EXPECT_GT(std::stol(m[1]), 400);
    EXPECT_LE(std::stol(m[1]), 500);

    std::string blank = screen(r, "blank");
    EXPECT_TRUE(contains(blank, "Sequential Tape Read Test . . . Press Any Key to Interrupt"));
    EXPECT_TRUE(contains(blank, "Sense Key = 8, Sense Code = 0, Subsense Code = 5")) << blank;
    EXPECT_TRUE(std::regex_search(blank, std::regex("\\(\\d+ Blocks Read\\)"))) << blank;
    EXPECT_TRUE(contains(screen(r, "eod"), "End of data"));
    EXPECT_FALSE(contains(screen(r, "read"), "End of data"));
}

TEST(TapeWriteRead, FamiliesShowTheirOwnFigures) {
    // The HP reads its log pages; a drive of an unknown make shows only the rate.
    RunResult r =
        run_qvtest(std::string(DESTRUCTIVE) +
                       "d 1 t 2 @dump:hp Enter Enter Enter d 5 t 2 @check:400 @dump:other "
                       "Space y Enter e",
                   on_tapes());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string hp = screen(r, "hp");
    EXPECT_TRUE(std::regex_search(
        hp, std::regex("Soft Errors =  0 Hard Errors =  0 Remaining Tape =  \\d+ blocks ")))
        << hp;
    std::string other = screen(r, "other");
    EXPECT_TRUE(contains(other, "Average Transfer Rate =")) << other;
    EXPECT_FALSE(contains(other, "Remaining Tape")) << other;
}

TEST(TapeWriteRead, AVariableBlockDriveIsSetToFixedBlocksFirst) {
    // The HP DAT starts in variable-block mode; the tests move fixed 1024-byte blocks. The
    // read test, which sends no MODE SELECT of its own, and the confidence test, which sends
    // one only to an Exabyte, set the drive and say so, then run: the read to the blank
    // check, the confidence test to its end.
    struct Case {
        const char *keys, *done;
    } cases[] = {
        {"t 1 @dump:set Enter @dump:done Enter", "End of data"},
        {"t 7 y Enter Enter @dump:set Enter Enter Enter @dump:done Enter",
         "Tape Confidence Test Complete"},
    };
    for (const Case& c : cases) {
        RunResult r = run_qvtest(std::string(DESTRUCTIVE) + "d 1 " + c.keys + " e", on_tapes());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string set = screen(r, "set");
        EXPECT_EQ(cells_text(r.dump("set"), 29, 8, 41), "Tape Block Length Set to Fixed 1024 Bytes")
            << set;
        EXPECT_FALSE(contains(set, "Test Not Run")) << set;
        EXPECT_TRUE(contains(screen(r, "done"), c.done)) << screen(r, "done");
    }
}

TEST(TapeConfidence, ARefusedWritePhaseEndsTheTestWithNothingWritten) {
    // The empty WangDAT is not ready: no filemark, no positioning, no completion, and the
    // pass record says the write test did not run.
    RunResult r = run_qvtest(
        std::string(DESTRUCTIVE) + "d 2 t 7 y Enter Enter @dump:refused Enter @dump:back e",
        on_tapes());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "refused"), "Target number 2 is not available."));
    std::string back = screen(r, "back");
    for (const char* t : {"Write Test Complete", "File Mark", "Positioning", "Test log has been"})
        EXPECT_FALSE(contains(back, t)) << t << back;
    EXPECT_EQ(r.file("tapetest.log"),
              dos_text(std::string("\n") + STARS + "\n" + STARS +
                       "\nTape Confidence Test - Write Test \nDevice ID = 2\n"
                       "Time tested = 1/1/2027 00:00\n*** Tape Write Test Not Run ***\n"));
}

TEST(TapeConfidence, AFilemarkThatFailsIsNotCalledWrittenAndEndsTheTest) {
    // The write phase is quit after its first write (10240 bytes); the mark then falls on a
    // bad spot just behind it.
    RunOptions opt = options(
        {{"QV_SCSI", "sim:bus.toml"}, {"TZ", "UTC"}},
        {{"bus.toml",
          "[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\nvendor = \"SONY\"\n"
          "capacity = \"2M\"\nhard_errors = [10240]\n"}});
    RunResult r =
        run_qvtest(std::string(DESTRUCTIVE) +
                       "d 4 t 7 y Enter Enter @check:2 Space y Enter @dump:decoded Enter @dump:box "
                       "Enter @dump:back e",
                   opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "decoded"), "Sense Key = 3")) << screen(r, "decoded");
    EXPECT_TRUE(contains(screen(r, "box"), "File Mark Write Error")) << screen(r, "box");
    for (const char* l : {"decoded", "box", "back"}) {
        EXPECT_FALSE(contains(screen(r, l), "File Mark Written")) << l;
        EXPECT_FALSE(contains(screen(r, l), "Pass 1 of 25")) << l;
    }
    std::string log = r.file("tapetest.log");
    EXPECT_TRUE(contains(log, "*** Tape Write Test Stopped ***\r\nFile Mark Write Error\r\n"))
        << log;
    EXPECT_FALSE(contains(log, "Positioning")) << log;
}

TEST(TapeWriteRead, AnEmptyDriveIsRefused) {
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 2 t 2 @dump:write Enter t 3 @dump:qc Enter t 5 @dump:certify "
                                 "Enter e",
                             on_tapes());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "write"), "Target number 2 is not available."));
    EXPECT_TRUE(contains(screen(r, "qc"), "Drive not Ready"));
    EXPECT_TRUE(contains(screen(r, "certify"), "Target number 2 is not available."));
    EXPECT_EQ(r.file("tape.dat"), "");  // refused before the log was touched
}

TEST(QuickQc, TapeStepLinesPassAndTheClosingLineIsOnRow18) {
    RunResult r =
        run_qvtest(std::string(DESTRUCTIVE) + "d 4 t 3 y @dump:done Enter e", on_tapes("20M"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("done");
    const char* lines[] = {"Rewinding . . . passed",     "Writing 500 Blocks . . .",
                           "Writing 500 Blocks . . .",   "Writing File Mark  . . . passed",
                           "Rewinding . . . passed",     "Reading 500 blocks . . .",
                           "Reading 500 blocks . . .",   "Rewinding . . . passed",
                           "Space Forward . . . passed", "Space Reverse . . . passed"};
    int row = 6;  // console row 7
    for (const char* l : lines) {
        std::string text = cells_text(d, 5, row, 74);
        EXPECT_EQ(text.substr(0, std::string(l).size()), l) << row;
        if (contains(l, "500")) {
            EXPECT_EQ(text.substr(24, 50), std::string(50, '*')) << row;
        }
        EXPECT_FALSE(contains(text, "failed")) << row;
        ++row;
    }
    EXPECT_EQ(cells_text(d, 24, 17, 29), "Test Complete - Press any key");
}

TEST(TapeConfidence, OnePassOnAnExabyteWritesItsRecordByteForByte) {
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) + "d 4 t 7 y Enter Enter @dump:done Enter e",
                             on_tapes("120M"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "done"),
                         "Tape Confidence Test Complete - Test log has been "
                         "written to TAPETEST.LOG"));
    // Remaining tape after n writes of ten 1 KB blocks, in 1 KB units: a block takes 1 KB of
    // the 120 MB tape, so the blocks written are the blocks on it since the first report.
    auto remaining = [](long n) { return (120l * 1024 * 1024 - n * 10 * 1024) / 1024; };
    std::string want = std::string("\n") + STARS + "\n" + STARS +
                       "\nTape Confidence Test - Write Test \nDevice ID = 4\n"
                       "Time tested = 1/1/2027 00:00\n";
    for (long n = 200; n <= 10000; n += 200)
        want += "*** Blocks Written = " + std::to_string(remaining(100) - remaining(n)) +
                ", Error percentage = 0.00 ***\n";
    want += "*** Tape Write Test Complete ***\nPositioning Test Complete\n";
    EXPECT_EQ(r.file("tapetest.log"), dos_text(want));
}

TEST(TapeConfidence, AnUnknownDriveAtTheEndOfItsTapeLogsOnlyThePassFrame) {
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 5 t 7 y Enter Enter @dump:eom Enter @dump:eod1 Enter Enter "
                                 "@dump:done Enter t 7 y Enter 0 Enter @dump:none e",
                             on_tapes("2M"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "eod1"), "End of data"));
    EXPECT_TRUE(contains(screen(r, "done"), "Pass 25 of 25 Forward"));
    std::string want = std::string("\n") + STARS + "\n" + STARS +
                       "\nTape Confidence Test - Write Test \nDevice ID = 5\n"
                       "Time tested = 1/1/2027 00:00\n"
                       "*** Tape Write Test Complete ***\nPositioning Test Complete\n";
    // Zero passes touch nothing.
    EXPECT_EQ(r.file("tapetest.log"), dos_text(want));
}

TEST(TapeConfidence, APassTheUserStopsIsNotCalledComplete) {
    // Quit at the first write: the pass goes on with the mark and the cycles, and says that
    // it stopped, on the screen and in the record.
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 5 t 7 y Enter Enter @check:1 Space y Enter @dump:done Enter e",
                             on_tapes());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& d = r.dump("done");
    EXPECT_EQ(cells_text(d, 1, 6, 18), "Write Test Stopped") << screen(r, "done");
    EXPECT_EQ(cells_text(d, 1, 14, 72),
              "Tape Confidence Test Stopped - Test log has been written to TAPETEST.LOG")
        << screen(r, "done");
    std::string log = r.file("tapetest.log");
    EXPECT_TRUE(contains(log, "*** Tape Write Test Stopped ***\r\nPositioning Test Complete"))
        << log;
}

TEST(TapeConfidence, APassWithAFailedWriteIsNotCalledComplete) {
    // The third write falls on a bad spot; the phase goes on to the early warning. The pass
    // ran to its end, but it failed: neither the screen nor the record calls it complete.
    RunOptions opt = options({{"QV_SCSI", "sim:bus.toml"}, {"TZ", "UTC"}},
                             {{"bus.toml",
                               "[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"exb-8500\"\n"
                               "capacity = \"2M\"\nhard_errors = [20480]\n"}});
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 4 t 7 y Enter Enter @dump:bad Enter Enter Enter Enter "
                                 "@dump:done Enter e",
                             opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "bad"), "Sense Key = 3")) << screen(r, "bad");
    const plat::ScreenDump& d = r.dump("done");
    EXPECT_EQ(cells_text(d, 1, 6, 35), "Write Test Ended with Failed Writes") << screen(r, "done");
    EXPECT_EQ(cells_text(d, 1, 14, 71),
              "Tape Confidence Test Failed - Test log has been written to TAPETEST.LOG")
        << screen(r, "done");
    std::string log = r.file("tapetest.log");
    EXPECT_TRUE(contains(log,
                         "*** Tape Write Test Ended with Errors, Failed Writes = 1 ***\r\n"
                         "Positioning Test Complete\r\n"))
        << log;
    EXPECT_FALSE(contains(log, "Write Test Complete")) << log;
}

TEST(CertifyTape, ARunWithoutErrorChangesLeavesItsHeadingAndItsClose) {
    RunResult r = run_qvtest(
        std::string(DESTRUCTIVE) + "d 4 t 5 @dump:eom Enter @dump:eod Enter @dump:back e",
        on_tapes("16M"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string eom = screen(r, "eom");
    EXPECT_TRUE(contains(eom, "Certify Tape Test . . . Press Any Key to Interrupt")) << eom;
    EXPECT_TRUE(contains(eom, "Error Count = 0")) << eom;
    EXPECT_TRUE(std::regex_search(
        eom, std::regex("Remaining Tape =  \\d+ blocks  \\(\\d+ Blocks Written\\)")))
        << eom;
    // The long line of the Exabyte's remaining tape is cleared to its end, and the rate
    // keeps off the frame's bottom line.
    const plat::ScreenDump& d = r.dump("eom");
    EXPECT_TRUE(
        std::regex_match(cells_text(d, 9, 20, 70),
                         std::regex("Remaining Tape =  \\d+ blocks  \\(\\d+ Blocks Written\\) +")))
        << eom;
    EXPECT_TRUE(contains(cells_text(d, 22, 21, 40), "Average Transfer Rate = ")) << eom;
    EXPECT_EQ(cells_text(d, 1, 22, 78), std::string(78, char(0xC4))) << eom;
    for (int row = 4; row < 22; ++row)
        EXPECT_EQ(uint8_t(cells_text(d, 79, row, 1)[0]), 0xB3) << row;
    EXPECT_TRUE(contains(screen(r, "eod"), "End of data"));
    EXPECT_EQ(r.file("tape.dat"),
              dos_text("\nEXABYTE  EXB-8500        \n"
                       "Run passed after 1613 writes, 0 failed: Error Count = 0, Remaining Tape = "
                       "254\n"));
}

TEST(CertifyTape, LogsEachChangeOfTheErrorFigureOnceInItsFamilysLine) {
    // One recovered error every 10000 blocks: the reports after 4000 and 8000 blocks find
    // none, the one after 12000 finds the first (compared with 0), the next none more.
    const long remaining = (16l * 1024 * 1024 - 1200l * 10 * 1024) / 1024;
    struct Case {
        const char *model, *heading, *line;
    } cases[] = {
        {"exb-8500", "EXABYTE  EXB-8500        ",
         "Total Error Count = 1, Errors Since Last Error = 1, Remaining Tape = "},
        {"hp-dat", "HP       HP35470A        ", "Error Count = 1, Remaining Tape = "},
    };
    for (const Case& c : cases) {
        RunOptions opt =
            options({{"QV_SCSI", "sim:bus.toml"}},
                    {{"bus.toml", "[[adapter]]\n[[adapter.device]]\nid = 4\nmodel = \"" +
                                      std::string(c.model) +
                                      "\"\ncapacity = \"16M\"\nsoft_error_every = 10000\n"}});
        RunResult r = run_qvtest(std::string(DESTRUCTIVE) + "d 4 t 5 Enter Enter e", opt);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(
            r.file("tape.dat"),
            dos_text(std::string("\n") + c.heading + "\n" + c.line + std::to_string(remaining) +
                     "\nRun passed after 1613 writes, 0 failed: Error Count = 1, Remaining "
                     "Tape = 254\n"))
            << c.model;
    }
}

TEST(ResetExabyte, TheFormatSetStaysWithTheCartridgeAfterARestart) {
    RunResult set = run_qvtest(std::string(DESTRUCTIVE) + "d 4 t 6 1 Enter @dump:set Enter e");
    EXPECT_TRUE(contains(screen(set, "set"), "Reset Tape Completed"));
    RunOptions again;
    again.work_dir = set.work_dir;
    RunResult r = run_qvtest("x d 4 t 4 Enter @dump:page Enter Enter e", again);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string page = screen(r, "page");
    EXPECT_TRUE(contains(page, "Buffered Mode, 8200 Mode, ")) << page;
}

TEST(ResetExabyte, FormatsTheModelAcceptsAndTheOnesItRefuses) {
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 4 t 6 1 Enter @dump:8200 Enter t 6 3 Enter @dump:refused Enter "
                                 "@dump:decoded Enter t 6 5 Enter @dump:five t 6 Esc @dump:esc e",
                             on_tapes());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen(r, "8200"), "Reset Tape Completed"));
    EXPECT_TRUE(contains(screen(r, "refused"), "Error During Reset Tape"));
    EXPECT_TRUE(contains(screen(r, "decoded"), "Sense Key = 5, Sense Code = 26"));
    for (const char* l : {"five", "esc"})
        EXPECT_FALSE(contains(screen(r, l), "Reset EXABYTE Tapes")) << l;
}

namespace {

// A bus of one tape at id 4.
RunOptions one_tape(const std::string& device) {
    return options({{"QV_SCSI", "sim:bus.toml"}, {"TZ", "UTC"}},
                   {{"bus.toml", "[[adapter]]\n[[adapter.device]]\nid = 4\n" + device}});
}

// Console row r (1-based) from console column c to column 79, the last a figure may use.
std::string figure_row(const plat::ScreenDump& d, int c, int r) {
    return cells_text(d, c - 1, r - 1, 80 - c);
}
bool matches(const std::string& s, const char* re) {
    return std::regex_match(s, std::regex(re));
}

}  // namespace

TEST(TapeFigures, TheWangDatScsi2ShowsItsErrorCountsWhereItsLabelsSay) {
    // A recovered error every 1000 blocks: the reports after 4000 and 8000 blocks written
    // (or read) find 4 and 8, whatever the blocks count says.
    RunOptions opt =
        one_tape("model = \"wangdat-2\"\ncapacity = \"10M\"\nsoft_error_every = 1000\n");
    RunResult r = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 4 t 2 @dump:write Enter Enter Enter t 1 @dump:read Enter "
                                 "Enter e",
                             opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump &w = r.dump("write"), &rd = r.dump("read");
    EXPECT_TRUE(matches(figure_row(w, 15, 20), "Write Errors =  8 Remaining Tape =  \\d+ blocks +"))
        << screen(r, "write");
    EXPECT_TRUE(matches(figure_row(w, 15, 21), " \\(\\d+ Blocks Written\\) +"))
        << screen(r, "write");
    EXPECT_TRUE(matches(figure_row(rd, 15, 20), "Read Errors =  8 Remaining Tape =  \\d+ blocks +"))
        << screen(r, "read");
    EXPECT_TRUE(matches(figure_row(rd, 15, 21), " \\(\\d+ Blocks Read\\) +")) << screen(r, "read");
    for (const plat::ScreenDump* d : {&w, &rd})  // nothing wrapped past the end of a row
        EXPECT_EQ(cells_text(*d, 0, 21, 80), std::string(80, ' '));

    RunResult c = run_qvtest(std::string(DESTRUCTIVE) + "d 4 t 5 @dump:eom Enter Enter e", opt);
    EXPECT_EQ(c.exit_code, 0) << c.err;
    const plat::ScreenDump& e = c.dump("eom");
    EXPECT_TRUE(matches(figure_row(e, 15, 20), "Write Errors =  8 Remaining Tape =  \\d+ blocks +"))
        << screen(c, "eom");
    EXPECT_TRUE(matches(figure_row(e, 15, 21), "\\d+ Blocks Written +")) << screen(c, "eom");
    EXPECT_TRUE(std::regex_match(
        c.file("tape.dat"),
        std::regex(
            "\r\nWangDAT [^\r]+\r\n"
            "Total Error Count = 4, Errors Since Last Error = 4, Remaining Tape = \\d+\r\n"
            "Total Error Count = 8, Errors Since Last Error = 4, Remaining Tape = \\d+\r\n"
            "Run passed after \\d+ writes, 0 failed: Error Count = 9, Remaining Tape = \\d+\r\n")))
        << c.file("tape.dat");
}

TEST(TapeFigures, AFigureThatLosesDigitsLeavesNothingOfTheLongerOne) {
    // A recovered error every 10 blocks: the read test's first report counts every error of
    // the write before it as new, its later ones 4 a report.
    RunResult r = run_qvtest(
        std::string(DESTRUCTIVE) + "d 4 t 2 Enter Enter Enter t 1 @dump:read Enter Enter e",
        one_tape("model = \"exb-8500\"\ncapacity = \"2M\"\n"
                 "soft_error_every = 10\n"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(matches(figure_row(r.dump("read"), 15, 20),
                        "Total Error Count = \\d+, Errors Since Last Error = 4 +"))
        << screen(r, "read");

    // Every block an error: the confidence test's percentage runs past 100, and its field
    // still ends before the rate's at column 36.
    RunResult c = run_qvtest(std::string(DESTRUCTIVE) +
                                 "d 4 t 7 y Enter Enter @dump:eom Enter "
                                 "Enter Enter Enter e",
                             one_tape("model = \"exb-8500\"\ncapacity = \"4M\"\n"
                                      "soft_error_every = 1\n"));
    EXPECT_EQ(c.exit_code, 0) << c.err;
    const plat::ScreenDump& e = c.dump("eom");
    EXPECT_TRUE(matches(cells_text(e, 14, 21, 22), "Error Percent = 1\\d\\d(\\.\\d)? +"))
        << screen(c, "eom");
    EXPECT_EQ(cells_text(e, 36, 21, 15), "Transfer Rate =") << screen(c, "eom");
}
