// Every kind of record qvtest and the station write, made by real runs (a station run over
// drives that pass, fail and hang, the listing, a test's outcome as JSON), checked against the
// JSON Schemas shipped in share/doc/qvtest.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/e2e_run.h"

namespace fs = std::filesystem;

namespace {

const std::string SCHEMAS = std::string(QV_SOURCE_DIR) + "/share/doc/qvtest";
const std::string VALIDATE = std::string(QV_SOURCE_DIR) + "/tests/station/validate_records.py";

constexpr const char* BUS = R"([[adapter]]
host_id = 7
[[adapter.device]]
id = 1
model = "disk"
blocks = 20000
serial = "SN-1"
[[adapter.device]]
id = 2
model = "disk"
blocks = 20000
bad_blocks = [77, 15000]
[[adapter.device]]
id = 3
model = "disk"
blocks = 20000
hang_opcode = 0x2F
[[adapter.device]]
id = 4
model = "exb-8500"
)";

int sh(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The validator's verdict on files of one kind; its report in out.
int validate(const std::string& kind, const std::vector<fs::path>& files, const fs::path& dir) {
    // The first python3 that has the jsonschema module: the one on PATH, else Debian's own
    // (setup.sh installs python3-jsonschema for it).
    std::string cmd =
        "py=python3; python3 -c 'import jsonschema' 2>/dev/null || "
        "py=/usr/bin/python3; \"$py\" '" +
        VALIDATE + "' '" + SCHEMAS + "' " + kind;
    for (const fs::path& f : files) cmd += " '" + f.string() + "'";
    return sh(cmd + " >'" + (dir / "validate.out").string() + "' 2>&1");
}

}  // namespace

TEST(Records, EveryRecordMatchesItsSchema) {
    fs::path dir = fs::temp_directory_path() / ("records-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "bus.toml") << BUS;
    std::ofstream(dir / "typed") << "YES\n";
    std::ofstream(dir / "plan.toml") << "bus = \"sim:bus.toml\"\ndestructive = true\n"
                                        "[[test]]\nname = \"Verify\"\n"
                                        "[[test]]\nname = \"Sequential Write/Read\"\n"
                                        "[[test]]\nname = \"Sequential Read\"\n"
                                        "[rules]\ntemperature_below_c = 90\n"
                                        "min_rate_percent = 1\n";
    const std::string env = "cd '" + dir.string() + "' && env -i PATH=\"$PATH\" QV_CLOCK=virtual ";
    ASSERT_EQ(sh(env + "QV_QVTEST='" QVTEST_BINARY "' '" QVSTATION_BINARY
                       "' plan.toml >out 2>err <typed"),
              1);  // drives 2 and 3 fail
    ASSERT_EQ(
        sh(env + "QV_SCSI=sim:bus.toml '" QVTEST_BINARY "' --list --json >list.json 2>/dev/null"),
        0);
    sh(env + "QV_SCSI=sim:bus.toml QV_REPORT=cli.jsonl '" QVTEST_BINARY
             "' --test verify --device 0:2:0 --json >outcome.jsonl 2>/dev/null");

    std::vector<fs::path> events{dir / "cli.jsonl", dir / "outcome.jsonl"}, summaries;
    for (const char* drive : {"0-1-0", "0-2-0", "0-3-0", "0-4-0"}) {
        events.push_back(dir / "station-run" / drive / "events.jsonl");
        summaries.push_back(dir / "station-run" / drive / "summary.json");
    }
    struct Kind {
        const char* kind;
        std::vector<fs::path> files;
    } kinds[] = {{"events", events},
                 {"listing", {dir / "list.json"}},
                 {"summary", summaries},
                 {"station", {dir / "station-run/station.json"}}};
    for (const Kind& k : kinds) {
        int code = validate(k.kind, k.files, dir);
        if (code == 77) GTEST_SKIP() << "python3-jsonschema is missing";
        EXPECT_EQ(code, 0) << k.kind << ":\n" << qvt::file_text(dir / "validate.out");
    }
    // The CSV's header names its columns, the format and version among them.
    std::string csv = qvt::file_text(dir / "station-run/summary.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "address,vendor,product,serial,verdict,tests,errors,bad_blocks,seconds,path,kernel,"
              "wwn,format,qvtest");
    EXPECT_NE(csv.find(",2,\"" QV_VERSION "\"\n"), std::string::npos) << csv;
    std::error_code ec;
    if (!std::getenv("QV_KEEP_E2E")) fs::remove_all(dir, ec);
}
