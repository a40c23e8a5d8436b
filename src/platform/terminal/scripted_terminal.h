// A terminal that types keys from a script and records the screen: for tests and unattended
// runs. A script that runs dry while the program waits for a key ends the run (exit 98)
// instead of hanging it.
//
// Script: tokens separated by white space, '#' to the end of a line is a comment.
//   x              one character key (any single printable character)
//   "text"         each character of text (\" and \\ escape)
//   Enter Esc Space Bksp Tab Up Down Left Right C-Left C-Right PgUp PgDn Home End Ins Del
//   F1 .. F10      named keys;  C-a .. C-z control characters (C-c is the terminal's Ctrl-C)
//   key:0xSSCC     a raw BIOS key word
//   @dump[:label]  record the screen now
//   @ms:N          the next key is typed only after N ms (a key wait lets the time pass)
//   @check:N       the next key is typed at the Nth look for a waiting key from now
//   @sig:INT|ABRT|FPE|TERM   the process receives that signal
//   @size:CxR      the terminal's size from here on (1 to 1000 each way)
//   @on:"text" K   a standing answer: from here on, whenever the program waits for a key
//                  while the screen shows text, the key K (one key token) is typed and the
//                  script stays where it is; keys the program only looks for are never
//                  answered. For windows that come as often as a run makes them (an error
//                  window, a question about a bad block). An answer is typed at most 8
//                  times running on the same screen: a text that the key does not take
//                  away then waits for the script.
//   @off           ends every standing answer
// A key of the script itself is typed only when the program waits for one, or at a look for
// a waiting key that @ms or @check names: a key meant for the end of a test never cuts it
// short at a look.
// Numbers are decimal or 0x hexadecimal; @ms is at most a day (86400000).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/terminal.h"

namespace plat {

struct ScreenDump {
    std::string label;
    uint8_t cells[4000];
    int cursor_col, cursor_row;
};

// One step of a key script: a key, or a directive.
struct ScriptStep {
    enum class Kind { Key, Dump, Ms, Check, Signal, Size, Ctrl_C, Answer, AnswersOff };
    Kind kind;
    uint16_t key = 0;
    uint64_t n = 0;
    std::string text;
};
// Parses a key script. False, with the reason in error, when it is not one; it never ends
// the process, so any text may be given to it.
bool parse_key_script(const std::string& script, std::vector<ScriptStep>& out, std::string& error);

class ScriptedTerminal final : public Terminal {
  public:
    // out_path: where each dump is appended as text ("" keeps dumps in memory only), each
    // one whole or not at all.
    ScriptedTerminal(const std::string& script, const std::string& out_path);
    int columns() override { return cols_; }
    int rows() override { return rows_; }
    bool has_colour() override { return true; }
    // Dumps read video memory itself: nothing needs showing.
    void present(const uint8_t*, int, int, bool) override {}
    void pump(uint64_t timeout_ns, bool blocking, int room) override;
    void wake() override {}
    void shutdown() override {}
    // A run that ends with 0 after a dump could not be written ends with 2 instead.
    int on_exit(int code) override;

    const std::vector<ScreenDump>& dumps() const { return dumps_; }
    bool finished() const { return pos_ >= items_.size(); }

  private:
    using Kind = ScriptStep::Kind;
    using Item = ScriptStep;
    // Runs directives up to the next key; false when a signal was sent (the wait ends).
    bool take_directives(bool dumps);
    void dump(const std::string& label);
    [[noreturn]] void fail(const std::string& why);
    void tell_lost();  // the line on the error stream for dumps that were lost

    std::vector<Item> items_;
    size_t pos_ = 0;
    int cols_ = 80, rows_ = 25;
    std::string out_path_;
    std::vector<ScreenDump> dumps_;
    // The standing answers: the text to look for and the key.
    std::vector<std::pair<std::string, uint16_t>> answers_;
    std::string answered_screen_;
    int same_screen_ = 0;
    bool answer_due();
    int dumps_lost_ = 0;      // dumps that could not be written to out_path_
    std::string first_loss_;  // the system's reason for the first
    // Conditions on the next key.
    uint64_t due_ns_ = 0;
    int64_t checks_left_ = -1;
};

// Parses a screen dump file written by a ScriptedTerminal.
std::vector<ScreenDump> read_dump_file(const std::string& path);
// Row r of a dump as UTF-8 text (80 cells).
std::string dump_row(const ScreenDump& d, int r);

}  // namespace plat
