// The station's live view in a real pseudo-terminal: a row per drive with what it is doing,
// and the stop of one drive or all of them after a question.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/pty_session.h"

namespace fs = std::filesystem;

namespace {

// A disk that takes its Verify a long time (a terabyte) and a small one that is done at once.
constexpr const char* BUS = R"([[adapter]]
host_id = 7
[[adapter.device]]
id = 1
model = "disk"
size = "1T"
serial = "BIG-ONE"
[[adapter.device]]
id = 2
model = "disk"
blocks = 2000
serial = "SMALL"
)";

struct ViewRun {
    qvt::PtySession s;
    fs::path dir;
    ~ViewRun() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    bool start(int cols = 160, int rows = 20) {
        dir = fs::temp_directory_path() / ("station-view-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "bus.toml") << BUS;
        std::ofstream(dir / "plan.toml") << "bus = \"sim:bus.toml\"\n[[test]]\nname = \"Verify\"\n";
        return s.start({QVSTATION_BINARY, "plan.toml"}, cols, rows,
                       {{"QV_CLOCK", "virtual"}, {"QV_QVTEST", QVTEST_BINARY}}, dir.string());
    }
};

}  // namespace

TEST(StationView, ShowsEachDriveAndStopsOneOrAllAfterAQuestion) {
    ViewRun v;
    ASSERT_TRUE(v.start());
    qvt::PtySession& s = v.s;
    ASSERT_TRUE(s.wait_for_text("Verify")) << s.screen_text();
    ASSERT_TRUE(s.wait_for_text("passed")) << s.screen_text();  // the small disk is done
    EXPECT_TRUE(s.contains("Drive   Model"));
    const std::string big = s.row(3), small = s.row(4);
    EXPECT_EQ(big.rfind("0:1:0   SEAGATE ST32550N       BIG-ONE        Verify", 0), 0u) << big;
    EXPECT_NE(big.find("%"), std::string::npos);
    EXPECT_NE(big.find("KB/s"), std::string::npos) << big;
    EXPECT_EQ(small.rfind("0:2:0", 0), 0u);

    // A no leaves the drive running.
    s.send("s");
    ASSERT_TRUE(s.wait_for_text("Stop drive 0:1:0? (y/n)"));
    s.send("n");
    ASSERT_TRUE(s.wait_until([&] { return !s.contains("Stop drive"); }));
    EXPECT_TRUE(s.running());
    EXPECT_TRUE(s.contains("Verify"));

    s.send("a");
    ASSERT_TRUE(s.wait_for_text("Stop every drive? (y/n)"));
    s.send("y");
    EXPECT_EQ(s.wait_exit(20000), 1);  // a drive stopped is no drive passed
    EXPECT_TRUE(s.contains("interrupted")) << s.screen_text();
    std::ifstream f(v.dir / "station-run/0-1-0/summary.json");
    std::string summary((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(summary.find("\"verdict\": \"interrupted\""), std::string::npos) << summary;
    // It ended on its own, as a test interrupted ends (5), not killed.
    EXPECT_NE(summary.find("\"exit_codes\": [\n    5\n  ]"), std::string::npos) << summary;
}

// At 80x24 every figure of a drive is on the screen: a second line per drive holds the
// progress, rate, errors, times and verdict, and the table at the end does not wrap.
TEST(StationView, FitsEightyColumns) {
    ViewRun v;
    ASSERT_TRUE(v.start(80, 24));
    qvt::PtySession& s = v.s;
    ASSERT_TRUE(s.wait_for_text("passed")) << s.screen_text();  // the small disk is done
    ASSERT_TRUE(s.wait_for_text("KB/s")) << s.screen_text();
    // The heading and each drive: two lines, nothing cut at the edge.
    EXPECT_EQ(s.row(2).rfind("Drive   Model", 0), 0u) << s.screen_text();
    EXPECT_NE(s.row(3).find("Rate"), std::string::npos) << s.screen_text();
    EXPECT_NE(s.row(3).find("Verdict"), std::string::npos) << s.screen_text();
    const std::string big = s.row(4) + "\n" + s.row(5), small = s.row(6) + "\n" + s.row(7);
    EXPECT_EQ(big.rfind("0:1:0   SEAGATE ST32550N", 0), 0u) << big;
    for (const char* part : {"BIG-ONE", "Verify", "%", "KB/s", "0:00:"})
        EXPECT_NE(big.find(part), std::string::npos) << part << "\n" << big;
    for (const char* part : {"SMALL", "passed"})
        EXPECT_NE(small.find(part), std::string::npos) << part << "\n" << small;
    for (int r = 0; r < 24; ++r) {
        const std::string row = s.row(r);
        EXPECT_TRUE(row.size() < 80 || row.back() == ' ')
            << "row " << r << " runs to the edge: " << row;
    }

    s.send("a");
    ASSERT_TRUE(s.wait_for_text("Stop every drive? (y/n)"));
    s.send("y");
    EXPECT_EQ(s.wait_exit(20000), 1);
    // The table the station ends with: one line a drive, each under 80 columns.
    std::ifstream f(v.dir / "station-run/summary.txt");
    std::string table((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(table.empty());
    size_t lines = 0;
    for (size_t at = 0, nl; (nl = table.find('\n', at)) != std::string::npos; at = nl + 1, ++lines)
        EXPECT_LT(nl - at, 80u) << table.substr(at, nl - at);
    EXPECT_EQ(lines, 3u) << table;
    EXPECT_TRUE(s.contains("BIG-ONE")) << s.screen_text();
}
