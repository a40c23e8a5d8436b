// A portal on 127.0.0.1 that is no iSCSI target: it accepts connections and then says
// nothing, closes them at once, or answers with bytes that are no PDU. It counts what it
// accepted, so a test sees how often the program came knocking.
//
// FakeTarget: a small iSCSI target of the tests' own on 127.0.0.1, for the answers tgtd
// cannot be made to give. It logs in without authentication (discovery and normal
// sessions), lists one target, answers pings and logouts, and answers every SCSI command
// with what the test's function chooses: a status, a response code, data-in, sense, and the
// residual flags and count.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// How the fake target answers one SCSI command.
struct FakeAnswer {
    uint8_t status = 0;    // the SCSI status
    uint8_t response = 0;  // the iSCSI response code: 00h command completed, 01h target failure
    std::vector<uint8_t> data;  // data-in, cut to the expected length; the rest is an over-flow
    // CHECK CONDITION: the sense the response's data segment carries (its 2-byte length is
    // added); no_segment sends no data segment at all.
    std::vector<uint8_t> sense;
    bool no_segment = false;
    // The residual: by default from the data-in against the expected length (under-flow for
    // less, over-flow for more); or as given.
    enum class Residual { FromData, None, Under, Over } residual = Residual::FromData;
    uint32_t residual_count = 0;
    // The data-in goes in pieces of this many bytes (0: the target's usual 8 KB), each at its
    // offset, or (as a broken target sends them) every piece at offset 0.
    uint32_t piece = 0;
    bool all_at_zero = false;
};

// The command as the target received it: its CDB, expected data length and data-out.
struct FakeCommand {
    std::vector<uint8_t> cdb;
    uint32_t expected_len = 0;
    bool read = false, write = false;
    std::vector<uint8_t> data_out;
};

class FakeTarget {
  public:
    using Answerer = std::function<FakeAnswer(const FakeCommand&)>;
    static constexpr const char* NAME = "iqn.2026-12.org.qvtest:fake";
    explicit FakeTarget(Answerer answer);
    ~FakeTarget();
    FakeTarget(const FakeTarget&) = delete;
    FakeTarget& operator=(const FakeTarget&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url() const { return "iscsi://127.0.0.1:" + std::to_string(port_); }
    int logins() const { return logins_.load(); }  // normal sessions logged in
    std::vector<FakeCommand> commands();           // every command received, in order

  private:
    void run();
    void serve(int fd);
    Answerer answer_;
    int listen_fd_ = -1, stop_fd_ = -1, port_ = 0;
    std::atomic<int> logins_{0};
    std::mutex mu_;
    std::vector<FakeCommand> commands_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

}  // namespace qvt
