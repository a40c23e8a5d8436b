// What the installer's tests share: temporary directories, whole files, and the real
// install binary run in a pseudo-terminal, answered key by key.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace insttest {

// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Makes and returns path()/name.
    std::string sub(const std::string& name) const;

  private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Names of the entries of a directory, sorted; empty when it does not exist.
std::vector<std::string> list_dir(const std::string& dir);

// The real program on a pseudo-terminal. The test keeps the terminal's other end open, so
// it can read the terminal's modes after the program has gone.
class PtySession {
  public:
    PtySession();  // opens the terminal; start() runs the program on it
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Starts exe in cwd with exactly env; false when it cannot.
    bool start(const std::string& exe, const std::vector<std::string>& env, const std::string& cwd);
    // Waits until the output after the last text found holds text; false after a timeout.
    bool expect(const std::string& text, int timeout_ms = 10000);
    void send(const std::string& keys);
    // Answers each prompt with its key: {prompt, key, prompt, key, ...}.
    bool answer(const std::vector<std::string>& prompts_and_keys);
    // The wait status once the program ended (killing it after the timeout: -1).
    int wait_exit(int timeout_ms = 10000);
    // Everything the program printed so far, line ends as "\n".
    std::string output();
    termios modes() const;

  private:
    void pump(int timeout_ms);
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    std::string out_;
    size_t mark_ = 0;
};

// An environment for the program: a PATH, the given entries, and the sanitizers' options.
std::vector<std::string> make_env(const std::vector<std::string>& entries);

}  // namespace insttest
