// Surface Scan: each READ timed on the program's clock (on the virtual clock the figures of a
// simulated disk are exact), its latency class on the map, its rate in the curve's column,
// its row in surface.csv. What is kept is of a fixed size whatever the disk: the map's cells,
// the curve's columns, the ten slowest commands; the rows of the file go out as they come.
#include "disktests/surface_scan.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "disktests/common.h"
#include "outcome/outcome.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "ui/block_map.h"
#include "ui/prompt.h"
#include "ui/report.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

namespace {

constexpr int CURVE_COLS = 78, CURVE_ROWS = 10, CURVE_TOP = 4, SLOWEST = 10;
constexpr const char* CSV_NAME = "surface.csv";
constexpr const char* SVG_NAME = "surface.svg";
constexpr size_t CSV_FLUSH = 1 << 16;  // rows gathered before a write
constexpr uint8_t ATTR_CURVE = 0x1B;
constexpr uint64_t SLOW_NS = 150'000'000;  // the verdict counts commands this slow or slower

struct TimedRead {
    int64_t first = 0, blocks = 0;
    uint64_t ns = 0;
    bool failed = false;
};

// One column of the curve: what the good commands that began in its blocks read, and how long.
struct Column {
    uint64_t bytes = 0, ns = 0;
    double rate() const { return ns ? double(bytes) * 1000.0 / double(ns) : 0; }  // MB/s
};

struct Scan {
    int64_t begin = 0, end = 0;  // both included
    int64_t next = 0;            // the first block not read yet
    int64_t counts[SURFACE_CLASSES] = {};
    int64_t commands = 0, failed = 0, slow = 0;
    uint64_t good_bytes = 0, good_ns = 0;
    Column columns[CURVE_COLS];
    TimedRead slowest[SLOWEST];  // slowest first
    int slowest_n = 0;
    bool interrupted = false;
    int csv_fd = -1;
    bool csv_lost = false;
    std::string csv;

