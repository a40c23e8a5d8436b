// The text console of the run-time library: a 1-based cursor, console colours, formatted
// output at the cursor with advance and wrap, key read without echo, the waiting-key test.
#pragma once
#include <cstdint>

namespace plat {

void con_gotoxy(int col, int row);  // 1-based
int con_wherex();
int con_wherey();
void con_textcolor(int fg);       // 0-15
void con_textbackground(int bg);  // 0-7
uint8_t con_attr();
void con_clrscr();  // whole screen in the console colours, cursor to 1,1
void con_putch(char c);
void con_puts(const char* s);
int con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output through the operating system's console: CR LF for "\n", attributes left as they are.
int dos_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dos_puts(const char* s);
// Key read without echo: the character, or 0 followed by the scan code on the next call.
int con_getch();
bool con_kbhit();
void con_gettext(uint8_t* dest);  // the 4000 bytes of the screen

}  // namespace plat
