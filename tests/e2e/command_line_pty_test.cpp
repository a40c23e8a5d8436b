// The command line on a real terminal: a terminal that cannot place the cursor is refused, and
// a test from the command line draws its screen there and still prints its verdict.
#include <gtest/gtest.h>

#include "support/pty_session.h"

using qvt::PtySession;

TEST(CommandLinePty, ATerminalThatCannotAddressTheCursorIsRefused) {
    PtySession s;
    ASSERT_TRUE(s.start_qvtest(80, 25, {{"TERM", "dumb"}}));
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.output().find("'dumb' cannot address the cursor"), std::string::npos) << s.output();
}

TEST(CommandLinePty, ATestDrawsItsScreenOnATerminal) {
    PtySession s;
    ASSERT_TRUE(s.start({QVTEST_BINARY, "--test", "butterfly-seek", "--device", "0:1:0", "--range",
                         "0-999", "--passes", "1"},
                        80, 25, {{"QV_CLOCK", "virtual"}}));
    EXPECT_EQ(s.wait_exit(), 0) << s.output();
    // The test's own screen came, then the verdict after the terminal was given back.
    EXPECT_NE(s.output().find("Device"), std::string::npos);
    EXPECT_NE(s.output().find("qvtest: butterfly-seek on 0:1:0 (0:1:0): passed"), std::string::npos)
        << s.output();
}
