// What the fuzz targets of the program share: one input stream that the device and the
// keyboard draw from, a device that answers from it, a keyboard that types from it and then
// the way out of anything, and a scripted machine over both in a scratch directory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/aspi/backend.h"
#include "platform/terminal/terminal.h"

namespace qvfuzz {

struct Stream {
    const uint8_t* p = nullptr;
    size_t left = 0;
    bool empty() const { return left == 0; }
    uint8_t take();
    size_t take_into(uint8_t* out, size_t n);
};
// The one stream of the current input.
extern Stream input;

// The device: one byte chooses how a request ends (no device, CHECK CONDITION with the next
// 18 bytes as sense, any status byte, GOOD), data-in answers take up to 64 bytes, the top
// bit adds a residual. Once the stream is used up nothing answers (selection time-out).
class FuzzDevice final : public plat::aspi::Backend {
  public:
    void adapter_info(plat::aspi::AdapterInfo& out) override;
    bool completes_inline() const override { return true; }
    void execute(plat::aspi::Request& r, plat::aspi::Completion done) override;
};

// Resets the program state and brings up a scripted machine whose keys come from the stream
// (then Esc, "y", Enter in turn), in a scratch directory of its own, with a 64 KB transfer
// buffer, the menus defined and, when with_device, the manager on one FuzzDevice adapter.
// from_main_bar is for a run of the main bar: F2 and F3 join the keys a byte can stand for
// (the other targets' inputs keep the keys they always meant), and the way out ends at the
// main bar's Exit (Esc, "y", Enter and "e" drawn in a fixed random order). False when the
// machine could not be had.
bool start_machine(const uint8_t* data, size_t size, bool with_device, bool from_main_bar = false);
// Moves into the scratch directory (made once): paths given to the fuzzer must be absolute.
void enter_scratch_dir();
void stop_machine();

}  // namespace qvfuzz
