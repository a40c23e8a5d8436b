// Shared pieces of the tape tests.
#include "tape/common.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "outcome/outcome.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "ui/prompt.h"
#include "ui/report.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

using cdb::Cdb;

// Builds and sends the SCSI commands the tape tests have in common, and turns the answers into
// figures, messages and end-of-tape decisions. Commands built here go through run, which leaves
// status, decoded sense and answer bytes in the global g.request, so an answer has to be read
// before the next command replaces it. The family number worked out from the INQUIRY data decides
// which commands fetch the error counts and remaining tape, and at which offsets they lie.
// take_figures collects them and show_figures displays them, while FigureHistory and TapeRate
// carry values from one reading to the next.
constexpr uint32_t NAMED_LEN = 255;       // REWIND and REQUEST SENSE name 255 bytes of xfer_buf
constexpr uint32_t LOG_LEN = 1024;        // LOG SENSE answers land in the first 1 KB
constexpr uint32_t SELECT_LEN = 12;       // MODE SELECT: header and one block descriptor
constexpr uint8_t LOG_CUMULATIVE = 0x40;  // LOG SENSE page control 01b
constexpr uint64_t NS_PER_S = 1000000000u;
constexpr uint8_t KEY_HARDWARE_ERROR = 0x4, KEY_ILLEGAL_REQUEST = 0x5;
constexpr uint8_t PAGE_FORMAT = 0x10;  // MODE SELECT byte 1
constexpr uint8_t BUFFERED = 0x10;     // MODE SELECT header byte 2: buffered mode
constexpr uint32_t TEST_BLOCK = 1024;  // the tests' fixed block length
// SSC error counter parameters.
constexpr uint16_t ERRORS_CORRECTED = 0x0003, ERRORS_UNCORRECTED = 0x0006;

constexpr Cdb REWIND = cdb::cdb6(cdb::OP_REWIND, 0, 0);
constexpr Cdb REQUEST_SENSE = cdb::cdb6(cdb::OP_REQUEST_SENSE, 0, NAMED_LEN);

// LOG SENSE of a page's cumulative values with a 16-bit allocation length.
constexpr Cdb log_sense(uint8_t page, uint16_t alloc) {
    Cdb c = cdb::cdb10(cdb::OP_LOG_SENSE, 0, alloc);
    // The page control sits in the top two bits and the page code in the low six: page 0x31
    // becomes 0x71.
    c.b[2] = LOG_CUMULATIVE | page;
    return c;
}
constexpr Cdb HP_ERRORS = log_sense(0x02, 0x10FF);
constexpr Cdb HP_CAPACITY = log_sense(0x31, 0x10FF);
constexpr Cdb WANGDAT_WRITE_ERRORS = log_sense(0x02, 0x0400);
constexpr Cdb WANGDAT_READ_ERRORS = log_sense(0x03, 0x0400);
// Checks the layout at compile time: the allocation length is big-endian in bytes 7 and 8, so
// 0x10FF must appear as 0x10, 0xFF.
static_assert(HP_ERRORS.b == std::array<uint8_t, 16>{0x4D, 0, 0x42, 0, 0, 0, 0, 0x10, 0xFF, 0});
static_assert(HP_CAPACITY.b[2] == 0x71 && WANGDAT_READ_ERRORS.b[7] == 0x04);

// Returns the SCSI status, 0 for success. Callers that need the cause of a failure read
// g.request.last_result before sending anything else.
int16_t run(const Cdb& c, uint32_t len, Dir dir) {
    run_command(g.device.cur_target, xfer_command(c, dir, len));
    return g.request.last_status;
}

// Big-endian figures of the answer at the start of xfer_buf (0 when it is not there).
int32_t figure(int at, int width) {
    // A buffer too short for the field reads as 0, which callers cannot tell from a real zero. The
    // widths used here are 2 and 3 bytes, so the result is never negative.
    if (!g.request.xfer_buf || g.request.xfer_buf.size() < size_t(at + width)) return 0;
    return int32_t(cdb::get_be(g.request.xfer_buf.data() + at, width));
}

}  // namespace

