// The resident hooks: F-key capture, the tick count and the watchdog's latch.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "resident/hooks.h"
#include "scsi/device.h"
#include "scsi/watchdog.h"
#include "support/inproc.h"

using namespace qvt;

namespace {
void ticks(uint64_t n) {
    static_cast<plat::VirtualClock&>(plat::clock()).advance(n * plat::TICK_NS);
}
}  // namespace

TEST(Hooks, InstallOnceRemoveRestores) {
    fresh_machine("");
    EXPECT_EQ(install_hooks(), 0);
    EXPECT_EQ(install_hooks(), -1);  // the marker vector is taken
    EXPECT_NE(plat::timer_vector(), nullptr);
    remove_hooks();
    EXPECT_EQ(plat::timer_vector(), nullptr);
    EXPECT_EQ(plat::keyboard_vector(), nullptr);
    EXPECT_EQ(install_hooks(), 0);
    remove_hooks();
}

TEST(Hooks, FunctionKeysAreCaughtOutsideTestsOnly) {
    fresh_machine("Enter");  // the key that closes the F1 page
    install_hooks();
    plat::key_interrupt(plat::key_for_char('a'));
    plat::key_interrupt(plat::key_f(1));
    EXPECT_EQ(g.watchdog.hotkey_pending, 0);  // behind another key: not yet
    EXPECT_EQ(plat::bios_read_key(), plat::key_for_char('a'));
    // Reading the a brought F1 to the head: caught, dropped, serviced at the next idle point.
    EXPECT_EQ(g.watchdog.hotkey_pending, 1);
    EXPECT_TRUE(plat::type_ahead().empty());
    EXPECT_FALSE(plat::bios_key_waiting());
    EXPECT_EQ(g.watchdog.hotkey_pending, 0);

    g.watchdog.test_active = 1;
    plat::key_interrupt(plat::key_f(1));
    EXPECT_EQ(g.watchdog.hotkey_pending, 0);
    EXPECT_EQ(plat::bios_read_key(), plat::key_f(1));  // reaches the test as a key
    g.watchdog.test_active = 0;

    plat::key_interrupt(plat::key_for_char('b'));
    plat::key_interrupt(plat::key_f(5));  // keys typed ahead of a caught F-key go with it
    plat::key_interrupt(plat::key_for_char('c'));
    EXPECT_EQ(plat::bios_read_key(), plat::key_for_char('b'));
    EXPECT_EQ(g.watchdog.hotkey_pending, 5);
    EXPECT_TRUE(plat::type_ahead().empty());
    EXPECT_FALSE(plat::bios_key_waiting());  // F5: no page, the key is consumed
    EXPECT_EQ(g.watchdog.hotkey_pending, 0);
    remove_hooks();
}

TEST(Hooks, TicksLatchTheTimeoutAndOnlyARequestInFlightIsAHang) {
    fresh_machine("");
    install_hooks();
    ticks(539);
    EXPECT_EQ(g.watchdog.cmd_ticks, 539u);
    EXPECT_EQ(g.watchdog.cmd_timed_out, 0);
    ticks(1);
    EXPECT_EQ(g.watchdog.cmd_timed_out, 1);  // idle in a menu: latched, nothing declared

    g.watchdog.cmd_ticks = 0;
    g.watchdog.cmd_timed_out = 0;
    g.device.dev_type = 1;  // a tape waits ten times longer
    ticks(5399);
    EXPECT_EQ(g.watchdog.cmd_timed_out, 0);
    ticks(1);
    EXPECT_EQ(g.watchdog.cmd_timed_out, 1);
    remove_hooks();
}
