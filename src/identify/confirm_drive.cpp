// Confirm Drive: one INQUIRY of cur_target spelt out, the unit's readiness, then the vendor
// pages. A drive that does not answer the INQUIRY is said to have not identified itself:
// the report never shows what the transfer buffer held before as its identification.
#include "identify/confirm_drive.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "identify/answers.h"
#include "identify/vendor_pages.h"
#include "outcome/outcome.h"
#include "platform/console.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "ui/line_input.h"
#include "ui/screen.h"

namespace {

constexpr int COL = 3;

// A sentence by one bit of the answer.
struct BitSentence {
    int row, at, bit;
    const char* yes;
    const char* no;
};
constexpr BitSentence BIT_SENTENCES[] = {
    {13, 7, 4, "This device supports synchronous data transfers",
     "This device does not support synchronous data transfers"},
    {14, 7, 7, "This device supports relative addressing",
     "This device does not support relative addressing"},
    {15, 7, 1, "This device supports command queueing",
     "This device does not support command queueing"},
    {16, 7, 0, "This device supports soft resets", "This device does not support soft resets"},
    {17, 7, 3, "This device supports linked commands",
     "This device does not support linked commands"},
    {19, 1, 7, "This is a REMOVEABLE media device ", "This is a FIXED media device "},
};

// The first of the bits set, from the top, chooses the sentence; none set: the last one.
struct Ladder {
    int row, at;
    struct {
        int bit;
        const char* text;
    } steps[3];
};
constexpr Ladder LADDERS[] = {
    {12,
     3,
     {{1, "This device supports the SCSI-2 Response Data Format"},
      {0, "This device supports the CCS Response Data Format"},
      {-1, "This device supports the SCSI-1 Response Data Format"}}},
    {18,
     7,
     {{6, "This device supports 32 bit wide transfers"},
      {5, "This device supports 16 bit wide transfers"},
      {-1, "This  device supports 8 bit wide transfers"}}},
};

void print_at(int row, const char* fmt, const char* s) {
    char line[96];
    std::snprintf(line, sizeof line, fmt, s);
    text_at(COL, row, line);
}

void print_at(int row, const char* fmt, int n) {
    char line[96];
    std::snprintf(line, sizeof line, fmt, n);
    text_at(COL, row, line);
}

// The identification fields of the answer, each with its terminating zero.
void copy_field(char* dst, const uint8_t* src, size_t n) {
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// "(more)" and the wait before a vendor page.
void more_then_line() {
    text_at(35, 20, "(more)");
    char typed[10];
    prompt_begin(PromptId::More);
    read_line(typed, sizeof typed);
}

}  // namespace

VendorPages vendor_pages_for(const uint8_t* inq, uint16_t device_type) {
    VendorPages p;
    const char* vendor = reinterpret_cast<const char*>(inq + 8);
    p.choice_raid =
        std::toupper(uint8_t(vendor[0])) == 'C' && std::toupper(uint8_t(vendor[1])) == 'H';
    if (device_type != cdb::TYPE_TAPE) return p;
    char product8[9];
    copy_field(product8, inq + 16, 8);
    p.exabyte = std::strncmp(vendor, "EX", 2) == 0 && std::strchr(product8, '8');
    p.hp = std::strncmp(vendor, "HP", 2) == 0 && (inq[2] & 7) == 2;
    p.wangdat = std::strncmp(vendor, "Wa", 2) == 0;
    return p;
}

void show_inquiry(const Answer& a) {
    if (!a.ok) {
        text_at(COL, 7, "The drive did not answer INQUIRY: it has not identified itself");
        return;
    }
    const uint8_t* d = a.d;
    char revision[5];
    copy_field(revision, d + 32, 4);
    print_at(7, "Vendor  is '%s' ", g.device.inq_vendor);
    print_at(8, "Product is '%s' ", g.device.inq_product);
    print_at(9, "Firmware Revision is '%s'", revision);
    print_at(10, "This is a SCSI %d device ", d[2] & 7);
    print_at(11, "This device is a SCSI Device Type  %d", d[0] & cdb::TYPE_MASK);
    for (const Ladder& l : LADDERS) {
        for (const auto& step : l.steps) {
            if (step.bit >= 0 && !a.bit(l.at, step.bit)) continue;
            text_at(COL, l.row, step.text);
            break;
        }
    }
    for (const BitSentence& s : BIT_SENTENCES)
        text_at(COL, s.row, a.bit(s.at, s.bit) ? s.yes : s.no);
}

Outcome confirm_drive() {
    draw_box(0, 3, 79, 22);
    text_at(25, 5, "Confirm Drive Information");
    dashes_at(25, 6, 25);

    Answer inq = inquiry_answer();
    if (inq.ok) {
        copy_field(g.device.inq_vendor, inq.d + 8, 8);
        copy_field(g.device.inq_product, inq.d + 16, 16);
    } else {
        g.device.inq_vendor[0] = g.device.inq_product[0] = 0;
    }
    // The answer is kept: a vendor page may overwrite xfer_buf before the HP test reads it.
    uint8_t answer[36];
    std::memcpy(answer, inq.d, sizeof answer);
    show_inquiry(inq);

    // Its result rather than last_status: a target that does not answer leaves that as it was.
    bool on_line = test_unit_ready(g.device.cur_target) == 0;
    text_at(COL, 20, on_line ? "This unit is ON LINE" : "This unit is OFF LINE");

    if (inq.ok) {
        VendorPages p = vendor_pages_for(answer, g.device.dev_type);
        if (p.choice_raid) {
            text_at(35, 20, "(more)");
            read_key(PromptId::More);
            choice_raid_page();
        }
        if (p.exabyte) more_then_line(), exabyte_page();
        if (p.hp) more_then_line(), hp_tape_page();
        if (p.wangdat) more_then_line(), wangdat_page();
    }
    text_at(30, 23, " Press any key to Continue  ");
    read_key(PromptId::TestEnd);
    return current_outcome();
}