// Matches two case-sensitive letters of the vendor and, except for "EX", an exact version.
// Anything else is FAMILY_OTHER, for which take_figures sends no command.
int tape_family_of(const char* vendor, int version) {
    if (std::strncmp(vendor, "EX", 2) == 0) return FAMILY_EXABYTE;
    if (std::strncmp(vendor, "HP", 2) == 0 && version == 2) return FAMILY_HP;
    if (std::strncmp(vendor, "Wa", 2) == 0 && version == 2) return FAMILY_WANGDAT2;
    if (std::strncmp(vendor, "Wa", 2) == 0 && version == 1) return FAMILY_WANGDAT1;
    return FAMILY_OTHER;
}

int inquire_tape_family() {
    // Cleared first so that a failed inquiry cannot leave the previous drive's names for
    // exabyte_pf and vendor_keeps_mode to match.
    std::memset(g.device.inq_vendor, 0, sizeof g.device.inq_vendor);
    std::memset(g.device.inq_product, 0, sizeof g.device.inq_product);
    inquiry_device(g.device.cur_target);
    if (g.request.last_status != 0 || !g.request.xfer_buf) return FAMILY_OTHER;
    // The low three bits of INQUIRY byte 2 hold the ANSI version.
    return tape_family_of(g.device.inq_vendor, g.request.xfer_buf.data()[2] & 0x07);
}

bool tape_device_checks(void (*show)(const char*)) {
    int t = g.device.cur_target;
    const char* refusal = nullptr;
    if (get_device_type(t, g.device.dev_type) != 1)
        refusal = "Target number %d is not available.";
    else if (g.device.dev_type != cdb::TYPE_TAPE)
        refusal = "Target number %d is not a tape.";
    if (!refusal) return true;
    // refusal serves as the format here; both texts take exactly one %d, and a new one must do the
    // same.
    std::snprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, refusal, t);
    show(g.ui.msg_buf);
    g.run.refusal = g.ui.msg_buf;
    return false;
}

// Formats into the shared g.ui.msg_buf, so no argument may point into that buffer.
void show_message(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, fmt, ap);
    va_end(ap);
    message_box(g.ui.msg_buf);
}

int16_t tape_rewind() {
    return run(REWIND, NAMED_LEN, Dir::In);
}

// Sends a 4-byte header and an 8-byte block descriptor. The block length takes the descriptor's
// last three bytes, so 1024 goes out as 00 04 00; the zeroed block count applies it to the whole
// tape. Returns 0 when the drive accepts, otherwise the status of the last attempt.
int16_t tape_mode_select(uint8_t byte1, uint8_t dev_specific, uint8_t density, uint32_t block_len) {
    // The failure is stored in last_status too, because some callers look there rather than at the
    // return value.
    if (g.request.xfer_buf.size() < SELECT_LEN) return g.request.last_status = -1;
    uint8_t* p = g.request.xfer_buf.data();
    std::memset(p, 0, SELECT_LEN);
    p[2] = dev_specific;
    p[3] = 8;  // one block descriptor
    p[4] = density;
    cdb::put_be(p + 9, block_len, 3);
    Cdb c = cdb::cdb6(cdb::OP_MODE_SELECT6, byte1, SELECT_LEN);
    // With the page format bit already set by the caller there is no other form to try, so that
    // refusal is final.
    if (run(c, SELECT_LEN, Dir::Out) == 0 || (byte1 & PAGE_FORMAT)) return g.request.last_status;
    // A SCSI-2 drive may want the page format bit; a list without pages means the same with
    // it, so a refusal of the plain form is tried once more that way.
    if (g.request.last_result.sense.key != KEY_ILLEGAL_REQUEST) return g.request.last_status;
    // The list is written afresh because xfer_buf is shared and the first attempt may not have
    // left it as it was.
    std::memset(p, 0, SELECT_LEN);
    p[2] = dev_specific;
    p[3] = 8;
    p[4] = density;
    cdb::put_be(p + 9, block_len, 3);
    c.b[1] = uint8_t(byte1 | PAGE_FORMAT);
    return run(c, SELECT_LEN, Dir::Out);
}

bool fixed_block_length(void (*show)(const char*)) {
    if (g.device.tape_block_size > 0) return true;
    constexpr const char* REFUSAL = "Tape Block Length is Variable - Test Not Run";
    show(REFUSAL);
    g.run.refusal = REFUSAL;
    return false;
}

