// The event stream's records on a disk that fills and with text from outside that is not
// UTF-8: each line written is one whole JSON object, and one record's trouble is its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "outcome/outcome.h"
#include "platform/aspi/backend.h"
#include "platform/aspi/manager.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "support/file_size_limit.h"
#include "support/inproc.h"
#include "ui/report.h"

using namespace qvt;
using nlohmann::json;

namespace {

// The default sim bus, with a drive that the machine keeps from writes for a reason whose
// mount point is not UTF-8 (as /proc/self/mounts may name one).
class ProtectedBackend final : public plat::aspi::Backend {
  public:
    explicit ProtectedBackend(std::unique_ptr<plat::aspi::Backend> inner)
        : inner_(std::move(inner)) {}
    void adapter_info(plat::aspi::AdapterInfo& out) override { inner_->adapter_info(out); }
    void execute(plat::aspi::Request& req, plat::aspi::Completion done) override {
        inner_->execute(req, std::move(done));
    }
    bool completes_inline() const override { return inner_->completes_inline(); }
    bool await(plat::aspi::Request& req, uint64_t timeout_ns) override {
        return inner_->await(req, timeout_ns);
    }
    std::string protection(uint8_t, uint8_t) override { return "mounted at /mnt/caf\xE9\xFF"; }

  private:
    std::unique_ptr<plat::aspi::Backend> inner_;
};

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// One process, one stream (it is opened once): the mount point's bad bytes first, then a disk
// that fills part way through a record.
TEST(ReportStream, RecordsStayWholeAndValidJson) {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("qv-report-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/ev.jsonl";
    fresh_machine("");
    ::setenv("QV_REPORT", path.c_str(), 1);
    report_open();
    ::unsetenv("QV_REPORT");
    ASSERT_TRUE(report_enabled());

    std::vector<std::string> errors;
    auto backends = plat::aspi::make_backends("sim", errors);
    ASSERT_FALSE(backends.empty());
    backends[0] = std::make_unique<ProtectedBackend>(std::move(backends[0]));
    uint32_t entry = 0;
    ASSERT_TRUE(plat::aspi::open_manager_on(std::move(backends), entry));
    g.device.cur_adapter = 0;
    report_scan_device(1, 0, "1.0", "");
    report_test_start(TestId::Verify);
    std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2u) << "the record with the bad bytes took the others with it";
    json scan = json::parse(lines[0]);
    EXPECT_EQ(scan["protected"], "mounted at /mnt/caf\xEF\xBF\xBD\xEF\xBF\xBD");

    // Room for a part of the next record only: it is taken back whole, and the next one that
    // fits starts a line of its own.
    {
        FileSizeLimit full(std::filesystem::file_size(path) + 40);
        report_progress(10, 100);
        report_error("Medium Error", "at block 10", Sense{});
    }
    Outcome o;
    o.verdict = TestVerdict::Passed;
    report_test_end(o);
    plat::aspi::close_manager();
    lines = lines_of(path);
    ASSERT_EQ(lines.size(), 3u) << std::filesystem::file_size(path);
    for (const std::string& l : lines) EXPECT_TRUE(json::accept(l)) << l;
    EXPECT_EQ(json::parse(lines[2])["event"], "test_end");
    std::filesystem::remove_all(dir);
}
