// Surface Scan on the sim bus and the virtual clock, where every command's time is the disk
// model's own: the map's classes, the legend's counts, the curve and its figures, the files,
// and the keys that stop or look into a scan.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_run.h"

using namespace qvt;

namespace {

std::string repeat(const std::string& keys, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += keys + " ";
    return s;
}

// The character of surface map cell n (78 a row over console columns 2-79, rows 10-19).
unsigned cell(const plat::ScreenDump& d, int n) {
    return char_at(d, 1 + n % 78, 9 + n / 78);
}
unsigned cell_attr(const plat::ScreenDump& d, int n) {
    return attr_at(d, 1 + n % 78, 9 + n / 78);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The elements of an XML document by name, or -1 when it does not parse.
int elements_named(const std::string& xml, const char* name, std::string& root) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "surface.svg", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return -1;
    int n = 0;
    std::vector<xmlNodePtr> todo{xmlDocGetRootElement(doc)};
    root = todo[0] ? reinterpret_cast<const char*>(todo[0]->name) : "";
    while (!todo.empty()) {
        xmlNodePtr node = todo.back();
        todo.pop_back();
        for (xmlNodePtr c = node->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) todo.push_back(c);
        n += xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
    }
    xmlFreeDoc(doc);
    return n;
}

}  // namespace

// The default bus's IBM disk: 2097152 blocks in 128-block READs, six bad blocks, five slow
// ranges, rates falling from 111.66 MB/s (a READ of 65536 bytes in 586.906 us at block 0) to
// 64.01 MB/s in the last zone.
TEST(SurfaceScan, TheDefaultIbmDiskShowsItsClassesCurveAndFiles) {
    RunResult r = run_qvtest("x d 1 t c Enter Enter @dump:first " + repeat("Enter", 6) +
                             "@dump:map Space @dump:curve Space e");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The first failed READ (blocks 4224-4351) is marked before its error is explained.
    const plat::ScreenDump& first = r.dump("first");
    EXPECT_TRUE(contains(screen_lines(first), "Medium Error, Read Error"));
    EXPECT_EQ(cell(first, 1), unsigned('E'));
    EXPECT_EQ(cells_text(first, 29, 4, 23), "(Each . = 2689  blocks)");

    const plat::ScreenDump& map = r.dump("map");
    // Slow ranges and bad blocks where the blocks are: cell n holds blocks 2689 n on.
    struct Mark {
        int cell;
        unsigned ch, attr;
    } marks[] = {
        {1, 'E', 0x4F},   {92, 'E', 0x4F},  {93, 'E', 0x4F},    // 4321; 250000 spans two
        {44, 0xB2, 0x1B}, {94, 0xDB, 0x1A}, {223, 0xDB, 0x1A},  // 30, 120 and 60 ms
        {483, 'S', 0x1E}, {669, 'X', 0x1C},                     // 260 and 700 ms
        {289, 'E', 0x4F}, {389, 'E', 0x4F}, {595, 'E', 0x4F},
        {779, 'E', 0x4F}, {0, 0xB0, 0x17},  {778, 0xB0, 0x17},
    };
    int fast = 0;
    for (int n = 0; n < 780; ++n) fast += cell(map, n) == 0xB0;
    EXPECT_EQ(fast, 780 - 12);
    for (const Mark& m : marks) {
        EXPECT_EQ(cell(map, m.cell), m.ch) << m.cell;
        EXPECT_EQ(cell_attr(map, m.cell), m.attr) << m.cell;
    }
    EXPECT_EQ(cells_text(map, 1, 6, 77),
              "\xB0 <5 ms    \xB1 <20 ms   \xB2 <50 ms   \xDB <150 ms  S <500 ms  X >500 ms  "
              "E error    ");
    std::string counts(77, ' ');
    int col = 2;
    for (const char* n : {"16373", "0", "1", "2", "1", "1", "6"}) {
        counts.replace(size_t(col), std::strlen(n), n);
        col += 11;
    }
    EXPECT_EQ(cells_text(map, 1, 7, 77), counts);
    EXPECT_EQ(cells_text(map, 1, 20, 38), "Written to surface.csv and surface.svg");
    const std::string verdict =
        "Scan ended: 6 reads failed, 2 took 150 ms+ . . . Press any Key for the Curve";
    EXPECT_EQ(cells_text(map, 1, 22, int(verdict.size())), verdict);

    // The curve: the zones' fall, the dips of the slow READs, the extremes where they fell.
    const plat::ScreenDump& curve = r.dump("curve");
    std::string c = screen_lines(curve);
    EXPECT_TRUE(
        contains(c, "Read Rate Across Blocks 0 - 2097151   (top row 120 MB/s, each row 12)"))
        << c;
    EXPECT_EQ(char_at(curve, 2, 3), 0xDCu);   // 111.66 of 120: 18.6 half rows, rounded to 19
    EXPECT_EQ(char_at(curve, 77, 7), 0xDCu);  // the last zone's 64.01: 10.7, to 11
    EXPECT_EQ(char_at(curve, 77, 6), unsigned(' '));
    EXPECT_TRUE(contains(c, "Minimum 15.43 MB/s at blocks 1774513 - 1801398")) << c;
    EXPECT_TRUE(contains(c, "Maximum 111.66 MB/s at blocks 26886 - 53772")) << c;
    EXPECT_TRUE(contains(c, "16384 commands, 6 failed")) << c;
    EXPECT_TRUE(contains(c, " 1.   700.915 ms   1799936 - 1800063")) << c;
    EXPECT_TRUE(contains(c, " 2.   260.762 ms   1299968 - 1300095")) << c;

    // One row a READ, the header first; the slow and the failed as they were timed.
    std::vector<std::string> csv = lines(r.file("surface.csv"));
    ASSERT_EQ(csv.size(), 16385u);
    EXPECT_EQ(csv[0], "first block,blocks,ms,MB/s,status");
    EXPECT_EQ(csv[1], "0,128,0.587,111.66,good");
    EXPECT_EQ(csv[34], "4224,128,0.481,0.00,sense 3/11/00");
    EXPECT_EQ(csv[1 + 1799936 / 128], "1799936,128,700.915,0.09,good");
    EXPECT_EQ(csv.back(), "2097024,128,2.024,32.38,good");

    // The picture parses as XML: the 78 columns of the curve, the 780 cells, the legend.
    std::string root;
    EXPECT_EQ(elements_named(r.file("surface.svg"), "rect", root), 1 + 78 + 780 + 7);
    EXPECT_EQ(root, "svg");
}

