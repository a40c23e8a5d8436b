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

// The default bus's IBM disk: 2097152 blocks in 128-block READs, six bad blocks (each found
// by READs of halves down to one block), five slow ranges, rates falling from 111.66 MB/s (a READ
// of 65536 bytes in 586.906 us at block 0) to 64.01 MB/s in the last zone.
TEST(SurfaceScan, TheDefaultIbmDiskShowsItsClassesCurveAndFiles) {
    RunResult r = run_qvtest("x d 1 t c Enter Enter @dump:first " + repeat("Enter", 6) +
                             "@dump:map Space @dump:curve Space e");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The first bad block (4321, found in the READ of blocks 4224-4351) is marked before its
    // error is explained.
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
        {1, 'E', 0x4F},   {92, 'E', 0x4F},  {93, 0xB0, 0x17},   // 4321; 250000, not its READ's
        {44, 0xB2, 0x1B}, {94, 0xDB, 0x1A}, {223, 0xDB, 0x1A},  // 30, 120 and 60 ms
        {483, 'S', 0x1E}, {669, 'X', 0x1C},                     // 260 and 700 ms
        {289, 'E', 0x4F}, {389, 'E', 0x4F}, {595, 'E', 0x4F},
        {779, 'E', 0x4F}, {0, 0xB0, 0x17},  {778, 0xB0, 0x17},
    };
    int fast = 0;
    for (int n = 0; n < 780; ++n) fast += cell(map, n) == 0xB0;
    EXPECT_EQ(fast, 780 - 11);
    for (const Mark& m : marks) {
        EXPECT_EQ(cell(map, m.cell), m.ch) << m.cell;
        EXPECT_EQ(cell_attr(map, m.cell), m.attr) << m.cell;
    }
    EXPECT_EQ(cells_text(map, 1, 6, 77),
              "\xB0 <5 ms    \xB1 <20 ms   \xB2 <50 ms   \xDB <150 ms  S <500 ms  X >500 ms  "
              "E error    ");
    std::string counts(77, ' ');
    int col = 2;
    for (const char* n : {"16415", "0", "1", "2", "1", "1", "6"}) {
        counts.replace(size_t(col), std::strlen(n), n);
        col += 11;
    }
    EXPECT_EQ(cells_text(map, 1, 7, 77), counts);
    EXPECT_EQ(cells_text(map, 1, 20, 38), "Written to surface.csv and surface.svg");
    const std::string verdict =
        "Scan ended: 6 bad blocks, 2 took 150 ms+ . . . Press any Key for the Curve";
    EXPECT_EQ(cells_text(map, 1, 22, int(verdict.size())), verdict);

    // The curve: the zones' fall, the dips of the slow READs, the extremes at the READs that
    // set them.
    const plat::ScreenDump& curve = r.dump("curve");
    std::string c = screen_lines(curve);
    EXPECT_TRUE(
        contains(c, "Read Rate Across Blocks 0 - 2097151   (top row 120 MB/s, each row 12)"))
        << c;
    EXPECT_EQ(char_at(curve, 2, 3), 0xDCu);   // 111.66 of 120: 18.6 half rows, rounded to 19
    EXPECT_EQ(char_at(curve, 77, 7), 0xDCu);  // the last zone's 64.01: 10.7, to 11
    EXPECT_EQ(char_at(curve, 77, 6), unsigned(' '));
    EXPECT_TRUE(contains(c, "Minimum 0.09 MB/s at blocks 1799936 - 1800063")) << c;
    EXPECT_TRUE(contains(c, "Maximum 111.66 MB/s at blocks 0 - 127")) << c;
    EXPECT_TRUE(contains(c, "16468 commands, 6 failed")) << c;
    EXPECT_TRUE(contains(c, " 1.   700.915 ms   1799936 - 1800063")) << c;
    EXPECT_TRUE(contains(c, " 2.   260.762 ms   1299968 - 1300095")) << c;

    // A summary row a map cell, and every failed or slow READ in full: the pieces of a failed
    // READ, each bad block by its address, the slow READs as they were timed.
    std::vector<std::string> csv = lines(r.file("surface.csv"));
    ASSERT_EQ(csv.size(), 831u);
    EXPECT_EQ(csv[0],
              "kind,first block,blocks,reads,bad blocks,slow reads,min ms,median ms,max ms,MB/s,"
              "status");
    EXPECT_EQ(csv[1], "range,0,2689,22,0,0,0.587,0.587,0.587,111.66,good");
    EXPECT_EQ(csv[2], "read,4224,128,1,0,0,0.481,0.481,0.481,0.00,sense 3/11/00");
    int ranges = 0, reads = 0;
    for (const std::string& l : csv) {
        ranges += l.rfind("range,", 0) == 0;
        reads += l.rfind("read,", 0) == 0;
    }
    EXPECT_EQ(ranges, 780);
    EXPECT_EQ(reads, 6 * 8 + 2);  // a bad block: 7 failed halves and its own READ
    for (const char* bad : {"4321", "250000", "777777", "1048576", "1600000", "2097000"})
        EXPECT_TRUE(contains(
            r.file("surface.csv"),
            std::string("\nread,") + bad + ",1,1,1,0,0.150,0.150,0.150,0.00,sense 3/11/00\n"))
            << bad;
    EXPECT_TRUE(contains(r.file("surface.csv"),
                         "\nread,1799936,128,1,0,1,700.915,700.915,700.915,0.09,good\n"));
    EXPECT_EQ(csv.back(), "range,2094731,2421,25,1,0,0.164,1.024,1.587,50.56,failed");

    // The picture parses as XML: the 78 columns of the curve, the 780 cells, the legend.
    std::string root;
    EXPECT_EQ(elements_named(r.file("surface.svg"), "rect", root), 1 + 78 + 780 + 1 + 7);
    EXPECT_EQ(root, "svg");
}

