// The fuzz targets' machine: the device, the keyboard and the scratch directory.
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/aspi/manager.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "scsi/aspi.h"
#include "scsi/request.h"
#include "shell/startup.h"
#include "ui/screen.h"

namespace qvfuzz {

Stream input;

uint8_t Stream::take() {
    if (!left) return 0;
    --left;
    return *p++;
}

size_t Stream::take_into(uint8_t* out, size_t n) {
    n = n < left ? n : left;
    if (n) std::memcpy(out, p, n);
    p += n;
    left -= n;
    return n;
}

void FuzzDevice::adapter_info(plat::aspi::AdapterInfo& out) {
    out.host_id = 7;
    std::memcpy(out.manager_id, "QV ASPI Manager ", 17);
    std::memcpy(out.adapter_id, "Fuzz Bus        ", 17);
}

void FuzzDevice::execute(plat::aspi::Request& r, plat::aspi::Completion done) {
    if (input.empty()) {
        r.outcome = plat::aspi::Outcome::NoDevice;
        r.host_status = 0x11;
        done(r);
        return;
    }
    uint8_t how = input.take();
    r.outcome = plat::aspi::Outcome::Done;
    switch (how & 7) {
        case 0:
            r.outcome = plat::aspi::Outcome::NoDevice;
            r.host_status = 0x11;
            break;
        case 1:
        case 2:
            r.target_status = 0x02;
            r.sense_len = uint8_t(input.take_into(r.sense, 18));
            r.residual = r.data_len;
            break;
        case 3:
            r.target_status = input.take();  // any status byte at all
            break;
        default:
            r.target_status = 0;
            break;
    }
    if (r.outcome == plat::aspi::Outcome::Done && r.dir == plat::aspi::Dir::In && r.data) {
        // The first bytes of an answer are the input's, the rest zeros.
        size_t n = input.take_into(r.data, r.data_len < 64 ? r.data_len : 64);
        std::memset(r.data + n, 0, r.data_len - n);
    }
    if (how & 0x80) {
        uint32_t v = uint32_t(input.take()) << 8 | input.take();
        r.residual = r.data_len ? v % (r.data_len + 1) : v;
    }
    done(r);
}

namespace {

// The keyboard: keys from the input while it lasts, then the way out of anything.
class FuzzTerminal final : public plat::Terminal {
  public:
    explicit FuzzTerminal(bool from_main_bar) : from_main_bar_(from_main_bar) {}
    int columns() override { return 80; }
    int rows() override { return 25; }
    bool has_colour() override { return true; }
    void present(const uint8_t*, int, int, bool) override {}
    void pump(uint64_t, bool blocking, int) override {  // one key at a time
        if (!blocking) {
            // A look for a waiting key: when the input says so, and once it ran out every
            // other look (a person types no endless stream: a discard of waiting keys ends).
            bool typed = input.empty() ? !typed_last_ : (input.take() & 0x0F) == 0;
            typed_last_ = typed;
            if (!typed) return;
            // On the way to Exit a look finds an Esc, which stops a test at its question and
            // leaves the way's order to the waits: a discard cannot take one of its keys.
            if (input.empty() && from_main_bar_) {
                plat::key_interrupt(plat::KEY_ESC);
                return;
            }
        }
        plat::key_interrupt(next_key());
    }
    void wake() override {}
    void shutdown() override {}

  private:
    uint16_t next_key() {
        static constexpr uint16_t KEYS[] = {
            plat::KEY_ENTER,      plat::KEY_ESC,   plat::KEY_UP,        plat::KEY_DOWN,
            plat::KEY_LEFT,       plat::KEY_RIGHT, plat::KEY_PGUP,      plat::KEY_PGDN,
            plat::KEY_HOME,       plat::KEY_END,   plat::KEY_BACKSPACE, plat::KEY_CTRL_LEFT,
            plat::KEY_CTRL_RIGHT, plat::key_f(1),  plat::key_f(4),      plat::key_f(2),
            plat::key_f(3),
        };
        constexpr size_t OLD_KEYS = sizeof KEYS / sizeof KEYS[0] - 2;
        static constexpr uint16_t WAY_OUT[] = {plat::KEY_ESC, plat::key(0x15, 'y'),
                                               plat::KEY_ENTER};
        // A walk to Exit: Esc to close what is open, "y" and Enter to answer a question,
        // "e" for Exit once the main bar is reached, drawn at random in a fixed order (a walk
        // that repeated a cycle could go round a loop of the menus for ever).
        static constexpr uint16_t TO_EXIT[] = {plat::KEY_ESC, plat::KEY_ESC, plat::key(0x15, 'y'),
                                               plat::KEY_ENTER, plat::key(0x12, 'e')};
        if (input.empty() && from_main_bar_) {
            walk_ = walk_ * 6364136223846793005u + 1442695040888963407u;
            return TO_EXIT[(walk_ >> 33) % 5];
        }
        // Out of a test the same way, at random too: a prompt that is asked again after each
        // refused answer takes a fixed number of keys a round, and a cycle of the same length
        // answered it for ever (a box's key, "y", Enter).
        if (input.empty()) {
            walk_ = walk_ * 6364136223846793005u + 1442695040888963407u;
            return WAY_OUT[(walk_ >> 33) % 3];
        }
        uint8_t b = input.take();
        if (b < 0x80 && b >= 0x20 && b < 0x7F) return plat::key_for_char(b);
        return KEYS[b % (from_main_bar_ ? OLD_KEYS + 2 : OLD_KEYS)];
    }
    bool from_main_bar_;
    uint64_t walk_ = 1;
    bool typed_last_ = false;
};

}  // namespace

// Every file the program writes (logs, screen.dat, buffer images) lands in a directory of
// the fuzz run's own.
void enter_scratch_dir() {
    static char dir[] = "/tmp/qvfuzz-XXXXXX";
    static bool done = false;
    if (done) return;
    if (mkdtemp(dir) && chdir(dir) == 0) {
        done = true;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
}

bool start_machine(const uint8_t* data, size_t size, bool with_device, bool from_main_bar) {
    enter_scratch_dir();
    input = Stream{data, size};
    reset_program_state();
    plat::machine_start_with(std::make_unique<FuzzTerminal>(from_main_bar));
    get_video_mode();
    set_wait_notice(message_box);
    if (!g.request.xfer_buf.allocate(65536)) return false;
    g.request.xfer_buf_size = 65536;
    define_menus();
    if (!with_device) return true;
    std::vector<std::unique_ptr<plat::aspi::Backend>> bus;
    bus.push_back(std::make_unique<FuzzDevice>());
    uint32_t entry = 0;
    return plat::aspi::open_manager_on(std::move(bus), entry);
}

void stop_machine() {
    plat::aspi::close_manager();
}

}  // namespace qvfuzz
