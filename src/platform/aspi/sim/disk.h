// Simulated direct-access devices: the SBC disk and the read-only CD-ROM, on a sparse image.
#pragma once
#include <optional>

#include "platform/aspi/sim/device.h"
#include "platform/aspi/sim/image.h"

namespace plat::aspi::sim {

class Disk final : public Device {
  public:
    explicit Disk(const DeviceConfig& cfg);

  private:
    bool cdrom() const { return cfg_.personality->kind == Kind::Cdrom; }
    static constexpr OpTable make_ops(bool cd);
    const OpTable& ops() const override;
    uint8_t peripheral_type() const override { return cdrom() ? TYPE_CDROM : TYPE_DISK; }
    bool removable() const override { return cdrom(); }
    std::optional<Sense> not_ready() override;
    bool write_protected() override;
    uint8_t device_specific() const override;
    void descriptor(uint8_t d[8]) const override;
    void current_page(uint8_t code, uint8_t* page) const override;
    uint64_t stat(Stat s) const override;
    uint32_t generated_log(uint8_t code, uint8_t* d, uint32_t room) override;
    bool select_header(uint8_t dev_specific, const uint8_t* d, bool apply, uint16_t& bad) override;

    // Handlers.
    void read6(Request& r);
    void read10(Request& r);
    void write6(Request& r);
    void write10(Request& r);
    void write_verify10(Request& r);
    void verify10(Request& r);
    void verify(Request& r, uint64_t lba, uint32_t count, bool bytchk);
    void seek6(Request& r);
    void seek10(Request& r);
    void rezero(Request& r);
    void read_capacity(Request& r);
    void read16(Request& r);
    void write16(Request& r);
    void verify16(Request& r);
    void read_capacity16(Request& r);  // SERVICE ACTION IN(16), service action 10h
    void reassign_blocks(Request& r);
    void format_unit(Request& r);
    void start_stop(Request& r);
    void read_defect_data(Request& r);
    void send_diagnostic(Request& r);
    void ata_pass_through(Request& r);  // SMART of an ATA drive behind SAT

    // The work behind them.
    bool in_range(Request& r, uint64_t lba, uint64_t count);
    std::optional<uint64_t> first_bad(uint64_t lba, uint64_t count) const;
    void read_blocks(Request& r, uint64_t lba, uint32_t count);
    void write_blocks(Request& r, uint64_t lba, uint32_t count, bool verify);
    void seek_to(uint64_t lba);
    // The media time of a read (or verify) or write of bytes at lba: a command that goes on
    // where the last one of its kind ended streams, else it seeks and waits for the block.
    enum class Stream : uint8_t { None, Read, Write };
    uint64_t media_ns(uint64_t lba, uint64_t bytes, Stream kind, uint64_t rate);
    void load_defects();
    bool save_defect(uint64_t lba);
    void note_checked(uint64_t lba, uint64_t count);  // blocks read or verified
    // The self-tests: one started (code 1 short, 2 extended), ended when its time has come,
    // stopped by the host.
    bool self_tests() const;  // background self-tests, with their results page
    uint64_t self_test_ns(uint8_t code) const;
    void start_self_test(uint8_t code);
    void settle_self_test();
    void abort_self_test();
    uint16_t power_on_hours() const;
    uint8_t ie_asc() const;  // what the drive predicts: 5Dh failure, 0Bh over temperature
    void smart_data(uint8_t* d) const;
    void smart_thresholds(uint8_t* d) const;
    void smart_self_test_log(uint8_t* d) const;

    DiskImage image_;
    bool stopped_ = false;
    bool spinning_up_ = false;      // started, not yet up to speed
    uint64_t ready_at_ = 0;         // on the clock, when spinning up
    bool medium_ = true;            // CD-ROM: a disc in the drive
    uint64_t head_ = 0;             // where the last access left the heads
    Stream stream_ = Stream::None;  // the kind of the media access that ended at head_
    uint64_t ahead_ns_ = 0;         // media time read ahead (or cached) past head_
    uint64_t ended_at_ = 0;         // on the clock, when the last media access ended (timed)
    uint32_t spares_left_;

    // The health the drive keeps: its grown defect list, counters, start-stop cycles and
    // self-test log (newest first; the one running, if any, at the front with result Fh).
    struct SelfTest {
        uint8_t code = 0, result = 0;
        uint16_t hours = 0;
        std::optional<uint64_t> lba;  // of the first failure
    };
    std::vector<uint64_t> grown_;
    uint64_t checked_ = 0;  // blocks read or verified
    uint64_t read_bytes_ = 0, written_bytes_ = 0, verified_bytes_ = 0;
    uint64_t read_uncorrected_ = 0, verify_uncorrected_ = 0;
    uint32_t start_stops_ = 0;
    std::vector<SelfTest> tests_;
    bool testing_ = false;
    uint64_t test_start_ns_ = 0, test_end_ns_ = 0;
};

}  // namespace plat::aspi::sim
