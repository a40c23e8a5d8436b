// The disk confidence test and its log. disktest.log is opened for appending at the start of
// every stage and closed on every way out of it; records are written exactly as they have
// always been, several without a line end. Where the old records claimed success for a stage
// whose commands failed, a failed stage closes with a record that says so; a clean stage
// closes with the old record, byte for byte. A stage a key cut short is "Interrupted" on the
// screen and in the log, never "Passed". Esc at a decoded error ends the test. A log that
// cannot be opened or written is named to the user once, and the run goes on without it
// (nothing more is written to it).
#include "disktests/confidence.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "disktests/common.h"
#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "ui/line_input.h"
#include "ui/screen.h"
#include "ui/time_stamp.h"
#include "ui/ui_state.h"

namespace {

constexpr const char* LOG_NAME = "disktest.log";
constexpr uint16_t STEP = 20;            // blocks of every WRITE and READ
constexpr int32_t PROGRESS_EVERY = 500;  // blocks between progress lines
constexpr int PATTERN_BYTES = 32767;     // bytes of xfer_buf that hold the counting pattern
constexpr int SEEKS = 10000;
constexpr int CYCLES = 20;
constexpr int READY_POLLS = 60;  // failed readiness polls allowed for the whole stage
constexpr unsigned POLL_WAIT_MS = 1000;

enum Stage { WRITE, READ, SEEK, START_STOP };

auto& run() {
    return g.confidence;
}

// ---- Screen ----

void plain_at(int col, int row, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void plain_at(int col, int row, const char* fmt, ...) {
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    plat::con_gotoxy(col, row);
    plat::dos_puts(text);
}

void work_area() {
    clear_rows(3, 23);
    draw_box(0, 3, 79, 22);
}

// The pass title, in the console colours.
void pass_title() {
    plat::con_gotoxy(30, 5);
    plat::con_printf("Disk Confidence Test - Pass %d", int(run().pass));
    plat::con_gotoxy(30, 6);
    plat::con_printf("--------------------");
}

const char* outcome(Stage s) {
    if (run().stage_errors[s]) return "Failed";
    if (run().stage_unsupported[s]) return "Not Supported";
    return run().stage_interrupted[s] ? "Interrupted" : "Passed";
}

// The line that ends a stage on the screen: "Complete" only for a stage that passed.
void stage_end(int col, int row, const char* name, Stage s) {
    const char* o = outcome(s);
    plain_at(col, row, "%s %s", name, o[0] == 'P' ? "Complete" : o);
}

// ---- The log ----

// disktest.log for one stage.
class StageLog {
  public:
    StageLog() {
        if (run().log_lost) return;
        fd_ = plat::dos_open_append(LOG_NAME);
        if (fd_ < 0) lose("Cannot open disktest.log - the test goes on without a log");
    }
    ~StageLog() { close(); }
    StageLog(const StageLog&) = delete;
    StageLog& operator=(const StageLog&) = delete;

    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (fd_ < 0) return;
        char text[160];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        if (plat::dos_write_text(fd_, text) < 0) {
            close();
            lose("Error writing disktest.log - the rest of the test is not logged");
        }
    }
    // A record with the key, code and qualifier, as fixed-format bytes 2, 12 and 13 hold
    // them, whichever format the drive answered in.
    void sense(const char* fmt) {
        const Sense& s = g.request.last_result.sense;
        put(fmt, s.key, s.asc, s.ascq);
    }
    void close() {
        plat::dos_close(fd_);
        fd_ = -1;
    }

  private:
    static void lose(const char* why) {
        run().log_lost = true;
        message_box(why);
    }
    int fd_ = -1;
};

// The sense formats take the bytes as unsigned ints: "%.2x".
constexpr const char* FIRST_TUR_FAILED =
    "***Drive failed Test Unit Ready\n -Sense data; Byte 2 = %.2x, Byte 12 = %.2x, Byte 13 = "
    "%.2x***\n";
constexpr const char* TUR_FAILED =
    "***Drive failed Test Unit Ready -Sense data; Byte 2 = %.2x, Byte 12 = %.2x, Byte 13 = "
    "%.2x***";
constexpr const char* TRANSFER_FAILED =
    "***Drive failed Write  -Sense data; Byte 2 = %.2x, Byte 12 = %.2x, Byte 13 = %.2x***";

// ---- Commands ----

// A command without data that the target completed with GOOD.
bool command(const cdb::Cdb& c) {
    return run_command(g.device.cur_target, xfer_command(c, Dir::None, 0)).good();
}

bool seek(int32_t lba) {
    return command(cdb::cdb10(cdb::OP_SEEK10, uint32_t(lba), 0));
}

using cdb::OP_START_STOP_UNIT;
bool start_stop(bool start) {
    return command(cdb::cdb6(OP_START_STOP_UNIT, 0, start ? 1 : 0));
}
static_assert(cdb::cdb6(OP_START_STOP_UNIT, 0, 1).b[4] == 1);

// 20 blocks from address: in pieces the transfer buffer holds when 20 blocks do not fit it
// (a disk of 4096-byte blocks). False at the first piece that failed.
bool transfer(bool write, int32_t address) {
    int32_t fit = g.device.block_size > 0
                      ? int32_t(g.request.xfer_buf_size / uint32_t(g.device.block_size))
                      : STEP;
    if (fit > STEP) fit = STEP;
    if (fit < 1) fit = 1;  // a block longer than the buffer: the manager refuses it
    for (int32_t done = 0; done < STEP; done += fit) {
        uint16_t n = uint16_t(STEP - done < fit ? STEP - done : fit);
        uint32_t lba = uint32_t(address + done);
        if (write)
            write_blocks(g.device.cur_target, lba, n);
        else
            read_blocks(g.device.cur_target, lba, n);
        if (!g.request.last_result.good()) return false;
    }
    return true;
}

// blocks = last_lba / divisor, truncated; held in 32 bits signed, so a stage of a disk of
// more blocks runs over the first 2^31 - 1 of them (the log says how many), never wraps.
int32_t stage_blocks() {
    int64_t blocks = g.device.last_lba / run().divisor;
    return blocks > INT32_MAX ? INT32_MAX : int32_t(blocks);
}

void consume_key() {
    if (plat::con_getch() == 0) plat::con_getch();
}

// The WRITE or READ sweep of the first two stages: the number of failed commands, whether
// the user ended it at the quit question, or with Esc at a decoded error.
struct Sweep {
    int32_t failures = 0;
    bool quit = false;
    bool aborted = false;
};
Sweep sweep(bool write, StageLog& log, int progress_row) {
    Sweep s;
    const int32_t blocks = stage_blocks();
    int32_t address = 0;
    while (!s.quit && !s.aborted) {
        if (quit_requested()) {
            s.quit = true;
            address = blocks;
        }
        if (address >= blocks) break;
        if (!transfer(write, address)) {
            std::snprintf(
                g.ui.msg_buf, sizeof g.ui.msg_buf,
                write ? "Write Command Failed at Block %ld" : "Read Command Failed at Block %ld",
                long(address));
            message_box(g.ui.msg_buf);
            int code = report_scsi_error();
            log.sense(TRANSFER_FAILED);
            ++s.failures;
            if (code == -1) s.aborted = true;
        }
        address += STEP;
        if (address % PROGRESS_EVERY == 0) {
            plain_at(35, progress_row, "%22s", "");
            plain_at(35, progress_row, "%ld of %ld Blocks", long(address), long(blocks));
        }
    }
    return s;
}

// A readiness check of the write and read stages; false (logged) when the drive is not ready.
bool ready(StageLog& log, const char* record) {
    if (test_unit_ready(g.device.cur_target) == 0) return true;
    message_box("Drive failed Test Unit Ready");
    report_scsi_error();
    log.sense(record);
    return false;
}

// The closing record of a sweep: the one of old for a clean stage; a stage whose commands
// failed, or that the user ended, says so instead of claiming it passed.
void close_sweep(StageLog& log, const Sweep& s, const char* stage, const char* clean) {
    if (s.failures)
        log.put("\n*** %s Test Failed, failed commands = %ld ***\n", stage, long(s.failures));
    else if (s.quit)
        log.put("\n***%s Test interrupted by keypress\n", stage);
    else
        log.put("%s", clean);
}

void note_errors(Stage s, int32_t n) {
    run().stage_errors[s] = n;
    if (n) run().any_errors = true;
}

void note_interrupted(Stage s) {
    run().stage_interrupted[s] = true;
    run().any_interrupted = true;
}

// What a sweep leaves: its outcome, its closing line, its record; 0 when Esc ended the test.
int end_sweep(Stage stage, StageLog& log, const Sweep& s, const char* clean) {
    const char* name = stage == WRITE ? "Write" : "Read";
    note_errors(stage, s.failures);
    if (s.quit) note_interrupted(stage);
    char line[24];
    std::snprintf(line, sizeof line, "%s Test", name);
    stage_end(2, 17, line, stage);
    close_sweep(log, s, name, clean);
    return s.aborted ? 0 : 1;
}

// The first records of a run.
void log_heading(StageLog& log) {
    log.put("\n******************************************************\n");
    log.put("******************************************************\n");
    log.put("Disk Confidence Test - Write Test \n");
    log.put("Device ID = %d\n", int(g.device.cur_target));
}

}  // namespace

