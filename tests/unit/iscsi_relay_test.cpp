// The iSCSI backend's relay on a socket pair standing for the target's connection: the PDU
// streams a target may send, in every cut the network may make of them, and what of them the
// buffer and libiscsi receive.
#include "platform/aspi/iscsi_relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/bytes.h"

namespace {

using plat::aspi::PduRelay;
using qvt::Bytes;
using qvt::put_be;

constexpr uint32_t ITT = 7;

Bytes pdu(uint8_t op, uint32_t itt, const Bytes& data, uint32_t offset = 0, uint8_t flags = 0x80) {
    Bytes p(48 + (data.size() + 3) / 4 * 4, 0);  // the data segment with its padding
    p[0] = op;
    p[1] = flags;
    put_be(&p[5], data.size(), 3);
    put_be(&p[16], itt, 4);
    put_be(&p[40], offset, 4);
    for (size_t i = 0; i < data.size(); ++i) p[48 + i] = data[i];
    return p;
}
Bytes data_in(uint32_t offset, Bytes data, bool status = false, uint32_t itt = ITT) {
    return pdu(0x25, itt, data, offset, status ? 0x81 : 0x00);
}
Bytes header_only(const Bytes& p) {
    Bytes h(p.begin(), p.begin() + 48);
    h[5] = h[6] = h[7] = 0;
    return h;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13);
    return b;
}

// The target's end of a connection that the relay reads, and what libiscsi would read.
struct Wire {
    int target = -1, conn = -1;
    PduRelay relay;
    Bytes seen;  // what reached libiscsi's end

    Wire() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        conn = sv[0];
        target = sv[1];
        EXPECT_TRUE(relay.attach(conn));
    }
    ~Wire() {
        relay.detach();
        close(conn);
        if (target >= 0) close(target);
    }
    // Sends the stream in pieces of `cut` bytes, the relay moving after each.
    bool send(const Bytes& stream, size_t cut) {
        for (size_t at = 0; at < stream.size(); at += cut) {
            size_t n = std::min(cut, stream.size() - at);
            EXPECT_EQ(write(target, stream.data() + at, n), ssize_t(n));
            if (!relay.move()) return false;
            drain();
        }
        return true;
    }
    void drain() {
        uint8_t b[4096];
        ssize_t n;
        while ((n = read(relay.libiscsi_end(), b, sizeof b)) > 0) seen.insert(seen.end(), b, b + n);
    }
};

TEST(PduRelay, PlacesTheCommandsDataInAndPassesOnEverythingElse) {
    const Bytes first = pattern(1000, 1), second = pattern(22, 9);
    const Bytes nop = pdu(0x20, 0xFFFFFFFF, {});
    const Bytes other = data_in(0, pattern(5, 3), false, ITT + 1);  // not the command's
    const Bytes d1 = data_in(0, first), d2 = data_in(1000, second, true);
    const Bytes stream = cat({nop, other, d1, d2});
    for (size_t cut : {size_t(1), size_t(7), size_t(48), size_t(4096)}) {
        SCOPED_TRACE(cut);
        Wire w;
        Bytes buf(1022 + 8, 0xEE);
        w.relay.expect(ITT, buf.data(), 1022);
        ASSERT_TRUE(w.send(stream, cut));
        EXPECT_EQ(w.relay.received(), 1022u);
        EXPECT_FALSE(w.relay.misplaced());
        EXPECT_FALSE(w.relay.overrun());
        EXPECT_TRUE(std::equal(first.begin(), first.end(), buf.begin()));
        EXPECT_TRUE(std::equal(second.begin(), second.end(), buf.begin() + 1000));
        EXPECT_EQ(std::count(buf.begin() + 1022, buf.end(), 0xEE), 8);  // nothing past it
        // libiscsi reads the other PDUs whole and the command's headers without their data.
        EXPECT_EQ(w.seen, cat({nop, other, header_only(d1), header_only(d2)}));
    }
}

TEST(PduRelay, PiecesOutOfPlaceOrBeyondTheBufferAreSaid) {
    struct Case {
        const char* what;
        Bytes stream;
        uint32_t received;
        bool misplaced, overrun;
    } cases[] = {
        {"every piece at offset 0", cat({data_in(0, pattern(8, 1)), data_in(0, pattern(8, 2))}), 8,
         true, false},
        {"a gap", cat({data_in(0, pattern(8, 1)), data_in(12, pattern(4, 2))}), 8, true, false},
        {"more than the buffer", data_in(0, pattern(20, 1)), 16, false, true},
        {"short", data_in(0, pattern(9, 1)), 9, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wire w;
        Bytes buf(24, 0xEE);
        w.relay.expect(ITT, buf.data(), 16);
        ASSERT_TRUE(w.send(c.stream, 5));
        EXPECT_EQ(w.relay.received(), c.received);
        EXPECT_EQ(w.relay.misplaced(), c.misplaced);
        EXPECT_EQ(w.relay.overrun(), c.overrun);
        EXPECT_EQ(std::count(buf.begin() + 16, buf.end(), 0xEE), 8);
    }
}

// A command given up while its data is on the way leaves its buffer alone from then on, and
// the stream stays in step for what follows.
TEST(PduRelay, AForgottenCommandsDataGoesNowhere) {
    Wire w;
    Bytes buf(64, 0xEE);
    w.relay.expect(ITT, buf.data(), 64);
    const Bytes d = data_in(0, pattern(64, 4), true);
    ASSERT_TRUE(w.send(Bytes(d.begin(), d.begin() + 60), 60));
    w.relay.forget();
    const Bytes nop = pdu(0x20, 0xFFFFFFFF, {});
    ASSERT_TRUE(w.send(cat({Bytes(d.begin() + 60, d.end()), nop}), 3));
    EXPECT_EQ(std::count(buf.begin() + 12, buf.end(), 0xEE), 52);
    EXPECT_EQ(w.seen, cat({header_only(d), nop}));
}

TEST(PduRelay, TheTargetsCloseEndsIt) {
    Wire w;
    close(w.target);
    w.target = -1;
    EXPECT_FALSE(w.relay.move());
}

}  // namespace
