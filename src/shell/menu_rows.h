// The row of every menu table of the shell: an entry's text, hot letter and help topic, the
// guards it must pass (each with the text and style of its refusal) and the operation it runs.
// The Test, Command and Buffer menus take all but the operation from the catalog.
#pragma once
#include <cstdint>

#include "catalog/tests.h"
#include "outcome/outcome.h"

// An operation returns what its run came to.
using Operation = Outcome (*)();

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
    TestId test = TestId::None;  // the catalog row it was made from
};

// The entry of a catalog row: its text, hot key, help topic and guards are the row's.
constexpr MenuEntry menu_row(TestId id, Operation run, uint8_t flags = 0) {
    const TestRow& t = test_row(id);
    return {t.text, t.hot, t.help, {t.guards[0], t.guards[1], t.guards[2]}, run, flags, id};
}

// Sets the entry's help topic, tests its guards and runs its operation as its flags say: the
// operation's outcome, "not run" with the refusal's text when a guard refused it (ran, when
// given, says which).
Outcome run_entry(const MenuEntry& e, bool* ran = nullptr);
