// The row of every menu table of the shell: an entry's text, hot letter and help topic, the
// guards it must pass (each with the text and style of its refusal) and the operation it runs.
#pragma once
#include <cstdint>

#include "outcome/outcome.h"

// An operation returns what its run came to.
using Operation = Outcome (*)();

enum class Need : uint8_t {
    None,
    Device,       // a device has been selected
    NotCdrom,     // the device is not a CD-ROM
    Destructive,  // the Destructive option is on
    Ready,        // TEST UNIT READY succeeds
};

struct Guard {
    Need need = Need::None;
    const char* text = nullptr;  // shown with error_msg when the need is not met
    int16_t style = 1;
};

inline constexpr Guard DEVICE{Need::Device, "Must select device first", 1};
inline constexpr Guard NOT_CDROM{Need::NotCdrom, "CD-ROM's CANNOT be written", 1};
inline constexpr Guard READY{Need::Ready, "Drive not Ready", 2};
// The Destructive option's refusal has three spellings, each where its entry uses it.
constexpr Guard destructive(const char* text) {
    return {Need::Destructive, text, 1};
}
inline constexpr const char* MODE_CAPS = "Function Not Available in This Mode";
inline constexpr const char* MODE_SMALL = "Function Not Available in this mode";
inline constexpr const char* MODE_SHORT = "Not Available in this mode";

// How an entry runs.
enum : uint8_t {
    MARKED = 1,        // test_active is 1 while the operation runs
    KEEP_TOPIC = 2,    // the help topic stays as the menu highlight left it
    STATUS_LINE = 4,   // the status line is redrawn after the operation, and after every
                       // refusal but the CD-ROM one
    WHOLE_SCREEN = 8,  // the main bar gives its area back first, and shows only its item
                       // texts again afterwards
    PULL_DOWN = 16,    // (main bar) rows 3-22 are cleared after the pull-down returns
    LEAVES = 32,       // (main bar) ends the main loop
};

struct MenuEntry {
    const char* text;
    char hot;
    int16_t help;             // topic while highlighted, and while the operation runs
    Guard guards[3] = {};     // tested in this order; the first unmet one refuses the entry
    Operation run = nullptr;  // null: nothing runs (Exit only ends the main loop)
    uint8_t flags = 0;
};

// Sets the entry's help topic, tests its guards and runs its operation as its flags say: the
// operation's outcome, "not run" with the refusal's text when a guard refused it (ran, when
// given, says which).
Outcome run_entry(const MenuEntry& e, bool* ran = nullptr);
