// The command line on a real iSCSI target: the listing names each LUN by its portal, target
// and LUN, and a test run on a drive named by that URL ends with its verdict's exit code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/e2e_run.h"
#include "support/tgtd.h"

using namespace qvt;
using nlohmann::json;

TEST(CommandLineTgtd, ListsTheLunsAndTestsOneByItsUrl) {
    Tgtd tgtd;
    std::string skip;
    if (!tgtd.start(skip)) GTEST_SKIP() << skip;
    auto run = [&](std::vector<std::string> args) {
        RunOptions o = options({{"QV_SCSI", tgtd.url()}, {"QV_CLOCK", "virtual"}});
        o.args = std::move(args);
        o.scripted = false;
        return run_qvtest("", o);
    };
    RunResult list = run({"--list", "--json"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    json doc = json::parse(list.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << list.out;
    std::string disk_url;
    for (const json& d : doc["drives"]) {
        EXPECT_EQ(d.value("path", "").rfind(tgtd.url() + "/iqn.", 0), 0u) << d.dump();
        if (d["address"] == "0:1:1") disk_url = d["path"];
    }
    ASSERT_FALSE(disk_url.empty()) << list.out;
    EXPECT_EQ(disk_url.substr(disk_url.size() - 2), "/1");

    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"--test", "verify", "--device", disk_url}, 0},
        {{"--test", "sequential-write-read", "--device", disk_url}, 2},  // no --destructive
        {{"--test", "verify", "--device", tgtd.url() + "/iqn.none/1"}, 8},
        {{"--test", "verify", "--device", "0:1:7"}, 8},
    };
    for (const Case& c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args[1] << " " << c.args[3] << "\n" << r.out << r.err;
    }
}