    int64_t span() const { return end - begin + 1; }
    int column_of(int64_t block) const { return int((block - begin) * CURVE_COLS / span()); }
    int64_t column_first(int k) const { return begin + span() * k / CURVE_COLS; }
};

// A file of this scan made anew: what an earlier scan left is replaced.
int create_fresh(const char* name) {
    plat::dos_delete(name);
    int fd = plat::dos_create_new(name);
    if (fd < 0) show_failure("Error opening file %s", name);
    return fd;
}

void flush_csv(Scan& s) {
    if (s.csv_fd < 0 || s.csv.empty()) return;
    if (plat::dos_write(s.csv_fd, s.csv.data(), s.csv.size()) != long(s.csv.size())) {
        // A file with rows missing is no record of the scan.
        plat::dos_close(s.csv_fd);
        plat::dos_delete(CSV_NAME);
        s.csv_fd = -1;
        s.csv_lost = true;
    }
    s.csv.clear();
}

// The CSV status of a failed command: the sense key and codes of a check condition, or the
// status byte.
void status_text(char (&out)[24]) {
    const Sense& s = g.request.last_result.sense;
    if (g.request.last_status == 2)
        std::snprintf(out, sizeof out, "sense %X/%02X/%02X", s.key, s.asc, s.ascq);
    else
        std::snprintf(out, sizeof out, "status %02X", unsigned(g.request.last_status) & 0xFF);
}

void put_number(std::string& out, uint64_t n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}
// n with two or three decimals (n counted in hundredths or thousandths).
void put_fixed(std::string& out, uint64_t n, uint64_t scale) {
    put_number(out, n / scale);
    out += '.';
    for (uint64_t d = scale / 10; d; d /= 10) out += char('0' + n / d % 10);
}

// The command's row: first block, blocks, ms, MB/s (1000000 bytes; 0 for a failed READ),
// status. Integer formatting: a row a READ must cost nothing beside the READ.
void csv_row(Scan& s, const TimedRead& c) {
    put_number(s.csv, uint64_t(c.first));
    s.csv += ',';
    put_number(s.csv, uint64_t(c.blocks));
    s.csv += ',';
    put_fixed(s.csv, (c.ns + 500) / 1000, 1000);
    s.csv += ',';
    const uint64_t bytes = uint64_t(c.blocks) * uint64_t(g.device.block_size);
    // Hundredths of MB/s, rounded: bytes x 10^5 / ns (a READ of at most 2^31 bytes).
    put_fixed(s.csv, c.ns && !c.failed ? (bytes * 200000 / c.ns + 1) / 2 : 0, 100);
    s.csv += ',';
    if (g.request.last_status == 0) {
        s.csv += "good\n";
    } else {
        char status[24];
        status_text(status);
        s.csv += status;
        s.csv += '\n';
    }
    if (s.csv.size() >= CSV_FLUSH) flush_csv(s);
}

void record(Scan& s, const TimedRead& c) {
    SurfaceClass cls = surface_class(c.ns, c.failed);
    ++s.counts[cls];
    ++s.commands;
    if (c.ns >= SLOW_NS) ++s.slow;
    if (c.failed) {
        ++s.failed;
    } else {
        uint64_t bytes = uint64_t(c.blocks) * uint64_t(g.device.block_size);
        Column& col = s.columns[s.column_of(c.first)];
        col.bytes += bytes;
        col.ns += c.ns;
        s.good_bytes += bytes;
        s.good_ns += c.ns;
    }
    if (s.slowest_n < SLOWEST || c.ns > s.slowest[SLOWEST - 1].ns) {
        int at = std::min(s.slowest_n, SLOWEST - 1);
        while (at > 0 && s.slowest[at - 1].ns < c.ns) {
            s.slowest[at] = s.slowest[at - 1];
            --at;
        }
        s.slowest[at] = c;
        s.slowest_n = std::min(s.slowest_n + 1, SLOWEST);
    }
    if (s.csv_fd >= 0) csv_row(s, c);
    surface_map_mark(c.first, c.blocks, cls);
}

void counter(const Scan& s) {
    blanks_at(20, 22, 49);
    print_at(20, 22, "Block # %lld  Total Blocks = %lld",
             static_cast<long long>(std::max(s.begin, s.next - 1)),
             static_cast<long long>(disk_last_block()));
}

void map_screen(const Scan& s) {
    constexpr const char* TITLE = "Surface Scan . . . C Shows the Curve, Any Other Key Interrupts";
    print_at(10, 4, "%s", TITLE);
    rule_at(10, 6, 0, int(std::strlen(TITLE)));
    surface_map_redraw();
    surface_legend_counts(s.counts);
    counter(s);
}

// The highest rate of the scale: the first of 1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6 or 8 times a
// power of ten at or above max, so that the curve fills most of its height.
double scale_top(double max) {
    constexpr double STEPS[] = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8};
    for (double decade = 0.01;; decade *= 10)
        for (double step : STEPS)
            if (step * decade >= max) return step * decade;
}

