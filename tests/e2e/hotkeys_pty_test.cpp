// The hot-key pages on a real terminal: F1 and F4 as the terminal sends them open the pages,
// and what the person sees is what the scripted run's video memory holds, before, during
// and after each page.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_run.h"
#include "support/pty_session.h"

using namespace qvt;

TEST(HotKeysPty, PagesOpenFromTheTerminalsKeysAndGoAway) {
    RunResult r = run_qvtest(
        "x @dump:bar F1 @dump:help q @dump:back F4 @dump:prompt \"1A\" Enter @dump:page q "
        "@dump:after e");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    PtySession s;
    ASSERT_TRUE(s.start_qvtest());
    ASSERT_TRUE(s.wait_for_text("PRESS ANY KEY TO CONTINUE")) << s.screen_text();
    expect_shows(s, "x", r.dump("bar"), "main bar");
    expect_shows(s, "\033OP", r.dump("help"), "F1: the help page");
    expect_shows(s, "q", r.dump("back"), "the help page closed");
    expect_shows(s, "\033OS", r.dump("prompt"), "F4: the page prompt");
    expect_shows(s, "1A\r", r.dump("page"), "page 1A");
    expect_shows(s, "q", r.dump("after"), "the page closed");
    s.send("e");
    EXPECT_EQ(s.wait_exit(), 0);
}
