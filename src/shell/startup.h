// Start-up, the main bar loop and the orderly ends of the program.
#pragma once

constexpr unsigned BUFFER_RESERVE = 20480;
constexpr unsigned BUFFER_CAP = 65536;
constexpr unsigned BUFFER_FILE_BLOCK = 32768;
constexpr const char* VERSION = QV_VERSION;  // the project's version

int qvtest_main();
void show_banner();
void main_menu_loop();
void define_menus();
void on_break(int);
void on_abort(int);
void on_fpe(int);
void on_end(int);  // SIGTERM, SIGHUP
