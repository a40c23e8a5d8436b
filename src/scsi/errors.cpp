// The decoded error window of a failed command, and the last sense bytes as a table.
#include "scsi/errors.h"

#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "resident/report.h"
#include "scsi/tables.h"
#include "shell/state.h"
#include "ui/screen.h"

namespace {
constexpr int WIN_LEFT = 12, WIN_RIGHT = 64, WIN_TOP = 12, WIN_BOTTOM = 16;
constexpr int WIN_TEXT_COL = 13;
constexpr size_t WIN_SAVE = 2 * (WIN_RIGHT - WIN_LEFT + 1) * (WIN_BOTTOM - WIN_TOP + 1);
static_assert(WIN_SAVE == 530);

constexpr uint8_t STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t STATUS_ASPI_ERROR = 0xBB;
constexpr unsigned KEY_NOTHING_TO_SHOW = 0x0F;
// The "QV" devices report their own subsense code at byte 18.
constexpr int QV_SUBSENSE_BYTE = 18;
constexpr const char* DASHES = "---------------------------------------------------------------";
}  // namespace

int report_scsi_error() {
    ++g.error_count;
    if (g.xfer_buf && g.xfer_buf.size() >= sizeof g.sense_data)
        std::memcpy(g.xfer_buf.data(), g.sense_data, sizeof g.sense_data);

    plat::DosBlock save;
    if (!save.allocate(WIN_SAVE)) {
        discard_waiting_keys();
        plat::con_printf("malloc error . . .\n");
        read_key();
        plat::exit_program(1);
    }
    save_area(WIN_LEFT, WIN_RIGHT, WIN_TOP, WIN_BOTTOM, save.data());
    draw_box(WIN_LEFT, WIN_TOP, WIN_RIGHT, WIN_BOTTOM);

    uint8_t* s = g.sense_data;
    const uint8_t flags = s[2] & 0xF0;  // filemark, end of medium, length: for the event
    s[2] &= 0x0F;
    unsigned key = s[2];
    int result = 0;
    if (key != KEY_NOTHING_TO_SHOW) {
        set_cursor(WIN_TEXT_COL, 13);
        discard_waiting_keys();
        uint8_t status = static_cast<uint8_t>(g.last_status);
        if (status == STATUS_ASPI_ERROR) {
            plat::con_puts("ASPI Error");
            report_error("ASPI Error", "", flags);
        } else if (g.last_status == STATUS_CHECK_CONDITION) {
            bool qv = std::strncmp(g.inq_vendor, "QV", 2) == 0;
            plat::con_printf("Sense Key = %x, Sense Code = %x, Subsense Code = %x\n", key, s[12],
                             qv ? s[QV_SUBSENSE_BYTE] : s[13]);
            set_cursor(WIN_TEXT_COL, 15);
            plat::con_puts("Press Enter to Return, ESC to Abort");
            set_cursor(WIN_TEXT_COL, 14);
            plat::con_puts(scsi_text::sense_key_text(key));
            plat::con_puts(scsi_text::additional_sense_text(s[12], s[13]));
            report_error(scsi_text::sense_key_text(key),
                         scsi_text::additional_sense_text(s[12], s[13]), flags);
        } else {
            plat::con_printf("Status Code = %x", status);
            set_cursor(WIN_TEXT_COL, 14);
            plat::con_puts(scsi_text::target_status_text(status));
            report_error(scsi_text::target_status_text(status), "", flags);
        }
        result = wait_key();
    } else {
        report_error("", "", flags);
    }
    restore_area(WIN_LEFT, WIN_RIGHT, WIN_TOP, WIN_BOTTOM, save.data());
    return result;
}

void show_last_sense() {
    clear_rows(3, 22);
    draw_box(0, 3, 79, 22);
    plat::con_gotoxy(20, 5);
    plat::con_puts("Display Most Recent Request Sense Data");
    plat::con_gotoxy(20, 6);
    plat::con_printf("%.38s", DASHES);
    plat::con_gotoxy(3, 8);
    plat::con_puts(" 0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F");
    plat::con_gotoxy(3, 9);
    plat::con_printf("%.63s", DASHES);
    for (int line = 0; line < 4; ++line) {
        plat::con_gotoxy(3, 10 + line);
        for (int i = 0; i < 16; ++i) plat::con_printf(" %2.2X ", g.sense_data[line * 16 + i]);
    }
    plat::con_gotoxy(25, 22);
    discard_waiting_keys();
    plat::con_puts("(Press Any Key to Continue)");
    read_key();
}
