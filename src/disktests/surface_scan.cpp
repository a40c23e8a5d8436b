// Surface Scan: each READ timed on the program's clock (on the virtual clock the figures of a
// simulated disk are exact), its latency class on the map, its rate in the curve's columns.
// A READ that fails with a medium or hardware error is read again in halves down to single
// blocks, so that each bad block is found by its address and its neighbours are timed.
// What is kept is of a fixed size whatever the disk: the map's cells, the curve's columns,
// the ten slowest commands, one range's latencies; surface.csv holds a summary row a range
// (min, median, max) and every failed or slow READ (every READ with QV_SURFACE_CSV=full).
#include "disktests/surface_scan.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "disktests/common.h"
#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/errors.h"
#include "scsiui/scan.h"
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
// Rows of single READs the file keeps (failed and slow ones); the range rows count the rest.
constexpr int64_t READ_ROWS_KEPT = 100'000;
constexpr uint8_t KEY_MEDIUM_ERROR = 0x3, KEY_HARDWARE_ERROR = 0x4;

struct TimedRead {
    int64_t first = 0, blocks = 0;
    uint64_t ns = 0;
    bool failed = false;
    double rate(int32_t block_size) const {  // MB/s; 0 for a failed READ
        return ns && !failed ? double(blocks) * block_size * 1000.0 / double(ns) : 0;
    }
};

// One column of the curve: the share of every good READ that read its blocks, and its time.
struct Column {
    double bytes = 0, ns = 0;
    double rate() const { return ns > 0 ? bytes * 1000.0 / ns : 0; }  // MB/s
};

// The range of blocks the file's next summary row is about: the good READs that began in it
// (their latencies, for the median), the bad blocks and the slow READs.
struct Range {
    int64_t index = -1;
    std::vector<uint64_t> ns;
    uint64_t bytes = 0, good_ns = 0;
    int64_t reads = 0, bad = 0, slow = 0;
};

struct Scan {
    int64_t begin = 0, end = 0;  // both included
    int64_t next = 0;            // the first block not read yet
    int64_t counts[SURFACE_CLASSES] = {};
    int64_t commands = 0, failed = 0, bad_blocks = 0, slow = 0;
    uint64_t good_bytes = 0, good_ns = 0;
    Column columns[CURVE_COLS];
    TimedRead slowest[SLOWEST];  // slowest first
    int slowest_n = 0;
    TimedRead fastest, slowest_rate;  // the good READs of the highest and the lowest rate
    bool interrupted = false;
    int csv_fd = -1;
    bool csv_lost = false, full_log = false;
    int64_t read_rows = 0;
    int64_t range_blocks = 1;
    Range range;
    std::string csv;

