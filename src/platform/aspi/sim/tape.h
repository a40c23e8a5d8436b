// Simulated sequential-access device (SSC): fixed and variable blocks, filemarks, spacing
// both ways, end of data, early warning and the physical end of the medium.
#pragma once
#include <optional>

#include "platform/aspi/sim/device.h"
#include "platform/aspi/sim/image.h"

namespace plat::aspi::sim {

class Tape final : public Device {
  public:
    explicit Tape(const DeviceConfig& cfg);

  private:
    static constexpr OpTable make_ops(bool logs);
    const OpTable& ops() const override;
    uint8_t peripheral_type() const override { return 0x01; }
    bool removable() const override { return true; }
    std::optional<Sense> not_ready() override;
    bool write_protected() override;
    uint64_t stat(Stat s) const override;
    void reset_counters() override { n_ = {}; }
    uint8_t medium_type() const override;
    uint8_t device_specific() const override;
    void descriptor(uint8_t d[8]) const override;
    bool select_header(uint8_t dev_specific, const uint8_t* d, bool apply, uint16_t& bad) override;

    // Handlers.
    void rewind(Request& r);
    void read_block_limits(Request& r);
    void read6(Request& r);
    void write6(Request& r);
    void write_filemarks(Request& r);
    void space(Request& r);
    void erase(Request& r);
    void load_unload(Request& r);

    void mount();
    void corrupt(Request& r);
    // Records at the head, as far as the medium has room, with the end-of-medium reports.
    void write_records(Request& r, Rec type, const uint8_t* src, uint32_t block, uint32_t count,
                       bool residue_in_blocks);
    // Bytes of tape behind the head, from the beginning of the medium.
    uint64_t used() const { return img_.offset() - TapeImage::FIRST; }
    uint64_t rate() const { return uint64_t(cfg_.personality->rate_kbs) * 1024; }
    uint64_t rewind_ns() const;

    TapeImage img_;
    bool cartridge_;        // a cartridge is in the drive
    bool threaded_ = true;  // loaded (not unloaded by LOAD UNLOAD)
    bool usable_ = true;    // the image could be opened
    bool read_only_ = false;
    uint32_t block_len_;
    uint8_t density_;
    uint8_t buffered_ = 1;
    struct Counters {
        uint64_t write_corrected, write_uncorrected, read_corrected, read_uncorrected;
        uint64_t blocks_written, blocks_read, bytes_written, bytes_read, loads;
    } n_{};
    uint64_t capacity_, early_warning_at_;
};

}  // namespace plat::aspi::sim