int confidence_write_stage() {
    StageLog log;
    work_area();
    pass_title();
    test_unit_ready(g.device.cur_target);
    test_unit_ready(g.device.cur_target);
    const int32_t blocks = stage_blocks();
    make_time_stamp();
    log_heading(log);
    log.put("Maximun LBA = %.ld \n", long(g.device.last_lba));
    log.put("Write Test Run Over %ld Blocks\n", long(blocks));
    log.put("Time tested = %s\n", g.ui.time_stamp);
    if (!ready(log, FIRST_TUR_FAILED)) return 0;

    uint8_t* buf = g.request.xfer_buf.data();
    size_t n =
        g.request.xfer_buf_size < uint32_t(PATTERN_BYTES) ? g.request.xfer_buf_size : PATTERN_BYTES;
    for (size_t i = 0; i < n; ++i) buf[i] = uint8_t(i % 255 + 1);
    plain_at(2, 7, "Running the Write Data test. . .");
    log.put("Running the Write Data test");
    if (!ready(log, TUR_FAILED)) return 0;

    return end_sweep(WRITE, log, sweep(true, log, 7),
                     "\n*** Write Test Passed with no errors ***\n");
}

int confidence_read_stage() {
    StageLog log;
    work_area();
    pass_title();
    make_time_stamp();
    plain_at(2, 7, "Write Test - %s", outcome(WRITE));
    plain_at(2, 9, "Starting Read Test");
    if (!ready(log, TUR_FAILED)) return 0;

    return end_sweep(READ, log, sweep(false, log, 9), "*** Read Test Passed with no errors ***\n");
}