// The read rate across the range, the extremes and where they fell, the slowest commands.
void curve_screen(const Scan& s, const char* closing) {
    clear_rows(2, 22);
    double max = 0;
    int lo = -1, hi = -1;
    for (int k = 0; k < CURVE_COLS; ++k) {
        const Column& c = s.columns[k];
        if (!c.ns) continue;
        if (lo < 0 || c.rate() < s.columns[lo].rate()) lo = k;
        if (hi < 0 || c.rate() > s.columns[hi].rate()) hi = k;
        max = std::max(max, c.rate());
    }
    const double top = scale_top(max);
    print_at(2, 3, "Read Rate Across Blocks %lld - %lld   (top row %g MB/s, each row %g)",
             static_cast<long long>(s.begin), static_cast<long long>(s.end), top, top / CURVE_ROWS);
    for (int k = 0; k < CURVE_COLS; ++k) {
        const Column& c = s.columns[k];
        // Half a row a level; any rate read shows at least one level.
        int level = c.ns ? std::max(1, int(c.rate() * 2 * CURVE_ROWS / top + 0.5)) : 0;
        for (int r = 0; r < CURVE_ROWS; ++r) {
            uint8_t ch = level >= 2 * r + 2 ? 0xDB : level == 2 * r + 1 ? 0xDC : ' ';
            put_char(1 + k, CURVE_TOP - 1 + CURVE_ROWS - 1 - r, ch, ATTR_CURVE);
        }
    }
    const int axis = CURVE_TOP + CURVE_ROWS;
    print_at(2, axis, "Block %lld", static_cast<long long>(s.begin));
    char last[32];
    int n = std::snprintf(last, sizeof last, "Block %lld", static_cast<long long>(s.end));
    print_at(80 - n, axis, "%s", last);
    if (lo < 0) {
        // Good READs that took no time: a clock that a real drive's commands do not move.
        print_at(2, axis + 1, "%s",
                 s.good_bytes ? "The READs took no time on this clock" : "No block was read");
    } else {
        for (int i = 0; i < 2; ++i) {
            int k = i ? hi : lo;
            print_at(2, axis + 1 + i, "%s %.2f MB/s at blocks %lld - %lld",
                     i ? "Maximum" : "Minimum", s.columns[k].rate(),
                     static_cast<long long>(s.column_first(k)),
                     static_cast<long long>(s.column_first(k + 1) - 1));
        }
        print_at(2, axis + 3, "Mean    %.2f MB/s: %lld commands, %lld failed, %.3f s reading",
                 double(s.good_bytes) * 1000.0 / double(s.good_ns),
                 static_cast<long long>(s.commands), static_cast<long long>(s.failed),
                 double(s.good_ns) / 1e9);
    }
    print_at(2, axis + 4, "Slowest Commands");
    print_at(40, axis + 4, "%s", closing);
    for (int i = 0; i < s.slowest_n; ++i) {
        const TimedRead& c = s.slowest[i];
        print_at(2 + (i / 5) * 39, axis + 5 + i % 5, "%2d. %9.3f ms %c %lld - %lld", i + 1,
                 double(c.ns) / 1e6, c.failed ? 'E' : ' ', static_cast<long long>(c.first),
                 static_cast<long long>(c.first + c.blocks - 1));
    }
}

// A key during the scan: C shows the curve so far, any other asks the quit question.
bool keep_going(Scan& s) {
    if (!plat::con_kbhit()) return true;
    uint8_t ch = uint8_t(read_key());
    if (ch == 'c' || ch == 'C') {
        curve_screen(s, "Press any Key to go on with the Scan");
        read_key();
        clear_rows(2, 22);
        map_screen(s);
        return true;
    }
    return !pop_yes_no(PromptId::QuitQuestion, "Do you want to Quit this Function?");
}

// Formatted text at the end of out (a line of the picture: a few hundred characters).
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    out.append(line, size_t(std::clamp(n, 0, int(sizeof line) - 1)));
}

// Text as XML character data.
std::string xml_text(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '<')
            out += "&lt;";
        else if (*p == '>')
            out += "&gt;";
        else if (*p == '&')
            out += "&amp;";
        else
            out += *p;
    }
    return out;
}

