// Console text at fixed places and the one-line questions every feature asks.
#include "ui/fields.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "outcome/outcome.h"
#include "platform/console.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "ui/line_input.h"
#include "ui/preset.h"
#include "ui/prompt.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

void print_at(int col, int row, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char out[512];
    size_t n = 0;
    for (const char* p = text; *p && n + 8 < sizeof out; ++p) {
        if (*p == '\t') {
            std::memset(out + n, ' ', 8);
            n += 8;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
    plat::con_gotoxy(col, row);
    plat::con_puts(out);
}

void blanks_at(int col, int row, int count) {
    print_at(col, row, "%*s", count, "");
}

void rule_at(int col, int row, int spaces, int dashes) {
    char line[128];
    int n = 0;
    for (int i = 0; i < spaces && n < 127; ++i) line[n++] = ' ';
    for (int i = 0; i < dashes && n < 127; ++i) line[n++] = '-';
    line[n] = 0;
    print_at(col, row, "%s", line);
}

void show_failure(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g.ui.msg_buf, sizeof g.ui.msg_buf, fmt, ap);
    va_end(ap);
    error_msg(g.ui.msg_buf, 2);
}

bool quit_requested() {
    if (!plat::con_kbhit() ||
        !pop_yes_no(PromptId::QuitQuestion, "Do you want to Quit this Function?"))
        return false;
    g.run.quit = true;
    return true;
}

bool ask_field(PromptId id, char (&answer)[12]) {
    prompt_begin(id);
    return read_line(answer, sizeof answer) == 0;
}

bool whole_number(const char* answer, int64_t& out) {
    if (!answer[0]) return false;
    int64_t v = 0;
    for (const char* p = answer; *p; ++p) {
        if (*p < '0' || *p > '9' || v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    out = v;
    return true;
}

bool passes_answer(const char* answer, int16_t& passes) {
    int64_t n = 1;
    if (answer[0] && (!whole_number(answer, n) || n < 1 || n > INT16_MAX)) {
        show_failure("Number of passes must be 1 to %d", INT16_MAX);
        return false;
    }
    passes = int16_t(n);
    return true;
}

int64_t disk_last_block() {
    // A negative one is a 32-bit answer taken as signed: the address it is.
    return g.device.last_lba < 0 ? int64_t(uint32_t(g.device.last_lba)) : g.device.last_lba;
}

uint16_t blocks_per_transfer(int32_t max_bytes) {
    // A device that reports no block length gives nothing to count transfers in.
    if (g.device.block_size == BLOCK_SIZE_REFUSED) {
        show_failure("Target number %d reports a capacity no disk has.", int(g.device.cur_target));
        return 0;
    }
    if (g.device.block_size <= 0) {
        show_failure("Target number %d is not a disk.", int(g.device.cur_target));
        return 0;
    }
    // One block at least when the buffer holds it, even a block longer than max_bytes.
    int64_t room = max_bytes > g.device.block_size ? max_bytes : g.device.block_size;
    if (room > int64_t(g.request.xfer_buf_size)) room = g.request.xfer_buf_size;
    int64_t n = room / g.device.block_size;
    if (n > 32767) n = 32767;  // the helpers form block_size x count with a signed count
    if (n < 1) {
        show_failure("Buffer too small for %ld byte blocks", long(g.device.block_size));
        return 0;
    }
    return uint16_t(n);
}

bool block_answer(const char* answer, int64_t& out) {
    if (!whole_number(answer, out)) {
        show_failure("%s is not a block number", answer);
        return false;
    }
    if (out > disk_last_block()) {
        show_failure("Block %lld is beyond the last block (%lld)", static_cast<long long>(out),
                     static_cast<long long>(disk_last_block()));
        return false;
    }
    return true;
}

namespace {
// A block number of this disk at its prompt, taken whole or refused: every digit of an int64
// fits the answer, and one typed past what the answer or its field on the screen holds
// refuses it rather than leaving it cut (a large disk's block would become another block).
// None typed keeps fallback. False on Esc or a refusal (shown).
bool ask_block(PromptId id, int64_t fallback, int64_t& out) {
    char answer[20];
    prompt_begin(id);
    int r = read_whole_line(answer, sizeof answer);
    if (r == 2) {
        show_failure("%s... is not a block number", answer);
        return false;
    }
    if (r != 0) return false;
    out = fallback;
    return !answer[0] || block_answer(answer, out);
}
}  // namespace

bool ask_blocks(int first_row, RangeAnswers& r) {
    print_at(15, first_row, "Enter Beginning Block (0)    - ");
    if (!ask_block(PromptId::BeginBlock, 0, r.begin)) return false;
    int64_t shown = disk_last_block();
    print_at(15, first_row + 1, "Enter Ending Block (%lld)   - ", static_cast<long long>(shown));
    return ask_block(PromptId::EndBlock, shown, r.end);
}

bool ask_range(int first_row, RangeAnswers& r) {
    char answer[12];
    if (!ask_blocks(first_row, r)) return false;
    print_at(15, first_row + 2, "Enter Number of Passes (1)  - ");
    return ask_field(PromptId::Passes, answer) && passes_answer(answer, r.passes);
}
