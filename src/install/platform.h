// The installer's own small machine: DOS drive letters over directories, the console with
// single keys, and the command interpreter that does the copying.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace inst {

constexpr int DRIVE_COUNT = 26;  // A: to Z:

// ---- drives (drives.cpp) ----

// Maps the letters: A: and B: to the directory holding this program, C: to $HOME, then the
// entries of QV_DRIVES ("A=/media/floppy,C=/home/me"; "B=" unmaps B:). The current drive
// becomes the lowest present one. Problems with the setting are queued as notices.
void drives_init();

// The directory a letter maps to ("" when unmapped). 0 is A:.
const std::string& drive_root(int drive);

// Makes `drive` current when it is present (maps to a directory that can be entered);
// otherwise nothing changes, as with DOS function 0Eh. The process follows into the
// drive's current directory.
void select_drive(int drive);

// The current drive (0 is A:), or -1 when no drive is present.
int current_drive();

// Changes the current directory of the current drive: "\" is its root, "\name" a path from
// the root, anything else is taken from the current directory. 0, or -1 when it cannot.
int change_dir(const char* path);

// Makes a directory in the current directory of the current drive. 0, or -1.
int make_dir(const char* name);

// The free-space record of DOS function 36h, filled from statvfs.
struct DiskFree {
    uint64_t avail_clusters;
    uint64_t total_clusters;
    uint32_t bytes_per_sector;
    uint32_t sectors_per_cluster;
};

// dos_drive counts as DOS function 36h does: 0 the current drive, 1 A:, 3 C:. 0, or -1 for a
// drive that is not present.
int get_disk_free(int dos_drive, DiskFree* out);

struct DriveFile {
    std::string name;
    std::string path;  // where it is, for reading
    uint64_t size;
    unsigned mode;  // permission bits
};

// The regular files of a drive's current directory, sorted by name. 0, or -1 when the
// drive is not present or its directory cannot be read.
int list_drive_files(int drive, std::vector<DriveFile>& out);

// The whole mapping in the form of QV_DRIVES, for an outside interpreter to resolve letters
// exactly as this program does.
std::string drives_setting();

// ---- console (console.cpp) ----

// Ctrl-C (and the other ending signals) end the program with the terminal restored; keys
// are read one at a time without echo from here on.
void set_break_check();

// Lines about the machine's own setup, shown once on the screen after its first clearing.
void console_notice(const std::string& line);

void clear_screen();

// One key without echo. The rest of an escape sequence (arrows, function keys) is dropped
// so it cannot answer the next question; end of input ends the program with exit code 1.
int get_key();

void delay_ms(int ms);

// The terminal as it was before set_break_check, and back, around an outside program.
void console_suspend();
void console_resume();

// ---- command interpreter (command.cpp) ----

// Runs a command through the interpreter named by COMSPEC when it is set, else through the
// built-in one that knows "copy X:*.*". The result is 0 when the interpreter succeeded.
int run_command(const char* command);

}  // namespace inst
