// The Device entry: the scan of the eight targets of one adapter and LUN beside the target
// menu, adapter and LUN changes from that menu, and the selection of a target.
#include "scsiui/scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "outcome/exit_code.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "resident/hooks.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi/tables.h"
#include "ui/menu.h"
#include "ui/report.h"
#include "ui/screen.h"
#include "ui/status_line.h"
#include "ui/ui_state.h"

namespace {

constexpr int LIST_COL = 17;  // 1-based console column of the scan's lines
constexpr int FIRST_ROW = 6;  // target t's lines are rows FIRST_ROW + 2t and the one below
constexpr int INQUIRY_ATTEMPTS = 4;
constexpr uint8_t INQUIRY_LEN = 0xFF;
constexpr uint8_t EVPD = 0x01, SERIAL_PAGE = 0x80;

// Lines of the list can run past the 36 columns it is cleared with (a 4096-byte disk's
// capacity line has 37): the scan notes how far its lines went, before it starts the next one
// and when it is done, and the next scan clears that much.
void note_list_width() {
    int w = plat::con_wherex() - LIST_COL;
    if (w > g.ui.scan_list_width && w <= 80 - LIST_COL + 1) g.ui.scan_list_width = int16_t(w);
}

void at(int col, int row) {
    if (col == LIST_COL) note_list_width();
    plat::con_gotoxy(col, row);
}

// The second line of a device that answered INQUIRY: readiness, and a disk's capacity.
void probe_line(int t, int row) {
    unsigned type = g.device.dev_type;
    if (!cdb::random_access(type) && type != cdb::TYPE_TAPE) return;
    // Twice: the first may only collect a unit attention.
    g.request.last_status = test_unit_ready(t);
    g.request.last_status = test_unit_ready(t);
    at(LIST_COL, row);
    if (type == cdb::TYPE_TAPE) {
        plat::con_puts(g.request.last_status == 0 ? "On Line " : "Off Line");
    } else if (g.request.last_status == 0) {
        read_capacity(t);
        if (g.device.block_size == BLOCK_SIZE_REFUSED) {
            plat::con_puts(scsi_text::host_status(HS_BAD_CAPACITY)->line2);
            return;
        }
        unsigned long long blocks = uint64_t(g.device.last_lba) + 1;
        plat::con_printf("Capacity = %llu Blocks (%ld Byte)", blocks, long(g.device.block_size));
    } else {
        plat::con_puts("Off Line");
    }
}

// For the event stream only: the device with the unit serial number page (80h) when the
// drive has one; the screen never shows it.
void report_listed(int t, const char* revision) {
    char serial[65];
    unit_serial(t, serial);
    report_scan_device(t, g.device.dev_type, revision, serial);
}

// An INQUIRY that failed because its answer did not fit its length (nothing came, or more
// than was asked for) is said where the identification would stand.
bool said_length_fault() {
    if (g.request.last_host_status != HS_DATA_OVERRUN) return false;
    plat::con_puts("INQUIRY Data Over/Under-run");
    return true;
}

// A target that answered the short INQUIRY: its type, identification and second line.
void list_device(int t, int row) {
    char* m = g.ui.msg_buf;
    scsi_text::device_type_text(m, sizeof g.ui.msg_buf, g.device.dev_type,
                                scsi_text::TypeNumber::Hex);
    at(LIST_COL, row);
    plat::con_printf("%s, ", m);
    const uint8_t len = xfer_answer_len(INQUIRY_LEN);
    const cdb::Cdb inquiry = cdb::cdb6(cdb::OP_INQUIRY, 0, len);
    for (int attempt = 1;; ++attempt) {
        clear_inquiry_answer();
        int16_t r = run_command(t, xfer_command(inquiry, Dir::In, len)).srb;
        if (g.request.last_status == STATUS_ASPI_ERROR && said_length_fault()) return;
        if (g.request.last_status != 0) return;  // only the type shows
        if (r < 0) r = SS_PENDING;               // the wait ran out with the request still pending
        if (r == SS_ERR) r = SS_COMP;
        if (r == SS_COMP) {
            copy_inquiry_ids(len);
            plat::con_printf("%s %s", g.device.inq_vendor, g.device.inq_product);
            // The revision (bytes 32-35) as far as the answer and the buffer hold it: a
            // short buffer (memory was short) ends before it.
            char revision[5] = {};
            size_t have = std::min<size_t>(len, xfer_area().size());
            if (have > 32)
                std::memcpy(revision, xfer_area().data() + 32, std::min<size_t>(4, have - 32));
            probe_line(t, row + 1);
            if (report_enabled()) report_listed(t, revision);
            return;
        }
        if (attempt < INQUIRY_ATTEMPTS) continue;
        if (r == SS_PENDING)
            plat::con_puts("Command queued?");
        else
            plat::con_printf("ASPI Failure?  Status = %2.2x", unsigned(r));
        return;
    }
}

}  // namespace

