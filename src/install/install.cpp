// The installation dialogue: asks for the hard drive and the floppy, makes \qvscsi on the
// hard drive and has the command interpreter copy the floppy's files into it.
#include "install/install.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace inst {

int16_t disk;
int16_t maxdrive;
char drive;
char yn;
DiskFree freek;
uint64_t avail;
int16_t floppy;
int16_t drivenum;

namespace {

constexpr int16_t DRIVE_A = 0;
constexpr int16_t DRIVE_C = 2;
constexpr int16_t NOT_A_HARD_DRIVE = 99;

char upper_key() {
    return static_cast<char>(std::toupper(get_key() & 0xff));
}

// The drive the copy command names: a: for A, b: for anything else.
int16_t source_drive() {
    return floppy == DRIVE_A ? 0 : 1;
}

}  // namespace

void init() {
    set_break_check();
    drives_init();
    maxdrive = -1;
    for (disk = 0; disk < DRIVE_COUNT; ++disk) {
        select_drive(disk);
        if (current_drive() == disk) maxdrive = disk;
    }
}

void drawscreen() {
    clear_screen();
    select_drive(DRIVE_A);
    std::printf("Quorvan Tesmira Installation Program\n");
    std::printf("        (Press CTRL+Brk to Exit)\n\n");
    std::printf("I see hard drives ");
    for (disk = DRIVE_C; disk < DRIVE_COUNT; ++disk) {
        select_drive(disk);
        if (current_drive() == disk) std::printf("%c: ", 'A' + disk);
    }
    std::printf("\n\n");

    std::printf("Enter Hard Drive to Install On -  ");
    drive = upper_key();
    std::printf("%c\n\n", drive);

    std::printf("OK to install Quorvan Tesmira on Drive %c: (y/n) ? ", drive);
    yn = upper_key();
    if (yn != 'Y') return;

    freek = DiskFree{};
    get_disk_free(drive - 0x40, &freek);
    avail = freek.avail_clusters * freek.bytes_per_sector * freek.sectors_per_cluster;

    std::printf("%c\n\n", yn);
    std::printf("Enter Floppy Drive to Install From  (A or B) -");
    char key = upper_key();
    floppy = static_cast<int16_t>(key - 'A');
    std::printf("%c\n\n", key);
    std::printf("Installing from Floppy Drive %c\n\n", key);
}

int move_to_disk() {
    switch (drive) {
        case 'C':
            drivenum = 2;
            break;
        case 'D':
            drivenum = 3;
            break;
        case 'E':
            drivenum = 4;
            break;
        case 'F':
            drivenum = 5;
            break;
        case 'G':
            drivenum = 6;
            break;
        default:
            drivenum = NOT_A_HARD_DRIVE;
            break;
    }
    if (drivenum <= maxdrive) select_drive(drivenum);
    // A letter below the highest drive can still be missing; selecting it would leave some
    // other drive current and the copy would land there.
    if (drivenum > maxdrive || current_drive() != drivenum) {
        std::printf("Destination Drive out of Range (press 'RETURN')\n");
        get_key();
        return 1;
    }
    change_dir("\\");
    return 0;
}

// The copy needs every file of the source, each rounded up to the destination's cluster,
// and never less than the .3 megabytes the refusal names.
int check_room() {
    uint64_t cluster = uint64_t{freek.bytes_per_sector} * freek.sectors_per_cluster;
    if (cluster == 0) cluster = 1;
    uint64_t need = 0;
    std::vector<DriveFile> files;
    if (list_drive_files(source_drive(), files) == 0)
        for (const DriveFile& f : files) need += (f.size + cluster - 1) / cluster * cluster;
    if (need < MIN_ROOM_BYTES) need = MIN_ROOM_BYTES;
    if (avail >= need) return 0;
    std::printf("There is not enough room on drive %c to install Brenvic\n", drive);
    std::printf("You need at least .3 megabytes free on your disk. (PRESS RETURN)\n");
    get_key();
    return 1;
}

int copy_files() {
    make_dir("qvscsi");  // it may be there from an earlier installation
    if (change_dir("qvscsi") != 0) {
        std::printf("Error Creating \\qvscsi Directory on drive %c:\n", drive);
        std::printf("Press any key to return to system :");
        get_key();
        std::printf("\n\n");
        return 1;
    }
    std::printf("\\qvscsi Directory Created on drive %c:\n\n", drive);
    std::printf("Preparing to copy files ...");
    std::fflush(stdout);
    delay_ms(100);
    int result = run_command(floppy == DRIVE_A ? "copy a:*.*" : "copy b:*.*");
    std::printf("\n\n");
    // A failed copy is not an installation: its report stays on the screen until a key.
    if (result != 0) {
        std::printf("Press any key to return to system :");
        get_key();
        std::printf("\n\n");
        return 1;
    }
    return 0;
}

void draw_final() {
    clear_screen();
    std::printf("Quorvan Tesmira Installation Program\n");
    std::printf("Installation Complete\n\n");
    std::printf("Quorvan Tesmira has been installed on drive %c:\n\n", drive);
    std::printf("Press any key to return to your system :");
    get_key();
}

int run_install() {
    init();
    drawscreen();
    if (yn != 'Y') {
        select_drive(DRIVE_C);
        return 0;
    }
    if (move_to_disk() != 0 || check_room() != 0 || copy_files() != 0) {
        select_drive(floppy);
        return 1;
    }
    draw_final();
    select_drive(floppy);
    std::fflush(stdout);
    return 0;
}

}  // namespace inst
