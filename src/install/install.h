// The installation dialogue and its steps, over the installer's own platform layer.
#pragma once
#include <cstdint>

#include "install/platform.h"

namespace inst {

// The room a distribution needs at the least: .3 megabytes of 1048576 bytes, rounded up.
constexpr uint64_t MIN_ROOM_BYTES = 314573;

// Program-wide state of the dialogue.
extern int16_t disk;      // loop index over drive numbers, 0 is A:
extern int16_t maxdrive;  // highest drive that could be selected at start, -1 for none
extern char drive;        // the chosen hard drive's letter, upper case
extern char yn;           // the confirmation, upper case
extern DiskFree freek;    // free space of the chosen drive
extern uint64_t avail;    // its free bytes
extern int16_t floppy;    // the source drive: typed letter minus A
extern int16_t drivenum;  // the chosen hard drive as a drive number, 99 when not C to G

void init();
void drawscreen();
int move_to_disk();
int check_room();
int copy_files();
void draw_final();

// The whole program: the steps in order; the exit code.
int run_install();

}  // namespace inst
