// The BIOS keyboard over the terminal's decoded keys.
#include "platform/keyboard.h"

#include <cctype>

#include "platform/machine_state.h"

namespace plat {
namespace {
// Scan codes of the US PC keyboard for the printable ASCII range, by unshifted character.
constexpr uint8_t scan_for(uint8_t ch) {
    constexpr const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    constexpr uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    constexpr const char* shifted = "!@#$%^&*()_+QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>?";
    constexpr const char* plain = "1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./";
    for (int i = 0; shifted[i]; ++i)
        if (shifted[i] == ch) ch = static_cast<uint8_t>(plain[i]);
    for (int r = 0; r < 4; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (static_cast<uint8_t>(rows[r][i]) == ch) return static_cast<uint8_t>(first[r] + i);
    return 0;
}
}  // namespace

uint16_t key_for_char(uint8_t ch) {
    switch (ch) {
        case 0x0D:
            return KEY_ENTER;
        case 0x1B:
            return KEY_ESC;
        case 0x20:
            return KEY_SPACE;
        case 0x08:
            return KEY_BACKSPACE;
        case 0x09:
            return KEY_TAB;
        default:
            break;
    }
    if (ch >= 1 && ch <= 26) return key(scan_for(static_cast<uint8_t>('a' + ch - 1)), ch);
    return key(scan_for(ch), ch);
}

TypeAhead& type_ahead() {
    return ms().type_ahead;
}

void key_interrupt(uint16_t k) {
    MachineState& m = ms();
    std::lock_guard lk(m.kbd);
    TypeAhead& t = m.type_ahead;
    int next = (t.tail + 1) % 16;
    if (next != t.head) {  // a full buffer drops the key, as the BIOS does
        t.words[t.tail] = k;
        t.tail = next;
    }
    if (m.terminal) m.terminal->look_due.store(true, std::memory_order_release);
    if (Hook h = m.keyboard_vec.load()) h();
}

// How many more keys the type-ahead buffer takes: what the terminal may hand over.
static int type_ahead_room() {
    MachineState& m = ms();
    std::lock_guard lk(m.kbd);
    return m.type_ahead.room();
}

// Taking a key is followed by the keyboard interrupt of its release, so the hook sees the
// next waiting key at the head, as it would on a PC.
static bool take_key(uint16_t& k) {
    MachineState& m = ms();
    std::lock_guard lk(m.kbd);
    TypeAhead& t = m.type_ahead;
    if (t.empty()) return false;
    k = t.words[t.head];
    t.head = (t.head + 1) % 16;
    if (Hook h = m.keyboard_vec.load()) h();
    return true;
}

uint16_t bios_read_key() {
    for (;;) {
        service_signals();
        run_idle_vector();
        uint16_t k;
        if (take_key(k)) return k;
        present_screen(true);
        ms().terminal->pump(UINT64_MAX, true, type_ahead_room());
    }
}

bool bios_key_waiting() {
    service_signals();
    run_idle_vector();
    MachineState& m = ms();
    // A disk test looks before every command: with no key come and no frame due, that is all.
    if (!m.terminal->look_due.load(std::memory_order_acquire)) return false;
    m.terminal->looked();
    bool waiting;
    {
        std::lock_guard lk(m.kbd);
        waiting = !m.type_ahead.empty();
    }
    if (!waiting) {
        m.terminal->pump(0, false, type_ahead_room());
        std::lock_guard lk(m.kbd);
        waiting = !m.type_ahead.empty();
    }
    present_screen(false);
    // A key left in the type-ahead is still there for the next look.
    if (waiting) m.terminal->look_due.store(true, std::memory_order_release);
    return waiting;
}

uint16_t bios_peek_key() {
    if (!bios_key_waiting()) return 0;
    MachineState& m = ms();
    std::lock_guard lk(m.kbd);
    return m.type_ahead.empty() ? 0 : m.type_ahead.words[m.type_ahead.head];
}

void discard_keys() {
    MachineState& m = ms();
    // A timeout above zero: the terminal must really be asked, not skipped as a frequent look.
    m.terminal->pump(1, false, type_ahead_room());
    std::lock_guard lk(m.kbd);
    m.type_ahead.head = m.type_ahead.tail;
    m.getch_scan = -1;
}

}  // namespace plat