    int64_t span() const { return end - begin + 1; }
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
void put_ms(std::string& out, uint64_t ns) {
    put_fixed(out, (ns + 500) / 1000, 1000);
}
// Hundredths of MB/s, rounded: bytes x 10^5 / ns (a READ of at most 2^31 bytes; a range's
// bytes in the double).
void put_rate(std::string& out, double bytes, uint64_t ns) {
    put_fixed(out, ns ? uint64_t(bytes * 1e5 / double(ns) + 0.5) : 0, 100);
}

constexpr const char* CSV_HEADER =
    "kind,first block,blocks,reads,bad blocks,slow reads,min ms,median ms,max ms,MB/s,status\n";

// A READ's row: "read", its blocks, its time three times over (the columns of a range's
// row), its rate (0 for a failed READ) and status. Integer formatting: a row a READ must cost
// nothing beside the READ.
void read_row(Scan& s, const TimedRead& c) {
    const bool slow = c.ns >= SLOW_NS, bad = c.failed && c.blocks == 1;
    s.csv += "read,";
    put_number(s.csv, uint64_t(c.first));
    s.csv += ',';
    put_number(s.csv, uint64_t(c.blocks));
    s.csv += bad ? ",1,1," : ",1,0,";
    s.csv += slow ? "1," : "0,";
    for (int i = 0; i < 3; ++i) {
        put_ms(s.csv, c.ns);
        s.csv += ',';
    }
    put_rate(s.csv, c.failed ? 0 : double(c.blocks) * g.device.block_size, c.ns);
    s.csv += ',';
    if (!c.failed) {
        s.csv += "good\n";
    } else {
        char status[24];
        status_text(status);
        s.csv += status;
        s.csv += '\n';
    }
    ++s.read_rows;
    if (s.csv.size() >= CSV_FLUSH) flush_csv(s);
}

// The summary row of the range the scan has left: its blocks, the READs that began in it,
// its bad blocks and slow READs, the good READs' least, median and greatest time and the
// range's rate.
void range_row(Scan& s) {
    Range& r = s.range;
    if (r.index < 0) return;
    if (s.csv_fd >= 0) {
        const int64_t first = s.begin + r.index * s.range_blocks;
        s.csv += "range,";
        put_number(s.csv, uint64_t(first));
        s.csv += ',';
        put_number(s.csv, uint64_t(std::min(s.range_blocks, s.end - first + 1)));
        for (int64_t n : {r.reads, r.bad, r.slow}) {
            s.csv += ',';
            put_number(s.csv, uint64_t(n));
        }
        s.csv += ',';
        if (!r.ns.empty()) {
            auto mid = r.ns.begin() + ptrdiff_t(r.ns.size() / 2);
            std::nth_element(r.ns.begin(), mid, r.ns.end());
            const uint64_t median = *mid;
            for (uint64_t ns : {*std::min_element(r.ns.begin(), r.ns.end()), median,
                                *std::max_element(r.ns.begin(), r.ns.end())}) {
                put_ms(s.csv, ns);
                s.csv += ',';
            }
            put_rate(s.csv, double(r.bytes), r.good_ns);
        } else {
            s.csv += ",,,";
        }
        s.csv += r.bad ? ",failed\n" : r.slow ? ",slow\n" : ",good\n";
        if (s.csv.size() >= CSV_FLUSH) flush_csv(s);
    }
    r.ns.clear();
    r.index = -1;
    r.bytes = r.good_ns = 0;
    r.reads = r.bad = r.slow = 0;
}

// The curve's columns a good READ read, each its share of the bytes and of the time. A range
// of fewer blocks than columns gives a column at least the block it starts at.
void add_to_columns(Scan& s, const TimedRead& c) {
    const int64_t span = s.span();
    const int64_t last = c.first + c.blocks - 1;
    for (int k = int((c.first - s.begin) * CURVE_COLS / span); k < CURVE_COLS; ++k) {
        const int64_t column_first = s.begin + span * k / CURVE_COLS;
        const int64_t column_last =
            std::max(column_first, s.begin + span * (k + 1) / CURVE_COLS - 1);
        const int64_t from = std::max(c.first, column_first);
        const int64_t to = std::min(last, column_last);
        if (from > last) break;
        if (to < from) continue;
        const double share = double(to - from + 1) / double(c.blocks);
        s.columns[k].bytes += share * double(c.blocks) * g.device.block_size;
        s.columns[k].ns += share * double(c.ns);
    }
}

void record(Scan& s, const TimedRead& c) {
    SurfaceClass cls = surface_class(c.ns, c.failed);
    ++s.counts[cls];
    ++s.commands;
    const bool slow = c.ns >= SLOW_NS;
    if (slow) ++s.slow;
    const int64_t index = (c.first - s.begin) / s.range_blocks;
    if (index != s.range.index) {
        range_row(s);
        s.range.index = index;
    }
    ++s.range.reads;
    if (slow) ++s.range.slow;
    if (c.failed) {
        ++s.failed;
        s.bad_blocks += c.blocks;
        s.range.bad += c.blocks;
    } else {
        uint64_t bytes = uint64_t(c.blocks) * uint64_t(g.device.block_size);
        add_to_columns(s, c);
        s.good_bytes += bytes;
        s.good_ns += c.ns;
        s.range.ns.push_back(c.ns);
        s.range.bytes += bytes;
        s.range.good_ns += c.ns;
        if (c.ns) {
            const int32_t bs = g.device.block_size;
            if (!s.fastest.ns || c.rate(bs) > s.fastest.rate(bs)) s.fastest = c;
            if (!s.slowest_rate.ns || c.rate(bs) < s.slowest_rate.rate(bs)) s.slowest_rate = c;
        }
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
    const bool listed = s.full_log || ((c.failed || slow) && s.read_rows < READ_ROWS_KEPT);
    if (s.csv_fd >= 0 && listed) read_row(s, c);
    surface_map_mark(c.first, c.blocks, cls);
}

// A READ that failed and is read again in pieces: its row in the file (it was sent, and
// failed), nothing on the map or in the figures, which its pieces give.
void record_split(Scan& s, const TimedRead& c) {
    ++s.commands;
    if (s.csv_fd >= 0 && (s.full_log || s.read_rows < READ_ROWS_KEPT)) read_row(s, c);
}

// The counter at the block the scan stands at: the last one read, or a bad one found.
void counter(const Scan& s, int64_t block = -1) {
    blanks_at(20, 22, 49);
    print_at(20, 22, "Block # %lld  Total Blocks = %lld",
             static_cast<long long>(block >= 0 ? block : std::max(s.begin, s.next - 1)),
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
    for (const Column& c : s.columns) max = std::max(max, c.rate());
    const double top = scale_top(max);
    print_at(2, 3, "Read Rate Across Blocks %lld - %lld   (top row %g MB/s, each row %g)",
             static_cast<long long>(s.begin), static_cast<long long>(s.end), top, top / CURVE_ROWS);
    for (int k = 0; k < CURVE_COLS; ++k) {
        const Column& c = s.columns[k];
        // Half a row a level; any rate read shows at least one level.
        int level = c.ns > 0 ? std::max(1, int(c.rate() * 2 * CURVE_ROWS / top + 0.5)) : 0;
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
    if (!s.fastest.ns) {
        // Good READs that took no time: a clock that a real drive's commands do not move.
        print_at(2, axis + 1, "%s",
                 s.good_bytes ? "The READs took no time on this clock" : "No block was read");
    } else {
        // The extremes are READs': their own rate and blocks.
        for (int i = 0; i < 2; ++i) {
            const TimedRead& c = i ? s.fastest : s.slowest_rate;
            print_at(2, axis + 1 + i, "%s %.2f MB/s at blocks %lld - %lld",
                     i ? "Maximum" : "Minimum", c.rate(g.device.block_size),
                     static_cast<long long>(c.first),
                     static_cast<long long>(c.first + c.blocks - 1));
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
        else if (uint8_t(*p) < 0x20 || uint8_t(*p) > 0x7E)
            out += '?';  // a drive's identification is ASCII; anything else is not text
        else
            out += *p;
    }
    return out;
}

// The drive the picture is of, and when: what a report needs beside the figures.
struct Identity {
    char vendor[9] = {}, product[17] = {}, serial[65] = {}, date[32] = {};
};

Identity identify(int t) {
    Identity id;
    std::memcpy(id.vendor, g.device.inq_vendor, sizeof id.vendor - 1);
    std::memcpy(id.product, g.device.inq_product, sizeof id.product - 1);
    for (char* f : {id.vendor, id.product, id.serial})
        for (size_t e = std::strlen(f); e > 0 && f[e - 1] == ' ';) f[--e] = 0;
    unit_serial(t, id.serial);
    for (size_t e = std::strlen(id.serial); e > 0 && id.serial[e - 1] == ' ';) id.serial[--e] = 0;
    const time_t now = plat::clock().wall_seconds();
    tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(id.date, sizeof id.date, "%Y-%m-%d %H:%M UTC", &utc);
    return id;
}

// The picture: the identity, the curve with its scales, the figures, the map and its legend,
// each text on a line of its own. Only numbers, the program's texts and the drive's
// identification (escaped) go into it.
std::string svg_text(const Scan& s, const Identity& id) {
    constexpr int CELL_W = 10, CELL_H = 18, LEFT = 64, CURVE_Y = 76, CURVE_H = 200;
    constexpr int PLOT_W = CURVE_COLS * CELL_W, X_TICKS = 4, Y_TICKS = 5;
    constexpr int AXIS_Y = CURVE_Y + CURVE_H, MEAN_Y = AXIS_Y + 54, MAP_TITLE_Y = MEAN_Y + 26;
    constexpr int MAP_Y = MAP_TITLE_Y + 12, LEGEND_Y = MAP_Y + 10 * CELL_H + 26;
    constexpr int LEGEND_W = PLOT_W / SURFACE_CLASSES;
    std::string out;
    double max = 0;
    for (const Column& c : s.columns) max = std::max(max, c.rate());
    const double top = scale_top(max);
    const int width = LEFT + PLOT_W + 40, height = LEGEND_Y + 30;
    const std::string vendor = xml_text(id.vendor), product = xml_text(id.product),
                      serial = xml_text(id.serial[0] ? id.serial : "none given");
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendf(out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
            "viewBox=\"0 0 %d %d\" font-family=\"monospace\" font-size=\"12\">\n",
            width, height, width, height);
    appendf(out, "<title>Surface scan of %s %s, serial %s, %s</title>\n", vendor.c_str(),
            product.c_str(), serial.c_str(), id.date);
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    appendf(out,
            "<text x=\"%d\" y=\"22\" font-size=\"14\" font-weight=\"bold\">Surface scan: %s %s, "
            "serial %s</text>\n",
            LEFT, vendor.c_str(), product.c_str(), serial.c_str());
    appendf(out,
            "<text x=\"%d\" y=\"40\">Adapter %d, target %d, LUN %d: blocks %lld to %lld of %d "
            "bytes, %s%s</text>\n",
            LEFT, int(g.device.cur_adapter), int(g.device.cur_target), int(g.device.cur_lun),
            static_cast<long long>(s.begin), static_cast<long long>(s.end),
            int(g.device.block_size), id.date, s.interrupted ? ", interrupted" : "");
    appendf(out, "<text x=\"%d\" y=\"%d\">Read rate, MB/s</text>\n", LEFT, CURVE_Y - 12);

    out += "<g fill=\"#2060c0\">\n";
    for (int k = 0; k < CURVE_COLS; ++k) {
        const Column& c = s.columns[k];
        if (c.ns <= 0) continue;
        int h = std::max(1, int(c.rate() * CURVE_H / top + 0.5));
        appendf(out,
                "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"><title>blocks %lld-%lld: "
                "%.2f MB/s</title></rect>\n",
                LEFT + k * CELL_W, AXIS_Y - h, CELL_W, h,
                static_cast<long long>(s.begin + s.span() * k / CURVE_COLS),
                static_cast<long long>(s.begin + s.span() * (k + 1) / CURVE_COLS - 1), c.rate());
    }
    out += "</g>\n";
    appendf(out, "<path d=\"M%d %d V%d H%d\" stroke=\"black\" fill=\"none\"/>\n", LEFT, CURVE_Y,
            AXIS_Y, LEFT + PLOT_W);
    // The rate scale: a tick and its figure every fifth of the top, 0 included.
    for (int i = 0; i <= Y_TICKS; ++i) {
        const int y = AXIS_Y - CURVE_H * i / Y_TICKS;
        appendf(out, "<path d=\"M%d %d H%d\" stroke=\"black\"/>\n", LEFT - 5, y, LEFT);
        appendf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%g</text>\n", LEFT - 8, y + 4,
                top * i / Y_TICKS);
    }
    // The block scale: five ticks from the first block to the last, the outer figures held
    // inside the plot's width.
    for (int i = 0; i <= X_TICKS; ++i) {
        const int x = LEFT + PLOT_W * i / X_TICKS;
        const int64_t block = s.begin + (s.span() - 1) * i / X_TICKS;
        appendf(out, "<path d=\"M%d %d V%d\" stroke=\"black\"/>\n", x, AXIS_Y, AXIS_Y + 5);
        appendf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"%s\">%lld</text>\n", x, AXIS_Y + 18,
                i == 0         ? "start"
                : i == X_TICKS ? "end"
                               : "middle",
                static_cast<long long>(block));
    }
    appendf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">block</text>\n", LEFT + PLOT_W / 2,
            AXIS_Y + 34);
    if (s.good_ns)
        appendf(out,
                "<text x=\"%d\" y=\"%d\">Mean %.2f MB/s over %lld commands; %lld failed, %lld "
                "blocks unreadable</text>\n",
                LEFT, MEAN_Y, double(s.good_bytes) * 1000.0 / double(s.good_ns),
                static_cast<long long>(s.commands), static_cast<long long>(s.failed),
                static_cast<long long>(s.bad_blocks));
    else
        appendf(out, "<text x=\"%d\" y=\"%d\">No READ timed: %lld commands, %lld failed</text>\n",
                LEFT, MEAN_Y, static_cast<long long>(s.commands), static_cast<long long>(s.failed));
    appendf(out,
            "<text x=\"%d\" y=\"%d\">Latency map: each cell %lld blocks, in the class of its "
            "slowest READ</text>\n",
            LEFT, MAP_TITLE_Y, static_cast<long long>(g.block_map.surface_per_cell));
    out += "<g stroke=\"white\" stroke-width=\"0.5\">\n";
    for (int cell = 0; cell < SURFACE_CELLS; ++cell) {
        uint8_t v = g.block_map.surface_cells[size_t(cell)];
        if (!v) continue;  // not read: the map's own white
        appendf(out, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                LEFT + cell % CURVE_COLS * CELL_W, MAP_Y + cell / CURVE_COLS * CELL_H, CELL_W,
                CELL_H, SURFACE_CLASS_ROWS[v - 1].svg);
    }
    out += "</g>\n";
    appendf(out,
            "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
            "stroke=\"#606060\"/>\n",
            LEFT, MAP_Y, PLOT_W, 10 * CELL_H);
    // Each class: its swatch and label, its count below.
    for (int c = 0; c < SURFACE_CLASSES; ++c) {
        int x = LEFT + c * LEGEND_W;
        appendf(out,
                "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\" "
                "stroke=\"#606060\" stroke-width=\"0.5\"/>\n",
                x, LEGEND_Y - 10, SURFACE_CLASS_ROWS[c].svg);
        appendf(out, "<text x=\"%d\" y=\"%d\">%s</text>\n", x + 16, LEGEND_Y,
                xml_text(SURFACE_CLASS_ROWS[c].label).c_str());
        appendf(out, "<text x=\"%d\" y=\"%d\">%lld</text>\n", x + 16, LEGEND_Y + 16,
                static_cast<long long>(s.counts[c]));
    }
    out += "</svg>\n";
    return out;
}

bool write_svg(const Scan& s, const Identity& id) {
    int fd = create_fresh(SVG_NAME);
    if (fd < 0) return false;
    std::string text = svg_text(s, id);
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

// A READ that failed on the medium (or the drive's hardware): the blocks it names are worth
// reading again in pieces. Any other failure (the transport, a unit attention) says nothing
// of the blocks.
bool medium_failure() {
    const Result& r = g.request.last_result;
    return r.check() && (r.sense.key == KEY_MEDIUM_ERROR || r.sense.key == KEY_HARDWARE_ERROR);
}

// Blocks first .. first + count - 1 in one timed READ. One that fails on the medium with
// more than one block is read again in two halves, each the same way, so that every bad
// block is found by its own one-block READ and the good ones around it are timed: some
// 2 log2(count) READs a bad block. False when the user chose Esc at a decoded error.
bool read_span(Scan& s, int64_t first, int64_t count) {
    TimedRead c;
    c.first = first;
    c.blocks = count;
    Interval timer;
    read_blocks(g.device.cur_target, uint64_t(first), uint16_t(count));
    c.ns = timer.ns();
    c.failed = g.request.last_status != 0;
    if (c.failed && count > 1 && medium_failure()) {
        record_split(s, c);
        const int64_t half = count / 2;
        return read_span(s, first, half) && read_span(s, first + half, count - half);
    }
    record(s, c);
    s.next = first + count;
    if (!c.failed) {
        if (s.commands % 100 == 0 || c.ns >= SURFACE_CLASS_ROWS[0].below_ns) {
            surface_legend_counts(s.counts);
            counter(s);
        }
        return true;
    }
    surface_legend_counts(s.counts);
    counter(s, first + count - 1);
    return report_scsi_error() != -1;
}

// Reads from s.next to s.end, n blocks a command, until the end, a yes to the quit question
// or Esc at a decoded error.
void scan_blocks(Scan& s, uint16_t n) {
    while (s.next <= s.end) {
        if (!keep_going(s)) {
            s.interrupted = true;
            g.run.quit = true;
            return;
        }
        const bool go_on = read_span(s, s.next, std::min<int64_t>(n, s.end - s.next + 1));
        g.run.blocks_done = s.next - s.begin;
        report_progress(s.next - s.begin, s.end - s.begin + 1);
        if (!go_on) {
            s.interrupted = true;
            return;
        }
    }
}

// The CSV closed and the SVG written; row 21 says where, or which could not be written.
void close_records(Scan& s, const Identity& id) {
    range_row(s);
    flush_csv(s);
    bool csv_ok = s.csv_fd >= 0 && !s.csv_lost;
    if (s.csv_fd >= 0) plat::dos_close(s.csv_fd);
    bool svg_ok = write_svg(s, id);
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
        std::snprintf(verdict, sizeof verdict, "Scan ended: %lld bad blocks, %lld took 150 ms+",
                      static_cast<long long>(s.bad_blocks), static_cast<long long>(s.slow));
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

    const Identity id = identify(g.device.cur_target);
    Scan s;
    s.begin = s.next = r.begin;
    s.end = r.end;
    surface_map_init(s.begin, s.end);
    // A summary row a map cell, or a READ when a cell holds fewer blocks: at most 780 rows.
    s.range_blocks = std::max<int64_t>(g.block_map.surface_per_cell, n);
    // The whole log, a row a READ, only when the machine's setting asks for it.
    const char* full = std::getenv("QV_SURFACE_CSV");
    s.full_log = full && std::strcmp(full, "full") == 0;
    map_screen(s);
    s.csv_fd = create_fresh(CSV_NAME);
    if (s.csv_fd >= 0) s.csv = CSV_HEADER;
    scan_blocks(s, n);
    surface_legend_counts(s.counts);
    counter(s);
    close_records(s, id);

    char verdict[80];
    verdict_text(s, verdict);
    blanks_at(2, 23, 78);
    char line[160];
    std::snprintf(line, sizeof line, "%s . . . Press any Key for the Curve", verdict);
    print_at(2, 23, "%.78s", line);  // figures of many digits are cut at the row's end
    read_key(PromptId::ScanCurve);
    curve_screen(s, "Press any Key to Continue");
    read_key(PromptId::TestEnd);
    clear_rows(2, 22);
    return current_outcome();
}