// The picture: the curve above the map, with the legend and the figures. Only numbers and
// the program's own texts go into it.
std::string svg_text(const Scan& s) {
    constexpr int CELL_W = 10, CELL_H = 18, LEFT = 20, CURVE_Y = 50, CURVE_H = 200;
    constexpr int MAP_Y = 300;
    std::string out;
    double max = 0;
    for (const Column& c : s.columns) max = std::max(max, c.rate());
    const double top = scale_top(max);
    const int width = LEFT * 2 + CURVE_COLS * CELL_W, height = MAP_Y + 10 * CELL_H + 60;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendf(out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
            "viewBox=\"0 0 %d %d\" font-family=\"monospace\" font-size=\"12\">\n",
            width, height, width, height);
    appendf(out, "<title>Surface scan of adapter %d target %d, blocks %lld to %lld</title>\n",
            int(g.device.cur_adapter), int(g.device.cur_target), static_cast<long long>(s.begin),
            static_cast<long long>(s.end));
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    appendf(
        out,
        "<text x=\"%d\" y=\"20\">Read rate across blocks %lld to %lld, MB/s (top %g)%s</text>\n",
        LEFT, static_cast<long long>(s.begin), static_cast<long long>(s.end), top,
        s.interrupted ? ", interrupted" : "");
    out += "<g fill=\"#2060c0\">\n";
    for (int k = 0; k < CURVE_COLS; ++k) {
        const Column& c = s.columns[k];
        if (!c.ns) continue;
        int h = std::max(1, int(c.rate() * CURVE_H / top + 0.5));
        appendf(out,
                "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"><title>blocks %lld-%lld: "
                "%.2f MB/s</title></rect>\n",
                LEFT + k * CELL_W, CURVE_Y + CURVE_H - h, CELL_W, h,
                static_cast<long long>(s.column_first(k)),
                static_cast<long long>(s.column_first(k + 1) - 1), c.rate());
    }
    out += "</g>\n";
    appendf(out, "<path d=\"M%d %d V%d H%d\" stroke=\"black\" fill=\"none\"/>\n", LEFT, CURVE_Y,
            CURVE_Y + CURVE_H, LEFT + CURVE_COLS * CELL_W);
    appendf(out, "<text x=\"%d\" y=\"%d\">%g</text>\n", LEFT + 4, CURVE_Y + 12, top);
    appendf(out, "<text x=\"%d\" y=\"%d\">block %lld</text>\n", LEFT, CURVE_Y + CURVE_H + 16,
            static_cast<long long>(s.begin));
    appendf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">block %lld</text>\n",
            LEFT + CURVE_COLS * CELL_W, CURVE_Y + CURVE_H + 16, static_cast<long long>(s.end));
    if (s.good_ns)
        appendf(out,
                "<text x=\"%d\" y=\"%d\">mean %.2f MB/s over %lld commands, %lld failed</text>\n",
                LEFT, CURVE_Y + CURVE_H + 34, double(s.good_bytes) * 1000.0 / double(s.good_ns),
                static_cast<long long>(s.commands), static_cast<long long>(s.failed));
    appendf(out, "<text x=\"%d\" y=\"%d\">Latency map, each cell %lld blocks</text>\n", LEFT,
            MAP_Y - 8, static_cast<long long>(g.block_map.surface_per_cell));
    out += "<g stroke=\"white\" stroke-width=\"0.5\">\n";
    for (int cell = 0; cell < SURFACE_CELLS; ++cell) {
        uint8_t v = g.block_map.surface_cells[size_t(cell)];
        appendf(out, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                LEFT + cell % CURVE_COLS * CELL_W, MAP_Y + cell / CURVE_COLS * CELL_H, CELL_W,
                CELL_H, v ? SURFACE_CLASS_ROWS[v - 1].svg : "#f4f4f4");
    }
    out += "</g>\n";
    const int legend_y = MAP_Y + 10 * CELL_H + 24;
    for (int c = 0; c < SURFACE_CLASSES; ++c) {
        int x = LEFT + c * 110;
        appendf(out, "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/>\n", x,
                legend_y - 10, SURFACE_CLASS_ROWS[c].svg);
        appendf(out, "<text x=\"%d\" y=\"%d\">%s: %lld</text>\n", x + 16, legend_y,
                xml_text(SURFACE_CLASS_ROWS[c].label).c_str(), static_cast<long long>(s.counts[c]));
    }
    out += "</svg>\n";
    return out;
}

bool write_svg(const Scan& s) {
    int fd = create_fresh(SVG_NAME);
    if (fd < 0) return false;
    std::string text = svg_text(s);
    bool ok = plat::dos_write(fd, text.data(), text.size()) == long(text.size());
    plat::dos_close(fd);
    if (!ok) plat::dos_delete(SVG_NAME);
    return ok;
}

// The range and the checks before a scan: false when refused (the refusal shown); else the
// blocks a read moves in n and the range cut to the disk's end as it is now.
bool settle_range(RangeAnswers& r, uint16_t& n) {
    const int t = g.device.cur_target;
    read_capacity(t);  // the ending block offered is this disk's
    if (!ask_blocks(4, r)) {
        g.run.refusal = LEFT_AT_A_QUESTION;
        return false;
    }
    for (int row : {4, 5}) blanks_at(15, row, 45);
    if (r.begin > r.end) {
        show_failure("Beginning block %lld is above the ending block",
                     static_cast<long long>(r.begin));
        return false;
    }
    if (!disk_device_checks(true)) return false;
    test_unit_ready(t);
    if (!disk_ready_check()) return false;
    read_capacity(t);
    n = blocks_per_transfer(int32_t(std::min<uint32_t>(g.request.xfer_buf_size, INT32_MAX)));
    if (n == 0) return false;
    // A disk that shrank since the range was asked is scanned to its new end.
    r.end = std::min(r.end, disk_last_block());
    return true;
}

