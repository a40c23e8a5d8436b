// The machine qvtest runs on: its screen, keyboard, clock, terminal, interrupt vectors and
// signals, brought up from the environment and taken down on every way out of the program.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/terminal/terminal.h"

namespace plat {

// Interrupt vectors: what the keyboard interrupt, the timer tick and the DOS idle call run
// besides the machine's own work. Null when nothing is hooked.
using Hook = void (*)();
void set_keyboard_vector(Hook h);
void set_timer_vector(Hook h);
void set_idle_vector(Hook h);
Hook keyboard_vector();
Hook timer_vector();
// The marker vector (64h) that tells whether the hooks are installed.
void set_marker_vector(Hook h);
Hook marker_vector();

// Brings the machine up from the environment: QV_SCRIPT selects the scripted terminal and the
// virtual clock, otherwise ncurses and the real clock; QV_VIDEO=mono forces video mode 7.
void machine_start();
// The machine of a run without a terminal (the command line's, when standard output is not
// one): the headless terminal, whose starved handler ends a wait for a key no answer fills;
// the real clock, or the virtual one with QV_CLOCK=virtual (tests).
void machine_start_headless(void (*starved)());
// The scripted machine, in process (tests): keys from the script text, dumps kept in memory.
void machine_start_scripted(const std::string& script, int cols = 80, int rows = 25);
// The in-process machine on a terminal of the caller's (fuzz targets), with the virtual clock.
void machine_start_with(std::unique_ptr<Terminal> t);
Terminal& terminal();
void force_monochrome(bool on);  // as QV_VIDEO=mono does

// Gives the terminal back and ends the process with this exit code, from any thread.
[[noreturn]] void exit_program(int code);
// The normal end: the timer stops and the terminal is given back; the caller returns the
// code answered (code, unless the terminal lost records of the run).
int machine_stop(int code = 0);

// Text for the user's terminal itself (stdout, or stderr when to_stderr): written at once
// when no full-screen terminal owns it, otherwise kept and written after it is given back,
// so that a last message is not lost with the alternate screen.
void late_output(const char* text, bool to_stderr);

// Shows the screen if it changed; unless forced, at most about 50 frames a second.
void present_screen(bool force);
// An idle point of the foreground (key waits and key checks, request polling): pending
// signals run here, outside their handlers.
void service_signals();
void run_idle_vector();

// Installs fn as the handler of a signal (SIGINT, SIGABRT, SIGFPE, SIGTERM, SIGHUP; a SIGHUP
// or SIGTERM the process was started ignoring stays ignored). Handlers run at the next
// idle point of the foreground (or on the timer thread when the foreground is stuck in the
// faulting instruction), never inside the signal handler itself.
bool install_signal(int sig, void (*fn)(int));

}  // namespace plat
