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
};

}  // namespace plat::aspi::sim
