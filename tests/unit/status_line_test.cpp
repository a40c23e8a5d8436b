// Row 24 after a selection: its fields, their columns and colours, and the empty row.
#include "ui/status_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/machine.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsi_fixture.h"
#include "scsiui/scan.h"
#include "support/counted_bus.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

using namespace qvt;

namespace {
std::string row24() {
    return screen_text(0, 24, 80);
}
// Row 24 as the program refreshes it: a fresh INQUIRY of the selected device, then the row.
void refresh_status_line() {
    inquiry_selected_device();
    draw_status_line(status_line_now());
}
}  // namespace

TEST_F(ScsiBus, StatusLineOfTheTapeAtTargetFour) {
    g.device.cur_target = 4;
    g.device.dev_type = 1;
    std::memset(g.request.xfer_buf.data(), 0xAA, 300);
    refresh_status_line();
    // The sim pads its identification with blanks, as drives do: "EXABYTE " and "EXB-8500"
    // followed by eight blanks, each right-aligned in its field as it is.
    std::string r = row24();
    EXPECT_EQ(r.substr(0, 9), "T4 L0 H0 ");
    EXPECT_EQ(r.substr(9, 7), "Tape   ");
    EXPECT_EQ(r.substr(16, 9), " EXABYTE ");
    EXPECT_EQ(r.substr(25, 1), " ");
    EXPECT_EQ(r.substr(26, 17), " EXB-8500        ");
    EXPECT_EQ(r.substr(43, 2), "  ");
    EXPECT_EQ(r.substr(45, 10), "Errors = 0");
    EXPECT_EQ(r.substr(55, 10), std::string(10, ' '));
    EXPECT_EQ(r.substr(65, 15), "Non Destructive");
    for (int c = 0; c < 80; ++c) ASSERT_EQ(screen_attr(c, 24), 0x31) << c;
    // The fresh INQUIRY landed in the transfer buffer.
    EXPECT_EQ(g.request.xfer_buf.data()[0], 0x01);
    EXPECT_EQ(std::memcmp(g.request.xfer_buf.data() + 8, "EXABYTE ", 8), 0);
    EXPECT_EQ(g.request.xfer_buf.data()[255], 0xAA);
    EXPECT_STREQ(g.device.inq_vendor, "EXABYTE ");
}

