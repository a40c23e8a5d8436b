// The default sim bus behind a backend that notes the operation code of every command it is
// handed: how a test proves that a step sent no command at all, or exactly the ones it names.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"
#include "platform/aspi/manager.h"
#include "scsi/request.h"

namespace qvt {

class CountedBackend final : public plat::aspi::Backend {
  public:
    CountedBackend(std::unique_ptr<plat::aspi::Backend> inner, std::vector<uint8_t>& sent)
        : inner_(std::move(inner)), sent_(sent) {}
    void adapter_info(plat::aspi::AdapterInfo& out) override { inner_->adapter_info(out); }
    void execute(plat::aspi::Request& req, plat::aspi::Completion done) override {
        sent_.push_back(req.cdb[0]);
        inner_->execute(req, std::move(done));
    }
    bool completes_inline() const override { return inner_->completes_inline(); }
    bool await(plat::aspi::Request& req, uint64_t timeout_ns) override {
        return inner_->await(req, timeout_ns);
    }
    std::string protection(uint8_t target, uint8_t lun) override {
        return inner_->protection(target, lun);
    }
    void scan_begin() override { inner_->scan_begin(); }
    std::string scan_end() override { return inner_->scan_end(); }

  private:
    std::unique_ptr<plat::aspi::Backend> inner_;
    std::vector<uint8_t>& sent_;
};

// Powers the manager up afresh on the default sim bus, every command of its adapters noted
// in sent; the program binds to it at its next request.
inline void open_counted_sim(std::vector<uint8_t>& sent) {
    std::vector<std::string> errors;
    auto backends = plat::aspi::make_backends("sim", errors);
    ASSERT_TRUE(errors.empty());
    ASSERT_FALSE(backends.empty());
    for (auto& b : backends) b = std::make_unique<CountedBackend>(std::move(b), sent);
    uint32_t entry = 0;
    ASSERT_TRUE(plat::aspi::open_manager_on(std::move(backends), entry));
    g.request.aspi_entry = 0;
}

}  // namespace qvt
