// Keys from a script, screens recorded as dumps.
#include "platform/terminal/scripted_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/terminal/cp437.h"
#include "platform/video.h"

namespace plat {
namespace {

struct NamedKey {
    const char* name;
    uint16_t key;
};
constexpr NamedKey NAMED_KEYS[] = {
    {"Enter", KEY_ENTER},
    {"Esc", KEY_ESC},
    {"Space", KEY_SPACE},
    {"Bksp", KEY_BACKSPACE},
    {"Tab", KEY_TAB},
    {"Up", KEY_UP},
    {"Down", KEY_DOWN},
    {"Left", KEY_LEFT},
    {"Right", KEY_RIGHT},
    {"C-Left", KEY_CTRL_LEFT},
    {"C-Right", KEY_CTRL_RIGHT},
    {"PgUp", KEY_PGUP},
    {"PgDn", KEY_PGDN},
    {"Home", KEY_HOME},
    {"End", KEY_END},
    {"Ins", KEY_INSERT},
    {"Del", KEY_DELETE},
    {"F1", key_f(1)},
    {"F2", key_f(2)},
    {"F3", key_f(3)},
    {"F4", key_f(4)},
    {"F5", key_f(5)},
    {"F6", key_f(6)},
    {"F7", key_f(7)},
    {"F8", key_f(8)},
    {"F9", key_f(9)},
    {"F10", key_f(10)},
};

struct NamedSignal {
    const char* name;
    int sig;
};
constexpr NamedSignal SIGNALS[] = {
    {"INT", SIGINT}, {"ABRT", SIGABRT}, {"FPE", SIGFPE}, {"TERM", SIGTERM}};

constexpr uint64_t MAX_MS = 86400000;  // a day: the clock's arithmetic never overflows
constexpr uint64_t MAX_SIDE = 1000;    // columns or rows of a terminal

std::string hex_row(const uint8_t* cells, int r) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 160; ++i) {
        uint8_t b = cells[r * 160 + i];
        s += HEX[b >> 4];
        s += HEX[b & 15];
    }
    return s;
}

}  // namespace

std::string dump_row(const ScreenDump& d, int r) {
    std::string s;
    char u[4];
    for (int c = 0; c < 80; ++c) s.append(u, cp437_utf8(d.cells[r * 160 + c * 2], u));
    return s;
}

ScriptedTerminal::ScriptedTerminal(const std::string& script, const std::string& out_path)
    : out_path_(out_path) {
    std::string error;
    if (!parse_key_script(script, items_, error)) fail(error);
    if (!out_path_.empty()) std::ofstream(out_path_, std::ios::trunc);
    // A leading size applies from the start, before the program first looks at the screen.
    while (pos_ < items_.size() && items_[pos_].kind == Kind::Size) {
        cols_ = int(items_[pos_].n >> 16);
        rows_ = int(items_[pos_].n & 0xFFFF);
        ++pos_;
    }
}

void ScriptedTerminal::fail(const std::string& why) {
    std::fprintf(stderr, "qvtest: key script: %s\n", why.c_str());
    dump("script-failed");
    tell_lost();
    std::_Exit(98);
}

