// Start-up, the main bar loop and the orderly ends of the program.
#pragma once

constexpr unsigned BUFFER_RESERVE = 20480;
constexpr unsigned BUFFER_CAP = 65536;
constexpr unsigned BUFFER_FILE_BLOCK = 32768;
constexpr const char* VERSION = QV_VERSION;  // the project's version

// The menus' program: start-up with its banner, the main bar until Exit, the tear-down.
int qvtest_main();
// Start-up in its order (the banner when asked), up to the main bar: false when it failed,
// with the exit code in code. program_end is the tear-down after it.
bool program_start(bool banner, int& code);
void program_end();
// A run of the command line: a signal ends it with its test's verdict's exit code.
void set_command_line_run(bool on);
void show_banner();
void main_menu_loop();
void define_menus();
void on_break(int);
void on_abort(int);
void on_fpe(int);
void on_end(int);  // SIGTERM, SIGHUP
