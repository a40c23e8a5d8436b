// Fuzz target: the program as a technician drives it, from the main bar: the Test, Command
// and Buffer menus over a fuzz device, the editor's keys and its go-to, Save and Load of the
// buffer, and the hot keys F1-F4 (help, screen.dat, the printer, which is a file here, and
// the reference pages) wherever the menus let them in. Whatever is typed and whatever the
// device says, the program must not crash, overrun a buffer or loop without a way out.
//
// Input: byte 0 the target selected before the main bar (low three bits; the device's answers
// to the selection come from the stream), byte 1 the options (Destructive, Lock SCSI 0); the
// rest is the stream of fuzz_support.h, with every hot key among the keys.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/printer.h"
#include "resident/hooks.h"
#include "resident/pages.h"
#include "scsi/aspi.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "shell/startup.h"
#include "ui/status_line.h"
#include "ui/ui_state.h"

namespace {

// Small data files: a few help topics, reference pages, stored commands that read, write
// and move nothing.
std::string help_file() {
    std::string all;
    for (int topic = 0; topic <= 30; ++topic) {
        std::string r = "TOPIC " + std::to_string(topic) + "\n";
        for (int line = 0; line < 20; ++line) r += "Help line " + std::to_string(line) + "\n";
        r.resize(HELP_RECORD_SIZE, '\n');
        all += r;
    }
    return all;
}
std::string sense_file() {
    std::string all;
    for (const char* page : {"1000", "0", "2", "11", "3"}) {
        all += std::string(page) + "\n";
        for (int line = 0; line < 24; ++line) all += "| page line " + std::to_string(line) + "\n";
    }
    return all;
}
constexpr const char* COMMANDS =
    "6,1,24,12,00,00,00,24,00 INQUIRY\n"
    "10,1,200,28,00,00,00,00,00,00,00,01,00 READ(10) of one block\n"
    "10,2,200,2A,00,00,00,00,00,00,00,01,00 WRITE(10) of one block\n"
    "6,0,0,00,00,00,00,00,00 TEST UNIT READY\n"
    "6,1,12,03,00,00,00,12,00 REQUEST SENSE\n";

struct DataFile {
    const char* name;
    std::string text;
};

// Everything but the data files goes before each input: what the last one saved, logged or
// printed would otherwise pile up.
void fresh_directory() {
    static const DataFile FILES[] = {
        {"help.dat", help_file()}, {"sense.dat", sense_file()}, {"commands.dat", COMMANDS}};
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(".", ec)) {
        bool data = false;
        for (const DataFile& f : FILES) data = data || e.path().filename() == f.name;
        if (!data) std::filesystem::remove_all(e.path(), ec);
    }
    for (const DataFile& f : FILES) {
        if (std::filesystem::is_regular_file(f.name)) continue;
        if (FILE* out = std::fopen(f.name, "wb")) {
            std::fwrite(f.text.data(), 1, f.text.size(), out);
            std::fclose(out);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    qvfuzz::enter_scratch_dir();
    fresh_directory();
    if (qvfuzz::start_machine(data + 2, size - 2, true, true)) {
        g.ui.option_flags = uint16_t(data[1] & 3);
        plat::printer_configure("printer.out");
        if (aspi_bind() == 0) {
            // The selection's end: the device's type from its answer, as the Device menu
            // leaves it.
            g.device.cur_target = int16_t(data[0] & 7);
            if (get_device_type(g.device.cur_target, g.device.dev_type) == 1) {
                inquiry_selected_device();
                draw_status_line(status_line_now());
            } else {
                g.device.cur_target = -1;
            }
            install_hooks();
            main_menu_loop();
            remove_hooks();
        }
        plat::printer_configure("");
    }
    qvfuzz::stop_machine();
    return 0;
}