TEST_F(ScsiBus, StatusLineFieldsByTypeOptionAndCount) {
    struct Case {
        int target;
        uint16_t type;
        uint16_t options;
        int16_t errors;
        const char* type_text;
        int mode_col;
        const char* mode;
    } cases[] = {
        {0, 0, 2, 0, "Disk   ", 65, "Non Destructive"},
        {2, 5, 3, 7, "CD-ROM ", 69, "Destructive"},
        {3, 13, 1, 12345, "Type 13 ", 69, "Destructive"},  // by number, in decimal
        {1, 9, 0, 0, "Comm   ", 65, "Non Destructive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_text);
        g.device.cur_target = int16_t(c.target);
        g.device.dev_type = c.type;
        g.ui.option_flags = c.options;
        g.ui.error_count = c.errors;
        refresh_status_line();
        std::string r = row24();
        EXPECT_EQ(r.substr(9, std::strlen(c.type_text)), c.type_text);
        EXPECT_EQ(r.substr(45, 9 + std::to_string(c.errors).size()),
                  "Errors = " + std::to_string(c.errors));
        EXPECT_EQ(r.substr(size_t(c.mode_col), std::strlen(c.mode)), c.mode);
        if (c.mode_col == 69) {
            EXPECT_EQ(r.substr(65, 4), "    ");
        }
    }
    // Type 13's eighth character is the blank that the identification field overwrites.
    g.device.dev_type = 13;
    refresh_status_line();
    EXPECT_EQ(row24().substr(9, 8), "Type 13 ");
}

TEST_F(ScsiBus, NoDeviceLeavesTheRowEmptyInTheScreenColours) {
    put_text(0, 24, "Unable to select that device", 0x31);
    g.device.cur_target = -1;
    std::memset(srb(), 0xEE, SRB_SIZE);
    refresh_status_line();
    EXPECT_EQ(row24(), std::string(80, ' '));
    for (int c = 0; c < 80; ++c) ASSERT_EQ(screen_attr(c, 24), 0x17) << c;
    EXPECT_EQ(srb()[srb::COMMAND], 0xEE);  // no INQUIRY
}

TEST_F(ScsiBus, StatusLineOnAMonochromeScreen) {
    plat::force_monochrome(true);
    get_video_mode();
    g.device.cur_target = 0;
    refresh_status_line();
    plat::force_monochrome(false);
    EXPECT_EQ(row24().substr(0, 9), "T0 L0 H0 ");
    for (int c = 0; c < 80; ++c) ASSERT_EQ(screen_attr(c, 24), 0x07) << c;
}

// A screen shows what it is given: drawing row 24 sends no command, so the result of the
// last one (a read past the end of the disk) is still there for whoever reads it next.
TEST_F(ScsiBus, DrawingTheStatusLineLeavesTheLastResultAlone) {
    std::vector<uint8_t> sent;
    open_counted_sim(sent);
    g.device.cur_target = 0;
    g.device.dev_type = 0;
    test_unit_ready(0);  // takes the power-on UNIT ATTENTION
    read_blocks(0, 0xFFFFFF00u, 1);
    ASSERT_TRUE(g.request.last_result.check());
    ASSERT_EQ(g.request.last_result.sense.key, 0x05);  // ILLEGAL REQUEST
    uint8_t sense[sizeof g.request.sense_data];
    std::memcpy(sense, g.request.sense_data, sizeof sense);
    std::memset(g.request.xfer_buf.data(), 0xAA, 300);
    sent.clear();

    draw_status_line(status_line_now());

    EXPECT_TRUE(sent.empty()) << sent.size() << " commands, the first " << int(sent[0]);
    EXPECT_EQ(g.request.last_status, 2);
    EXPECT_TRUE(g.request.last_result.check());
    EXPECT_EQ(g.request.last_result.sense.key, 0x05);
    EXPECT_EQ(std::memcmp(g.request.sense_data, sense, sizeof sense), 0);
    EXPECT_EQ(g.request.xfer_buf.data()[0], 0xAA);
    EXPECT_EQ(row24().substr(0, 9), "T0 L0 H0 ");
}

// The selection asks the drive once more for the status line, as before: the type INQUIRY,
// then the full one whose answer the row (and the transfer buffer) shows. A target nothing
// answers gets no second INQUIRY.
TEST_F(ScsiBus, TheSelectionSendsTheStatusLinesInquiry) {
    struct Case {
        int target;
        std::vector<uint8_t> sent;
        const char* row;
    } cases[] = {
        {4, {0x12, 0x12}, "T4 L0 H0 Tape    EXABYTE "},
        {5, {0x12}, "Unable to select that device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::vector<uint8_t> sent;
        open_counted_sim(sent);
        std::memset(g.request.xfer_buf.data(), 0xAA, 300);
        g.device.cur_target = int16_t(c.target);
        settle_selection();
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(row24().substr(0, std::strlen(c.row)), c.row);
        EXPECT_EQ(g.request.xfer_buf.data()[8], c.sent.size() == 2 ? 'E' : 0xAA);
    }
}

// The row shows the value it is given, whatever the program state holds; its error figure is
// 16-bit and stays at 32767 past it, never wrapping to a negative count.
TEST(StatusLine, DrawsTheValueItIsGivenWithTheCountKeptTo16Bits) {
    fresh_machine("");
    for (int64_t errors : {int64_t(32767), int64_t(32768), int64_t(65536 + 5), INT64_MAX}) {
        SCOPED_TRACE(errors);
        StatusLine s;
        s.target = 6;
        s.lun = 2;
        s.adapter = 1;
        s.dev_type = 7;
        std::strcpy(s.vendor, "HP");
        std::strcpy(s.product, "C1716T");
        s.errors = errors;
        s.destructive = true;
        draw_status_line(s);
        EXPECT_EQ(row24(), "T6 L2 H1 Optical       HP            C1716T  Errors = 32767" +
                               std::string(10, ' ') + "Destructive");
    }
}