TEST(SurfaceScan, KeysLookIntoTheScanOrStopIt) {
    // Disk 3: 512000 blocks of 1024 bytes, 64 a READ. C shows the curve of what was read and
    // the scan goes on; another key asks the quit question, and a yes ends the scan there.
    RunResult r = run_qvtest(
        "x d 3 t c Enter Enter @check:40 C @dump:mid Space @check:40 Space @dump:ask y Enter "
        "@dump:end Space @dump:curve Space e",
        options({{"QV_SURFACE_CSV", "full"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string mid = screen_lines(r.dump("mid"));
    EXPECT_TRUE(contains(mid, "Read Rate Across Blocks 0 - 511999")) << mid;
    EXPECT_TRUE(contains(mid, "Press any Key to go on with the Scan")) << mid;
    EXPECT_TRUE(contains(screen_lines(r.dump("ask")), "Do you want to Quit this Function?"));
    std::smatch m;
    std::string verdict = cells_text(r.dump("end"), 1, 22, 78);
    ASSERT_TRUE(std::regex_search(verdict, m, std::regex("^Scan interrupted at block (\\d+) ")))
        << verdict;
    // With the whole log asked for, every READ up to the quit is in the file, and no more.
    int64_t reads = 0;
    for (const std::string& l : lines(r.file("surface.csv"))) reads += l.rfind("read,", 0) == 0;
    EXPECT_EQ(reads * 64, std::stoll(m[1]));
    EXPECT_GT(reads, 70);
    EXPECT_LT(reads, 100);
    EXPECT_TRUE(contains(r.file("surface.svg"), ", interrupted</text>"));

    // Esc in the error window of the first bad block ends the scan after that block: the two
    // summary rows so far, the failed halves and the bad block.
    RunResult esc = run_qvtest("x d 1 t c Enter Enter Esc @dump:end Space Space e");
    ASSERT_EQ(esc.exit_code, 0) << esc.err;
    EXPECT_EQ(cells_text(esc.dump("end"), 1, 22, 30), "Scan interrupted at block 4322");
    std::vector<std::string> csv = lines(esc.file("surface.csv"));
    ASSERT_EQ(csv.size(), 1u + 2 + 7 + 1);
    EXPECT_EQ(csv[9], "read,4321,1,1,1,0,0.150,0.150,0.150,0.00,sense 3/11/00");
}

TEST(SurfaceScan, ACdromRangeInMonochromeAndWhatIsRefused) {
    // Blocks 1000-1999 of the CD-ROM, Destructive off: 32 blocks of 2048 bytes a READ, 90.8
    // ms at 706 KB/s (under 150 ms), the last one cut to the range's 8 blocks (under 50 ms),
    // each class in the plain attribute alone.
    RunResult r = run_qvtest(
        "x d 2 t c \"1000\" Enter \"1999\" Enter @dump:map Space @dump:curve Space "
        "t c 5 Enter 4 Enter @dump:refused Enter e",
        options({{"QV_VIDEO", "mono"}, {"QV_SURFACE_CSV", "full"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& map = r.dump("map");
    EXPECT_EQ(cells_text(map, 29, 4, 20), "(Each . = 2  blocks)");
    for (int n : {0, 250, 495, 496, 499}) {
        EXPECT_EQ(cell(map, n), n < 496 ? 0xDBu : 0xB2u) << n;
        EXPECT_EQ(cell_attr(map, n), 0x07u) << n;
    }
    EXPECT_EQ(cell(map, 500), unsigned('.'));
    EXPECT_EQ(cells_text(map, 1, 22, 26), "Scan ended: no read errors");
    // The whole log: each READ's row, then the summary of its range (a READ's 32 blocks: a
    // range is never smaller than a READ).
    std::vector<std::string> csv = lines(r.file("surface.csv"));
    ASSERT_EQ(csv.size(), 1u + 32 * 2);
    EXPECT_EQ(csv[1], "read,1000,32,1,0,0,91.829,91.829,91.829,0.71,good");  // a seek first
    EXPECT_EQ(csv[2], "range,1000,32,1,0,0,91.829,91.829,91.829,0.71,good");
    EXPECT_EQ(csv[3], "read,1032,32,1,0,0,90.802,90.802,90.802,0.72,good");
    EXPECT_EQ(csv[64], "range,1992,8,1,0,0,22.813,22.813,22.813,0.72,good");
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

TEST(SurfaceScan, ABadBlockIsFoundByItsAddressAndSmallRangesKeepTheirFigures) {
    // 500 blocks, one a cell, 128 a READ, bad blocks 7 and 300: the READs around them are
    // read again in halves, so the map shows two errors, not two READs' worth, and the
    // record names both. Then a range of 50 blocks, under one a column, read in one READ.
    const std::string bus =
        "[[adapter]]\nhost_id = 7\n[[adapter.device]]\nid = 1\nmodel = \"disk\"\nblocks = 500\n"
        "bad_blocks = [7, 300]\n";
    const RunOptions o =
        options({{"QV_SCSI", "sim:bus.toml"}, {"QV_REPORT", "ev.jsonl"}}, {{"bus.toml", bus}});
    RunResult r = run_qvtest("x d 1 t c Enter Enter Enter Enter @dump:map Space Space e", o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const plat::ScreenDump& map = r.dump("map");
    int errors = 0;
    for (int n = 0; n < 500; ++n) errors += cell(map, n) == 'E';
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(cell(map, 7), unsigned('E'));
    EXPECT_EQ(cell(map, 300), unsigned('E'));
    EXPECT_EQ(cell(map, 6), 0xB0u);
    EXPECT_TRUE(contains(r.file("ev.jsonl"), "\"bad_lbas\":[7,300]")) << r.file("ev.jsonl");
    const std::string csv = r.file("surface.csv");
    for (const char* bad : {"\nread,7,1,1,1,", "\nread,300,1,1,1,"})
        EXPECT_TRUE(contains(csv, bad)) << bad << "\n" << csv;

    // Minimum and maximum are the READ's own blocks; every column the READ covered is drawn.
    RunResult part =
        run_qvtest("x d 1 t c \"100\" Enter \"149\" Enter Space @dump:small Space e", o);
    ASSERT_EQ(part.exit_code, 0) << part.err;
    const plat::ScreenDump& small = part.dump("small");
    const std::string c = screen_lines(small);
    EXPECT_TRUE(std::regex_search(c, std::regex("Minimum [0-9.]+ MB/s at blocks 100 - 149"))) << c;
    EXPECT_TRUE(std::regex_search(c, std::regex("Maximum [0-9.]+ MB/s at blocks 100 - 149"))) << c;
    for (int col = 1; col <= 78; ++col)
        EXPECT_NE(char_at(small, col, 12), unsigned(' ')) << col << "\n" << c;
}
