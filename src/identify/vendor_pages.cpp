// The vendor pages. Byte positions are those of the answer in xfer_buf, counted from 0;
// numbers are big-endian. Where a command fails its values read "not reported".
#include "identify/vendor_pages.h"

#include <cstring>

#include "identify/answers.h"
#include "platform/console.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "ui/line_input.h"
#include "ui/screen.h"

namespace {

constexpr int COL = 3;

// What a page keeps of an answer while later commands reuse xfer_buf.
struct Kept {
    uint8_t bytes[128] = {};
    Answer a;
    explicit Kept(const Answer& from) : a{bytes, from.ok} {
        std::memcpy(bytes, from.d, sizeof bytes);
    }
};

void screen_setup(int x, const char* title, int dashes) {
    clear_rows(4, 22);
    draw_box(0, 3, 79, 22);
    text_at(x, 5, title);
    dashes_at(x, 6, dashes);
}

void more(int row) {
    text_at(35, row, "(more)");
    char typed[10];
    prompt_begin(PromptId::More);
    read_line(typed, sizeof typed);
}

void at(int row) {
    plat::con_gotoxy(COL, row);
}

// ---- Exabyte ----

constexpr const char* EXABYTE_TITLE = "EXABYTE Specific Information";

const char* cartridge_text(uint8_t medium_type) {
    static constexpr struct {
        uint8_t code;
        const char* text;
    } CARTS[] = {
        {0x81, "Cart = P6-15, "}, {0x82, "Cart = P6-30, "},  {0x83, "Cart = P6-60, "},
        {0x84, "Cart = P6-90, "}, {0x85, "Cart = P6-120, "}, {0xC1, "Cart = P5-15, "},
        {0xC2, "Cart = P5-30, "}, {0xC3, "Cart = P5-60, "},  {0xC4, "Cart = P5-90, "},
    };
    for (const auto& c : CARTS)
        if (c.code == medium_type) return c.text;
    return "";
}

// A text chosen by a masked field, or nothing for a value without one.
struct Coded {
    uint8_t value;
    const char* text;
};
constexpr Coded READ_FORMATS[] = {{0x00, "Read Tape Format = 8500, "},
                                  {0x20, "Read Tape Format = 8200, "},
                                  {0x40, "Read Tape Format = 8500c, "},
                                  {0x60, "Read Tape Format = 8200c, "}};
constexpr Coded WRITE_FORMATS[] = {{0x00, "Write Tape Format = 8500 "},
                                   {0x04, "Write Tape Format = 8200 "},
                                   {0x08, "Write Tape Format = 8500c "},
                                   {0x0C, "Write Tape Format = 8200c "}};
template <size_t N>
void coded(const Coded (&table)[N], uint8_t v) {
    for (const Coded& c : table)
        if (c.value == v) return text(c.text);
}

// The mode data lines of both families, from the mode answer.
void exabyte_mode_lines(const Answer& m, bool is8500, int& row) {
    at(row++);
    text(cartridge_text(m.byte(1)));
    text(m.bit(2, 7) ? "Write Protected, " : "Not Write Protected, ");
    text(m.bit(2, 4) ? "Buffered Mode, " : "Unbuffered Mode, ");
    uint8_t density = m.byte(4);
    text(is8500 && (density == 0 || density == 0x15) ? "8500 Mode, " : "8200 Mode, ");
    at(row++);
    text(m.bit(14, 2) ? "Even Byte Disconnect = 1, " : "Even Byte Disconnect = 0, ");
    text(m.bit(14, 1) ? "Parity Enabled, " : "Parity Not Enabled, ");
    text(m.bit(14, 0) ? "Auto Load Disabled, " : "Auto Load Enabled, ");
    if (g.device.inq_product[5] == '2') {
        at(row++);
        text(m.bit(14, 5) ? "No Disconnect during Data Transfer = 1, "
                          : "No Disconnect during Data Transfer = 0, ");
        text(m.bit(14, 3) ? "No Busy Enable = 1, " : "No Busy Enable = 0, ");
    }
}

void sense_code_line(const Answer& s) {
    value("Sense Key = %2.2X ", s, s.byte(2) & 0x0F);
    value("Additional Sense Code = %2.2X ", s, s.byte(12));
    value("Additional Sense Qualifier = %2.2X ", s, s.byte(13));
}

constexpr BitNames EXB8500_BITS[] = {
    {2, 7, 3, {"FMK", "EOM", "ILI"}},
    {19, 7, 8, {"PF", "BPE", "FPE", "ME", "ECO", "TME", "TNP", "LBOT"}},
    {20, 6, 7, {"TMD", "WP", "FMKE", "URE", "WEI", "SSE", "FE"}},
    {21, 5, 6, {"RRR", "CLND", "CLN", "PEOT", "WSEB", "WSEO"}, true},
};
constexpr BitNames EXB8200_BITS[] = {
    {19, 7, 8, {"PF", "BPE", "FPE", "ME", "ECO", "TME", "TNP", "BOT"}},
    {20, 7, 8, {"XFR", "TMD", "WP", "FMKE", "URE", "WEI", "SSE", "FE"}},
    {21, 1, 2, {"WSEB", "WSEO"}, true},
};

void exabyte_8500_rest(const Answer& m, int row) {
    at(row);
    if (m.ok) {
        coded(READ_FORMATS, m.byte(15) & 0xE0);
        coded(WRITE_FORMATS, m.byte(15) & 0x1C);
    } else {
        text("Read Tape Format = not reported, Write Tape Format = not reported ");
    }
    at(++row);
    value("Motion Threshold = %d, ", m, m.byte(16));
    value("Gap Threshold = %d", m, m.byte(17));
    at(++row);
    Answer s = request_sense_answer();
    value("Tracking Retry = %d ", s, s.byte(26));
    value("Read/Write Retry = %d ", s, s.byte(27));
    value("Fault Symptom Code = %2.2X", s, s.byte(28));
    at(++row);
    choice(s, s.bit(21, 3), "This drive NEEDS TO BE CLEANED, ",
           "This drive does not need to be cleaned, ", "Cleaning not reported ");
    if (s.ok && s.bit(21, 4)) text("An EXABYTE Cleaner has just been used ");
    at(++row);
    sense_code_line(s);
    for (const BitNames& b : EXB8500_BITS) {
        at(++row);
        bit_names(s, b);
    }
    more(20);
    screen_setup(25, EXABYTE_TITLE, 28);
    mode_page_summary(true);
}

void exabyte_8200_rest(const Answer& page0, int row) {
    at(row);
    Answer s = request_sense_answer();
    bit_names(s, {2, 7, 3, {"FMK", "EOM", "ILI"}});
    at(++row);
    sense_code_line(s);
    at(++row);
    value("Motion Threshold = %d, ", page0, page0.byte(14));
    value("Reconnect Threshold = %d, ", page0, page0.byte(15));
    value("Gap Threshold = %d", page0, page0.byte(16));
    for (const BitNames& b : EXB8200_BITS) {
        at(++row);
        bit_names(s, b);
    }
}

// ---- WangDAT and HP ----

// The three 32-bit counts (total, previous session, current session) of the WangDAT's own
// parameter 8000h of its error counter page, rows from `row`. The page's standard
// parameters before it (the error counts) are the tape tests' figures.
void session_counts(int row, const char* const (&labels)[3], const Answer& a) {
    constexpr uint16_t SESSION_COUNTS = 0x8000;
    for (int i = 0; i < 3; ++i) {
        uint64_t v = 0;
        bool found = a.ok && cdb::log_parameter(a.d, LONG_ANSWER, SESSION_COUNTS, 4 * i, 4, v);
        at(row + i);
        value(labels[i], Answer{a.d, found}, uint32_t(v));
    }
}

// ---- Choice RAID ----

struct RaidField {
    const char* label;
    int first, last;  // bytes; a label without " = " at its end holds its own conversion
};
constexpr RaidField RAID_FIELDS[] = {
    {"LUN Status = %2.2X", 14, 14},
    {"RAID Level = %2.2X", 15, 15},
    {"LUN Type = %2.2X", 16, 16},
    {"LUN Blocksize = ", 17, 20},
    {"Drive Sector Size = ", 21, 22},
    {"LUN # of Blocks = ", 23, 26},
    {"LUN Segment Size = ", 31, 34},
    {"LUN Segment 0 size = %2.2X", 35, 35},
    {"LUN Flags = ", 36, 37},
    {"Reconstruction Block Completed = ", 38, 41},
    {"Reconstruction Frequency = %2.2X", 42, 42},
    {"Reconstruction Amount = ", 43, 44},
};

// Bytes first..last, each as " %2.2X".
void hex_bytes(const Answer& a, int first, int last) {
    if (!a.ok) return text(" not reported");
    for (int i = first; i <= last; ++i) value(" %2.2X", a, a.byte(i));
}

}  // namespace

