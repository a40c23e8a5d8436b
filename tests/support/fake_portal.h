// A portal on 127.0.0.1 that is no iSCSI target: it accepts connections and then says
// nothing, closes them at once, or answers with bytes that are no PDU. It counts what it
// accepted, so a test sees how often the program came knocking.
#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace qvt {

class FakePortal {
  public:
    enum class Mode { Silent, Closes, Garbage };
    explicit FakePortal(Mode mode);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url() const { return "iscsi://127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_.load(); }

  private:
    void run();
    Mode mode_;
    int listen_fd_ = -1, stop_fd_ = -1, port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace qvt