// Tries to switch a variable-block drive to 1024-byte blocks, unless selected is true, in which
// case it only checks. A failed switch is reported as a SCSI error and then also refused by the
// final check.
bool ensure_fixed_blocks(int family, bool selected, void (*show)(const char*)) {
    if (g.device.tape_block_size <= 0 && !selected) {
        if (tape_mode_select(exabyte_pf(family), BUFFERED, 0, TEST_BLOCK) != 0) {
            report_scsi_error();
        } else {
            // The size is read back from the drive, since the final check goes by tape_block_size
            // and not by what was asked for.
            get_tape_block_size();
            if (g.request.last_status == 0 && g.device.tape_block_size > 0)
                print_at(30, 9, "Tape Block Length Set to Fixed 1024 Bytes");
        }
    }
    return fixed_block_length(show);
}

// Goes by the sixth character of the product name, so the inquiry must already have filled
// inq_product.
uint8_t exabyte_pf(int family) {
    return family == FAMILY_EXABYTE && g.device.inq_product[5] == '5' ? 0x10 : 0x00;
}

bool vendor_keeps_mode() {
    return std::strncmp(g.device.inq_vendor, "AR", 2) == 0;
}

void fill_write_pattern() {
    uint32_t n = g.request.xfer_buf.size() < PATTERN_BYTES ? uint32_t(g.request.xfer_buf.size())
                                                           : PATTERN_BYTES;
    // Stops at the end of the buffer or of the pattern, whichever comes first.
    for (uint32_t i = 0; i < n; ++i) g.request.xfer_buf.data()[i] = pattern_byte(i);
}

// Error counts and remaining tape have separate flags, ok and remaining_ok, because one can be had
// without the other. A figure whose flag is false must not be used.
TapeFigures take_figures(int family, bool read_test, bool check_capacity) {
    TapeFigures f;
    auto request_sense = [&] {
        // One REQUEST SENSE answer carries the remaining tape at byte 23 and, for two of the
        // families, an error count that is picked out of the same buffer right afterwards.
        f.remaining_ok = run(REQUEST_SENSE, NAMED_LEN, Dir::In) == 0;
        if (f.remaining_ok) f.remaining = figure(23, 3);
    };
    switch (family) {
        case FAMILY_EXABYTE:
            request_sense();
            f.ok = f.remaining_ok;
            if (f.ok) f.errors = figure(16, 3);
            break;
        case FAMILY_HP:
            f.ok = run(HP_ERRORS, LOG_LEN, Dir::In) == 0;
            if (f.ok) {
                // Both counts are taken before the capacity command below reuses the buffer.
                f.errors = figure(8, 2);
                f.hard = figure(30, 2);
            }
            f.remaining_ok = run(HP_CAPACITY, LOG_LEN, Dir::In) == 0;
            if (!f.remaining_ok && check_capacity) report_scsi_error();
            if (f.remaining_ok) f.remaining = figure(9, 3);
            break;
        case FAMILY_WANGDAT2:
            // The counters are parsed within this expression, before request_sense overwrites the
            // page. The && skips parsing when the command failed.
            f.ok = run(read_test ? WANGDAT_READ_ERRORS : WANGDAT_WRITE_ERRORS, LOG_LEN, Dir::In) ==
                       0 &&
                   error_counter_total(f.errors);
            request_sense();
            break;
        case FAMILY_WANGDAT1:
            request_sense();
            f.ok = f.remaining_ok;
            if (f.ok) f.errors = figure(12, 2);
            break;
        default:
            f.ok = f.remaining_ok = false;
    }
    return f;
}

bool error_counter_total(int32_t& total) {
    if (!g.request.xfer_buf) return false;
    const size_t len = std::min<size_t>(g.request.xfer_buf.size(), LOG_LEN);
    uint64_t corrected = 0, uncorrected = 0;
    // One counter is enough for a total; the result is false only when the page has neither.
    bool any =
        cdb::log_parameter(g.request.xfer_buf.data(), len, ERRORS_CORRECTED, 0, 0, corrected);
    any |=
        cdb::log_parameter(g.request.xfer_buf.data(), len, ERRORS_UNCORRECTED, 0, 0, uncorrected);
    // Counters run to 8 bytes: the figure stops at what the 32-bit fields can show.
    const uint64_t cap = INT32_MAX;
    // Each counter is capped before the addition so that two huge values cannot wrap: 3000000000
    // corrected and 5 uncorrected give 2147483647.
    total = int32_t(std::min(std::min(corrected, cap) + std::min(uncorrected, cap), cap));
    return any;
}

