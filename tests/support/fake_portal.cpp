// The fake portal: one thread accepts and holds (or closes, or answers) the connections
// until the portal goes away.
#include "support/fake_portal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace qvt {

FakePortal::FakePortal(Mode mode) : mode_(mode) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

FakePortal::~FakePortal() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
}

void FakePortal::run() {
    std::vector<int> held;
    for (;;) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) break;
        if (!(fds[1].revents & POLLIN)) continue;
        int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++accepted_;
        if (mode_ == Mode::Garbage) {
            // 48 bytes where a login response belongs: an opcode no target sends, nonsense after.
            // They go out once the login request is in (2 s at most), as a response would: sent
            // sooner, they can reach libiscsi before its login is on the wire, which it takes
            // as a broken connection rather than as a reply to drop, and the portal would then
            // fail fast or time out by the scheduler's whim.
            pollfd in = {c, POLLIN, 0};
            if (poll(&in, 1, 2000) == 1 && (in.revents & POLLIN)) {
                uint8_t login[4096];
                [[maybe_unused]] ssize_t got = recv(c, login, sizeof login, MSG_DONTWAIT);
            }
            uint8_t junk[48];
            for (int i = 0; i < 48; ++i) junk[i] = uint8_t(0xF7 ^ (i * 37));
            junk[4] = junk[5] = junk[6] = junk[7] = 0;  // no segment follows to wait for
            [[maybe_unused]] ssize_t n = send(c, junk, sizeof junk, MSG_NOSIGNAL);
        }
        if (mode_ == Mode::Closes) {
            close(c);
            continue;
        }
        held.push_back(c);  // never read: what was sent stays unanswered
    }
    for (int c : held) close(c);
}

}  // namespace qvt
