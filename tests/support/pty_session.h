// Runs a program in a pseudo-terminal and reads its screen back through libvterm, the way a
// person's xterm-256color would show it: text, colours, cursor, and the terminal's modes.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/terminal/scripted_terminal.h"

struct VTerm;
struct VTermScreen;

namespace qvt {

// One cell as the emulator shows it. Colours are xterm palette indexes, -1 the default.
struct PtyCell {
    char32_t ch = ' ';
    int fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false;
};

class PtySession {
  public:
    PtySession() = default;
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    ~PtySession();  // a program still running is killed

    // Starts argv[0] (with argv) in a fresh pseudo-terminal of cols x rows, TERM=xterm-256color,
    // a UTF-8 locale, no QV_ settings but those in env, no terminfo places but those in env
    // (TERMINFO, TERMINFO_DIRS, TERMCAP), in work_dir ("" = a fresh directory holding the
    // program's data files).
    bool start(const std::vector<std::string>& argv, int cols = 80, int rows = 25,
               const std::map<std::string, std::string>& env = {},
               const std::string& work_dir = "");
    // The real qvtest binary.
    bool start_qvtest(int cols = 80, int rows = 25,
                      const std::map<std::string, std::string>& env = {});

    void send(const std::string& bytes);
    // Feeds the program's output to the emulator until pred() holds (true) or timeout_ms of
    // real time pass (false); the program ending also ends the wait, and so does, with
    // quiet_ms > 0, that long without a byte from the program (a screen that has settled).
    bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000, int quiet_ms = 0);
    bool wait_for_text(const std::string& utf8, int timeout_ms = 10000);
    // Waits for the program's end; its exit code, or -1 (killed, or still running at timeout).
    int wait_exit(int timeout_ms = 10000);
    bool killed_by(int sig) const;
    // Changes the size of the terminal (the program gets SIGWINCH).
    void resize(int cols, int rows);

    bool contains(const std::string& utf8) const;
    std::string row(int r) const;  // UTF-8, trailing blanks kept
    std::string screen_text() const;
    PtyCell cell(int col, int row) const;
    void cursor(int& col, int& row) const;
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    const std::string& output() const { return output_; }  // every byte the program wrote
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !exited_; }
    // The modes of the terminal's slave side, as the program left them.
    struct termios modes() const;
    const struct termios& modes_at_start() const { return modes_at_start_; }
    const std::string& work_dir() const { return work_dir_; }

  private:
    bool pump_once(int timeout_ms);
    void reap(bool block);

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    int cols_ = 80, rows_ = 25;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string output_;
    std::string work_dir_;
    struct termios modes_at_start_ {};
};

// How a terminal shows the PC colours: as 16 colours; as 8 with bright foregrounds bold;
// without colours (70h in reverse video).
enum class Palette { Sixteen, Eight, Mono };

// Where the emulator does not show video memory, cell by cell: the character through code page
// 437, foreground, background, bold, blink, reverse as the palette gives them (a blank's
// foreground is not seen and not compared); then the cursor. "" when the screen shows exactly
// the dump (within the terminal's size).
std::string screen_vs_dump(const PtySession& s, const plat::ScreenDump& d,
                           Palette palette = Palette::Sixteen, bool with_cursor = true);

// Sends keys and waits until the terminal shows the dump taken after them on the scripted run;
// false (and a failure naming the comparison and its palette) when it does not.
bool expect_shows(PtySession& s, const std::string& keys, const plat::ScreenDump& d,
                  const std::string& what, Palette palette = Palette::Sixteen);

}  // namespace qvt
