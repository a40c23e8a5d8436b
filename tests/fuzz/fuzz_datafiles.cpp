// Fuzz target: the program's data files as anybody may have left them. Byte 0 picks the file
// and byte 1 a number (help topic, command line); the next two bytes give the length of the
// file's text, which follows; the rest is the stream of keys. help.dat goes under F1's page,
// sense.dat under F4's (the page number typed from the keys), commands.dat under its reader,
// its parser and User Defined Command (listing, choice, the command sent to a fuzz device).
#include <cstdint>
#include <cstdio>

#include "buffer/user_command.h"
#include "fuzz/fuzz_support.h"
#include "resident/pages.h"
#include "scsi/device.h"
#include "scsi/watchdog.h"
#include "ui/ui_state.h"

namespace {

constexpr const char* FILES[] = {"help.dat", "sense.dat", "commands.dat"};

void write_file(const char* name, const uint8_t* p, size_t n) {
    for (const char* f : FILES) std::remove(f);
    if (FILE* f = std::fopen(name, "wb")) {
        std::fwrite(p, 1, n, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int which = data[0] % 3;
    size_t len = size_t(data[2]) << 8 | data[3];
    if (len > size - 4) len = size - 4;
    qvfuzz::enter_scratch_dir();
    write_file(FILES[which], data + 4, len);
    if (qvfuzz::start_machine(data + 4 + len, size - 4 - len, which == 2)) {
        if (which == 0) {
            g.ui.help_context = int16_t(data[1] % 40);
            show_help();
        } else if (which == 1) {
            show_sense_page();
        } else {
            char line[COMMAND_LINE];
            UserCommand cmd;
            for (int k = 0; k <= STORED_COMMANDS + 2; ++k)
                if (read_command(line, k)) parse_command(line, cmd);
            // The listing, the choice and the command sent to the fuzz device.
            g.device.cur_target = 1;
            g.watchdog.test_active = 1;
            user_defined_command();
            g.watchdog.test_active = 0;
        }
    }
    qvfuzz::stop_machine();
    return 0;
}
