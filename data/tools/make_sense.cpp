// Writes sense.dat, the F4 reference pages, from the T10 tables that libsgutils2 keeps and
// from the program's own texts. A page is a marker line (its number in hex) and 24 lines.
// No other line may begin with a hex number, or the page search would stop there: every
// content line starts with a letter beyond F or with "|"; the build fails otherwise.
#include <scsi/sg_lib.h>
#include <scsi/sg_lib_data.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scsi/tables.h"

namespace {

// Lines that follow a marker on a page. Page heads, rows and footer share them, and main pads
// shorter pages to this count, so each page takes 25 lines of the file with its marker.
constexpr int PAGE_LINES = 24;
constexpr size_t LINE_MAX = 78;  // a 79-character read takes the line and its line feed

// Sense code pages use their own code as marker and go on in steps of 100h, so these fixed markers
// start above them at 1000h. The texts of index_page repeat the same numbers by hand and must
// change with them.
constexpr unsigned INDEX_PAGE = 0x1000, STATUS_PAGE = 0x1001, KEYS_PAGE = 0x1002, SRB_PAGE = 0x1003,
                   OPCODE_PAGES = 0x2000;

// A page holds at most PAGE_LINES lines and may hold fewer until main pads it.
struct Page {
    unsigned marker;
    std::vector<std::string> lines;
};
// The builders append here and main writes the pages in this order.
std::vector<Page> pages;
// Set by the checks and never cleared, so that one run reports every bad page before main gives up
// without writing.
bool failed = false;

// The result is cut at 255 characters. The arguments go straight to snprintf, so a std::string has
// to be passed as c_str().
std::string fmt(const char* f, auto... a) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

// Splits text into pieces of at most width characters at blanks.
std::vector<std::string> wrap(const std::string& text, size_t width) {
    // Empty text still gives one empty piece, which makes add_row write at least one row for a
    // key. The width must be above 0, or the loop would cut nothing and never end.
    std::vector<std::string> out;
    std::string rest = text;
    while (rest.size() > width) {
        // The search includes the blank at index width, since the piece before it is then exactly
        // width long: "abc def" at width 3 gives "abc" and "def". With no blank, or only one at
        // the very start, the text is cut hard at width, so no empty piece comes out and the rest
        // always shrinks.
        size_t cut = rest.rfind(' ', width);
        if (cut == std::string::npos || cut == 0) cut = width;
        out.push_back(rest.substr(0, cut));
        rest = rest.substr(cut);
        while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    out.push_back(rest);
    return out;
}

// A table row: "| key | text", long texts continued on rows with an empty key.
void add_row(std::vector<std::string>& rows, const std::string& key, size_t key_width,
             const std::string& text) {
    // The 5 characters are "| " before the key and " | " after it. A key of 2 leaves 71 for the
    // text, a key of 8 leaves 65, and a full row is exactly LINE_MAX long.
    size_t width = LINE_MAX - key_width - 5;
    bool first = true;
    for (const std::string& piece : wrap(text, width)) {
        std::string k = first ? key : "";
        // Pads a short key with blanks, but also cuts one that is longer than key_width, so
        // callers must give the width of their longest key.
        k.resize(key_width, ' ');
        rows.push_back("| " + k + " | " + piece);
        first = false;
    }
}

// Pages of one subject: the head lines on every page, the rows spread over as many pages as
// they need; page k has the marker first + k * step and names the next one on its last line.
void add_pages(unsigned first, unsigned step, const std::vector<std::string>& head,
               const std::vector<std::string>& rows) {
    // Rows that fit beside the head and a footer line: 21 for a head of 2 lines. The head may have
    // 22 lines at most, because with no room left the loop below would not advance.
    size_t room = PAGE_LINES - head.size() - 1;
    size_t at = 0;
    // The test for k == 0 makes a page with the head alone when there are no rows.
    for (unsigned k = 0; at < rows.size() || k == 0; ++k) {
        Page p{first + k * step, head};
        // With a head of 2 lines, 22 rows still fit on one page without a footer, while 23 are
        // split into 21 and 2. 50 rows become pages of 21, 21 and 8.
        if (rows.size() - at > room + 1) {  // the last row of a page may take the footer's room
            for (size_t i = 0; i < room; ++i) p.lines.push_back(rows[at + i]);
            at += room;
            while (p.lines.size() < PAGE_LINES - 1) p.lines.push_back("");
            // The blanks and the parenthesis in front keep the page number from being the first
            // thing on the line, which check would reject.
            p.lines.push_back(fmt("  (more on page %X)", first + (k + 1) * step));
        } else {
            size_t n = rows.size() - at;
            for (size_t i = 0; i < n; ++i) p.lines.push_back(rows[at + i]);
            at += n;
        }
        pages.push_back(p);
    }
}

std::string rule() {
    return "|" + std::string(LINE_MAX - 1, '-');
}

// This page bypasses add_pages, so its text is not wrapped or continued: it has to stay within 24
// lines of 78 characters by hand.
void index_page() {
    std::vector<std::string> l = {
        "Reference pages: press F4 and enter a page number in hex",
        "",
        "  Page 1000   this list",
        "  Page 1001   SCSI status codes (\"Status Code = \")",
        "  Page 1002   sense keys (\"Sense Key = \")",
        "  Page 1003   SRB and host adapter status codes (\"ASPI Error\")",
        "  Page 2000   operation codes of disks and of all devices",
        "  Page 2100   operation codes that tapes name differently",
        "  Page 2500   operation codes that CD-ROMs name differently",
        "",
        "  Sense codes: the page number is the sense code itself.",
        "  With \"Sense Code = 11, Subsense Code = 0\" enter 11;",
        "  long lists go on at 100 more (page 104 after page 4).",
        "  Page 80 covers the vendor specific codes 80-FF.",
        "",
        "  Press any key to leave a page, and F4 again for the next one.",
    };
    pages.push_back({INDEX_PAGE, l});
}

void status_page() {
    struct Hint {
        uint8_t status;
        const char* what;
    };
    // The names come from the library; only the explanations are kept here. A status missing from
    // this list gets no row.
    static constexpr Hint HINTS[] = {
        {0x00, "command completed"},
        {0x02, "sense data tell why: see the sense key and code"},
        {0x04, "search condition met"},
        {0x08, "the target is busy: retry later"},
        {0x10, "linked command completed"},
        {0x14, "linked command, condition met"},
        {0x18, "another initiator has reserved the unit"},
        {0x22, "ended by a message of the initiator"},
        {0x28, "the target's command queue is full: retry later"},
        {0x30, "an ACA condition is active"},
        {0x40, "the command was aborted by another initiator"},
    };
    std::vector<std::string> rows;
    for (const Hint& h : HINTS) {
        char name[64];
        sg_get_scsi_status_str(h.status, sizeof name, name);
        std::string text = std::string(name) + ": " + h.what;
        // An empty text means that the program shows no wording of its own for this status, and
        // the remark is left out.
        const char* own = scsi_text::target_status_text(h.status);
        if (*own) text += fmt(" (shown as \"%s\")", own);
        add_row(rows, fmt("%02X", h.status), 2, text);
    }
    add_pages(STATUS_PAGE, 1, {"SCSI status codes (target status, \"Status Code = %x\")", rule()},
              rows);
}

void keys_page() {
    // Indexed by the sense key itself, so the empty entries must stay in place; for those the row
    // shows only the library's name.
    static constexpr const char* WHAT[16] = {
        "nothing wrong; see the sense code (filemark, end of medium)",
        "the drive corrected an error itself; many of them mean wear",
        "spinning up, stopped, no medium or door open",
        "a block cannot be read or written",
        "the drive needs service",
        "the drive refused the command or a field of it",
        "reset, power on or medium changed: retry",
        "the medium or the drive is write protected",
        "blank medium, or end of data on a tape",
        "",
        "",
        "retry; frequent ones point to the bus or the cabling",
        "",
        "the tape ended before the data",
        "the data on the medium differ from the host's",
        "",
    };
    std::vector<std::string> rows;
    for (int k = 0; k < 16; ++k) {
        char name[64];
        sg_get_sense_key_str(k, sizeof name, name);
        std::string text = name;
        if (*WHAT[k]) text += std::string(": ") + WHAT[k];
        // Trailing blanks and commas are stripped before the comparison, so that a text differing
        // from the library's name only in these is not listed as a second wording.
        std::string own = scsi_text::sense_key_text(unsigned(k));
        while (!own.empty() && (own.back() == ' ' || own.back() == ',')) own.pop_back();
        if (!own.empty() && own != name) text += fmt(" (\"%s\")", own.c_str());
        add_row(rows, fmt("%X", k), 1, text);
    }
    add_pages(KEYS_PAGE, 1, {"Sense keys (byte 2, low digit: \"Sense Key = %x\")", rule()}, rows);
}

void srb_page() {
    std::vector<std::string> rows;
    // The codes are at most 6 characters long, the key width given to add_row below.
    static constexpr struct {
        const char* code;
        const char* text;
    } SRB[] = {
        {"SRB 00", "request still in progress"},
        {"SRB 01", "completed without error"},
        {"SRB 02", "aborted by the host"},
        {"SRB 04", "completed with error: see the host adapter and target status"},
        {"SRB 80", "invalid request"},
        {"SRB 81", "invalid host adapter number"},
        {"SRB 82", "no SCSI device at that target and LUN"},
        {"HA 00", "host adapter: no error"},
        {"HA 11", "selection time-out: no device answers at that id"},
        {"HA 12", "data overrun or underrun: length mismatch"},
        {"HA 13", "unexpected bus free: the target dropped off the bus"},
        {"HA 14", "target bus phase sequence failure: cabling, termination"},
    };
    for (const auto& s : SRB) add_row(rows, s.code, 6, s.text);
    // These lines are added as they are, without add_row, so nothing wraps them. The parenthesis
    // before "5 min" matters: a line whose first visible character is a hex digit fails the check.
    rows.push_back("");
    rows.push_back("  \"ASPI Error\": the manager could not carry the request (codes above).");
    rows.push_back("  \"ASPI Timeout\": a request did not complete in the manager's time.");
    rows.push_back("  \"SCSI Command 0x.. to Target .. has not returned\": no answer in 30 s");
    rows.push_back("  (5 min for a tape): the bus needs a reset, reboot the machine.");
    add_pages(SRB_PAGE, 1, {"SRB status and host adapter status (ASPI)", rule()}, rows);
}

// A name that contains "[0x" counts as no real name, and the callers then leave the opcode out.
bool known_opcode(const char* name) {
    return !std::strstr(name, "[0x");
}

void opcode_pages() {
    std::vector<std::string> rows;
    for (int op = 0; op < 256; ++op) {
        char name[96];
        // The 0 is the SCSI peripheral device type of disks, which serves as the base list for the
        // other types.
        sg_get_opcode_name(uint8_t(op), 0, sizeof name, name);
        if (known_opcode(name)) add_row(rows, fmt("%02X", op), 2, name);
    }
    add_pages(OPCODE_PAGES, 1,
              {"Operation codes (CDB byte 0) of disks and of all devices; C0-FF vendor", rule()},
              rows);
    // Peripheral device types 1 (tape) and 5 (CD/DVD). The type also picks the marker: 2000h + 5 *
    // 100h gives page 2500, as the index page says.
    for (int pdt : {1, 5}) {
        std::vector<std::string> own;
        for (int op = 0; op < 256; ++op) {
            char disk[96], name[96];
            sg_get_opcode_name(uint8_t(op), 0, sizeof disk, disk);
            sg_get_opcode_name(uint8_t(op), pdt, sizeof name, name);
            // Only names that differ from the disk list are kept, so an opcode missing here has to
            // be looked up on page 2000.
            if (known_opcode(name) && std::strcmp(disk, name) != 0)
                add_row(own, fmt("%02X", op), 2, name);
        }
        const char* kind = pdt == 1 ? "tapes" : "CD-ROMs";
        add_pages(
            OPCODE_PAGES + unsigned(pdt) * 0x100, 1,
            {fmt("Operation codes that %s name differently (others: page 2000)", kind), rule()},
            own);
    }
}

// Entries of the T10 list for one sense code, ranges of qualifiers on one row.
std::vector<std::string> sense_code_rows(int asc) {
    std::vector<std::string> rows;
    for (int q = 0; q < 256; ++q) {
        // The range table ends at an entry without text. If several ranges held the same
        // qualifier, the last one would win.
        const sg_lib_asc_ascq_range_t* range = nullptr;
        for (const sg_lib_asc_ascq_range_t* r = sg_lib_asc_ascq_range; r->text; ++r)
            if (r->asc == asc && q >= r->ascq_min && q <= r->ascq_max) range = r;
        if (range) {
            // The row is written at the first qualifier of the range, and the others are skipped
            // by the continue below. A range 80 to FF of code 40 would give the single row
            // "40/80-FF".
            if (q == range->ascq_min) {
                std::string text = range->text;
                // The range text may be a printf format with a place for the qualifier. One row
                // stands for the whole range, so "NN" is put there instead of a number.
                size_t pct = text.find("%x");
                if (pct != std::string::npos) text.replace(pct, 2, "NN");
                add_row(rows, fmt("%02X/%02X-%02X", asc, range->ascq_min, range->ascq_max), 8,
                        text);
            }
            continue;
        }
        char buf[160];
        sg_get_asc_ascq_str(asc, q, sizeof buf, buf);
        // Only a text with this prefix is taken as a table entry; the prefix is dropped from the
        // row, and qualifiers with any other answer get none.
        constexpr const char* KNOWN = "Additional sense: ";
        if (std::strncmp(buf, KNOWN, std::strlen(KNOWN)) == 0)
            add_row(rows, fmt("%02X/%02X", asc, q), 8, buf + std::strlen(KNOWN));
    }
    return rows;
}

void sense_code_pages() {
    for (int asc = 0; asc < 0x80; ++asc) {
        std::vector<std::string> rows = sense_code_rows(asc);
        // A code without entries gets no page, even if the program has a text for it.
        if (rows.empty()) continue;
        std::string title = fmt("Sense Code %02Xh: additional sense code and qualifier", asc);
        std::vector<std::string> head = {title};
        // The program's own texts go into the head, so they are repeated on each continuation page
        // and leave less room for rows there.
        for (const scsi_text::AdditionalSense& a : scsi_text::ADDITIONAL_SENSE)
            if (a.asc == asc) {
                std::string t = a.text;
                while (!t.empty() && t.back() == ' ') t.pop_back();
                std::string q = a.ascq == scsi_text::ANY ? "xx" : fmt("%02X", a.ascq);
                head.push_back(fmt("  qvtest shows \"%s\" for %02X/%s", t.c_str(), asc, q.c_str()));
            }
        head.push_back(rule());
        // Steps of 100h keep the low byte equal to the sense code: 4, 104, 204. The codes here
        // stay below 80h, so they cannot meet the vendor pages that start at 80.
        add_pages(unsigned(asc), 0x100, head, rows);
    }
    std::vector<std::string> vendor;
    add_row(vendor, "80-FF/xx", 8, "vendor specific: see the drive's manual");
    for (const scsi_text::AdditionalSense& a : scsi_text::ADDITIONAL_SENSE) {
        // Codes below 80h were already shown in the heads of their own pages.
        if (a.asc < 0x80) continue;
        std::string t = a.text;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        add_row(vendor, fmt("%02X/xx", a.asc), 8, "qvtest shows \"" + t + "\"");
    }
    add_pages(0x80, 0x100, {"Sense Codes 80h-FFh: vendor specific", rule()}, vendor);
}

// Leading blanks do not hide a number, so "  80" counts. A single hex digit is enough, which also
// rules out a line starting with a word such as "Data". Empty lines pass.
bool starts_with_hex(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    return i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]));
}

