// Fuzz target: a device whose every answer (presence, status, sense, data, residual) and the
// keys the technician types come from the input, under the Device scan and then one of the
// program's operations. Whatever a device says, the program must not crash, overrun a buffer
// or loop without a way out.
//
// Input: byte 0 picks the operation, byte 1 the options; the rest is one stream that the
// device and the keyboard both draw from. Once it is used up the device stops answering
// (selection time-out) and the keyboard types Esc, "y" and Enter in turn, which ends every
// test, prompt and window.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "buffer/transfer.h"
#include "buffer/user_command.h"
#include "disktests/confidence.h"
#include "disktests/perf_tests.h"
#include "disktests/random_tests.h"
#include "disktests/sequential_tests.h"
#include "identify/confirm_drive.h"
#include "platform/aspi/manager.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/terminal/terminal.h"
#include "scsi/aspi.h"
#include "scsi/scan.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "ui/screen.h"

namespace {

struct Stream {
    const uint8_t* p = nullptr;
    size_t left = 0;
    bool empty() const { return left == 0; }
    uint8_t take() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    size_t take_into(uint8_t* out, size_t n) {
        n = n < left ? n : left;
        if (n) std::memcpy(out, p, n);
        p += n;
        left -= n;
        return n;
    }
};

Stream input;

// The device: one byte chooses how a request ends, then its sense or data follow.
class FuzzDevice final : public plat::aspi::Backend {
  public:
    void adapter_info(plat::aspi::AdapterInfo& out) override {
        out.host_id = 7;
        std::memcpy(out.manager_id, "QV ASPI Manager ", 17);
        std::memcpy(out.adapter_id, "Fuzz Bus        ", 17);
    }
    bool completes_inline() const override { return true; }
    void execute(plat::aspi::Request& r, plat::aspi::Completion done) override {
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
                r.target_status = uint8_t(input.take());  // any status byte at all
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
};

// The keyboard: keys from the input while it lasts, then the way out of anything.
class FuzzTerminal final : public plat::Terminal {
  public:
    int columns() override { return 80; }
    int rows() override { return 25; }
    bool has_colour() override { return true; }
    void present(const uint8_t*, int, int, bool) override {}
    void pump(uint64_t, bool blocking) override {
        if (!blocking) {
            // A look for a waiting key: when the input says so, and once it ran out every
            // other look (a person types no endless stream: a discard of waiting keys ends).
            bool typed = input.empty() ? !typed_last_ : (input.take() & 0x0F) == 0;
            typed_last_ = typed;
            if (!typed) return;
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
            plat::KEY_CTRL_RIGHT, plat::key_f(1),  plat::key_f(4),
        };
        static constexpr uint16_t WAY_OUT[] = {plat::KEY_ESC, plat::key('\x15', 'y'),
                                               plat::KEY_ENTER};
        if (input.empty()) return WAY_OUT[out_++ % 3];
        uint8_t b = input.take();
        if (b < 0x80) {
            uint8_t ch = b & 0x7F;
            if (ch >= 0x20 && ch < 0x7F) return plat::key_for_char(ch);
        }
        return KEYS[b % (sizeof KEYS / sizeof KEYS[0])];
    }
    unsigned out_ = 0;
    bool typed_last_ = false;
};

using Operation = void (*)();
constexpr Operation OPERATIONS[] = {
    random_read_test,
    sequential_read_test,
    verify_media_test,
    random_write_read_test,
    sequential_write_read_test,
    butterfly_seek_test,
    seek_performance_test,
    transfer_rate_test,
    confirm_drive,
    disk_confidence_test,
    read_device,
    write_device,
    set_buffer,
    user_defined_command,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    input = Stream{data + 2, size - 2};
    reset_program_state();
    plat::machine_start_with(std::make_unique<FuzzTerminal>());
    get_video_mode();
    std::vector<std::unique_ptr<plat::aspi::Backend>> bus;
    bus.push_back(std::make_unique<FuzzDevice>());
    uint32_t entry = 0;
    if (!plat::aspi::open_manager_on(std::move(bus), entry)) return 0;
    if (!g.xfer_buf.allocate(65536)) return 0;
    g.xfer_buf_size = 65536;
    // Destructive on and Lock SCSI 0 as the input says: the writing tests run too.
    g.option_flags = uint16_t(data[1] & 3);
    define_menus();
    if (aspi_bind() == 0) {
        select_device();
        if (g.cur_target >= 0) {
            g.test_active = 1;
            OPERATIONS[data[0] % (sizeof OPERATIONS / sizeof OPERATIONS[0])]();
            g.test_active = 0;
        }
    }
    plat::aspi::close_manager();
    return 0;
}
