// Temporary directories, files and the pseudo-terminal runner of the installer's tests.
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace insttest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/qvinstall-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string& name) const {
    std::string p = path_ + "/" + name;
    std::error_code ec;
    fs::create_directories(p, ec);
    return p;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> make_env(const std::vector<std::string>& entries) {
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    env.insert(env.end(), entries.begin(), entries.end());
    return env;
}

PtySession::PtySession() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) master_ = slave_ = -1;
}

PtySession::~PtySession() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

bool PtySession::start(const std::string& exe, const std::vector<std::string>& env,
                       const std::string& cwd) {
    if (master_ < 0 || pid_ > 0) return false;
    std::vector<char*> envp;
    std::vector<std::string> env_copy = env;
    for (std::string& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe_copy = exe;
    char* argv[] = {exe_copy.data(), nullptr};
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        close(master_);
        if (login_tty(slave_) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
        execve(exe_copy.c_str(), argv, envp.data());
        _exit(127);
    }
    return true;
}

void PtySession::pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') out_ += buf[i];
}

bool PtySession::expect(const std::string& text, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t at = out_.find(text, mark_);
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        pump(20);
    }
}

void PtySession::send(const std::string& keys) {
    ssize_t n = write(master_, keys.data(), keys.size());
    (void)n;
}

bool PtySession::answer(const std::vector<std::string>& prompts_and_keys) {
    for (size_t i = 0; i + 1 < prompts_and_keys.size(); i += 2) {
        if (!expect(prompts_and_keys[i])) return false;
        send(prompts_and_keys[i + 1]);
    }
    return true;
}

int PtySession::wait_exit(int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = -1;
    while (pid_ > 0) {
        pump(10);
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
        } else if (std::chrono::steady_clock::now() >= until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
    }
    // What the program wrote just before it ended.
    size_t before;
    do {
        before = out_.size();
        pump(20);
    } while (out_.size() != before);
    return status;
}

std::string PtySession::output() {
    pump(0);
    return out_;
}

termios PtySession::modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

}  // namespace insttest
