// What shows the screen to a person and brings their keys: ncurses on a real terminal, or a
// script for tests and unattended runs.
#pragma once
#include <atomic>
#include <cstdint>

namespace plat {

// The shortest time between two frames shown on a terminal (50 a second).
constexpr uint64_t FRAME_NS = 20000000;

class Terminal {
  public:
    virtual ~Terminal() = default;
    virtual int columns() = 0;
    virtual int rows() = 0;
    virtual bool has_colour() = 0;
    // Shows the 4000-byte screen and the cursor; called with the screen lock held.
    virtual void present(const uint8_t* cells, int cursor_col, int cursor_row, bool cursor_on) = 0;
    // Waits at most timeout_ns (0: only looks) for keys and hands each decoded key to
    // key_interrupt, at most room of them (the free places of the type-ahead buffer; with
    // none, keys stay with the terminal). blocking is true when the program waits for a key
    // and has nothing else to do, so a script must either give one or fail.
    virtual void pump(uint64_t timeout_ns, bool blocking, int room) = 0;
    // Ends a pump that is waiting (a signal arrived); safe from a signal handler.
    virtual void wake() = 0;
    // Gives the user's terminal back as it was. Idempotent.
    virtual void shutdown() = 0;
    // Called once before the process ends with this code (a script writes its last dump);
    // answers the code the process ends with (a run whose records were lost fails).
    virtual int on_exit(int code) { return code; }
    // The program is about to look for keys and show the screen: a terminal that watches
    // its input clears look_due here and sets it again when a key comes or a frame is due.
    virtual void looked() {}

    // Whether a look for a waiting key may find one (or the screen may be shown): while it
    // is false a look costs only its load. A terminal that cannot tell leaves it set, so
    // every look asks it.
    std::atomic<bool> look_due{true};
};

}  // namespace plat
