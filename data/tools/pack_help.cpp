// Packs the help topics of help.txt into help.dat: one 1281-byte record per topic, a header
// line and 20 text lines. Fails on a missing or repeated topic, a topic of more than 20
// lines, a line longer than the help window shows or a character it cannot show.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {
constexpr int TOPICS = 32;
constexpr size_t RECORD = 1281, ROWS = 20, WIDTH = 61;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pack_help SOURCE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::map<int, std::vector<std::string>> topics;
    std::vector<std::string>* cur = nullptr;
    bool failed = false;
    std::string line;
    int lineno = 0;
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], lineno, why.c_str());
        failed = true;
    };
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("#", 0) == 0) continue;
        if (line.rfind("@topic ", 0) == 0) {
            int n = -1;
            if (std::sscanf(line.c_str() + 7, "%d", &n) != 1 || n < 0 || n >= TOPICS) {
                fail("not a topic number 0-31: " + line);
                cur = nullptr;
                continue;
            }
            if (topics.count(n)) fail("topic " + std::to_string(n) + " twice");
            cur = &topics[n];
            continue;
        }
        if (!cur) {
            if (!line.empty()) fail("text outside a topic");
            continue;
        }
        if (line.size() > WIDTH)
            fail("line of " + std::to_string(line.size()) + " characters (at most 61)");
        for (unsigned char c : line)
            if (c < 0x20 || c > 0x7E) fail("a character the help window cannot show");
        cur->push_back(line);
    }
    std::string out;
    for (int n = 0; n < TOPICS; ++n) {
        auto it = topics.find(n);
        if (it == topics.end()) {
            std::fprintf(stderr, "%s: topic %d is missing\n", argv[1], n);
            failed = true;
            continue;
        }
        std::vector<std::string>& text = it->second;
        while (!text.empty() && text.back().empty()) text.pop_back();
        if (text.size() > ROWS) {
            std::fprintf(stderr, "%s: topic %d has %zu lines (at most 20)\n", argv[1], n,
                         text.size());
            failed = true;
        }
        char header[16];
        std::snprintf(header, sizeof header, "TOPIC %02d\n", n);
        std::string record = header;
        for (size_t r = 0; r < ROWS; ++r) record += (r < text.size() ? text[r] : "") + "\n";
        if (record.size() > RECORD) continue;  // reported above
        record.resize(RECORD - 1, ' ');
        out += record + "\n";
    }
    if (failed) return 1;
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