TEST(SurfaceScan, KeysLookIntoTheScanOrStopIt) {
    // Disk 3: 512000 blocks of 1024 bytes, 64 a READ. C shows the curve of what was read and
    // the scan goes on; another key asks the quit question, and a yes ends the scan there.
    RunResult r = run_qvtest(
        "x d 3 t c Enter Enter @check:40 C @dump:mid Space @check:40 Space @dump:ask y Enter "
        "@dump:end Space @dump:curve Space e");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string mid = screen_lines(r.dump("mid"));
    EXPECT_TRUE(contains(mid, "Read Rate Across Blocks 0 - 511999")) << mid;
    EXPECT_TRUE(contains(mid, "Press any Key to go on with the Scan")) << mid;
    EXPECT_TRUE(contains(screen_lines(r.dump("ask")), "Do you want to Quit this Function?"));
    std::smatch m;
    std::string verdict = cells_text(r.dump("end"), 1, 22, 78);
    ASSERT_TRUE(std::regex_search(verdict, m, std::regex("^Scan interrupted at block (\\d+) ")))
        << verdict;
    // Every READ up to the quit is in the file, and no more.
    std::vector<std::string> csv = lines(r.file("surface.csv"));
    EXPECT_EQ(int64_t(csv.size() - 1) * 64, std::stoll(m[1]));
    EXPECT_GT(csv.size(), 70u);
    EXPECT_LT(csv.size(), 100u);
    EXPECT_TRUE(contains(r.file("surface.svg"), ", interrupted</text>"));

    // Esc in the error window of the first bad block ends the scan after that READ.
    RunResult esc = run_qvtest("x d 1 t c Enter Enter Esc @dump:end Space Space e");
    ASSERT_EQ(esc.exit_code, 0) << esc.err;
    EXPECT_EQ(cells_text(esc.dump("end"), 1, 22, 30), "Scan interrupted at block 4352");
    EXPECT_EQ(lines(esc.file("surface.csv")).size(), 1u + 34);
}

TEST(SurfaceScan, ACdromRangeInMonochromeAndWhatIsRefused) {
    // Blocks 1000-1999 of the CD-ROM, Destructive off: 32 blocks of 2048 bytes a READ, 90.8
    // ms at 706 KB/s (under 150 ms), the last one cut to the range's 8 blocks (under 50 ms),
    // each class in the plain attribute alone.
    RunResult r = run_qvtest(
        "x d 2 t c \"1000\" Enter \"1999\" Enter @dump:map Space @dump:curve Space "
        "t c 5 Enter 4 Enter @dump:refused Enter e",
        options({{"QV_VIDEO", "mono"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& map = r.dump("map");
    EXPECT_EQ(cells_text(map, 29, 4, 20), "(Each . = 2  blocks)");
    for (int n : {0, 250, 495, 496, 499}) {
        EXPECT_EQ(cell(map, n), n < 496 ? 0xDBu : 0xB2u) << n;
        EXPECT_EQ(cell_attr(map, n), 0x07u) << n;
    }
    EXPECT_EQ(cell(map, 500), unsigned('.'));
    EXPECT_EQ(cells_text(map, 1, 22, 26), "Scan ended: no read errors");
    std::vector<std::string> csv = lines(r.file("surface.csv"));
    ASSERT_EQ(csv.size(), 33u);
    EXPECT_EQ(csv[1], "1000,32,91.829,0.71,good");  // a seek to block 1000 first
    EXPECT_EQ(csv[2], "1032,32,90.802,0.72,good");
    EXPECT_EQ(csv[32], "1992,8,22.813,0.72,good");
    EXPECT_TRUE(contains(screen_lines(r.dump("curve")), "Read Rate Across Blocks 1000 - 1999"));
    EXPECT_TRUE(
        contains(screen_lines(r.dump("refused")), "Beginning block 5 is above the ending block"));
}

TEST(SurfaceScan, FilesThatCannotBeMadeAreSaidAndTheScanStillRuns) {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv-surface-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "surface.csv");  // a directory is no file
    RunOptions o;
    o.work_dir = dir.string();
    RunResult r =
        run_qvtest("x d 3 t c Enter \"9999\" Enter @dump:box Enter @dump:map Space Space e", o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(screen_lines(r.dump("box")), "Error opening file surface.csv"));
    EXPECT_EQ(cells_text(r.dump("map"), 1, 20, 32), "surface.csv could not be written");
    EXPECT_EQ(cells_text(r.dump("map"), 1, 22, 26), "Scan ended: no read errors");
    EXPECT_TRUE(contains(r.file("surface.svg"), "</svg>"));
    std::filesystem::remove_all(dir);
}
