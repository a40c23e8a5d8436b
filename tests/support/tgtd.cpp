// Starts tgtd_supervisor.sh with a pipe each way and talks to it line by line; the pipe to
// its stdin is also its life line: however this process ends, the supervisor cleans up.
#include "support/tgtd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

extern char** environ;

namespace qvt {

bool Tgtd::start(std::string& skip_reason, const std::vector<std::string>& env) {
    signal(SIGPIPE, SIG_IGN);  // a supervisor that died fails the order, not the process
    char tmpl[] = "/tmp/qv-tgtd.XXXXXX";
    if (!mkdtemp(tmpl)) {
        skip_reason = "no temporary directory";
        return false;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        skip_reason = "no pipes";
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = std::string(QV_SOURCE_DIR) + "/tests/integration/tgtd_supervisor.sh";
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("bash"), script.data(), tmpl, nullptr};
    int rc = posix_spawn(&pid_, "/bin/bash", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        skip_reason = "cannot run bash";
        return false;
    }
    std::string line;
    if (!read_line(line, 30000)) {
        skip_reason = "the tgtd supervisor did not answer";
        stop();
        return false;
    }
    if (line.rfind("ready ", 0) != 0) {
        skip_reason = line.rfind("skip ", 0) == 0 ? line.substr(5) : line;
        stop();
        return false;
    }
    port_ = std::atoi(line.c_str() + 6);
    return true;
}

bool Tgtd::read_line(std::string& line, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[256];
        ssize_t n = read(from_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<size_t>(n));
    }
}

bool Tgtd::ask(const std::string& cmd, std::string& answer) {
    std::string l = cmd + "\n";
    if (to_ < 0 || write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return false;
    return read_line(answer, 30000) && answer.rfind("ok", 0) == 0;
}

bool Tgtd::order(const std::string& cmd) {
    std::string answer;
    return ask(cmd, answer) && answer == "ok";
}

long long Tgtd::bytes_read() {
    std::string answer;
    if (!ask("rchar", answer) || answer.size() < 4) return -1;
    return std::atoll(answer.c_str() + 3);
}

void Tgtd::stop() {
    if (to_ >= 0) close(to_);  // end of orders: the supervisor's trap takes everything down
    to_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (from_ >= 0) close(from_);
    from_ = -1;
}

std::unique_ptr<Tgtd> start_tgtd(std::string& skip_reason) {
    auto t = std::make_unique<Tgtd>();
    if (!t->start(skip_reason)) t.reset();
    return t;
}

int unused_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

}  // namespace qvt
