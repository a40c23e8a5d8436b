// The fake portal: one thread accepts and holds (or closes, or answers) the connections
// until the portal goes away. The fake target: one thread accepts, one a connection serves
// its PDUs (RFC 7143 layouts, no digests) until the initiator logs out or goes away.
#include "support/fake_portal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qvt {

namespace {

// A socket listening on 127.0.0.1 at a port of the kernel's choice (into port); -1 and port
// untouched when there is none.
int listen_on_loopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Tells the accepting thread (and every thread polling the event) to end, and waits for it.
void stop(std::thread& t, int stop_fd) {
    if (!t.joinable()) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stop_fd, &one, sizeof one);
    t.join();
}

}  // namespace

FakePortal::FakePortal(Mode mode) : mode_(mode) {
    listen_fd_ = listen_on_loopback(port_);
    if (listen_fd_ < 0) return;
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

FakePortal::~FakePortal() {
    stop(thread_, stop_fd_);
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

// ---- The fake target ----

namespace {

constexpr size_t BHS = 48;
constexpr uint32_t DATA_IN_CHUNK = 8192;  // within any initiator's receive segment length
constexpr uint32_t CMD_WINDOW = 32;
constexpr uint32_t NO_TAG = 0xFFFFFFFF;

enum : uint8_t {
    NOP_OUT = 0x00,
    SCSI_CMD = 0x01,
    LOGIN_REQ = 0x03,
    TEXT_REQ = 0x04,
    DATA_OUT = 0x05,
    LOGOUT_REQ = 0x06,
    NOP_IN = 0x20,
    SCSI_RSP = 0x21,
    LOGIN_RSP = 0x23,
    TEXT_RSP = 0x24,
    DATA_IN = 0x25,
    LOGOUT_RSP = 0x26,
    R2T = 0x31,
};

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

struct Pdu {
    uint8_t h[BHS] = {};
    std::vector<uint8_t> data;
    uint8_t op() const { return h[0] & 0x3F; }
    uint32_t itt() const { return get32(h + 16); }
};

// One connection's reading and writing, bounded by the stop event.
struct Conn {
    int fd, stop;
    uint32_t stat_sn = 1, exp_cmd_sn = 0;

    bool wait_readable() {
        pollfd f[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        int r;
        while ((r = poll(f, 2, -1)) < 0 && errno == EINTR) {
        }
        return r > 0 && !f[1].revents && f[0].revents;
    }
    bool read_all(uint8_t* p, size_t n) {
        while (n) {
            if (!wait_readable()) return false;
            ssize_t r = recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    bool read(Pdu& p) {
        if (!read_all(p.h, BHS)) return false;
        size_t ahs = size_t(p.h[4]) * 4, len = get32(p.h + 4) & 0xFFFFFF;
        std::vector<uint8_t> skip(ahs);
        if (ahs && !read_all(skip.data(), ahs)) return false;
        p.data.assign((len + 3) & ~size_t(3), 0);
        if (!p.data.empty() && !read_all(p.data.data(), p.data.size())) return false;
        p.data.resize(len);
        if (!(p.h[0] & 0x40)) exp_cmd_sn = get32(p.h + 24) + 1;  // not immediate: counted
        return true;
    }
    // A response with the sequence numbers filled in (StatSN only where it carries status).
    bool send(Pdu& p, bool status) {
        put32(p.h + 4, uint32_t(p.data.size()));  // the AHS length byte stays 0
        if (status) put32(p.h + 24, stat_sn++);
        put32(p.h + 28, exp_cmd_sn);
        put32(p.h + 32, exp_cmd_sn + CMD_WINDOW);
        std::vector<uint8_t> out(p.h, p.h + BHS);
        out.insert(out.end(), p.data.begin(), p.data.end());
        out.resize((out.size() + 3) & ~size_t(3), 0);
        return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
    }
};

void add_keys(std::vector<uint8_t>& d, std::initializer_list<std::string> keys) {
    for (const std::string& k : keys) d.insert(d.end(), k.c_str(), k.c_str() + k.size() + 1);
}

bool has_key(const std::vector<uint8_t>& d, const std::string& key) {
    std::string text(d.begin(), d.end());
    return text.find(key) != std::string::npos;
}

}  // namespace

FakeTarget::FakeTarget(Answerer answer) : answer_(std::move(answer)) {
    listen_fd_ = listen_on_loopback(port_);
    if (listen_fd_ < 0) return;
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

FakeTarget::~FakeTarget() {
    stop(thread_, stop_fd_);
    for (std::thread& c : connections_) c.join();
    if (stop_fd_ >= 0) close(stop_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<FakeCommand> FakeTarget::commands() {
    std::lock_guard lk(mu_);
    return commands_;
}

void FakeTarget::run() {
    for (;;) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) break;
        if (!(fds[1].revents & POLLIN)) continue;
        int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) connections_.emplace_back([this, c] { serve(c); });
    }
}

void FakeTarget::serve(int fd) {
    Conn c{fd, stop_fd_};
    Pdu in;
    bool discovery = false;
    while (c.read(in)) {
        Pdu out;
        std::memcpy(out.h + 16, in.h + 16, 4);  // the initiator task tag
        switch (in.op()) {
            case LOGIN_REQ: {
                c.exp_cmd_sn = get32(in.h + 24);
                discovery = has_key(in.data, "SessionType=Discovery");
                out.h[0] = LOGIN_RSP;
                // Whatever stage the initiator is in, straight on to full feature phase.
                out.h[1] = uint8_t(0x80 | (in.h[1] & 0x0C) | 0x03);
                std::memcpy(out.h + 8, in.h + 8, 6);  // ISID
                out.h[15] = 1;                        // TSIH
                add_keys(out.data,
                         {"HeaderDigest=None", "DataDigest=None", "MaxRecvDataSegmentLength=262144",
                          "ImmediateData=Yes", "InitialR2T=Yes", "MaxBurstLength=262144",
                          "FirstBurstLength=262144"});
                if (!discovery) {
                    add_keys(out.data, {"TargetPortalGroupTag=1"});
                    ++logins_;
                }
                if (!c.send(out, true)) return close(fd), void();
                break;
            }
            case TEXT_REQ:
                out.h[0] = TEXT_RSP;
                out.h[1] = 0x80;
                put32(out.h + 20, NO_TAG);
                add_keys(out.data, {std::string("TargetName=") + NAME,
                                    "TargetAddress=127.0.0.1:" + std::to_string(port_) + ",1"});
                if (!c.send(out, true)) return close(fd), void();
                break;
            case NOP_OUT:
                if (in.itt() == NO_TAG) break;  // an answer to a ping of ours: none sent
                out.h[0] = NOP_IN;
                out.h[1] = 0x80;
                std::memcpy(out.h + 8, in.h + 8, 8);
                put32(out.h + 20, NO_TAG);
                out.data = in.data;
                if (!c.send(out, true)) return close(fd), void();
                break;
            case LOGOUT_REQ:
                out.h[0] = LOGOUT_RSP;
                out.h[1] = 0x80;
                c.send(out, true);
                return close(fd), void();
            case SCSI_CMD: {
                FakeCommand cmd;
                cmd.cdb.assign(in.h + 32, in.h + 48);
                cmd.expected_len = get32(in.h + 20);
                cmd.read = in.h[1] & 0x40;
                cmd.write = in.h[1] & 0x20;
                cmd.data_out = in.data;
                // The rest of the data-out, asked for with one R2T.
                if (cmd.write && cmd.data_out.size() < cmd.expected_len) {
                    Pdu r2t;
                    r2t.h[0] = R2T;
                    r2t.h[1] = 0x80;
                    std::memcpy(r2t.h + 8, in.h + 8, 12);  // LUN, ITT
                    put32(r2t.h + 20, 0x1000);             // the target transfer tag
                    put32(r2t.h + 40, uint32_t(cmd.data_out.size()));
                    put32(r2t.h + 44, cmd.expected_len - uint32_t(cmd.data_out.size()));
                    if (!c.send(r2t, false)) return close(fd), void();
                    Pdu d;
                    do {
                        if (!c.read(d) || d.op() != DATA_OUT) return close(fd), void();
                        cmd.data_out.insert(cmd.data_out.end(), d.data.begin(), d.data.end());
                    } while (!(d.h[1] & 0x80));
                }
                FakeAnswer a = answer_(cmd);
                {
                    std::lock_guard lk(mu_);
                    commands_.push_back(cmd);
                }
                uint32_t want = uint32_t(a.data.size()), edtl = cmd.expected_len;
                uint32_t sent = cmd.read ? std::min(want, edtl) : 0;
                const uint32_t chunk = a.piece ? a.piece : DATA_IN_CHUNK;
                for (uint32_t at = 0, sn = 0; at < sent; at += chunk, ++sn) {
                    Pdu d;
                    d.h[0] = DATA_IN;
                    uint32_t n = std::min(chunk, sent - at);
                    d.h[1] = at + n == sent ? 0x80 : 0x00;
                    std::memcpy(d.h + 8, in.h + 8, 12);
                    put32(d.h + 20, NO_TAG);
                    put32(d.h + 36, sn);
                    put32(d.h + 40, a.all_at_zero ? 0 : at);
                    d.data.assign(a.data.begin() + at, a.data.begin() + at + n);
                    if (!c.send(d, false)) return close(fd), void();
                }
                out.h[0] = SCSI_RSP;
                uint8_t flags = 0x80;
                uint32_t residual = a.residual_count;
                switch (a.residual) {
                    case FakeAnswer::Residual::FromData:
                        if (cmd.read && want < edtl) flags |= 0x02, residual = edtl - want;
                        if (cmd.read && want > edtl) flags |= 0x04, residual = want - edtl;
                        break;
                    case FakeAnswer::Residual::Under:
                        flags |= 0x02;
                        break;
                    case FakeAnswer::Residual::Over:
                        flags |= 0x04;
                        break;
                    case FakeAnswer::Residual::None:
                        break;
                }
                if (!(flags & 0x06)) residual = 0;
                out.h[1] = flags;
                out.h[2] = a.response;
                out.h[3] = a.status;
                put32(out.h + 44, residual);
                if (a.status == 0x02 && !a.no_segment) {
                    out.data = {uint8_t(a.sense.size() >> 8), uint8_t(a.sense.size())};
                    out.data.insert(out.data.end(), a.sense.begin(), a.sense.end());
                }
                if (!c.send(out, true)) return close(fd), void();
                break;
            }
            default:
                return close(fd), void();  // nothing else is spoken here
        }
        in = Pdu{};
    }
    close(fd);
}

}  // namespace qvt
