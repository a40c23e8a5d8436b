// The BIOS keyboard: a type-ahead buffer of (scan code, character) words, the keyboard
// interrupt that fills it, and the key wait. Keys reach the buffer only through the pump,
// which takes what the terminal has decoded; the installed keyboard hook sees every key.
#pragma once
#include <cstdint>

namespace plat {

constexpr uint16_t key(uint8_t scan, uint8_t ch) {
    return uint16_t(scan << 8 | ch);
}
inline constexpr uint16_t KEY_ENTER = key(0x1C, 0x0D), KEY_ESC = key(0x01, 0x1B),
                          KEY_SPACE = key(0x39, 0x20), KEY_BACKSPACE = key(0x0E, 0x08),
                          KEY_TAB = key(0x0F, 0x09), KEY_UP = key(0x48, 0), KEY_DOWN = key(0x50, 0),
                          KEY_LEFT = key(0x4B, 0), KEY_RIGHT = key(0x4D, 0),
                          KEY_CTRL_LEFT = key(0x73, 0), KEY_CTRL_RIGHT = key(0x74, 0),
                          KEY_PGUP = key(0x49, 0), KEY_PGDN = key(0x51, 0), KEY_HOME = key(0x47, 0),
                          KEY_END = key(0x4F, 0), KEY_INSERT = key(0x52, 0),
                          KEY_DELETE = key(0x53, 0);
constexpr uint16_t key_f(int n) {
    return key(uint8_t(0x3A + n), 0);
}  // F1..F10
// The two halves of a key word: the character (0 for an extended key) and the scan code.
constexpr uint8_t char_of(uint16_t k) {
    return uint8_t(k & 0xFF);
}
constexpr uint8_t scan_of(uint16_t k) {
    return uint8_t(k >> 8);
}
// The key word a PC keyboard gives for a printable or control character.
uint16_t key_for_char(uint8_t ch);

// The type-ahead buffer as the BIOS keeps it: 16 words, head == tail when empty.
struct TypeAhead {
    uint16_t words[16] = {};
    int head = 0, tail = 0;
    bool empty() const { return head == tail; }
    int room() const { return (head - tail - 1 + 16) % 16; }  // one place always stays free
};
TypeAhead& type_ahead();

// The keyboard interrupt: stores the key (dropped when the buffer is full), then runs the
// installed keyboard hook.
void key_interrupt(uint16_t k);

// BIOS keyboard service 00h: waits for a key and takes it. While waiting the program is idle:
// the screen is shown, the idle hook and pending signals run.
uint16_t bios_read_key();
// BIOS keyboard service 01h: is a key waiting? (it stays waiting)
bool bios_key_waiting();
// The same look, with the key word that waits (it stays waiting), or 0 when none does.
uint16_t bios_peek_key();
// Drops every waiting key.
void discard_keys();

}  // namespace plat