int confidence_seek_stage() {
    StageLog log;
    work_area();
    pass_title();
    plain_at(2, 7, "Write Test - %s", outcome(WRITE));
    plain_at(2, 8, "Read Test  - %s", outcome(READ));
    plain_at(2, 10, "Random Seek Test");
    plain_at(5, 11, "Performing 10,000 Random Seek Operations  . . .");
    // Among the first 32,767 blocks, or the whole of a smaller disk: a seek stays on the disk.
    const int64_t span = std::min<int64_t>(32767, disk_last_block() + 1);
    int32_t failures = 0;
    bool aborted = false;
    for (int i = 0; i < SEEKS && !aborted; ++i) {
        if (plat::con_kbhit()) {
            consume_key();
            log.put("\n***Seek Test interrupted by keypress\n");
            note_errors(SEEK, failures);
            note_interrupted(SEEK);
            stage_end(5, 12, "Seek Test ", SEEK);
            return 1;
        }
        int32_t address = int32_t(span * plat::dos_rand() / 32768);
        if (!seek(address) && note_unsupported("SEEK")) {
            // An optional command the drive has not: the stage is not run, and fails nothing.
            run().stage_unsupported[SEEK] = run().any_unsupported = true;
            log.put("*** Seek Test not run: SEEK is not supported by this drive ***\n");
            stage_end(5, 12, "Seek Test ", SEEK);
            return 1;
        }
        if (!g.request.last_result.good()) {
            message_box("Seek Command Failed");
            aborted = report_scsi_error() == -1;
            log.sense("\n***Seek Failed - Byte 2 = %.2x, Byte 12 = %.2x, Byte 13 = %.2x***");
            ++failures;
        }
    }
    note_errors(SEEK, failures);
    if (failures)
        log.put("\n*** Seek Test Failed, failed commands = %ld ***\n", long(failures));
    else
        log.put("*** Seek Test passed with no errors ***\n");
    stage_end(5, 12, "Seek Test ", SEEK);
    return aborted ? 0 : 1;
}

