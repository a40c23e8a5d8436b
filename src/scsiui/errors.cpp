// The decoded error window of a failed command, and the last sense bytes as a table.
#include "scsiui/errors.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "outcome/outcome.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "scsi/tables.h"
#include "ui/report.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

static_assert(scsi_text::host_status(HS_DATA_OVERRUN)->line2[0] == 'D' &&
              scsi_text::host_status(HS_BAD_CAPACITY)->line1[0] == 'D' &&
              scsi_text::host_status(HS_COMMAND_TIMEOUT)->line2[0] == 'C' &&
              scsi_text::host_status(HS_SELECTION_TIMEOUT)->line2[0] == 'S');

namespace {
constexpr int WIN_LEFT = 12, WIN_RIGHT = 64, WIN_TOP = 12, WIN_BOTTOM = 16;
constexpr int WIN_TEXT_COL = 13;
constexpr size_t WIN_SAVE = 2 * (WIN_RIGHT - WIN_LEFT + 1) * (WIN_BOTTOM - WIN_TOP + 1);
static_assert(WIN_SAVE == 530);

constexpr unsigned KEY_NOTHING_TO_SHOW = 0x0F;
constexpr const char* DASHES = "---------------------------------------------------------------";
// Columns of text inside the window's frame.
constexpr size_t WIN_ROOM = WIN_RIGHT - WIN_TEXT_COL;

// The additional sense text into out, then the flags the sense carries (the ones its code
// does not already say), in the words sg3_utils gives them; in its short forms (FMK, EOM, ILI)
// when the words do not fit the row after `used` columns of the sense key's text. Filemark
// and end of medium are a tape's (a disk's sense has them obsolete, and its window shows the
// key alone); an incorrect length is any device's.
void with_sense_flags(char (&out)[WIN_ROOM + 1], size_t used, const Sense& v) {
    const size_t room = used < WIN_ROOM ? WIN_ROOM - used : 0;
    const char* asc_text = scsi_text::additional_sense_text(v.asc, v.ascq);
    const bool said = g.device.dev_type != cdb::TYPE_TAPE ||
                      (v.asc == 0 && (v.ascq == 0x01 || v.ascq == 0x02 || v.ascq == 0x04));
    struct Flag {
        bool on;
        const char *words, *short_form;
    } flags[] = {{v.filemark && !said, "Filemark ", "FMK "},
                 {v.eom && !said, "End of Medium ", "EOM "},
                 {v.ili, "Incorrect Length ", "ILI "}};
    for (bool words : {true, false}) {
        std::snprintf(out, room + 1, "%s", asc_text);
        size_t n = std::strlen(asc_text);
        for (const Flag& f : flags) {
            if (!f.on) continue;
            const char* t = words ? f.words : f.short_form;
            n += std::strlen(t);
            if (n <= room) std::strncat(out, t, room - std::strlen(out));
        }
        if (n <= room || !words) return;
    }
}

// The first and second lines of a failure the target did not report: why it failed.
void explain_host_failure() {
    const scsi_text::HostStatus* h = scsi_text::host_status(g.request.last_host_status);
    plat::con_puts(h ? h->line1 : "ASPI Error");
    if (!h) return;
    set_cursor(WIN_TEXT_COL, 14);
    plat::con_puts(h->line2);
}

}  // namespace

int report_scsi_error() {
    count_failed_command(g.ui.error_count);
    // The buffer takes this command's sense: none (zeros) for one that brought none, whatever
    // an earlier command left in sense_data.
    if (g.request.xfer_buf && g.request.xfer_buf.size() >= sizeof g.request.sense_data) {
        if (g.request.last_status == cdb::STATUS_CHECK_CONDITION)
            std::memcpy(g.request.xfer_buf.data(), g.request.sense_data,
                        sizeof g.request.sense_data);
        else
            std::memset(g.request.xfer_buf.data(), 0, sizeof g.request.sense_data);
    }

    plat::DosBlock save;
    if (!save.allocate(WIN_SAVE)) {
        discard_waiting_keys();
        plat::con_printf("malloc error . . .\n");
        read_key();
        plat::exit_program(1);
    }
    save_area(WIN_LEFT, WIN_RIGHT, WIN_TOP, WIN_BOTTOM, save.data());
    draw_box(WIN_LEFT, WIN_TOP, WIN_RIGHT, WIN_BOTTOM);

    // The failed request's decoded sense; its bytes stay for the screens that show them,
    // byte 2 reduced to the key as they have always shown it.
    const Sense v = g.request.last_result.sense;
    if (g.request.last_status == cdb::STATUS_CHECK_CONDITION) bare_sense_key(g.request.sense_data);
    unsigned key = v.key;
    int result = 0;
    if (key != KEY_NOTHING_TO_SHOW) {
        set_cursor(WIN_TEXT_COL, 13);
        discard_waiting_keys();
        uint8_t status = static_cast<uint8_t>(g.request.last_status);
        if (status == STATUS_ASPI_ERROR) {
            explain_host_failure();
            const scsi_text::HostStatus* h = scsi_text::host_status(g.request.last_host_status);
            report_error(h ? h->line1 : "ASPI Error", h ? h->line2 : "", v);
        } else if (g.request.last_status == cdb::STATUS_CHECK_CONDITION && !v.present) {
            plat::con_puts("Check Condition, No Sense Data");
            set_cursor(WIN_TEXT_COL, 15);
            plat::con_puts("Press Enter to Return, ESC to Abort");
            set_cursor(WIN_TEXT_COL, 14);
            plat::con_puts("Drive failed the command and gave no sense data");
            report_error("Check Condition, No Sense Data",
                         "Drive failed the command and gave no sense data", v);
        } else if (g.request.last_status == cdb::STATUS_CHECK_CONDITION) {
            // The "QV" devices' own subsense number is a byte of their fixed-format sense.
            bool qv = !v.descriptor && std::strncmp(g.device.inq_vendor, "QV", 2) == 0;
            plat::con_printf("Sense Key = %x, Sense Code = %x, Subsense Code = %x\n", key, v.asc,
                             qv ? v.additional : v.ascq);
            set_cursor(WIN_TEXT_COL, 15);
            plat::con_puts("Press Enter to Return, ESC to Abort");
            set_cursor(WIN_TEXT_COL, 14);
            char line2[WIN_ROOM + 1];
            with_sense_flags(line2, std::strlen(scsi_text::sense_key_text(key)), v);
            plat::con_puts(scsi_text::sense_key_text(key));
            plat::con_puts(line2);
            report_error(scsi_text::sense_key_text(key), line2, v);
        } else {
            plat::con_printf("Status Code = %x", status);
            set_cursor(WIN_TEXT_COL, 14);
            plat::con_puts(scsi_text::target_status_text(status));
            report_error(scsi_text::target_status_text(status), "", v);
        }
        result = wait_key(PromptId::ErrorWindow);
    } else {
        report_error("", "", v);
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
    // The bytes as they are, in whichever format they came.
    const std::span<const uint8_t> bytes(g.request.sense_data);
    for (size_t line = 0; line < 4; ++line) {
        plat::con_gotoxy(3, 10 + int(line));
        for (uint8_t b : bytes.subspan(line * 16, 16)) plat::con_printf(" %2.2X ", b);
    }
    plat::con_gotoxy(25, 22);
    discard_waiting_keys();
    plat::con_puts("(Press Any Key to Continue)");
    read_key(PromptId::TestEnd);
}
