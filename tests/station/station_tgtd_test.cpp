// The station over iSCSI: a tgtd target with three disk LUNs, each tested by its own qvtest
// with its own session, at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/e2e_run.h"
#include "support/tgtd.h"

namespace fs = std::filesystem;

TEST(StationTgtd, TestsEveryDiskLunOfThePortalAtOnce) {
    qvt::Tgtd tgtd;
    std::string skip;
    if (!tgtd.start(skip, {"QV_TGTD_EXTRA_LUNS=2", "QV_TGTD_DISK_MB=16"})) GTEST_SKIP() << skip;
    fs::path dir = fs::temp_directory_path() / ("station-tgtd-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "plan.toml") << "bus = \"" << tgtd.url() << "\"\n"
                                     << "luns = [1, 2, 3]\nadapters = 1\npasses = 2\n"
                                        "[[test]]\nname = \"Verify\"\n";
    std::string cmd = "cd '" + dir.string() + "' && env -i PATH=\"$PATH\" QV_CLOCK=virtual " +
                      "QV_QVTEST='" QVTEST_BINARY "' '" QVSTATION_BINARY
                      "' plan.toml </dev/null >out 2>err";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << qvt::file_text(dir / "out") << qvt::file_text(dir / "err");
    // The disk target is id 1 (the targets in name order: cdrom, disk, tape); the tape has
    // no test of this plan and the CD-ROM is no disk to burn in.
    for (const char* drive : {"0-1-1", "0-1-2", "0-1-3"}) {
        nlohmann::json s = nlohmann::json::parse(
            qvt::file_text(dir / "station-run" / drive / "summary.json"), nullptr, false);
        ASSERT_FALSE(s.is_discarded()) << drive;
        EXPECT_EQ(s["verdict"], "passed") << drive;
        EXPECT_EQ(s["blocks"], 16 * 2048) << drive;
        EXPECT_EQ(s["tests"].size(), 2u) << drive;
        EXPECT_EQ(s["exit_codes"], nlohmann::json::array({0, 0})) << drive;  // two tests passed
        // The listing names the drive by its portal, target and LUN.
        EXPECT_TRUE(s.value("path", "").rfind("iscsi://127.0.0.1:", 0) == 0) << s.dump(2);
    }
    EXPECT_FALSE(fs::exists(dir / "station-run/0-2-1"));
    std::error_code ec;
    if (!std::getenv("QV_KEEP_E2E")) fs::remove_all(dir, ec);
}