// Has to run before the page is padded and written. It reports every fault it finds and leaves the
// decision to main.
void check(const Page& p) {
    if (p.lines.size() > PAGE_LINES) {
        std::fprintf(stderr, "sense.dat: page %X has %zu lines\n", p.marker, p.lines.size());
        failed = true;
    }
    for (const std::string& l : p.lines) {
        if (l.size() > LINE_MAX || starts_with_hex(l)) {
            std::fprintf(stderr, "sense.dat: page %X: line %s: \"%s\"\n", p.marker,
                         l.size() > LINE_MAX ? "too long" : "begins with a hex number", l.c_str());
            failed = true;
        }
        // A line feed inside a line would shift the 24 line count of the page, so control
        // characters are refused along with everything beyond plain ASCII.
        for (char c : l)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                std::fprintf(stderr, "sense.dat: page %X: a character outside 20h-7Eh\n", p.marker);
                failed = true;
            }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sense OUTPUT\n");
        return 2;
    }
    index_page();
    status_page();
    keys_page();
    srb_page();
    opcode_pages();
    sense_code_pages();
    // The whole file is built in memory first, so a failed check leaves an existing output file
    // untouched.
    std::string out;
    std::vector<unsigned> seen;
    for (Page& p : pages) {
        check(p);
        // Markers must be unique for a page to be found by its number. A list for sense code 0
        // that needed 17 pages, for example, would reach 1000, the index page.
        for (unsigned m : seen)
            if (m == p.marker) {
                std::fprintf(stderr, "sense.dat: page %X twice\n", p.marker);
                failed = true;
            }
        seen.push_back(p.marker);
        while (p.lines.size() < PAGE_LINES) p.lines.push_back("");
        // Written without leading zeros, so sense code 04 has the marker "4".
        out += fmt("%X", p.marker) + "\n";
        for (const std::string& l : p.lines) out += l + "\n";
    }
    if (failed) return 1;
    std::FILE* f = std::fopen(argv[1], "wb");
    // The close is checked too, because buffered data may only fail to reach the disk at that
    // point.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