int confidence_start_stop_stage() {
    StageLog log;
    work_area();
    pass_title();
    make_time_stamp();
    plain_at(2, 7, "Write Test - %s", outcome(WRITE));
    plain_at(2, 8, "Read Test  - %s", outcome(READ));
    plain_at(2, 9, "Seek Test  - %s", outcome(SEEK));
    plain_at(2, 11, "Start-Stop Test");
    plain_at(5, 12, "This test will perform 20 start/stop cycles");
    plain_at(5, 13, "             Please wait . . .");
    bool start = false;
    int budget = READY_POLLS;
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        if (plat::con_kbhit()) {
            consume_key();
            log.put("\n***Start/Stop test interrupted by keypress\n");
            note_interrupted(START_STOP);
            log.close();
            start_stop(true);
            return 1;
        }
        plain_at(10, 14, "Cycle # %d", cycle);
        plain_at(24, 14, start ? "Starting . . ." : "Stopping . . .");
        const bool started = start;
        bool done = start_stop(started);
        start = !start;
        if (!done) {
            message_box("Start/Stop Command Failed");
            report_scsi_error();
            log.sense("\n***Start/Stop Failed - Byte 2 = %.2x, Byte 12 = %.2x, Byte 13 = %.2x***");
            return 0;
        }
        for (;;) {
            if (budget == 0) {
                message_box("TUR Timeout");
                log.sense(
                    "\n***Start/Stop TUR Failed - Byte 2 = %.2x, Byte 12 = %.2x, Byte 13 = "
                    "%.2x***");
                return 0;
            }
            if (!started) break;
            if (test_unit_ready(g.device.cur_target) == 0) break;
            --budget;
            plat::delay_ms(POLL_WAIT_MS);
        }
    }
    log.put("*** Start/Stop Test passed with no errors ***\n");
    log.close();
    start_stop(true);
    return 1;
}

