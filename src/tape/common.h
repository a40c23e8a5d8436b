// What the tape tests share: the drive family and its statistics commands, the fixed
// commands they send themselves, the write pattern, the transfer rate and the log files.
#pragma once
#include <cstdint>

#include "ui/fields.h"
#include "ui/timing.h"

// Drive families, from the INQUIRY vendor and ANSI version.
enum TapeFamily : int {
    FAMILY_OTHER = 0,
    FAMILY_EXABYTE = 1,
    FAMILY_HP = 2,        // SCSI-2
    FAMILY_WANGDAT2 = 3,  // SCSI-2
    FAMILY_WANGDAT1 = 4,  // SCSI-1
};

// A fresh INQUIRY into xfer_buf; inq_vendor and inq_product copied; the family.
int inquire_tape_family();
// The family of a vendor identification and ANSI version (INQUIRY byte 2, low 3 bits).
int tape_family_of(const char* vendor, int version);

// The start checks of the tape tests: the target answers and is a tape. The refusal has
// been shown (through show), and is the run's, when false.
bool tape_device_checks(void (*show)(const char*));
// A failure text formatted into msg_buf and shown in a plain message box.
void show_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// REWIND (data in, 255 bytes named); target status in last_status.
int16_t tape_rewind();
// MODE SELECT(6) of the 12-byte list in xfer_buf: header with the device-specific byte,
// one block descriptor with density and block length. byte1 is the CDB's byte 1 (PF). A
// drive that refuses the list without PF as an ILLEGAL REQUEST is sent it once more with PF.
int16_t tape_mode_select(uint8_t byte1, uint8_t dev_specific, uint8_t density, uint32_t block_len);
// tape_block_size (from get_tape_block_size) is a fixed length: the tests move ten fixed
// blocks a command, which a drive set to variable blocks cannot. The refusal has been shown
// (through show), and is the run's, when false.
bool fixed_block_length(void (*show)(const char*));
// The same for a test that moves fixed 1024-byte blocks: a drive set to variable blocks is
// first set to them with MODE SELECT (unless `selected`, the test's own MODE SELECT of that
// list having been sent already), as a technician would, and the test says so on row 9.
// False with nothing else sent and the refusal shown (through show) when the drive keeps
// variable blocks.
bool ensure_fixed_blocks(int family, bool selected, void (*show)(const char*));
// The PF bit of the write tests: an Exabyte whose product's sixth character is "5".
uint8_t exabyte_pf(int family);
// The vendor identification begins "AR": the drive keeps its own mode.
bool vendor_keeps_mode();

// EBh at even and D6h at odd offsets over the first 10240 bytes of xfer_buf.
constexpr uint32_t PATTERN_BYTES = 10240;
void fill_write_pattern();
inline uint8_t pattern_byte(uint32_t offset) {
    return offset % 2 ? 0xD6 : 0xEB;
}

// The figures a statistics report reads, and whether their commands succeeded.
struct TapeFigures {
    int32_t errors = 0;  // family 1 total, 2 soft, 3 read or write, 4 count
    int32_t hard = 0;    // family 2
    int32_t remaining = 0;
    bool ok = true;  // the error figure's command succeeded
    bool remaining_ok = true;
};
// The last column a figure may reach: the frames of the test screens stand at column 80.
constexpr int LAST_FIGURE_COL = 79;
// A figure field at a 1-based position: the text cleared to `width` columns (so a shorter
// figure leaves nothing of a longer one) and cut there. width 0: up to LAST_FIGURE_COL.
void field_at(int col, int row, int width, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The total of the SSC error counter parameters 0003h (errors corrected) and 0006h
// (uncorrected errors) of a LOG SENSE page 02h or 03h at the start of xfer_buf; false when
// the page holds neither.
bool error_counter_total(int32_t& total);

// The statistics commands of a family (results land at the start of xfer_buf). read_test
// picks the WangDAT SCSI-2 read page; check_capacity shows a failed HP page 31h through
// the decoded error window.
TapeFigures take_figures(int family, bool read_test, bool check_capacity);
// What a test keeps from report to report.
struct FigureHistory {
    int32_t last_errors = 0;      // error figure of the previous report (or the last logged)
    int32_t first_remaining = 0;  // remaining tape of the first report
    bool reported = false;
    // The first report's remaining tape minus this one; remembers the first.
    int32_t blocks_moved(int32_t remaining);
};
// The read and write tests' lines of a report on rows 20 and 21: the family's figures,
// the remaining tape and, from the second report on, the blocks read or written since the
// first one. Figures whose command failed are not shown.
void show_figures(int family, const TapeFigures& f, FigureHistory& h, bool read_test);
// A unit that stopped answering (the INQUIRY before a TEST UNIT READY did not complete):
// "Unit Offline" in an error box, an error of the run on the screen's count and in the event
// stream. The test stops there.
void unit_offline();
// After a failed command: true, with unit_offline done, when it failed on the way (no device,
// the transport's failure, no completion) and the unit no longer answers INQUIRY. The test
// stops there instead of writing on to a target that went away.
bool unit_gone();
// The end-of-medium bit of the sense of the command that just failed, in either format.
bool sense_eom();
// After a failed write: "End of data" once for each end-of-medium sign of the last request's
// sense, in this order: qualifier 02h, additional sense 00h with a qualifier, HARDWARE ERROR
// (so more than one box can appear); once for eom (sense_eom before the window) when none of
// them holds. Notice boxes with style 1, plain message boxes with 0. True when any appeared.
bool end_of_medium_boxes(int style, bool eom);
// Transfers between reports: families 1 and 2 every `often`, 3 and 4 every 400th.
bool figures_due(int family, uint32_t commands, uint32_t often);

// The running average transfer rate: one interval per `every - 1` good transfers, the
// average interval halved with each new one; the rate from the bytes the interval moved.
class TapeRate {
  public:
    explicit TapeRate(int16_t every) : every_(every) {}
    void restart() { interval_.restart(); }
    // One good transfer of `bytes`: true when a rate is due, with it in kb_per_s.
    bool count(uint32_t bytes, int64_t& kb_per_s);

  private:
    int16_t every_;
    int16_t count_ = 1;
    uint64_t bytes_ = 0;
    uint64_t avg_ns_ = 0;
    Interval interval_;
};
// One good ten-block tape_read or tape_write (of tape_block_size bytes a block) counted in
// rate: true when a rate is due, with it in kb_per_s.
bool count_tape_transfer(TapeRate& rate, int64_t& kb_per_s);
// The same, and a due rate shown at column 23 of `row` as the tests' average.
void show_average_rate(TapeRate& rate, int row);

// The indicator that turns while a test runs: "-" and "|" alternately.
struct Spinner {
    bool on = false;
    void step(int col, int row);
};

// The answer of the quit question when a key is waiting; `current` otherwise.
bool quit_answer(bool current);

// One line appended to a log file in the current directory (opened for appending and
// closed again), as DOS text. False when the file could not be opened or the line not
// written.
bool append_log(const char* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