// Reads from s.next to s.end, n blocks a command, until the end, a yes to the quit question
// or Esc at a decoded error.
void scan_blocks(Scan& s, uint16_t n) {
    const int t = g.device.cur_target;
    while (s.next <= s.end) {
        if (!keep_going(s)) {
            s.interrupted = true;
            g.run.quit = true;
            return;
        }
        TimedRead c;
        c.first = s.next;
        c.blocks = std::min<int64_t>(n, s.end - s.next + 1);
        Interval timer;
        read_blocks(t, uint64_t(c.first), uint16_t(c.blocks));
        c.ns = timer.ns();
        c.failed = g.request.last_status != 0;
        s.next += c.blocks;
        record(s, c);
        g.run.blocks_done = s.next - s.begin;
        report_progress(s.next - s.begin, s.end - s.begin + 1);
        if (c.failed) {
            surface_legend_counts(s.counts);
            counter(s);
            if (report_scsi_error() == -1) {
                s.interrupted = true;
                return;
            }
        } else if (s.commands % 100 == 0 || c.ns >= SURFACE_CLASS_ROWS[0].below_ns) {
            surface_legend_counts(s.counts);
            counter(s);
        }
    }
}

// The CSV closed and the SVG written; row 21 says where, or which could not be written.
void close_records(Scan& s) {
    flush_csv(s);
    bool csv_ok = s.csv_fd >= 0 && !s.csv_lost;
    if (s.csv_fd >= 0) plat::dos_close(s.csv_fd);
    bool svg_ok = write_svg(s);
    blanks_at(2, 21, 78);
    if (csv_ok && svg_ok)
        print_at(2, 21, "Written to %s and %s", CSV_NAME, SVG_NAME);
    else
        print_at(2, 21, "%s%s%s could not be written", csv_ok ? "" : CSV_NAME,
                 !csv_ok && !svg_ok ? " and " : "", svg_ok ? "" : SVG_NAME);
}

void verdict_text(const Scan& s, char (&verdict)[80]) {
    if (s.interrupted)
        std::snprintf(verdict, sizeof verdict, "Scan interrupted at block %lld",
                      static_cast<long long>(s.next));
    else if (s.failed)
        std::snprintf(verdict, sizeof verdict, "Scan ended: %lld reads failed, %lld took 150 ms+",
                      static_cast<long long>(s.failed), static_cast<long long>(s.slow));
    else if (s.slow)
        std::snprintf(verdict, sizeof verdict, "Scan ended: no read errors, %lld took 150 ms+",
                      static_cast<long long>(s.slow));
    else
        std::snprintf(verdict, sizeof verdict, "Scan ended: no read errors");
}

}  // namespace

Outcome surface_scan() {
    RangeAnswers r;
    uint16_t n = 0;
    if (!settle_range(r, n))
        return g.run.refusal.empty() ? refused(g.ui.msg_buf) : current_outcome();

    Scan s;
    s.begin = s.next = r.begin;
    s.end = r.end;
    surface_map_init(s.begin, s.end);
    map_screen(s);
    s.csv_fd = create_fresh(CSV_NAME);
    if (s.csv_fd >= 0) s.csv = "first block,blocks,ms,MB/s,status\n";
    scan_blocks(s, n);
    surface_legend_counts(s.counts);
    counter(s);
    close_records(s);

    char verdict[80];
    verdict_text(s, verdict);
    blanks_at(2, 23, 78);
    print_at(2, 23, "%s . . . Press any Key for the Curve", verdict);
    read_key(PromptId::ScanCurve);
    curve_screen(s, "Press any Key to Continue");
    read_key(PromptId::TestEnd);
    clear_rows(2, 22);
    return current_outcome();
}
