// Reads a target's PDUs ahead of libiscsi. libiscsi writes a READ's data-in into the caller's
// buffer at whatever offset each piece names and keeps no count, so a target that sends too
// little, too much or pieces that overlap completes GOOD. The relay places the data-in of the
// command in flight itself, checks that its pieces follow each other, and counts them; every
// PDU still reaches libiscsi, through a socket pair, a data-in's header with its data segment
// taken out. What libiscsi writes goes straight to the target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct iscsi_context;

namespace plat::aspi {

class PduRelay {
  public:
    PduRelay() = default;
    ~PduRelay() { detach(); }
    PduRelay(const PduRelay&) = delete;
    PduRelay& operator=(const PduRelay&) = delete;

    // Takes over the reading of libiscsi's connection fd, at a PDU boundary: after the
    // login, with nothing outstanding. The session must use no header digest.
    bool attach(int fd);
    void detach();
    bool attached() const { return tcp_ >= 0; }

    // The command in flight: its task tag and the buffer its data-in belongs in.
    void expect(uint32_t itt, uint8_t* buf, uint32_t len);
    void forget();
    // What the command's data-in brought: the bytes placed in order from offset 0; whether a
    // piece started anywhere else (a protocol failure of the target); whether the target
    // sent more than the buffer holds.
    uint32_t received() const { return received_; }
    bool misplaced() const { return misplaced_; }
    bool overrun() const { return overrun_; }

    // iscsi_service for the connection: what came in is read through the relay.
    int service(iscsi_context* ctx, int revents);

    // The relay's half of service(): reads what the connection holds and passes on what is
    // for libiscsi, to the descriptor it reads from; false once the connection has ended.
    bool move();
    int libiscsi_end() const { return lib_; }

  private:
    enum class Mode { Header, Place, Skip, Forward };
    void begin_pdu();
    bool end_pdu();
    bool flush();
    int libiscsi_reads(iscsi_context* ctx);

    static constexpr size_t BHS = 48;
    int fd_ = -1;    // libiscsi's descriptor: the connection, the pair's end while it reads
    int tcp_ = -1;   // the connection
    int lib_ = -1;   // libiscsi's end of the pair
    int ours_ = -1;  // the relay's end
    uint8_t hdr_[BHS]{};
    size_t hdr_pos_ = 0;
    Mode mode_ = Mode::Header;
    size_t left_ = 0;               // bytes of the current phase still to come
    size_t pad_ = 0;                // padding after the placed data
    bool place_header_ = false;     // the header goes to libiscsi once its data is placed
    std::vector<uint8_t> pending_;  // for libiscsi, not yet taken by the pair
    uint32_t itt_ = 0;
    uint8_t* buf_ = nullptr;
    uint32_t len_ = 0, received_ = 0;
    bool misplaced_ = false, overrun_ = false;
    bool drained_ = false;   // the last move read the connection dry
    bool finished_ = false;  // the last move passed on the end of the command in flight
    size_t in_pair_ = 0;     // bytes passed on that libiscsi has not read
};

}  // namespace plat::aspi
