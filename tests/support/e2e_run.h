// Runs the real qvtest binary on a key script in a fresh work directory and hands back what
// it left: exit code, output streams, screen dumps and the directory's files.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/tests.h"
#include "platform/terminal/scripted_terminal.h"

namespace qvt {

struct RunOptions {
    std::map<std::string, std::string> env;    // added to the program's environment
    std::map<std::string, std::string> files;  // name -> contents, written into the work dir first
    bool data_files = true;  // copy the program's data files (help.dat, ...) into the work dir
    std::string work_dir;    // reuse this directory instead of a fresh one
    std::vector<std::string> args;  // the program's arguments
    bool scripted = true;           // QV_SCRIPT set to the script (false: no key script, no dumps)
};

struct RunResult {
    int exit_code = -1;  // -1: killed by a signal or did not start
    std::string out, err;
    std::vector<plat::ScreenDump> dumps;
    std::string work_dir;  // removed when the last copy of a result that made it goes away
    std::shared_ptr<void> owner;
    // The dump with this label (the last one of that name); aborts the test if missing.
    const plat::ScreenDump& dump(const std::string& label) const;
    std::string row(const std::string& label, int r) const;
    std::string file(const std::string& name) const;  // contents of a file the run left
};

RunResult run_qvtest(const std::string& script, const RunOptions& opt = {});

// The attribute and character of a dump cell.
inline unsigned attr_at(const plat::ScreenDump& d, int col, int row) {
    return d.cells[row * 160 + col * 2 + 1];
}
inline unsigned char_at(const plat::ScreenDump& d, int col, int row) {
    return d.cells[row * 160 + col * 2];
}
// Text of the cells col..col+len-1 of a row, as code page 437 bytes.
std::string cells_text(const plat::ScreenDump& d, int col, int row, int len);
// The whole screen as code page 437 text, each row followed by a newline.
std::string screen_lines(const plat::ScreenDump& d);
bool contains(const std::string& s, const std::string& part);
// The whole of a file, as bytes; "" when it cannot be read.
std::string file_text(const std::filesystem::path& p);
// Settings and files for a run.
RunOptions options(std::map<std::string, std::string> env,
                   std::map<std::string, std::string> files = {});

// A QV_ANSWERS file that answers the windows a run raises as often as the drive makes them,
// by their prompts' ids, as an unattended run answers them: the error window and a message
// box with Enter, the flaw-list question with n.
inline std::string standing_answers() {
    std::string s;
    for (auto [id, answer] : {std::pair{PromptId::ErrorWindow, "Enter"},
                              {PromptId::MessageBox, "Enter"},
                              {PromptId::FlawList, "n"}})
        s += std::string(prompt_row(id).name) + " " + answer + "\n";
    return s;
}
// The keys that choose a row of the Test menu.
inline std::string test_keys(TestId id) {
    return std::string("t ") + test_row(id).hot;
}

}  // namespace qvt