void field_at(int col, int row, int width, const char* fmt, ...) {
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (width <= 0) width = LAST_FIGURE_COL - col + 1;
    if (width >= int(sizeof text)) width = int(sizeof text) - 1;
    size_t n = std::strlen(text);
    // Trailing spaces wipe what a longer earlier text left on the screen; longer text is cut at
    // width. A width of 0 or less runs to LAST_FIGURE_COL.
    if (n < size_t(width)) std::memset(text + n, ' ', size_t(width) - n);
    text[width] = 0;
    plat::con_gotoxy(col, row);
    plat::con_puts(text);
}

// The first reading becomes the baseline and returns 0. After a first 5000, a later 4200 gives 800
// blocks moved.
int32_t FigureHistory::blocks_moved(int32_t remaining) {
    if (!reported) {
        reported = true;
        first_remaining = remaining;
    }
    return first_remaining - remaining;
}

void show_figures(int family, const TapeFigures& f, FigureHistory& h, bool read_test) {
    const long e = f.errors;
    // The tape's progress: the blocks moved since the first figure, of those and the rest.
    if (f.remaining_ok && h.reported) {
        g.run.blocks_done = h.first_remaining - f.remaining;
        report_progress(h.first_remaining - f.remaining, h.first_remaining);
    }
    const char* moved_fmt = read_test ? " (%ld Blocks Read)" : " (%ld Blocks Written)";
    if (family == FAMILY_EXABYTE) {
        if (f.ok) {
            // The second number is the growth since the last successful reading: 12 after 9 shows
            // 3.
            field_at(15, 20, 0, "Total Error Count = %ld, Errors Since Last Error = %ld", e,
                     e - long(h.last_errors));
            h.last_errors = f.errors;
        }
        if (!f.remaining_ok) return;
        // Read before blocks_moved, which sets reported; in the other order the first reading
        // would never be recognised.
        bool first = !h.reported;
        long moved = h.blocks_moved(f.remaining);
        char line[64];
        int n =
            std::snprintf(line, sizeof line, "Remaining Tape =  %ld blocks ", long(f.remaining));
        // snprintf returns the length it wanted, so a cut line could make the remaining size wrap;
        // the test rules that out.
        if (!first && n > 0 && size_t(n) < sizeof line)
            std::snprintf(line + n, sizeof line - size_t(n), moved_fmt, moved);
        field_at(15, 21, 0, "%s", line);
        return;
    }
    // The others: the error figures and the remaining tape on row 20, and the blocks moved
    // below them, where the row has room for them whatever the figures' digits.
    int col = 15;
    char line[96] = "";
    switch (family) {
        case FAMILY_HP:
            col = 5;
            if (f.ok)
                std::snprintf(line, sizeof line, "Soft Errors =  %ld Hard Errors =  %ld ", e,
                              long(f.hard));
            break;
        case FAMILY_WANGDAT2:
            if (f.ok)
                std::snprintf(line, sizeof line,
                              read_test ? "Read Errors =  %ld " : "Write Errors =  %ld ", e);
            break;
        case FAMILY_WANGDAT1:
            if (f.ok) std::snprintf(line, sizeof line, "Error Count = %ld   ", e);
            break;
        default:
            return;
    }
    // Without a remaining figure only the errors are shown, and the baseline in h stays unset or
    // unchanged.
    if (!f.remaining_ok) return field_at(col, 20, 0, "%s", line);
    bool first = !h.reported;
    long moved = h.blocks_moved(f.remaining);
    size_t n = std::strlen(line);
    std::snprintf(line + n, sizeof line - n, "Remaining Tape =  %ld blocks ", long(f.remaining));
    field_at(col, 20, 0, "%s", line);
    if (!first) field_at(col, 21, 0, moved_fmt, moved);
}

// Counts the error for the screen and for the run, reports it with an empty Sense, as no sense
// data describes it, and then shows it.
void unit_offline() {
    add_saturated(g.ui.error_count);
    tally_error(g.run);
    report_error("Unit Offline", "the unit does not answer", Sense{});
    error_msg("Unit Offline", 2);
}

bool unit_gone() {
    constexpr uint8_t KEY_ABORTED = 0xB, ASC_COMMUNICATION = 0x08;
    const Result& r = g.request.last_result;
    // Settled before get_device_type is called, because r refers to the shared last result, which
    // that call may replace. Key 0xB with code 0x08 is a communication failure that the sense data
    // itself reports.
    const bool lost = r.verdict == Verdict::HostFailure || r.verdict == Verdict::TimedOut ||
                      (r.check() && r.sense.key == KEY_ABORTED && r.sense.asc == ASC_COMMUNICATION);
    // The unit counts as gone only if it also fails to identify itself now; a passing failure
    // returns false and is left to the caller.
    if (!lost || get_device_type(g.device.cur_target, g.device.dev_type) == 1) return false;
    unit_offline();
    return true;
}

