// Simulated sequential-access device (SSC): fixed and variable blocks, filemarks, spacing
// both ways, end of data, early warning and the physical end of the medium.
#pragma once
#include <optional>

#include "platform/aspi/sim/device.h"
#include "platform/aspi/sim/image.h"

namespace plat::aspi::sim {

// What the drive counts, for its vendor sense bytes and log pages. Soft errors are the
// corrected ones, hard errors the uncorrected. The remaining tape is not counted: it
// follows from the head's position on the medium.
struct TapeCounters {
    uint64_t blocks_written = 0, bytes_written = 0, blocks_read = 0, bytes_read = 0;
    uint64_t write_corrected = 0, write_uncorrected = 0;  // soft and hard write errors
    uint64_t read_corrected = 0, read_uncorrected = 0;    // soft and hard read errors
    uint64_t tracking_retries = 0, rw_retries = 0;
    uint64_t underruns = 0;
    uint64_t loads = 0;
    uint8_t fault_symptom = 0;  // the last drive fault's code, 0 for none
};

class Tape final : public Device {
  public:
    explicit Tape(const DeviceConfig& cfg);
    TapeCounters& counters() { return n_; }
    // Bytes of medium left before its physical end (0 without a cartridge).
    uint64_t remaining_bytes() const;

  private:
    static constexpr OpTable make_ops(bool logs);
    const OpTable& ops() const override;
    uint8_t peripheral_type() const override { return TYPE_TAPE; }
    bool removable() const override { return true; }
    std::optional<Sense> not_ready() override;
    bool write_protected() override;
    uint64_t stat(Stat s) const override;
    void reset_counters() override { n_ = {}; }
    uint8_t medium_type() const override;
    uint8_t device_specific() const override;
    void descriptor(uint8_t d[8]) const override;
    void current_page(uint8_t code, uint8_t* page) const override;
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
    bool known_density(uint8_t code) const;  // the model writes or reads it
    void corrupt(Request& r);
    // Records at the head, as far as the medium has room, with the end-of-medium reports.
    void write_records(Request& r, Rec type, const uint8_t* src, uint32_t block, uint32_t count,
                       bool residue_in_blocks);
    // Bytes of tape behind the head, from the beginning of the medium.
    uint64_t used() const { return img_.offset(); }
    // Timing: streaming and spacing in bytes a second, load and rewind.
    uint64_t rate() const;
    uint64_t space_rate() const;
    uint64_t load_ns() const;
    uint64_t rewind_ns() const;
    uint64_t wind_ns(uint64_t bytes) const;  // bytes of tape wound at rewind speed
    // Recovered errors that `blocks` more blocks moved bring; a bad spot of the medium
    // between these tape offsets (bytes from the beginning of the medium).
    uint64_t soft_errors(uint32_t blocks);
    bool hard_error_in(uint64_t from, uint64_t to) const;

    TapeImage img_;
    bool cartridge_;        // a cartridge is in the drive
    bool threaded_ = true;  // loaded (not unloaded by LOAD UNLOAD)
    bool usable_ = true;    // the image could be opened
    bool read_only_ = false;
    uint32_t block_len_;
    uint8_t density_;
    uint8_t buffered_ = 1;
    TapeCounters n_{};
    uint64_t blocks_moved_ = 0;  // written and read since power-on: the soft-error rate counts them
    uint64_t capacity_, early_warning_at_;
};

}  // namespace plat::aspi::sim
