// Sequential Read (or another test of the Test menu) of the selected sim disk in a
// pseudo-terminal, read back as a person's xterm shows it (libvterm: ncurses sends only the
// cells that change, so the rate is read off the final screen, not the byte stream). Runs
// the test REPEATS times; prints the sum of the seconds from the key that starts it to its
// final screen, and the last "Average Transfer Rate" shown (0 for a test without one).
//
//   seqread_pty QVTEST WORK_DIR [REPEATS [KEY FINAL_TEXT]]     (WORK_DIR holds bus.toml)
//   defaults: 1, "2" (Sequential Read), "Final Block Read"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "support/pty_session.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s QVTEST WORK_DIR [REPEATS]\n", argv[0]);
        return 2;
    }
    int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
    const char* key = argc > 5 ? argv[4] : "2";
    const char* final_text = argc > 5 ? argv[5] : "Final Block Read";
    qvt::PtySession s;
    if (!s.start({argv[1]}, 80, 25, {{"QV_SCSI", "sim:bus.toml"}}, argv[2])) {
        std::fprintf(stderr, "cannot start %s\n", argv[1]);
        return 1;
    }
    constexpr int WAIT_MS = 600'000;
    auto step = [&](const char* keys, const char* shows) {
        if (*keys) s.send(keys);
        if (s.wait_for_text(shows, WAIT_MS)) return true;
        std::fprintf(stderr, "no \"%s\" after \"%s\":\n%s\n", shows, keys, s.screen_text().c_str());
        return false;
    };
    if (!step("", "PRESS ANY KEY") || !step("x", "Exit") || !step("d", "Capacity =") ||
        !step("1", "Errors ="))
        return 1;
    double secs = 0;
    std::smatch m;
    std::string screen;
    static const std::regex rate("Average Transfer Rate = ([0-9]+) KB/sec");
    for (int i = 0; i < repeats; ++i) {
        if (!step("t", "Sequential Read")) return 1;
        auto t0 = std::chrono::steady_clock::now();
        if (!step(key, final_text)) return 1;
        secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The screen may still be catching up with its last frame: let it settle.
        s.wait_until([] { return false; }, 2000, 200);
        screen = s.screen_text();
        if (argc <= 5 && !std::regex_search(screen, m, rate)) {
            std::fprintf(stderr, "no rate on the final screen:\n%s\n", screen.c_str());
            return 1;
        }
        s.send("\r");
        if (!s.wait_until([&] { return !s.contains(final_text); }, WAIT_MS)) return 1;
    }
    s.send("e");
    s.wait_exit(20000);
    std::printf("%.3f %s\n", secs, m.empty() ? "0" : m[1].str().c_str());
    return 0;
}
