// Fuzz target: the iSCSI backend's relay reading whatever a target sends. The first bytes
// choose the READ's length, how the network cuts the stream and when the command is given
// up; the rest is the stream. The buffer is exactly the READ's length, so a byte placed
// outside it is the sanitizer's to find.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/aspi/iscsi_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t len = (uint32_t(data[0]) << 8 | data[1]) % 8193;
    const size_t cut = 1 + data[2] % 97;
    const size_t forget_at = data[3] % 8 == 0 ? size_t(data[3]) * 16 : SIZE_MAX;
    data += 4;
    size -= 4;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return 0;
    std::vector<uint8_t> buf(len);
    {
        plat::aspi::PduRelay relay;
        if (relay.attach(sv[0])) {
            relay.expect(7, buf.data(), len);  // the task tag the seeds give their data-in
            uint8_t sink[4096];
            for (size_t at = 0; at < size; at += cut) {
                size_t n = std::min(cut, size - at);
                if (write(sv[1], data + at, n) != ssize_t(n)) break;
                if (at >= forget_at) relay.forget();
                if (!relay.move()) break;
                while (read(relay.libiscsi_end(), sink, sizeof sink) > 0) {
                }
            }
            if (relay.received() > len) __builtin_trap();
        }
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
