// The decoded error window and the sense table: texts, positions, keys and what they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/video.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "scsi/tables.h"
#include "scsiui/errors.h"
#include "support/bytes.h"
#include "support/inproc.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

using namespace qvt;

namespace {

// Each screen cell takes two bytes, the character and then its attribute, so a row of 80 cells is
// 160 bytes and only the even offsets are read. Column 13 of row 13 is at 13 * 160 + 13 * 2 =
// 2106. Nothing stops at the row's end: a col + len beyond 80 would run on into the next row's
// cells.
std::string dump_text(const plat::ScreenDump& d, int col, int row, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += char(d.cells[row * 160 + (col + i) * 2]);
    return s;
}
// A window line as shown: from column 13 up to the frame, trailing blanks cut.
std::string window_line(const plat::ScreenDump& d, int row) {
    // The 51 columns from 13 to 63 lie between the side frames at columns 12 and 64. On a row of
    // blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an empty
    // string, which is what the cases with no second line or no prompt compare against.
    std::string s = dump_text(d, 13, row, 51);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The bytes of fixed format sense that the window cases vary, named by offset: 2, 12, 13 and 18.
// b2 is the whole byte, with the flag bits above the key, so 0x85 is bit 80h with key 5. A case
// written as {} gets zeros throughout.
struct FixedSense {
    uint8_t b2, asc, ascq, b18 = 0;
};

// Leaves the global request as if a command had just ended with this status and sense. The tests
// call it after fresh_machine, which gives them a fresh program state, and before
// report_scsi_error.
void prepare(int16_t status, FixedSense s, const char* vendor) {
    g.request.last_status = status;
    std::memset(g.request.sense_data, 0, sizeof g.request.sense_data);
    // Response code 70h marks current sense in fixed format. Byte 7, the additional length, stays
    // 0, and the cases still expect the codes from bytes 12 and 13 to be shown.
    g.request.sense_data[0] = 0x70;
    g.request.sense_data[2] = s.b2;
    g.request.sense_data[12] = s.asc;
    g.request.sense_data[13] = s.ascq;
    g.request.sense_data[18] = s.b18;
    // The request holds the sense twice, as raw bytes and decoded. The decoding has to come after
    // the raw bytes are filled in, or the two would describe different failures.
    g.request.last_result.sense = decode_sense(g.request.sense_data, sizeof g.request.sense_data);
    std::strcpy(g.device.inq_vendor, vendor);
    // Reporting copies the sense into the transfer buffer, as the Esc test below checks, so a
    // buffer has to be there first.
    g.request.xfer_buf.allocate(4096);
}

}  // namespace

TEST(ReportScsiError, WindowTextsByStatusSenseAndVendor) {
    // One row per failure, with the exact text of window rows 13 and 14. The numbers are expected
    // in hex, in lower case and without leading zeros, so key 0Bh reads "b". A code without a text
    // leaves the key's name and its comma, as in "Miscompare,".
    struct Case {
        // Signed, so that -1 can be a case: it is shown as its low byte, ff. 0xBB still fits as
        // the positive value 187.
        int16_t status;
        FixedSense sense;
        const char* vendor;
        const char* line1;
        const char* line2;
        // Whether row 15 offers Enter and ESC. In this table the rows with status 2 have the
        // prompt and the others have none.
        bool prompt;
    } cases[] = {
        {2,
         {0x03, 0x11, 0x00},
         "SEAGATE ",
         "Sense Key = 3, Sense Code = 11, Subsense Code = 0",
         "Medium Error, Read Error",
         true},
        {2,
         {0x85, 0x24, 0x00},
         "",
         "Sense Key = 5, Sense Code = 24, Subsense Code = 0",
         "Illegal Request, Invalid field in CDB",
         true},
        {2,
         {0x04, 0x15, 0x80},
         "",
         "Sense Key = 4, Sense Code = 15, Subsense Code = 80",
         "Hardware Error, Settling Error",
         true},
        {2,
         {0x04, 0x15, 0x03},
         "",
         "Sense Key = 4, Sense Code = 15, Subsense Code = 3",
         "Hardware Error,",
         true},  // 15h is looked up with its qualifier
        {2,
         {0x0B, 0x98, 0x42},
         "",
         "Sense Key = b, Sense Code = 98, Subsense Code = 42",
         "Command Aborted, Transfer Timeout",
         true},
        {2,
         {0x0B, 0x08, 0x00},
         "",
         "Sense Key = b, Sense Code = 8, Subsense Code = 0",
         "Command Aborted, Communication Failure",
         true},  // a lost iSCSI connection
        {2,
         {0x0E, 0x1D, 0x00},
         "",
         "Sense Key = e, Sense Code = 1d, Subsense Code = 0",
         "Miscompare,",
         true},
        // Keys 9, Ah and Ch, a write error (unrecovered) and a grown list not found, named as
        // the standard names them.
        {2,
         {0x09, 0x00, 0x00},
         "",
         "Sense Key = 9, Sense Code = 0, Subsense Code = 0",
         "Vendor Specific, No Additional Sense",
         true},
        {2,
         {0x0A, 0x1D, 0x00},
         "",
         "Sense Key = a, Sense Code = 1d, Subsense Code = 0",
         "Copy Aborted,",
         true},
        {2,
         {0x0C, 0x00, 0x00},
         "",
         "Sense Key = c, Sense Code = 0, Subsense Code = 0",
         "Equal, No Additional Sense",
         true},
        {2,
         {0x03, 0x0C, 0x02},
         "",
         "Sense Key = 3, Sense Code = c, Subsense Code = 2",
         "Medium Error, Write Error",
         true},
        {2,
         {0x04, 0x1C, 0x02},
         "",
         "Sense Key = 4, Sense Code = 1c, Subsense Code = 2",
         "Hardware Error, Defect List not Found",
         true},
        {2,
         {0x00, 0x00, 0x01},
         "",
         "Sense Key = 0, Sense Code = 0, Subsense Code = 1",
         "No Sense, FM Encountered",
         true},
        {2,
         {0x06, 0x29, 0x00},
         "",
         "Sense Key = 6, Sense Code = 29, Subsense Code = 0",
         "Unit Attn, Power-on or RESET",
         true},
        // The "QV" devices: the subsense number is byte 18, the text still follows byte 13.
        {2,
         {0x04, 0x15, 0x01, 0x80},
         "QV      ",
         "Sense Key = 4, Sense Code = 15, Subsense Code = 80",
         "Hardware Error, Mechanical Error",
         true},
        {2,
         {0x04, 0x15, 0x01, 0x80},
         "QUANTUM ",
         "Sense Key = 4, Sense Code = 15, Subsense Code = 1",
         "Hardware Error, Mechanical Error",
         true},
        {0x08, {}, "", "Status Code = 8", "Busy Status", false},
        {0x18, {}, "", "Status Code = 18", "Reservation Conflict Status", false},
        {0x10, {}, "", "Status Code = 10", "Intermediate/Good Status", false},
        {0x00, {}, "", "Status Code = 0", "No Target Status", false},
        {0x28, {}, "", "Status Code = 28", "", false},
        {-1, {}, "", "Status Code = ff", "", false},
        {0xBB, {0x03, 0x11, 0}, "", "ASPI Error", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line1);
        // The script takes the dump first and sends Enter second, so the dump holds the open
        // window, while the live screen read after the call shows what closing it left.
        fresh_machine("@dump:w Enter");
        prepare(c.status, c.sense, c.vendor);
        // Placed where the window's top left corner will go, so the frame must overwrite it. The
        // attribute 0x1E is there to prove that colours are put back as well as characters.
        put_text(12, 12, "underneath", 0x1E);
        // Enter gives 0, and so do the windows without a prompt; -1 is the answer to Esc.
        EXPECT_EQ(report_scsi_error(), 0);
        const plat::ScreenDump& d = scripted().dumps().at(0);
        EXPECT_EQ(window_line(d, 13), c.line1);
        EXPECT_EQ(window_line(d, 14), c.line2);
        EXPECT_EQ(window_line(d, 15), c.prompt ? "Press Enter to Return, ESC to Abort" : "");
        // The line-drawing corners, top left at column 12, row 12 and bottom right at column 64,
        // row 16. Together they fix the window's place and size.
        EXPECT_EQ(d.cells[12 * 160 + 12 * 2], 0xDA);  // the frame
        EXPECT_EQ(d.cells[16 * 160 + 64 * 2], 0xD9);
        EXPECT_EQ(screen_text(12, 12, 10), "underneath");  // restored
        EXPECT_EQ(screen_attr(12, 12), 0x1E);
        EXPECT_EQ(g.ui.error_count, 1);
    }
}

// Failures the window explains without a target's sense: why the host failed the request,
// and a CHECK CONDITION that came without sense; and sense in descriptor format.
TEST(ReportScsiError, HostFailuresMissingSenseAndDescriptorSense) {
    // Here the sense is given as raw bytes from offset 0, because the descriptor format keeps its
    // key and codes in bytes 1 to 3, where prepare could not put them. The host status tells the
    // 0xBB rows apart; the rows with status 2 leave it 0.
    struct Case {
        int16_t status;
        uint8_t host;
        Bytes sense;
        const char* line1;
        const char* line2;
        bool prompt;
    } cases[] = {
        {0xBB, 0x12, {}, "ASPI Error", "Data Over/Under-run: Data Length does not match", false},
        {0xBB, 0x0B, {}, "ASPI Error", "Command did not complete (ASPI Timeout)", false},
        {0xBB, 0xF0, {}, "Drive Error", "Capacity reported is beyond 2^64 Bytes", false},
        {0xBB, 0x00, {}, "ASPI Error", "", false},
        {2,
         0,
         {},
         "Check Condition, No Sense Data",
         "Drive failed the command and gave no sense data",
         true},
        {2,
         0,
         {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 5},
         "Sense Key = 3, Sense Code = 11, Subsense Code = 0",
         "Medium Error, Read Error",
         true},
        {2,
         0,
         {0x73, 0x05, 0x24, 0x00},
         "Sense Key = 5, Sense Code = 24, Subsense Code = 0",
         "Illegal Request, Invalid field in CDB",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line1);
        SCOPED_TRACE(c.line2);
        fresh_machine("@dump:w Enter");
        g.request.xfer_buf.allocate(4096);
        g.request.last_status = c.status;
        g.request.last_host_status = c.host;
        // The copy below overwrites only as many bytes as the row has, so the rest must be cleared
        // first. For a row without sense, byte 0 stays 0, which is no sense response code, and the
        // decoder reports that no sense is present.
        std::memset(g.request.sense_data, 0, sizeof g.request.sense_data);
        std::copy(c.sense.begin(), c.sense.end(), g.request.sense_data);
        g.request.last_result.sense =
            decode_sense(g.request.sense_data, sizeof g.request.sense_data);
        std::strcpy(g.device.inq_vendor, "QV      ");  // its byte 18 belongs to the fixed format
        EXPECT_EQ(report_scsi_error(), 0);
        const plat::ScreenDump& d = scripted().dumps().at(0);
        EXPECT_EQ(window_line(d, 13), c.line1);
        EXPECT_EQ(window_line(d, 14), c.line2);
        EXPECT_EQ(window_line(d, 15), c.prompt ? "Press Enter to Return, ESC to Abort" : "");
        // In descriptor format byte 2 is the sense code, not the key. Cutting it to its low four
        // bits, as is done for fixed format, would turn 0x11 into 0x01. The check for an empty row
        // keeps c.sense[2] from reading an element that is not there.
        if (!c.sense.empty()) {
            EXPECT_EQ(g.request.sense_data[2], c.sense[2]);  // a descriptor sense's code stays
        }
    }
}

TEST(DecodeSense, BothFormatsAsSg3UtilsReadsThem) {
    struct Case {
        const char* what;
        Bytes sense;
        // The initialisers give present, descriptor, key, asc, ascq, info_valid and info, in that
        // order. In the first row F0h is 70h with the valid bit, so bytes 3 to 6, high byte first,
        // give 0x00123456. The second row has 9 in byte 6 but no valid bit, so the expected
        // information is 0.
        Sense want;
    } cases[] = {
        {"fixed, with the information valid",
         {0xF0, 0, 0x83, 0x00, 0x12, 0x34, 0x56, 10, 0, 0, 0, 0, 0x11, 0x01},
         {true, false, 3, 0x11, 0x01, true, 0x123456}},
        {"fixed, information not valid",
         {0x71, 0, 0x06, 0, 0, 0, 9, 10, 0, 0, 0, 0, 0x29, 0x00},
         {true, false, 6, 0x29, 0x00, false, 0}},
        {"descriptor: a block beyond 2^32 in the information descriptor",
         {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 7},
         {true, true, 3, 0x11, 0x00, true, 0x100000007ull}},
        {"descriptor: the information after another descriptor",
         {0x72, 0x05, 0x24, 0x00, 0,    0, 0, 20, 0x02, 0x06, 0, 0, 0xC0, 0,
          2,    0,    0x00, 0x0A, 0x80, 0, 0, 0,  0,    0,    0, 0, 0x10, 0x00},
         {true, true, 5, 0x24, 0x00, true, 0x1000}},
        {"descriptor: an information descriptor cut off by the additional length",
         {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 6, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 7},
         {true, true, 3, 0x11, 0x00, false, 0}},
        {"no sense at all", {}, {false, false, 0, 0, 0, false, 0}},
        {"not a response code of sense", {0x7F, 0, 3}, {false, false, 0, 0, 0, false, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t s[128] = {};
        std::copy(c.sense.begin(), c.sense.end(), s);
        // The whole 128 bytes are offered, so a descriptor can be cut off only by the additional
        // length in byte 7. Descriptors start at byte 8 and the information descriptor takes 12
        // bytes: a length of 12 ends at byte 20 and just holds it, while 6 ends at byte 14 and
        // must make the decoder ignore it. With a length of 20, an 8-byte descriptor comes first
        // and the information is found at byte 16.
        Sense v = decode_sense(s, sizeof s);
        EXPECT_EQ(v.present, c.want.present);
        EXPECT_EQ(v.descriptor, c.want.descriptor);
        EXPECT_EQ(v.key, c.want.key);
        EXPECT_EQ(v.asc, c.want.asc);
        EXPECT_EQ(v.ascq, c.want.ascq);
        EXPECT_EQ(v.info_valid, c.want.info_valid);
        EXPECT_EQ(v.info, c.want.info);
    }
    // Bytes past the length given are not read.
    const uint8_t cut[] = {0x70, 0, 0x03};
    // The sense code of fixed format is byte 12, well beyond the three bytes given, so it has to
    // come back as 0 instead of whatever follows the array in memory.
    EXPECT_EQ(decode_sense(cut, sizeof cut).asc, 0);
}

// The filemark, end-of-medium and incorrect-length bits, the residue and byte 18: fixed
// format in byte 2, descriptor format in the stream commands descriptor (04h).
TEST(DecodeSense, TheStreamBitsResidueAndByte18InEitherFormat) {
    // What each row should decode to. The flags are expected in their fixed format positions
    // whichever format carried them, so callers can treat both alike. In the row with 0x5D, 40h is
    // end of medium, 10h is the reserved bit and 0Dh the key, so the flags are 0x40 alone.
    struct Want {
        uint8_t key, ascq;
        uint8_t flags;  // filemark 80h, end of medium 40h, incorrect length 20h
        // Signed, because a block longer than asked for gives a negative residue. The fixed bytes
        // FF FF FC 00 are -1024 in 32 bits, and the descriptor's eight bytes give the same number
        // in 64. A 32-bit value widened without its sign would come out as 4294966272.
        int64_t residue;
        // Byte 18 of fixed format. The descriptor rows expect 0, even the one with 0x42 at that
        // offset.
        uint8_t additional;
    };
    struct Case {
        const char* what;
        Bytes sense;
        Want want;
    } cases[] = {
        {"fixed: a filemark read",
         {0x70, 0, 0x80, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0x01},
         {0, 0x01, 0x80, 0, 0}},
        {"fixed: early warning, and byte 18",
         {0x70, 0, 0x40, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0x42},
         {0, 0x02, 0x40, 0, 0x42}},
        {"fixed: a block longer than asked after a filemark",
         {0xF0, 0, 0xA0, 0xFF, 0xFF, 0xFC, 0x00, 10},
         {0, 0, 0xA0, -1024, 0}},
        {"fixed: VOLUME OVERFLOW with EOM, the reserved bit beside the key",
         {0x70, 0, 0x5D, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0x02},
         {0xD, 0x02, 0x40, 0, 0}},
        {"descriptor: a filemark, the stream descriptor alone",
         {0x72, 0x00, 0x00, 0x01, 0, 0, 0, 4, 0x04, 0x02, 0, 0x80},
         {0, 0x01, 0x80, 0, 0}},
        {"descriptor: early warning, nothing read as byte 18",
         {0x72, 0x00, 0x00, 0x02, 0, 0, 0, 4, 0x04, 0x02, 0, 0x40, 0, 0, 0, 0, 0, 0, 0x42},
         {0, 0x02, 0x40, 0, 0}},
        {"descriptor: a block longer than asked, its residue in 64 bits",
         {0x72, 0x00, 0x00, 0x00, 0,    0,    0,    16,   0x00, 0x0A, 0x80, 0,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0x04, 0x02, 0,    0x20},
         {0, 0, 0x20, -1024, 0}},
        {"descriptor: BLANK CHECK with EOM after a sense key specific descriptor",
         {0x72, 0x08, 0x00, 0x05, 0, 0, 0,    12,   0x02, 0x06,
          0,    0,    0x80, 0,    0, 0, 0x04, 0x02, 0,    0x40},
         {0x8, 0x05, 0x40, 0, 0}},
        {"descriptor: a stream descriptor past the additional length",
         {0x72, 0x00, 0x00, 0x01, 0, 0, 0, 3, 0x04, 0x02, 0, 0x80},
         {0, 0x01, 0x00, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t s[128] = {};
        std::copy(c.sense.begin(), c.sense.end(), s);
        // As above, the additional length sets the limit. The stream descriptor is four bytes from
        // byte 8: a length of 4 reaches its flags in byte 11, and a length of 3 stops one byte
        // short, so the last row expects no flags although 0x80 is in the buffer.
        const Sense v = decode_sense(s, sizeof s);
        EXPECT_TRUE(v.present);
        EXPECT_EQ(v.key, c.want.key);
        EXPECT_EQ(v.ascq, c.want.ascq);
        EXPECT_EQ(v.filemark, (c.want.flags & 0x80) != 0);
        EXPECT_EQ(v.eom, (c.want.flags & 0x40) != 0);
        EXPECT_EQ(v.ili, (c.want.flags & 0x20) != 0);
        // The packed byte is compared as well as the three separate flags, so the two views cannot
        // drift apart unnoticed.
        EXPECT_EQ(v.flag_bits(), c.want.flags);
        EXPECT_EQ(v.residue(), c.want.residue);
        EXPECT_EQ(v.additional, c.want.additional);
    }
}

// Looks at the table directly, because window_line cuts trailing blanks and would hide the
// difference. Some entries do end in a blank, and that blank is part of the expected text. A pair
// with no entry gives an empty string, not a null pointer.
TEST(ReportScsiError, NoSparesLeftHasNoTrailingBlank) {
    EXPECT_STREQ(scsi_text::additional_sense_text(0x32, 0x00), "No Spares left");
    EXPECT_STREQ(scsi_text::additional_sense_text(0x32, 0x01), "Defect Update Failed ");
    EXPECT_STREQ(scsi_text::additional_sense_text(0x31, 0x02), "");
    EXPECT_STREQ(scsi_text::additional_sense_text(0xC4, 0xFF), "Motor speed failure ");
}

TEST(ReportScsiError, EscAbortsAndTheSenseLandsInTheBuffer) {
    fresh_machine("Esc");
    // 0x85 is bit 80h over key 5, so the full byte and the bare key differ and the checks below
    // can tell which of them was copied.
    prepare(2, {0x85, 0x21, 0x00}, "");
    // Starting from 4 shows that the count is raised by one rather than set, and that an aborted
    // report counts too.
    g.ui.error_count = 4;
    EXPECT_EQ(report_scsi_error(), -1);
    EXPECT_EQ(g.ui.error_count, 5);
    EXPECT_EQ(g.request.sense_data[2], 0x05);       // reduced to the bare key, in place
    EXPECT_EQ(g.request.xfer_buf.data()[2], 0x85);  // copied before that
    EXPECT_EQ(g.request.xfer_buf.data()[12], 0x21);
    EXPECT_EQ(g.request.xfer_buf.data()[0], 0x70);
}

// Key 15 opens no window, yet the rest of the report still happens: the error is counted, the
// result is 0 and byte 2 is cut from 0x8F to 0x0F.
TEST(ReportScsiError, SenseKeyFifteenShowsNothingAndWaitsForNoKey) {
    fresh_machine("x");
    prepare(2, {0x8F, 0x11, 0x00}, "");
    // The text lies inside the area the window would cover, so drawing a window and leaving it up
    // would show here. One drawn and then closed would have had to read the x.
    put_text(12, 14, "kept", 0x1E);
    EXPECT_EQ(report_scsi_error(), 0);
    EXPECT_FALSE(script_done());  // the x was never read
    EXPECT_EQ(screen_text(12, 14, 4), "kept");
    EXPECT_EQ(g.ui.error_count, 1);
    EXPECT_EQ(g.request.sense_data[2], 0x0F);
}

TEST(ShowLastSense, SixtyFourBytesInFourRowsOfSixteen) {
    fresh_machine("@dump:s x");
    // Each byte holds its own offset, so a value shown in the wrong cell gives itself away. Byte 0
    // is the exception, with F0h. All 128 bytes are filled, so that a fifth row, if one were
    // drawn, would not be blank.
    for (int i = 0; i < 128; ++i) g.request.sense_data[i] = uint8_t(i == 0 ? 0xF0 : i);
    show_last_sense();
    const plat::ScreenDump& d = scripted().dumps().at(0);
    EXPECT_EQ(dump_text(d, 19, 4, 38), "Display Most Recent Request Sense Data");
    // The rule is as long as the 38 characters of the title, and the blank after it proves that it
    // stops there.
    EXPECT_EQ(dump_text(d, 19, 5, 39), std::string(38, '-') + " ");
    EXPECT_EQ(dump_text(d, 2, 7, 63),
              " 0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F ");
    EXPECT_EQ(dump_text(d, 2, 8, 64), std::string(63, '-') + " ");
    EXPECT_EQ(dump_text(d, 2, 9, 16), " F0  01  02  03 ");
    // Every value takes four columns from column 2, and every row sixteen values from row 9.
    // Offset 0Fh is therefore at column 2 + 15 * 4 = 62 of row 9, and offset 30h, which is 48,
    // starts row 9 + 48 / 16 = 12.
    EXPECT_EQ(dump_text(d, 2 + 15 * 4, 9, 4), " 0F ");
    EXPECT_EQ(dump_text(d, 2, 12, 8), " 30  31 ");
    EXPECT_EQ(dump_text(d, 2 + 15 * 4, 12, 4), " 3F ");
    EXPECT_EQ(dump_text(d, 2, 13, 4), "    ");  // byte 64 on is not shown
    EXPECT_EQ(dump_text(d, 24, 21, 27), "(Press Any Key to Continue)");
    // The frame runs from column 0, row 3 to column 79, row 22, the full width of the screen.
    EXPECT_EQ(d.cells[3 * 160], 0xDA);
    EXPECT_EQ(d.cells[22 * 160 + 79 * 2], 0xD9);
    // The x was read, so the display did wait for a key before it returned.
    EXPECT_TRUE(script_done());
}

TEST(DeviceTypeText, NamedTypesAndNumbersInTheScanAndTheStatusLine) {
    using scsi_text::TypeNumber;
    // A type without a name is shown by its number, and the caller chooses the base: 0x1E in hex
    // is "Type 1E ", 0x1F in decimal is "Type 31 ". The blanks at the end belong to the text,
    // since the comparison is exact.
    struct Case {
        unsigned type;
        TypeNumber number;
        const char* text;
    } cases[] = {{0, TypeNumber::Hex, "Disk   "},        {3, TypeNumber::Decimal, "Procesr"},
                 {9, TypeNumber::Hex, "Comm   "},        {0x0C, TypeNumber::Hex, "Type C "},
                 {0x1E, TypeNumber::Hex, "Type 1E "},    {0x0D, TypeNumber::Decimal, "Type 13 "},
                 {0x1F, TypeNumber::Decimal, "Type 31 "}};
    for (const Case& c : cases) {
        // Room for the longest text here, eight characters and the terminator. The pointer
        // returned is what gets compared, so the test does not depend on whether the text was
        // written into buf.
        char buf[16];
        EXPECT_STREQ(scsi_text::device_type_text(buf, sizeof buf, c.type, c.number), c.text);
    }
}

// A tape's filemark, end of medium and incorrect length are named on the window's second line
// when the sense carries them and its code does not already say so, in sg3_utils' words (its
// short forms where the words do not fit); a disk's window names an incorrect length only.
// A lost connection's time-out is called so.
TEST(ReportScsiError, NamesTheFlagsTheSenseCarries) {
    // The top bits of b2 are the flags. 0xE0 sets all three, and their long names after "No Sense,
    // No Additional Sense" would need 69 columns where the window has 51, so the short forms are
    // expected. 0x40 with code 00/02 adds nothing, as "LEOT Encountered" already says it. On the
    // disk, 0xC5 carries filemark and end of medium with key 5, and neither is named.
    struct Case {
        uint16_t type;
        FixedSense sense;
        const char* line2;
    } cases[] = {
        {1, {0x40, 0x00, 0x00}, "No Sense, No Additional Sense End of Medium"},
        {1, {0x80, 0x00, 0x00}, "No Sense, No Additional Sense Filemark"},
        {1, {0x20, 0x00, 0x00}, "No Sense, No Additional Sense Incorrect Length"},
        {1, {0xE0, 0x00, 0x00}, "No Sense, No Additional Sense FMK EOM ILI"},
        {1, {0x40, 0x00, 0x02}, "No Sense, LEOT Encountered"},
        {1, {0x80, 0x00, 0x01}, "No Sense, FM Encountered"},
        {1, {0x23, 0x11, 0x00}, "Medium Error, Read Error Incorrect Length"},
        {0, {0xC5, 0x24, 0x00}, "Illegal Request, Invalid field in CDB"},
        {0, {0x23, 0x11, 0x00}, "Medium Error, Read Error Incorrect Length"},
        {1, {0x0B, 0x08, 0x01}, "Command Aborted, Communication Time-out"},
        {1, {0x0B, 0x08, 0x00}, "Command Aborted, Communication Failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line2);
        fresh_machine("@dump:w Enter");
        prepare(2, c.sense, "EXABYTE ");
        // The device type decides which flags are named, so it has to be set before the report;
        // prepare leaves it alone. 1 is a tape and 0 a disk.
        g.device.dev_type = c.type;
        EXPECT_EQ(report_scsi_error(), 0);
        EXPECT_EQ(window_line(scripted().dumps().at(0), 14), c.line2);
    }
}