namespace {

// One answer of the dialogue into a 10-character field; false on Esc.
bool answer(char (&typed)[10]) {
    return read_line(typed, sizeof typed) == 0;
}

// A prompt at (20, row), asked again after each answer that take() refuses (it has shown the
// reason); false on Esc.
template <typename Take>
bool ask(PromptId id, int row, const char* prompt, Take take) {
    for (;;) {
        plain_at(20, row, "%-50s", "");  // what the refused answer left
        plain_at(20, row, "%s", prompt);
        char typed[10];
        prompt_begin(id);
        if (!answer(typed)) return false;
        if (take(typed)) return true;
    }
}

// The share of the disk: choices 1 to 4 are 10, 25, 50 and 100 percent; any other number is
// the divisor itself. One that leaves no block to test (0, a sign, more than the disk has) is
// refused.
bool take_divisor(const char* typed) {
    static constexpr int16_t DIVISORS[] = {10, 4, 2, 1};
    int64_t choice = 1;
    if (typed[0] && (!whole_number(typed, choice) || choice < 1 || choice > INT16_MAX)) {
        show_failure("Amount must be 1 to 4, or a divisor up to %d", INT16_MAX);
        return false;
    }
    run().divisor = choice <= 4 ? DIVISORS[choice - 1] : int16_t(choice);
    if (stage_blocks() >= 1) return true;
    show_failure("That amount leaves no block of this disk to test");
    return false;
}

// The selected disk's capacity. A disk that cannot give it is not tested, and its log
// record says why: the figures the program state holds would be another disk's.
bool read_disk_capacity() {
    if (read_capacity(g.device.cur_target) == 0) return true;
    message_box("Drive failed Read Capacity");
    report_scsi_error();
    StageLog log;
    make_time_stamp();
    log_heading(log);
    log.put("Time tested = %s\n", g.ui.time_stamp);
    log.sense(
        "***Drive failed Read Capacity -Sense data; Byte 2 = %.2x, Byte 12 = %.2x, Byte 13 = "
        "%.2x***\n");
    return false;
}

constexpr int (*STAGES[])() = {confidence_write_stage, confidence_read_stage, confidence_seek_stage,
                               confidence_start_stop_stage};

}  // namespace

Outcome disk_confidence_test() {
    run() = {};
    work_area();
    plain_at(30, 5, "Disk Confidence Test ");
    plain_at(30, 6, "--------------------");
    plain_at(20, 8, "Enter  Y to begin test, any other key to return - ");
    char typed[10];
    prompt_begin(PromptId::BeginTest);
    if (!answer(typed) || (typed[0] != 'y' && typed[0] != 'Y')) return refused(LEFT_AT_A_QUESTION);
    // The scan leaves the capacity of the last disk it listed; the test needs this one's, and
    // the amount is checked against it.
    int16_t passes = 1;
    const bool sized = read_disk_capacity();
    bool asked = sized && ask(PromptId::Passes, 9, "Enter Number of Passes (1)  - ",
                              [&](const char* t) { return passes_answer(t, passes); });
    if (asked) {
        plain_at(20, 11, "1. 10 percent of disk");
        plain_at(20, 12, "2. 25 percentof disk");
        plain_at(20, 13, "3. 50 percent of disk");
        plain_at(20, 14, "4. 100 percent of disk");
        asked = ask(PromptId::Amount, 15, "Enter Amount of disk to test (1-4) :", take_divisor);
    }
    if (!asked) {
        message_box("Test Finished");
        return refused(sized ? LEFT_AT_A_QUESTION : g.ui.msg_buf);
    }

    for (int32_t pass = 1; pass <= passes; ++pass) {
        run().pass = int16_t(pass);
        for (int32_t& e : run().stage_errors) e = 0;
        for (bool& i : run().stage_interrupted) i = false;
        for (bool& u : run().stage_unsupported) u = false;
        for (auto stage : STAGES) {
            if (stage() != 0) continue;
            message_box("Test Finished");
            return current_outcome();
        }
        work_area();
        pass_title();
        plain_at(2, 8, "Write Test      - %s", outcome(WRITE));
        plain_at(2, 9, "Read Test       - %s", outcome(READ));
        plain_at(2, 10, "Seek Test       - %s", outcome(SEEK));
        plain_at(2, 11, "Start-Stop Test - %s", outcome(START_STOP));
        plat::con_gotoxy(2, 12);
    }
    message_box(run().any_errors        ? "Test Complete with errors"
                : run().any_interrupted ? "Test Incomplete - stages were interrupted"
                : run().any_unsupported ? "Test Complete - SEEK not supported by this drive"
                                        : "Test Complete with no errors");
    message_box("Test Finished");
    return current_outcome();
}
