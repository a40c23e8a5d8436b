// Screen print and screen save: the printed bytes of a small screen through a real spooler
// pipe, the status checks before the image, printers that stop in the middle, screen.dat.
#include "resident/print.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/machine_state.h"
#include "platform/printer.h"
#include "platform/video.h"
#include "support/e2e_run.h"
#include "support/file_size_limit.h"
#include "support/inproc.h"
#include "ui/screen.h"

using namespace qvt;

namespace {

class Print : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qv-print-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        setenv("TZ", "UTC", 1);
        tzset();
        fresh_machine("");
        clear_screen();
        set_cursor(5, 6);
        messages().clear();
        plat::set_timer_vector(watch_row_24);
    }
    void TearDown() override {
        plat::set_timer_vector(nullptr);
        plat::printer_configure("");
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    static std::string read(const char* name) { return qvt::file_text(name); }
    // The texts shown at console row 24 (screen row 23) while the print pauses: one entry
    // for each time the screen changed and the row held something.
    static std::vector<std::string>& messages() {
        static std::vector<std::string> m;
        return m;
    }
    static void watch_row_24() {
        static uint64_t seen = 0;
        uint64_t gen = plat::ms().video_gen.load();
        if (gen == seen) return;
        seen = gen;
        std::string row = screen_text(19, 23, 40);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (!row.empty()) messages().push_back(row);
    }
    void expect_cursor_back() {
        int col = -1, row = -1;
        plat::bios_get_cursor(col, row);
        EXPECT_EQ(col, 5);
        EXPECT_EQ(row, 6);
    }
    std::filesystem::path dir_, old_;
};

// Whether a process of the group is still alive (a zombie that nobody reaps is not).
bool group_alive(pid_t pgid) {
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream f(e.path() / "stat");
        std::string stat;
        if (!std::getline(f, stat)) continue;
        size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + end + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            pgrp == pgid && state != 'Z')
            return true;
    }
    return false;
}

// Waits a moment (real time: these are real processes) for the group to be gone.
bool group_gone(pid_t pgid) {
    for (int i = 0; i < 100 && group_alive(pgid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !group_alive(pgid);
}

std::string footer(const std::string& when) {
    std::string f(80, '-');
    for (int i = 0; i < 10; ++i) f += "\r\n";
    f += when + std::string(7, ' ') + "S/N" + std::string(30, '_') + "TECH" + std::string(19, '_') +
         "\r\n\r\n";
    f += "COMMENTS" + std::string(72, '_') + "\r\n\r\n";
    for (int i = 0; i < 2; ++i) f += std::string(80, '_') + "\r\n\r\n";
    f += std::string(80, '_') + "\f";
    return f;
}

}  // namespace

TEST_F(Print, StatusChecksBeforeTheImage) {
    struct Case {
        int read;
        uint8_t status;
        const char* fmt;
        int blanks;
        bool stop;
    };
    const Case cases[] = {
        {1, 0x30, "Printer not responding (0%2.2X)", 34, true},  // exactly 30h
        {1, 0x00, "Printer not responding (1%2.2X)", 34, true},  // no printer
        {1, 0x28, "Printer not responding (1%2.2X)", 34, true},
        {1, 0x38, nullptr, 0, false},  // selected is enough
        {1, 0x80, nullptr, 0, false},  // so is not busy
        {2, 0x91, "Printer not responding (2%2.2X)", 31, true},
        {2, 0x99, "Printer not responding (2%2.2X)", 31, true},  // time-out comes first
        {2, 0x98, "Printer I/O error", 17, true},
        {2, 0x80, nullptr, 0, true},  // not selected: nothing printed, nothing said
        {2, 0x90, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "read " << c.read << " status " << int(c.status));
        PrintCheck got = check_printer(c.read, c.status);
        EXPECT_STREQ(got.fmt, c.fmt);
        EXPECT_EQ(got.blanks, c.blanks);
        EXPECT_EQ(got.stop, c.stop);
    }
    // The lp driver's status register as the BIOS shows it: acknowledge and error inverted.
    EXPECT_EQ(plat::bios_status_from_lp(0xD8), 0x90);  // ready: not busy, selected, no error
    EXPECT_EQ(plat::bios_status_from_lp(0x30), 0x78);  // busy, acknowledge, paper out, error
    EXPECT_EQ(plat::bios_status_from_lp(0x97), 0xD8);
}

TEST_F(Print, ScreenAndFooterThroughASpooler) {
    // A frame with text inside, a shade and a control character that print as nothing.
    draw_box(0, 0, 10, 2);
    put_text(1, 1, "Hi", ATTR_BOX);
    put_char(40, 5, 0xB0, ATTR_BOX);
    put_char(41, 5, 0x07, ATTR_BOX);
    put_char(42, 5, 'z', ATTR_BOX);
    set_cursor(5, 6);
    plat::printer_configure("|cat >print.out");
    print_screen();

    std::string want;
    for (int row = 0; row < 25; ++row) {
        std::string line(80, ' ');
        if (row == 0) line = "|" + std::string(9, '-') + "|" + std::string(69, ' ');
        if (row == 1) line = "|Hi" + std::string(7, ' ') + "|" + std::string(69, ' ');
        if (row == 2) line = std::string(9, '-') + std::string(69, ' ');  // no lower corners
        if (row == 5) line = std::string(40, ' ') + "z" + std::string(37, ' ');
        want += "\r\n" + line;
    }
    want += footer("1/1/2027 00:00");
    EXPECT_EQ(read("print.out"), want);
    EXPECT_TRUE(messages().empty());
    expect_cursor_back();
}

TEST_F(Print, NoPrinterFlashesTheStatus) {
    plat::printer_configure("");
    print_screen();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Printer not responding (100)");
    EXPECT_EQ(screen_text(19, 23, 34), std::string(34, ' '));
    expect_cursor_back();

    // A file that cannot be made is no printer either.
    messages().clear();
    plat::printer_configure("no/such/dir/print.out");
    print_screen();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Printer not responding (100)");
}

TEST_F(Print, PrintersThatStopInTheMiddle) {
    // A full disk under the file: the image ends at once, the footer is still tried.
    plat::printer_configure("/dev/full");
    print_screen();
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0], "Printer not responding");
    EXPECT_EQ(messages()[1], "Printer not responding");  // the dash line's, with its blank
    EXPECT_EQ(screen_text(19, 23, 23), std::string(23, ' '));
    expect_cursor_back();

    // A spooler that went away: the pipe breaks, the program lives on.
    messages().clear();
    plat::printer_configure("|head -c 1 >/dev/null");
    plat::printer_send('x');  // starts the command, which takes this byte and ends
    pid_t pid = plat::ms().printer.pid;
    ASSERT_GT(pid, 0);
    ::waitpid(pid, nullptr, 0);
    print_screen();
    ASSERT_EQ(messages().size(), 2u) << (messages().empty() ? "" : messages()[0]);
    EXPECT_EQ(messages()[0], "Printer not responding");
    expect_cursor_back();

    // The next page starts a new job.
    messages().clear();
    plat::printer_configure("|cat >again.out");
    print_screen();
    EXPECT_EQ(read("again.out").size(), 25u * 82 + footer("1/1/2027 00:00").size());
}

