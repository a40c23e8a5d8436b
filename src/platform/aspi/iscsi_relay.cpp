// The relay between a target's connection and libiscsi's reading of it (iscsi_relay.h).
// libiscsi keeps its descriptor number throughout; only while it reads does that number
// stand for the pair's end, so everything it writes goes to the target unrelayed.
#include "platform/aspi/iscsi_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern "C" {
#include <iscsi/iscsi.h>
}

#include "platform/aspi/scsi.h"

namespace plat::aspi {

namespace {

constexpr uint8_t OP_SCSI_RESPONSE = 0x21;
constexpr uint8_t OP_DATA_IN = 0x25;
constexpr uint8_t DATA_IN_STATUS = 0x01;  // the S bit: the status comes with the data
// Rounds of reading and handing on in one service: each ends when libiscsi has what came.
constexpr int MAX_ROUNDS = 16;

int unread(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

bool PduRelay::attach(int fd) {
    detach();
    int sv[2];
    if (fd < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    lib_ = sv[0];
    ours_ = sv[1];
    // dup, not F_DUPFD: the thread sanitizer follows dup and keeps what the socket syncs.
    tcp_ = dup(fd);
    if (tcp_ < 0 || fcntl(tcp_, F_SETFD, FD_CLOEXEC) != 0) {
        detach();
        return false;
    }
    fd_ = fd;
    hdr_pos_ = 0;
    mode_ = Mode::Header;
    left_ = pad_ = 0;
    place_header_ = false;
    pending_.clear();
    in_pair_ = 0;
    buf_ = nullptr;
    return true;
}

// libiscsi's descriptor stays its own: iscsi_destroy_context closes it.
void PduRelay::detach() {
    close_fd(tcp_);
    close_fd(lib_);
    close_fd(ours_);
    fd_ = -1;
    buf_ = nullptr;
}

void PduRelay::expect(uint32_t itt, uint8_t* buf, uint32_t len) {
    itt_ = itt;
    buf_ = len ? buf : nullptr;
    len_ = len;
    received_ = 0;
    misplaced_ = overrun_ = false;
}

void PduRelay::forget() {
    // The rest of a piece on its way belongs to nobody now: read past it.
    if (mode_ == Mode::Place) {
        mode_ = Mode::Skip;
        left_ += pad_;
        pad_ = 0;
    }
    buf_ = nullptr;
}

int PduRelay::service(iscsi_context* ctx, int revents) {
    if (!attached() || fd_ < 0 || !(revents & POLLIN)) return iscsi_service(ctx, revents);
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        const bool open = move();
        const size_t before = in_pair_;
        if (before > 0) {
            if (libiscsi_reads(ctx) < 0) return -1;
            // It read on while its command was outstanding, so the PDU that ended the
            // command, the last one passed on, left nothing behind it.
            in_pair_ = finished_ ? 0 : static_cast<size_t>(unread(lib_));
        }
        if (!open) return -1;
        // libiscsi waits for the rest of a PDU, or has all there is: the round is over. It
        // stops after one PDU when nothing of its own is outstanding, hence the rounds.
        if (before == 0 || finished_ || in_pair_ == before ||
            (in_pair_ == 0 && pending_.empty() && drained_))
            break;
    }
    return (revents & POLLOUT) ? iscsi_service(ctx, POLLOUT) : 0;
}

int PduRelay::libiscsi_reads(iscsi_context* ctx) {
    if (dup3(lib_, fd_, O_CLOEXEC) < 0) return -1;
    int r = iscsi_service(ctx, POLLIN);
    if (iscsi_get_fd(ctx) != fd_) {  // it gave the connection up: the number is no longer ours
        fd_ = -1;
        return -1;
    }
    if (dup3(tcp_, fd_, O_CLOEXEC) < 0) return -1;
    return r;
}

bool PduRelay::move() {
    uint8_t scratch[16384];
    drained_ = finished_ = false;
    for (;;) {
        if (!flush()) return true;  // libiscsi reads first
        ssize_t n;
        switch (mode_) {
            case Mode::Header:
                n = recv(tcp_, hdr_ + hdr_pos_, BHS - hdr_pos_, 0);
                break;
            case Mode::Place:
                n = recv(tcp_, buf_ + received_, left_, 0);
                break;
            default:
                n = recv(tcp_, scratch, std::min(left_, sizeof scratch), 0);
                break;
        }
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            drained_ = true;
            return true;
        }
        const auto got = static_cast<size_t>(n);
        switch (mode_) {
            case Mode::Header:
                hdr_pos_ += got;
                if (hdr_pos_ == BHS) begin_pdu();
                break;
            case Mode::Place:
                received_ += static_cast<uint32_t>(got);
                left_ -= got;
                break;
            case Mode::Forward:
                pending_.insert(pending_.end(), scratch, scratch + got);
                left_ -= got;
                break;
            case Mode::Skip:
                left_ -= got;
                break;
        }
        // The command's last PDU is passed on: the rest waits for the next poll, which sees
        // it (a read that finds the socket empty is saved).
        if (end_pdu() && flush()) {
            finished_ = true;
            return true;
        }
    }
}

// A whole header is in: where its data segment goes.
void PduRelay::begin_pdu() {
    hdr_pos_ = 0;
    const size_t ahs = size_t(hdr_[4]) * 4;
    const uint32_t dsl = get_be24(hdr_ + 5);
    const size_t pad = (4 - dsl % 4) % 4;
    if ((hdr_[0] & 0x3F) == OP_DATA_IN && ahs == 0 && buf_ && get_be32(hdr_ + 16) == itt_) {
        // The pieces must tile the buffer from 0, each where the last one ended (the session
        // asks for data PDUs in order); libiscsi gets the header without its data segment.
        place_header_ = true;
        const uint32_t offset = get_be32(hdr_ + 40);
        if (offset != received_) {
            misplaced_ = true;
            mode_ = Mode::Skip;
            left_ = dsl + pad;
            return;
        }
        const uint32_t take = std::min(dsl, len_ - received_);
        if (take < dsl) overrun_ = true;
        mode_ = Mode::Place;
        left_ = take;
        pad_ = (dsl - take) + pad;
        return;
    }
    pending_.insert(pending_.end(), hdr_, hdr_ + BHS);
    mode_ = Mode::Forward;
    left_ = ahs + dsl + pad;
}

// Moves on from a phase that has all its bytes; true when that ended a PDU with the
// status of the command in flight.
bool PduRelay::end_pdu() {
    bool status = false;
    while (mode_ != Mode::Header && left_ == 0) {
        if (mode_ == Mode::Place) {
            mode_ = Mode::Skip;
            left_ = std::exchange(pad_, 0);
            continue;
        }
        if (place_header_) {
            hdr_[5] = hdr_[6] = hdr_[7] = 0;  // no data segment follows
            pending_.insert(pending_.end(), hdr_, hdr_ + BHS);
            place_header_ = false;
        }
        const uint8_t op = hdr_[0] & 0x3F;
        status = get_be32(hdr_ + 16) == itt_ &&
                 (op == OP_SCSI_RESPONSE || (op == OP_DATA_IN && (hdr_[1] & DATA_IN_STATUS)));
        mode_ = Mode::Header;
    }
    return status;
}

// false: the pair is full until libiscsi reads.
bool PduRelay::flush() {
    size_t sent = 0;
    while (sent < pending_.size()) {
        ssize_t n = send(ours_, pending_.data() + sent, pending_.size() - sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        sent += static_cast<size_t>(n);
    }
    in_pair_ += sent;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
    return pending_.empty();
}

}  // namespace plat::aspi
