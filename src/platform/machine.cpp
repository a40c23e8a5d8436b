// Bringing the machine up and down: terminal, clock, timer thread, vectors, signals.
#include "platform/machine.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos.h"
#include "platform/machine_state.h"
#include "platform/terminal/headless_terminal.h"
#include "platform/terminal/ncurses_terminal.h"
#include "platform/terminal/scripted_terminal.h"

namespace plat {
namespace {

// The one machine of the process (a test starts a fresh one in its place).
std::unique_ptr<MachineState>& machine_slot() {
    static std::unique_ptr<MachineState> m = std::make_unique<MachineState>();
    return m;
}

void flush_late() {
    MachineState& m = ms();
    std::lock_guard lk(m.late_mx);
    m.late_held = false;
    if (!m.late_out.empty()) std::fputs(m.late_out.c_str(), stdout);
    if (!m.late_err.empty()) std::fputs(m.late_err.c_str(), stderr);
    m.late_out.clear();
    m.late_err.clear();
    std::fflush(stdout);
    std::fflush(stderr);
}

void stop_timer(MachineState& m) {
    if (!m.timer.joinable()) return;
    {
        std::lock_guard lk(m.timer_mx);
        m.timer_stop = true;
    }
    m.timer_cv.notify_all();
    if (m.timer.get_id() == std::this_thread::get_id())
        m.timer.detach();
    else
        m.timer.join();
}

void signal_trampoline(int sig, siginfo_t* info, void*) {
    MachineState& m = *machine_slot();
    m.signals_pending.fetch_or(1u << sig);
    if (m.terminal) m.terminal->wake();
    bool synchronous =
        (sig == SIGFPE && info && info->si_code > 0) ||
        (sig == SIGABRT && info && info->si_code == SI_TKILL && info->si_pid == ::getpid());
    if (!synchronous) return;
    m.stuck_signals.fetch_or(1u << sig);
    if (m.timer.joinable()) {
        for (;;) ::pause();  // the timer thread runs the handler; this thread never resumes
    }
    // No other thread to hand the work to: run it here as a last resort.
    m.signals_pending.fetch_and(~(1u << sig));
    if (auto fn = m.signal_fn[sig].load()) fn(sig);
    ::_exit(0);
}

void run_signal(MachineState& m, uint32_t mask) {
    uint32_t p = m.signals_pending.load() & mask;
    if (!p || m.signal_running.exchange(true)) return;
    int sig = __builtin_ctz(p);
    m.signals_pending.fetch_and(~(1u << sig));
    if (auto fn = m.signal_fn[sig].load()) fn(sig);
    m.signal_running.store(false);
}

void timer_thread(MachineState* m) {
    uint64_t next = m->clock->now_ns();
    std::unique_lock lk(m->timer_mx);
    for (;;) {
        next += TICK_NS;
        uint64_t now = m->clock->now_ns();
        if (next > now)
            m->timer_cv.wait_for(lk, std::chrono::nanoseconds(next - now),
                                 [&] { return m->timer_stop; });
        if (m->timer_stop) return;
        lk.unlock();
        if (Hook h = m->timer_vec.load()) h();
        run_signal(*m, m->stuck_signals.load());
        present_screen(false);
        lk.lock();
    }
}

// The largest key script or screen dump file a run takes.
constexpr size_t SCRIPT_LIMIT = 16u << 20;

// A setting that cannot be used: its reason in one line, and the run does not start.
[[noreturn]] void refuse_setting(const char* name, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", name, why.c_str());
    std::exit(2);
}

}  // namespace

MachineState& ms() {
    return *machine_slot();
}

void set_keyboard_vector(Hook h) {
    ms().keyboard_vec.store(h);
}
void set_timer_vector(Hook h) {
    ms().timer_vec.store(h);
}
void set_idle_vector(Hook h) {
    ms().idle_vec.store(h);
}
void set_marker_vector(Hook h) {
    ms().marker_vec.store(h);
}
Hook keyboard_vector() {
    return ms().keyboard_vec.load();
}
Hook timer_vector() {
    return ms().timer_vec.load();
}
Hook marker_vector() {
    return ms().marker_vec.load();
}

Terminal& terminal() {
    return *ms().terminal;
}
void force_monochrome(bool on) {
    ms().mono = on;
}

void late_output(const char* text, bool to_stderr) {
    MachineState& m = ms();
    std::lock_guard lk(m.late_mx);
    if (m.late_held) {
        (to_stderr ? m.late_err : m.late_out) += text;
        return;
    }
    std::fputs(text, to_stderr ? stderr : stdout);
    std::fflush(to_stderr ? stderr : stdout);
}

void machine_start() {
    MachineState& m = ms();
    dos_init_arena();
    if (const char* v = std::getenv("QV_VIDEO")) {
        if (std::strcmp(v, "mono") == 0)
            m.mono = true;
        else if (*v)
            std::fprintf(stderr, "QV_VIDEO: unknown setting '%s' (only 'mono' is known)\n", v);
    }
    const char* printer = std::getenv("QV_PRINTER");
    printer_configure(printer ? printer : "");
    const char* script = std::getenv("QV_SCRIPT");
    const char* ck = std::getenv("QV_CLOCK");
    if (script && *script) {
        std::string text, why;
        if (!read_setting_file(script, SCRIPT_LIMIT, text, why))
            refuse_setting("QV_SCRIPT", std::string(script) + " " + why);
        const char* out = std::getenv("QV_SCRIPT_OUT");
        // The dumps are what the run is for: a file they cannot go to stops it at once. (A
        // FIFO is opened once, by the terminal, when its reader is there.)
        struct stat st;
        bool fifo = out && ::stat(out, &st) == 0 && S_ISFIFO(st.st_mode);
        if (out && *out && !fifo && !std::ofstream(out, std::ios::trunc))
            refuse_setting("QV_SCRIPT_OUT",
                           std::string(out) + " cannot be written: " + std::strerror(errno));
        m.terminal = std::make_unique<ScriptedTerminal>(text, out ? out : "");
        bool real = ck && std::strcmp(ck, "real") == 0;
        if (ck && *ck && !real && std::strcmp(ck, "virtual") != 0)
            std::fprintf(stderr, "QV_CLOCK: unknown setting '%s' (real or virtual)\n", ck);
        if (real)
            m.clock = std::make_unique<RealClock>();
        else
            m.clock = std::make_unique<VirtualClock>();
    } else {
        if (ck && *ck)
            std::fputs("QV_CLOCK: only an unattended run (QV_SCRIPT) has a clock to choose\n",
                       stderr);
        m.clock = std::make_unique<RealClock>();
        m.terminal = make_ncurses_terminal();
        if (!m.terminal) std::exit(1);  // the factory said why
        m.late_held = true;
    }
    m.foreground = std::this_thread::get_id();
    if (!m.clock->is_virtual()) m.timer = std::thread(timer_thread, &m);
}

void machine_start_headless(void (*starved)()) {
    MachineState& m = ms();
    dos_init_arena();
    const char* printer = std::getenv("QV_PRINTER");
    printer_configure(printer ? printer : "");
    const char* ck = std::getenv("QV_CLOCK");
    if (ck && std::strcmp(ck, "virtual") == 0)
        m.clock = std::make_unique<VirtualClock>();
    else
        m.clock = std::make_unique<RealClock>();
    m.terminal = std::make_unique<HeadlessTerminal>(starved);
    m.foreground = std::this_thread::get_id();
    if (!m.clock->is_virtual()) m.timer = std::thread(timer_thread, &m);
}

void machine_start_with(std::unique_ptr<Terminal> t) {
    if (machine_slot()) stop_timer(*machine_slot());
    machine_slot() = std::make_unique<MachineState>();
    MachineState& m = ms();
    m.terminal = std::move(t);
    m.clock = std::make_unique<VirtualClock>();
    m.foreground = std::this_thread::get_id();
}

void machine_start_scripted(const std::string& script, int cols, int rows) {
    std::string sized = "@size:" + std::to_string(cols) + "x" + std::to_string(rows) + " " + script;
    machine_start_with(std::make_unique<ScriptedTerminal>(sized, ""));
}

void exit_program(int code) {
    // The process ends once, whatever machine is running: outside the machine state, which a
    // test may replace, and which the exiting thread is about to stop using.
    static std::atomic<bool> exiting{false};
    if (exiting.exchange(true))
        for (;;) ::pause();  // another thread is already ending the program
    MachineState& m = ms();
    printer_abandon();
    if (m.terminal) {
        code = m.terminal->on_exit(code);
        m.terminal->shutdown();
    }
    flush_late();
    ::_exit(code);
}

int machine_stop(int code) {
    MachineState& m = ms();
    stop_timer(m);
    printer_abandon();
    if (m.terminal) {
        code = m.terminal->on_exit(code);
        m.terminal->shutdown();
    }
    flush_late();
    return code;
}

void present_screen(bool force) {
    MachineState& m = ms();
    if (!m.terminal) return;
    std::unique_lock lk(m.screen, std::try_to_lock);
    if (!lk.owns_lock()) {
        if (!force) return;  // somebody is drawing; the next chance will show it
        lk.lock();
    }
    uint64_t gen = m.video_gen.load(std::memory_order_relaxed);
    if (gen == m.shown_gen) return;
    RealClock wall;  // frames are paced in real time, whatever clock the machine runs on
    uint64_t now = wall.now_ns();
    if (!force && now - m.last_present_ns < FRAME_NS) return;
    m.terminal->present(m.video.data(), m.cursor_col, m.cursor_row, true);
    m.shown_gen = gen;
    m.last_present_ns = now;
}

void service_signals() {
    MachineState& m = ms();
    if (m.signals_pending.load(std::memory_order_relaxed)) run_signal(m, ~0u);
}

void run_idle_vector() {
    if (Hook h = ms().idle_vec.load()) h();
}

bool install_signal(int sig, void (*fn)(int)) {
    if (sig <= 0 || sig >= 32) return false;
    // A hang-up or termination the process was started to ignore (nohup) stays ignored.
    if (struct sigaction now{}; (sig == SIGHUP || sig == SIGTERM) &&
                                ::sigaction(sig, nullptr, &now) == 0 &&
                                !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
        return true;
    ms().signal_fn[sig].store(fn);
    struct sigaction sa {};
    sa.sa_sigaction = signal_trampoline;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace plat