void mode_page_summary(bool compression) {
    Answer p1 = mode_sense_answer(0x01);
    at(7);
    value("Read Retry Count = %d, ", p1, p1.byte(15));
    value("Write Retry Count = %d", p1, p1.byte(20));

    Answer p2 = mode_sense_answer(0x02);
    at(8);
    value("Buffer Full Ratio = %d, ", p2, p2.byte(14));
    value("Buffer Empty Ratio = %d", p2, p2.byte(15));
    at(9);
    value("Bus Inactivity Limit = %d, ", p2, p2.byte(17));
    value("Disconnect Time Limit = %d, ", p2, p2.byte(19));
    value("Connect Time Limit = %d", p2, p2.byte(21));
    at(10);
    value("Maximum Burst Size = %d", p2, p2.num(22, 2));

    Answer p10 = mode_sense_answer(0x10);
    at(11);
    value("Write Buffer Full Ratio = %d, ", p10, p10.byte(16));
    value("Read Buffer Empty Ratio = %d", p10, p10.byte(17));
    at(12);
    value("Write Delay Time = %d", p10, p10.num(18, 2));
    at(13);
    value("BIS = %d ", p10, p10.bit(20, 6));
    value("REW = %d ", p10, p10.bit(20, 0));
    value("EEG = %d ", p10, p10.bit(22, 4));
    value("SEW = %d ", p10, p10.bit(22, 3));

    if (!compression) return;
    Answer pf = mode_sense_answer(0x0F);
    at(14);
    if (!pf.ok) return text("Data Compression not reported");
    if (!pf.bit(14, 6)) return text("Data Compression NOT Supported");
    text("Data Compression Capable, ");
    text(pf.bit(14, 7) ? "Data Compression Enabled" : "Data Compression NOT Enabled");
}