TEST_F(Print, SaveScreenAppendsRecords) {
    draw_box(0, 0, 10, 2);
    put_text(1, 1, "Hi", ATTR_BOX);
    set_cursor(5, 6);
    save_screen();
    put_text(1, 1, "Ho", ATTR_BOX);
    save_screen();
    std::string all = read("screen.dat");
    // 25 rows of 80 bytes as they are, an empty line, 80 "*"; lines end as text files do.
    const size_t record = 25 * 82 + 2 + 82;
    ASSERT_EQ(all.size(), 2 * record);
    std::string first = all.substr(0, record);
    EXPECT_EQ(first.substr(0, 82),
              "\xDA" + std::string(9, '\xC4') + "\xBF" + std::string(69, ' ') + "\r\n");
    EXPECT_EQ(first.substr(82, 4), "\xB3Hi ");
    EXPECT_EQ(first.substr(25 * 82), "\r\n" + std::string(80, '*') + "\r\n");
    EXPECT_EQ(all.substr(record + 82, 4), "\xB3Ho ");
    expect_cursor_back();

    // screen.dat that cannot be opened: nothing written, nothing broken.
    std::filesystem::remove("screen.dat");
    std::filesystem::create_directory("screen.dat");
    save_screen();
    EXPECT_TRUE(std::filesystem::is_directory("screen.dat"));
    expect_cursor_back();
}

TEST_F(Print, SpoolersThatNeverPrintThePageAreToldAndEnded) {
    // Each command says who it is, then fails the job its own way: the page is said not to
    // have reached the printer, and nothing of the command is left running.
    const char* cases[] = {
        "exit 3",                   // gone before the page: the pipe breaks
        "cat >/dev/null; exit 1",   // took the page and failed
        "cat >/nonexistent/dir/x",  // its output could not be made
        "sleep 8",                  // never reads: ended when its wait runs out
        "yes >&2",                  // never ends, and keeps a CPU busy
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        messages().clear();
        std::filesystem::remove("pid");
        plat::printer_configure(std::string("|echo $$ >pid; ") + c);
        plat::ms().printer.spooler_wait_ms = 300;
        auto start = std::chrono::steady_clock::now();
        print_screen();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        ASSERT_FALSE(messages().empty());
        for (const std::string& m : messages()) EXPECT_EQ(m, "Printer not responding");
        EXPECT_EQ(screen_text(19, 23, 23), std::string(23, ' '));
        pid_t pid = std::atoi(read("pid").c_str());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(group_gone(pid));
        expect_cursor_back();
    }

    // A job still running when the program ends is ended with it.
    plat::printer_configure("|echo $$ >pid; yes >&2");
    std::filesystem::remove("pid");
    plat::printer_send('x');
    for (int i = 0; i < 100 && read("pid").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t pid = std::atoi(read("pid").c_str());
    ASSERT_GT(pid, 0);
    plat::printer_abandon();
    EXPECT_TRUE(group_gone(pid));
}

TEST_F(Print, ScreenSaveIsWholeOrNotAtAllAndSaysSo) {
    save_screen();
    const auto record = std::filesystem::file_size("screen.dat");
    EXPECT_TRUE(messages().empty());
    {
        // The disk fills half way through the second record: the record is taken back.
        FileSizeLimit full(record + 1000);
        save_screen();
    }
    EXPECT_EQ(std::filesystem::file_size("screen.dat"), record);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Unable to write screen.dat");
    EXPECT_EQ(screen_text(19, 23, 26), std::string(26, ' '));
    expect_cursor_back();

    // Nothing to append to: a full device, a directory.
    for (bool device : {true, false}) {
        messages().clear();
        std::filesystem::remove_all("screen.dat");
        if (device)
            std::filesystem::create_symlink("/dev/full", "screen.dat");
        else
            std::filesystem::create_directory("screen.dat");
        save_screen();
        ASSERT_EQ(messages().size(), 1u) << device;
        EXPECT_EQ(messages()[0], "Unable to write screen.dat");
    }
}