bool parse_key_script(const std::string& s, std::vector<ScriptStep>& items, std::string& error) {
    using Kind = ScriptStep::Kind;
    items.clear();
    auto fail = [&](const std::string& why) {
        error = why;
        return false;
    };
    size_t i = 0;
    auto add_key = [&](uint16_t k) { items.push_back({Kind::Key, k, 0, {}}); };
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        if (s[i] == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (s[i] == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                add_key(key_for_char(static_cast<uint8_t>(s[i])));
            }
            ++i;
            continue;
        }
        if (s.compare(i, 5, "@on:\"") == 0) {
            // The text up to the closing quote (\" and \\ escape), then one key token.
            std::string text;
            for (i += 5; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                text += s[i];
            }
            if (i >= s.size() || text.empty()) return fail("@on needs a text in quotes");
            ++i;
            size_t from = i;
            while (from < s.size() && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
            size_t to = from;
            while (to < s.size() && !std::isspace(static_cast<unsigned char>(s[to]))) ++to;
            std::vector<ScriptStep> key;
            std::string why;
            if (!parse_key_script(s.substr(from, to - from), key, why) || key.size() != 1 ||
                key[0].kind != Kind::Key)
                return fail("@on:\"" + text.substr(0, 40) + "\" needs one key after it");
            items.push_back({Kind::Answer, key[0].key, 0, text});
            i = to;
            continue;
        }
        size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        std::string t = s.substr(i, j - i);
        i = j;
        if (t.size() == 1) {
            add_key(key_for_char(static_cast<uint8_t>(t[0])));
            continue;
        }
        bool done = false;
        for (const NamedKey& nk : NAMED_KEYS)
            if (t == nk.name) add_key(nk.key), done = true;
        if (done) continue;
        if (t.size() == 3 && t[0] == 'C' && t[1] == '-' &&
            std::isalpha(static_cast<unsigned char>(t[2]))) {
            uint8_t ch = static_cast<uint8_t>(std::tolower(t[2]) - 'a' + 1);
            if (ch == 3)
                items.push_back({Kind::Ctrl_C, 0, 0, {}});
            else
                add_key(key_for_char(ch));
            continue;
        }
        // A number that ends the token (or the part before end_at), at most max.
        auto num = [&](size_t from, uint64_t max, uint64_t& v, char end_at = 0) {
            const char* p = t.c_str() + from;
            char* end = nullptr;
            errno = 0;
            v = std::isdigit(static_cast<unsigned char>(*p)) ? std::strtoull(p, &end, 0) : 0;
            return end && end != p && *end == end_at && errno == 0 && v <= max;
        };
        uint64_t v = 0, w = 0;
        if (t.rfind("key:", 0) == 0) {
            if (!num(4, 0xFFFF, v)) return fail("bad key word in " + t);
            add_key(uint16_t(v));
        } else if (t == "@dump" || t.rfind("@dump:", 0) == 0) {
            items.push_back({Kind::Dump, 0, 0, t.size() > 6 ? t.substr(6) : std::string()});
        } else if (t.rfind("@ms:", 0) == 0) {
            if (!num(4, MAX_MS, v)) return fail("bad time in " + t + " (at most 86400000 ms)");
            items.push_back({Kind::Ms, 0, v, {}});
        } else if (t.rfind("@check:", 0) == 0) {
            if (!num(7, INT32_MAX, v)) return fail("bad count in " + t);
            items.push_back({Kind::Check, 0, v, {}});
        } else if (t == "@off") {
            items.push_back({Kind::AnswersOff, 0, 0, {}});
        } else if (t.rfind("@sig:", 0) == 0) {
            int sig = 0;
            for (const NamedSignal& ns : SIGNALS)
                if (t.substr(5) == ns.name) sig = ns.sig;
            if (!sig) return fail("unknown signal " + t);
            items.push_back({Kind::Signal, 0, uint64_t(sig), {}});
        } else if (t.rfind("@size:", 0) == 0) {
            size_t x = t.find('x', 6);
            if (x == std::string::npos || !num(6, MAX_SIDE, v, 'x') || v == 0 ||
                !num(x + 1, MAX_SIDE, w) || w == 0)
                return fail("bad size " + t + " (1 to 1000 columns and rows)");
            items.push_back({Kind::Size, 0, v << 16 | w, {}});
        } else {
            return fail("unknown token " + t.substr(0, 40));
        }
    }
    return true;
}

void ScriptedTerminal::dump(const std::string& label) {
    ScreenDump d;
    d.label = label;
    {
        std::lock_guard lk(screen_lock());
        std::memcpy(d.cells, video_memory(), sizeof d.cells);
        bios_get_cursor(d.cursor_col, d.cursor_row);
    }
    if (!out_path_.empty()) {
        std::string text = "@@ " + (label.empty() ? "-" : label) + ' ' +
                           std::to_string(d.cursor_col) + ' ' + std::to_string(d.cursor_row) + '\n';
        for (int r = 0; r < 25; ++r) text += "T|" + dump_row(d, r) + '\n';
        for (int r = 0; r < 25; ++r) text += "H|" + hex_row(d.cells, r) + '\n';
        // Opened as the run began it: a FIFO's reader is waited for, as a dump is owed to it.
        int fd = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 || dos_append(fd, text.data(), text.size()) < 0) {
            if (dumps_lost_++ == 0) first_loss_ = std::strerror(errno);
        }
        dos_close(fd);
    }
    dumps_.push_back(d);
}