void exabyte_page() {
    const bool is8500 = std::strchr(g.device.inq_product, '5') != nullptr;
    screen_setup(25, EXABYTE_TITLE, 28);
    Answer s = request_sense_answer();
    if (!s.ok) {
        message_box("Request Sense Error");
        return;
    }
    text_at(COL, 7, "                                                                       ");
    at(7);
    value("Error Count = %ld   ", s, s.num(16, 3));
    value("Remaining Tape =  %ld blocks ", s, s.num(23, 3));
    int row = 8;

    Kept mode(is8500 ? mode_sense_answer(0x20) : long_mode_sense_answer(0x00));
    if (mode.a.ok)
        exabyte_mode_lines(mode.a, is8500, row);
    else
        message_box("Mode Sense Error");
    if (is8500)
        exabyte_8500_rest(mode.a, row);
    else
        exabyte_8200_rest(mode.a, row);
}

void wangdat_page() {
    screen_setup(30, "WangDat Specific Information", 25);
    Answer under = underrun_log_answer();
    at(8);
    value("Under-Run Count =  %ld  ", under, under.num(8, 4));
    static constexpr const char* WRITES[3] = {"Total Write Count =  %ld ",
                                              "Previous Session Write Count =  %ld ",
                                              "Current Session Write Count =  %ld "};
    static constexpr const char* READS[3] = {"Total Read Count =  %ld ",
                                             "Previous Session Read Count =  %ld ",
                                             "Current Session Read Count =  %ld "};
    session_counts(9, WRITES, log_sense_answer(0x02));
    session_counts(12, READS, log_sense_answer(0x03));
    Answer mounts = log_sense_answer(0x32);
    at(15);
    value("Mount Count =  %ld ", mounts, mounts.num(8, 4));

    Answer inq = inquiry_answer();
    if (!inq.ok || (inq.byte(2) & 7) != 2) return;
    more(20);
    screen_setup(25, "WangDat Specific Information", 28);
    mode_page_summary(false);
}

void hp_tape_page() {
    screen_setup(30, "HP Specific Information", 23);
    Answer cap = log_sense_answer(0x31);
    at(8);
    value("Tape Capacity =  %ld blocks ", cap, cap.num(25, 3));
    value("Remaining Tape =  %ld blocks ", cap, cap.num(9, 3));
    Answer usage = log_sense_answer(0x30);
    at(9);
    value("Tape Load Count =  %ld ", usage, usage.num(90, 2));
    Answer writes = log_sense_answer(0x02);
    at(10);
    value("Tape Blocks Processed =  %ld ", writes, writes.num(23, 3));
    value("Soft Errors =  %ld ", writes, writes.num(8, 2));
    value("Hard Errors =  %ld ", writes, writes.num(30, 2));
    Answer errors = log_sense_answer(0x37);
    at(11);
    value("Write Errors =  %ld ", errors, errors.num(17, 3));
    value("Read Errors =  %ld ", errors, errors.num(25, 3));
}

void choice_raid_page() {
    static constexpr const char* TITLE = "Choice RAID Specific Information";
    screen_setup(25, TITLE, 32);
    Kept page(long_mode_sense_answer(0x2B));
    const Answer& a = page.a;
    int row = 7;
    for (const RaidField& f : RAID_FIELDS) {
        plat::con_gotoxy(5, row++);
        if (f.first == f.last && std::strchr(f.label, '%')) {
            value(f.label, a, a.byte(f.first));
        } else {
            text(f.label);
            hex_bytes(a, f.first, f.last);
        }
    }
    more(21);
    screen_setup(25, TITLE, 32);
    text_at(35, 7, "Disk Bit Map");
    dashes_at(35, 8, 12);
    for (int r = 0; r < 2; ++r) {
        plat::con_gotoxy(20, 10 + r);
        hex_bytes(a, 48 + 16 * r, 63 + 16 * r);
    }
    text_at(35, 13, "Configuration Table");
    dashes_at(35, 14, 19);
    for (int r = 0; r < 4; ++r) {
        plat::con_gotoxy(20, 16 + r);
        hex_bytes(a, 48 + 16 * r, 63 + 16 * r);
    }
}