bool unit_serial(int t, char (&serial)[65]) {
    std::memset(serial, 0, sizeof serial);
    const uint8_t len = xfer_answer_len(INQUIRY_LEN);
    const cdb::Cdb page = cdb::cdb6(cdb::OP_INQUIRY, EVPD, uint32_t(SERIAL_PAGE) << 16 | len);
    int16_t status = -1, saved = g.request.last_status;
    clear_inquiry_answer();
    Result r = execute(g.request.io_srb, t, xfer_command(page, Dir::In, len), &status);
    const uint8_t* a = xfer_area().data();
    if (r.good() && a[1] == SERIAL_PAGE) {
        size_t n = std::min<size_t>(a[3], std::min<size_t>(sizeof serial - 1, len - 4u));
        std::memcpy(serial, a + 4, n);
        size_t i = 0;
        while (serial[i] == ' ') ++i;  // the page pads on either side
        std::memmove(serial, serial + i, sizeof serial - i);
    }
    g.request.last_status = saved;
    return serial[0] != 0;
}

void scan_devices() {
    if (aspi_bind() != 0) {
        error_msg("ASPI Shell not loaded, check configuration & retry", 2);
        remove_hooks();
        clear_screen();
        plat::exit_program(EXIT_NO_DEVICE);
    }
    int adapter = g.device.cur_adapter;
    at(20, 4);
    plat::con_printf("Host Adapter = #%d, LUN = %d", adapter, int(g.device.cur_lun));
    for (int row = 5; row <= 22; ++row) {
        plat::con_gotoxy(LIST_COL, row);
        plat::con_printf("%*s", int(g.ui.scan_list_width), "");
    }

    int16_t count = 0, host_id = 0;
    char manager_id[17] = {}, adapter_id[17] = {};
    aspi_scan_begin();
    adapter_inquiry(&count, &host_id, manager_id, adapter_id);
    g.device.adapter_count = count;
    host_id &= 0x0F;

    for (int t = 0; t < 8; ++t) {
        // An Esc typed during the scan ends it; the menu then takes the Esc.
        if (plat::bios_peek_key() == plat::KEY_ESC) break;
        g.device.cur_target = int16_t(t);
        int row = FIRST_ROW + 2 * t;
        at(LIST_COL, row);
        plat::con_puts("Wait...");
        if (device_present(t, g.device.dev_type)) {
            list_device(t, row);
        } else if (t != host_id && g.request.last_host_status == HS_DATA_OVERRUN) {
            // Something answers there, with an INQUIRY of the wrong length: not a device to use.
            at(LIST_COL, row);
            plat::con_puts("Not Available");
            at(LIST_COL, row + 1);
            said_length_fault();
        } else if (t == host_id) {
            at(LIST_COL, row);
            plat::con_printf("Host Adapter #%d", int(g.device.cur_adapter));
            at(LIST_COL, row + 1);
            plat::con_printf("%s %s", adapter_id, manager_id);
        } else {
            at(LIST_COL, row);
            plat::con_puts("Not Available");
        }
    }
    note_list_width();
    // Why the adapter's devices could not be reached, once on the status row; before it, at
    // the first scan, what of the manager's setting could not be used.
    char notice[81];
    aspi_scan_end(notice, sizeof notice);
    if (!notice[0]) aspi_setup_notice(notice, sizeof notice);
    if (notice[0]) {
        clear_rows(24, 24);
        put_text(0, 24, notice, ATTR_STATUS);
    }
}

int target_menu() {
    MenuRecord& m = g.ui.menus[MENU_TARGETS];
    save_menu_area(MENU_TARGETS);
    if (m.framed) draw_menu_frame(MENU_TARGETS);
    draw_menu_items(MENU_TARGETS);
    scan_devices();
    return run_menu(MENU_TARGETS);
}

void select_device() {
    g.ui.error_count = 0;
    for (;;) {
        g.device.cur_target = int16_t(target_menu());
        // With no adapter reported the keys still wrap within adapter 0.
        int adapters = g.device.adapter_count > 0 ? g.device.adapter_count : 1;
        if (g.ui.key_left) {
            g.device.cur_adapter =
                int16_t(g.device.cur_adapter - 1 < 0 ? adapters - 1 : g.device.cur_adapter - 1);
        } else if (g.ui.key_right) {
            g.device.cur_adapter =
                int16_t(g.device.cur_adapter + 1 > adapters - 1 ? 0 : g.device.cur_adapter + 1);
        } else if (g.ui.key_ctrl_left) {
            g.device.cur_lun = int8_t(g.device.cur_lun - 1 < 0 ? 7 : g.device.cur_lun - 1);
        } else if (g.ui.key_ctrl_right) {
            g.device.cur_lun = int8_t(g.device.cur_lun + 1 > 7 ? 0 : g.device.cur_lun + 1);
        } else {
            break;
        }
    }
    at(20, 4);
    plat::con_printf("%27s", "");
    settle_selection();
}

bool target_locked() {
    return test_bit(g.ui.option_flags, OPTION_LOCK_TARGET0) && g.device.cur_target == 0;
}

void settle_selection() {
    if (target_locked()) {
        error_msg("SCSI Target 0 Locked", 1);
        g.device.cur_target = -1;
    }
    if (device_present(g.device.cur_target, g.device.dev_type)) {
        inquiry_selected_device();
        draw_status_line(status_line_now());
    } else {
        set_cursor(0, 24);
        clear_rows(24, 24);
        put_text(0, 24, "Unable to select that device", ATTR_STATUS);
        g.device.cur_target = -1;
        g.device.dev_type = 0;  // nothing selected: no type of an earlier device is left behind
    }
}