// Directives before the next key take effect when the program next looks for a key.
bool ScriptedTerminal::take_directives(bool dumps) {
    while (pos_ < items_.size()) {
        Item& it = items_[pos_];
        switch (it.kind) {
            case Kind::Key:
            case Kind::Ctrl_C:
                return true;
            case Kind::Dump:
                if (!dumps) return true;  // a dump shows the screen where the program waits
                dump(it.text);
                break;
            case Kind::Ms:
                due_ns_ = clock().now_ns() + it.n * 1000000u;
                break;
            case Kind::Check:
                checks_left_ = int64_t(it.n);
                break;
            case Kind::Signal:
                // As on a terminal, a signal ends the wait: the program sees it before any
                // further key.
                ::kill(::getpid(), int(it.n));
                ++pos_;
                return false;
            case Kind::Size:
                cols_ = int(it.n >> 16);
                rows_ = int(it.n & 0xFFFF);
                break;
            case Kind::Answer:
                answers_.emplace_back(it.text, it.key);
                break;
            case Kind::AnswersOff:
                answers_.clear();
                break;
        }
        ++pos_;
    }
    return true;
}

// The first standing answer whose text the screen shows is typed.
bool ScriptedTerminal::answer_due() {
    if (answers_.empty()) return false;
    std::string screen;
    {
        std::lock_guard lk(screen_lock());
        const uint8_t* v = video_memory();
        for (int r = 0; r < 25; ++r) {
            for (int c = 0; c < 80; ++c) screen += char(v[r * 160 + c * 2]);
            screen += '\n';
        }
    }
    // The same window may rightly come a few times running (one box per condition); a
    // text that the key never takes away must not hold the script for ever.
    constexpr int SAME_SCREEN_MAX = 8;
    if (screen == answered_screen_ && ++same_screen_ > SAME_SCREEN_MAX) return false;
    if (screen != answered_screen_) same_screen_ = 0;
    for (const auto& [text, key] : answers_)
        if (screen.find(text) != std::string::npos) {
            answered_screen_ = screen;
            key_interrupt(key);
            return true;
        }
    return false;
}

// A script types one key at a time, so any room is enough.
void ScriptedTerminal::pump(uint64_t, bool blocking, int) {
    if (blocking && answer_due()) return;
    if (!take_directives(blocking)) return;
    if (pos_ >= items_.size()) {
        if (blocking) fail("ran dry while the program waits for a key");
        return;
    }
    if (!blocking) {
        // A look for a waiting key finds one only when the script says when it is typed.
        bool ready = false;
        if (checks_left_ > 0 && --checks_left_ == 0) ready = true;
        if (due_ns_ && clock().now_ns() >= due_ns_) ready = true;
        if (!ready) return;
        if (!take_directives(true) || pos_ >= items_.size()) return;
    } else if (due_ns_) {
        uint64_t now = clock().now_ns();
        if (now < due_ns_) clock().sleep_ns(due_ns_ - now);
    }
    due_ns_ = 0;
    checks_left_ = -1;
    const Item it = items_[pos_++];
    answered_screen_.clear();
    if (it.kind == Kind::Ctrl_C)
        ::kill(::getpid(), SIGINT);  // what the terminal driver makes of Ctrl-C
    else
        key_interrupt(it.key);
}

void ScriptedTerminal::tell_lost() {
    if (dumps_lost_)
        std::fprintf(stderr, "QV_SCRIPT_OUT: %s: %d screen dumps could not be written: %s\n",
                     out_path_.c_str(), dumps_lost_, first_loss_.c_str());
}

int ScriptedTerminal::on_exit(int code) {
    dump("exit:" + std::to_string(code));
    tell_lost();
    return dumps_lost_ && code == 0 ? 2 : code;
}

std::vector<ScreenDump> read_dump_file(const std::string& path) {
    std::vector<ScreenDump> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("@@ ", 0) != 0) continue;
        ScreenDump d{};
        char label[128] = {};
        std::sscanf(line.c_str() + 3, "%127s %d %d", label, &d.cursor_col, &d.cursor_row);
        d.label = label == std::string("-") ? "" : label;
        for (int r = 0; r < 25 && std::getline(f, line); ++r) {
        }
        for (int r = 0; r < 25 && std::getline(f, line); ++r)
            for (int i = 0; i < 160 && 2 + i * 2 + 1 < int(line.size()); ++i)
                d.cells[r * 160 + i] = uint8_t(std::stoi(line.substr(2 + i * 2, 2), nullptr, 16));
        out.push_back(d);
    }
    return out;
}

}  // namespace plat