bool sense_eom() {
    // The EOM bit is looked at only with CHECK CONDITION, the status that sense data belongs to.
    return g.request.last_status == cdb::STATUS_CHECK_CONDITION && g.request.last_result.sense.eom;
}

bool end_of_medium_boxes(int style, bool eom) {
    // In this order, each on its own: more than one box can appear for one failure.
    const Sense& s = g.request.last_result.sense;
    // The tests overlap: code 0x00 with qualifier 0x02 meets the first two and brings up two
    // boxes.
    bool conditions[] = {s.ascq == 0x02, s.asc == 0x00 && s.ascq != 0x00,
                         s.key == KEY_HARDWARE_ERROR};
    // A drive that says no more than the EOM bit (no qualifier) has reached the end too.
    if (eom && !conditions[0] && !conditions[1] && !conditions[2]) conditions[0] = true;
    bool any = false;
    for (bool c : conditions) {
        if (!c) continue;
        any = true;
        if (style)
            error_msg("End of data", style);
        else
            message_box("End of data");
    }
    return any;
}

// A count of 0 is due. The first two families divide by often, which must not be 0; the Wangdat
// ones ignore it.
bool figures_due(int family, uint32_t commands, uint32_t often) {
    switch (family) {
        case FAMILY_EXABYTE:
        case FAMILY_HP:
            return commands % often == 0;
        case FAMILY_WANGDAT2:
        case FAMILY_WANGDAT1:
            return commands % 400 == 0;
        default:
            return false;
    }
}

bool TapeRate::count(uint32_t bytes, int64_t& kb_per_s) {
    bytes_ += bytes;
    if (++count_ < every_) return false;
    // The interval on the clock's own resolution: a second's granularity would call a
    // fast interval two seconds long and show a rate the drive never had.
    uint64_t ns = interval_.ns();
    if (ns == 0) ns = 1;
    // Averages the new interval with the running one, so recent intervals weigh most: 4 s followed
    // by 2 s counts as 3 s.
    avg_ns_ = avg_ns_ ? (ns + avg_ns_) / 2 : ns;
    // Example: 10485760 bytes at an average of 2 s give 5120 KB/s.
    kb_per_s = int64_t(double(bytes_) / 1024.0 * double(NS_PER_S) / double(avg_ns_));
    bytes_ = 0;
    count_ = 1;
    interval_.restart();
    return true;
}

bool count_tape_transfer(TapeRate& rate, int64_t& kb_per_s) {
    g.run.blocks_moved += 10;  // ten blocks a command
    // With 1024-byte blocks this adds 10240 bytes per command, so it must be called once for each
    // ten-block transfer.
    return rate.count(uint32_t(10 * int32_t(g.device.tape_block_size)), kb_per_s);
}

void show_average_rate(TapeRate& rate, int row) {
    int64_t kb;
    // kb is set only when an interval closes; on other calls the figure on screen stays.
    if (count_tape_transfer(rate, kb))
        field_at(23, row, 0, "Average Transfer Rate = %lld KB/sec   ", static_cast<long long>(kb));
}

void Spinner::step(int col, int row) {
    print_at(col, row, "%s", on ? "|" : "-");
    on = !on;
}

// Without a waiting key the caller's value passes through. An answer of no returns false even if
// current was true; yes also sets g.run.quit.
bool quit_answer(bool current) {
    if (!plat::con_kbhit()) return current;
    if (!pop_yes_no(PromptId::QuitQuestion, "Do you want to Quit this Function?")) return false;
    g.run.quit = true;
    return true;
}

bool append_log(const char* file, const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return false;
    // As DOS text: every line break goes out as CR LF.
    long want = long(std::strlen(line));
    // Each line feed grows by one byte on writing, so "ab\n" must report 4. Any other count, such
    // as from a full disk, makes the result false.
    for (const char* p = line; *p; ++p) want += *p == '\n';
    int fd = plat::dos_open_append(file);
    if (fd < 0) return false;
    bool ok = plat::dos_write_text(fd, line) == want;
    plat::dos_close(fd);
    return ok;
}
