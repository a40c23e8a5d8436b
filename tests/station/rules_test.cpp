// The plan's acceptance rules and the self-test step end to end: a bus of three drives of one
// model, the first with a fault the rule must catch (or a figure it must let pass), the real
// station and qvtest on the virtual clock, the rule's verdict read back from summary.json, the
// certificate and the database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/e2e_run.h"

namespace fs = std::filesystem;
using nlohmann::json;
using qvt::contains;
using qvt::file_text;

namespace {

// A row feeds one run: model, faults, tests and rules are pasted unchanged as TOML text by bus()
// and the test body, so each non-empty fragment must end its own lines with a newline. The last
// three fields are what the run's records are compared with.
struct Case {
    const char* what;
    const char* model;
    // Appended straight after the keys of the device with id 0, so they land in that device's
    // table; empty leaves it like the other two.
    const char* faults;  // the first drive's fault keys
    const char* tests;   // the plan's [[test]] tables
    // Keys only: the test writes the [rules] header itself, and only when this is not empty.
    const char* rules;   // the plan's [rules] table's keys
    // The name used in the records, which differs from the plan's key: max_defect_growth is
    // reported as defect-growth.
    const char* rule;    // the rule looked at, "" for none
    const char* rule_verdict;
    // Also sets the expected exit code: 0 for "passed", 1 for anything else.
    const char* drive_verdict;
};

constexpr const char* VERIFY = "[[test]]\nname = \"verify\"\n";
// The test compares a row's tests with this text to decide whether to look for the surface files,
// so a scan written any other way in a row skips that check.
constexpr const char* SCAN = "[[test]]\nname = \"surface-scan\"\n";

// Most rules come in pairs on either side of the limit. With max_slow_reads = 1, one slow read
// passes and two fail; with min_rate_percent = 80, a drive at 90 passes and one at 50 fails. Five
// defects that stay put pass a growth limit of 2 because the change counts, not the total. The 600
// ms read fails although a single slow read is below the limit of 5.
const Case CASES[] = {
    {"defects that stay put", "sas", "grown_defects = 5\n", VERIFY, "max_defect_growth = 2\n",
     "defect-growth", "passed", "passed"},
    {"defects that grow while read", "sas", "grown_defects_every = 1000\n", VERIFY,
     "max_defect_growth = 2\n", "defect-growth", "failed", "failed"},
    {"reallocations that grow behind SAT", "sata", "grown_defects_every = 1000\n", VERIFY,
     "max_defect_growth = 2\n", "defect-growth", "failed", "failed"},
    {"no uncorrected error", "sas", "", VERIFY, "no_uncorrected_errors = true\n",
     "uncorrected-errors", "passed", "passed"},
    {"an unreadable block", "sas", "bad_blocks = [500]\n", VERIFY, "no_uncorrected_errors = true\n",
     "uncorrected-errors", "failed", "failed"},
    {"a cool drive", "sas", "temperature = 45\n", VERIFY, "temperature_below_c = 50\n",
     "temperature", "passed", "passed"},
    {"a hot drive", "sata", "temperature = 55\n", VERIFY, "temperature_below_c = 50\n",
     "temperature", "failed", "failed"},
    {"a drive without a thermometer", "disk", "", VERIFY, "temperature_below_c = 50\n",
     "temperature", "not supported", "passed"},
    {"one slow read allowed", "sas", "slow_blocks = [{from = 100, ms = 200}]\n", SCAN,
     "max_slow_reads = 1\n", "slow-reads", "passed", "passed"},
    {"more slow reads than allowed", "sas",
     "slow_blocks = [{from = 100, ms = 200}, {from = 3000, ms = 200}]\n", SCAN,
     "max_slow_reads = 1\n", "slow-reads", "failed", "failed"},
    {"a read over 500 ms", "sas", "slow_blocks = [{from = 100, ms = 600}]\n", SCAN,
     "max_slow_reads = 5\n", "slow-reads", "failed", "failed"},
    {"a drive a little slower than its batch", "sas", "rate_percent = 90\n", VERIFY,
     "min_rate_percent = 80\n", "rate", "passed", "passed"},
    {"a drive at half its batch's rate", "sas", "rate_percent = 50\n", VERIFY,
     "min_rate_percent = 80\n", "rate", "failed", "failed"},
    {"a short self-test", "sas", "", "[[test]]\nname = \"self-test\"\n", "", "", "", "passed"},
    {"an extended self-test that fails", "sata", "self_test_fails_at = 1234\n",
     "[[test]]\nname = \"self-test\"\nkind = \"extended\"\n", "", "", "", "failed"},
};

// Three drives with ids 0 to 2, whose records the test finds under 0-0-0, 0-1-0 and 0-2-0. The
// serials must differ, because the station takes two addresses with one serial for the same drive
// and refuses the second.
std::string bus(const Case& c) {
    std::string b = "[[adapter]]\nhost_id = 7\n";
    for (int i = 0; i < 3; ++i)
        b += "[[adapter.device]]\nid = " + std::to_string(i) + "\nmodel = \"" + c.model +
             "\"\nblocks = 4000\nserial = \"R-" + std::to_string(i) + "\"\n" +
             (i == 0 ? c.faults : "");
    return b;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// A case's name as a test's: its words run together.
std::string name_of(const char* what) {
    std::string name;
    // The cast is needed because isalnum is undefined for negative char values. "a read over 500
    // ms" becomes "areadover500ms".
    for (const char* p = what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

int sh(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    // A shell that was killed or never started gives -1, which matches neither of the exit codes
    // the tests expect.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The rule's row in the database for a drive: "1", "0", or "" when it has none.
std::string db_rule(const fs::path& db, int drive, const std::string& rule) {
    sqlite3* h = nullptr;
    std::string out;
    // A database that does not open, a missing table and a missing row all end as the empty
    // string, so a case expecting "1" or "0" fails on its comparison.
    if (sqlite3_open(db.c_str(), &h) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql =
            "SELECT passed FROM qv_rule WHERE drive = " + std::to_string(drive) + " AND rule = '" +
            rule + "'";
        // The step runs only if the statement was prepared. The text is copied into out here
        // because SQLite's pointer dies with the statement.
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // Finalizing a null statement does nothing, so a failed prepare may reach this too. It has
        // to come before the close, which refuses while a statement is still open.
        sqlite3_finalize(st);
    }
    // Called even after a failed open, since SQLite may hand back a handle that still has to be
    // released.
    sqlite3_close(h);
    return out;
}

}  // namespace

// Each case its own test: the runs go side by side under ctest -j.
class StationRules : public ::testing::TestWithParam<Case> {};

TEST_P(StationRules, EachRulePassesAGoodDriveAndFailsTheFaultItIsFor) {
    const Case& c = GetParam();
    {
        // The process id keeps parallel ctest runs apart, and the case name keeps apart the cases
        // run within one process.
        const fs::path dir = fs::temp_directory_path() /
                             ("rules-" + std::to_string(::getpid()) + "-" + name_of(c.what));
        fs::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the station starts.
        std::ofstream(dir / "bus.toml") << bus(c);
        // The bus key has to come first: in TOML, a key after a table header belongs to that
        // table.
        std::ofstream(dir / "plan.toml") << "bus = \"sim:bus.toml\"\n"
                                         << c.tests << (*c.rules ? "[rules]\n" : "") << c.rules;
        // The station puts station-run in its current directory, hence the cd. env -i drops the
        // caller's settings, such as a QV_SCSI from the shell, and passes on only PATH and the two
        // variables named here. With /dev/null as input, a prompt would meet end of file instead
        // of waiting.
        const int code = sh("cd '" + dir.string() +
                            "' && env -i PATH=\"$PATH\" QV_CLOCK=virtual QV_QVTEST='" QVTEST_BINARY
                            "' '" QVSTATION_BINARY "' plan.toml >out 2>err </dev/null");
        const fs::path run = dir / "station-run";
        // With exceptions off, unreadable JSON becomes a discarded value, so the assertion below
        // can stop the test and show the station's error output.
        const json s = json::parse(file_text(run / "0-0-0/summary.json"), nullptr, false);
        ASSERT_TRUE(s.is_object()) << c.what << "\n" << file_text(dir / "err");
        EXPECT_EQ(s["verdict"], c.drive_verdict) << c.what << "\n" << s.dump(2);
        // The other two drives are expected to pass, so the exit code follows the first drive
        // alone.
        EXPECT_EQ(code, std::string(c.drive_verdict) == "passed" ? 0 : 1) << c.what;
        // The snapshots were taken, before and after.
        EXPECT_TRUE(s["health"].contains("before") && s["health"].contains("after"))
            << c.what << "\n"
            << s["health"].dump(2);
        // The drives without the fault are not condemned with it.
        for (const char* other : {"0-1-0", "0-2-0"}) {
            const json o = json::parse(file_text(run / other / "summary.json"), nullptr, false);
            EXPECT_EQ(o.value("verdict", ""), "passed") << c.what << " " << other;
        }
        // The self-test rows name no rule; for them the drive's verdict and the exit code carry
        // the result.
        if (*c.rule) {
            // Stays null if no entry has the rule's name, which the is_object assertion then
            // catches.
            json found;
            for (const json& r : s["rules"])
                if (r["rule"] == c.rule) found = r;
            ASSERT_TRUE(found.is_object()) << c.what << "\n" << s.dump(2);
            EXPECT_EQ(found["verdict"], c.rule_verdict) << c.what << "\n" << found.dump(2);
            const std::string cert = file_text(run / "0-0-0/certificate.txt");
            // The trailing space makes the name end there, so a longer word starting with it does
            // not match.
            EXPECT_TRUE(contains(cert, std::string(c.rule) + " ")) << c.what << "\n" << cert;
            const std::string verdict = c.rule_verdict;
            // The database holds a row only for a rule that was decided: "not supported" on the
            // drive without a thermometer must give no row, not a 0.
            EXPECT_EQ(db_rule(run / "station.db", 0, c.rule), verdict == "passed"   ? "1"
                                                              : verdict == "failed" ? "0"
                                                                                    : "")
                << c.what;
        }
        if (std::string(c.tests) == SCAN) {
            EXPECT_TRUE(fs::exists(run / "0-0-0/surface.csv")) << c.what;
            EXPECT_TRUE(fs::exists(run / "0-0-0/surface.svg")) << c.what;
        }
        std::error_code ec;
        // A failed case keeps its directory for inspection, as does setting QV_KEEP_E2E. The error
        // code overload keeps a failed removal from throwing.
        if (!std::getenv("QV_KEEP_E2E") && !HasFailure()) fs::remove_all(dir, ec);
    }
}

// GoogleTest wants unique parameter names of letters, digits and underscores, so two rows whose
// descriptions differ only in spaces or punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Cases, StationRules, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return name_of(i.param.what);
                         });

// The snapshots' deltas: grown defects that grew during the run are the change between them.
TEST(StationHealth, TheSnapshotsDeltasShowWhatTheRunGrew) {
    const fs::path dir = fs::temp_directory_path() / ("rules-delta-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The drive starts with 3 defects and gains 2 for every 1000 blocks read. Verifying its 4000
    // blocks makes four steps, 8 new defects, hence 11 afterwards.
    std::ofstream(dir / "bus.toml") << "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 0\n"
                                       "model = \"sas\"\nblocks = 4000\ngrown_defects = 3\n"
                                       "grown_defects_every = 1000\ngrown_defects_step = 2\n";
    std::ofstream(dir / "plan.toml") << "bus = \"sim:bus.toml\"\n" << VERIFY;
    // The plan has no [rules], so the growth is only recorded and the run still exits with 0.
    ASSERT_EQ(sh("cd '" + dir.string() +
                 "' && env -i PATH=\"$PATH\" QV_CLOCK=virtual QV_QVTEST='" QVTEST_BINARY
                 "' '" QVSTATION_BINARY "' plan.toml >out 2>err </dev/null"),
              0)
        << file_text(dir / "err");
    const json h = json::parse(file_text(dir / "station-run/0-0-0/summary.json"))["health"];
    EXPECT_EQ(h["before"]["health"]["grown_defects"], 3) << h.dump(2);
    EXPECT_EQ(h["after"]["health"]["grown_defects"], 11) << h.dump(2);
    EXPECT_EQ(h["deltas"]["grown_defects"], 8) << h.dump(2);
    const std::string cert = file_text(dir / "station-run/0-0-0/certificate.txt");
    EXPECT_TRUE(contains(cert, "Grown defects")) << cert;
    EXPECT_TRUE(contains(cert, "+8")) << cert;
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
}

// A snapshot decides nothing by itself but what the drive says: one that cannot be had (the
// drive refuses every health command) leaves the drive to its tests; one whose command never
// returns fails the drive, though no test ran after it.
TEST(StationHealth, ASnapshotTheDriveCannotGiveIsNoFailureAndOneThatHangsIsOne) {
    const struct {
        const char* what;
        const char* faults;
        const char* before;  // the first snapshot's verdict
        const char* verdict;
        // Entries expected in the summary's tests: 1 when verify ran after the refused snapshot, 0
        // when the hung one ended the drive's run before it.
        size_t tests;
    } cases[] = {
        {"no health", "refused_opcodes = [0x4D, 0x37, 0xB7, 0x85, 0xA1]\n", "not supported",
         "passed", 1},
        {"a hung LOG SENSE", "hang_opcode = 0x4D\n", "failed", "failed", 0},
    };
    for (const auto& c : cases) {
        const fs::path dir = fs::temp_directory_path() /
                             ("rules-snap-" + std::to_string(::getpid()) + "-" + name_of(c.what));
        fs::create_directories(dir);
        std::ofstream(dir / "bus.toml") << "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 0\n"
                                           "model = \"sas\"\nblocks = 4000\n"
                                        << c.faults;
        std::ofstream(dir / "plan.toml") << "bus = \"sim:bus.toml\"\n" << VERIFY;
        const int code = sh("cd '" + dir.string() +
                            "' && env -i PATH=\"$PATH\" QV_CLOCK=virtual QV_QVTEST='" QVTEST_BINARY
                            "' '" QVSTATION_BINARY "' plan.toml >out 2>err </dev/null");
        const json s =
            json::parse(file_text(dir / "station-run/0-0-0/summary.json"), nullptr, false);
        // An assertion leaves the whole test function, so a case without a readable summary also
        // skips the cases after it.
        ASSERT_TRUE(s.is_object()) << c.what << "\n" << file_text(dir / "err");
        EXPECT_EQ(s["health"]["before"]["verdict"], c.before) << c.what << "\n" << s.dump(2);
        EXPECT_EQ(s["verdict"], c.verdict) << c.what << "\n" << s.dump(2);
        EXPECT_EQ(s["tests"].size(), c.tests) << c.what;
        EXPECT_EQ(code, std::string(c.verdict) == "passed" ? 0 : 1) << c.what;
        std::error_code ec;
        // HasFailure covers the whole test, so once one case has failed, the directories of later
        // cases are kept as well.
        if (!HasFailure()) fs::remove_all(dir, ec);
    }
}
