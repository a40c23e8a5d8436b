// DOS drive letters over Linux directories: which letter maps where, the current drive and
// the current directory of each drive, free space and the files of a drive.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "install/platform.h"

namespace inst {
namespace {

struct DriveTable {
    std::string root[DRIVE_COUNT];  // "" = not mapped
    std::string cwd[DRIVE_COUNT];   // current directory of each drive, under its root
    int current = -1;
};

DriveTable table;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool valid(int drive) {
    return drive >= 0 && drive < DRIVE_COUNT && !table.root[drive].empty();
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string start_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// Absolute, without trailing slashes, so that root + "/" + name is always a path.
std::string clean_dir(const std::string& path, const std::string& base) {
    std::string p = path[0] == '/' ? path : base + "/" + path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string program_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string program_dir() {
    std::string exe = program_path();
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

// What the notices call the program: install on the floppy, qvtest-install once installed.
std::string program_name() {
    std::string exe = program_path();
    size_t slash = exe.rfind('/');
    return exe.empty() ? "install" : exe.substr(slash + 1);
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

void apply_setting(const char* setting) {
    std::string base = start_dir();
    std::string text(setting);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string entry = trim(text.substr(pos, comma - pos));
        pos = comma + 1;
        if (entry.empty()) continue;
        char letter = entry[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (entry.size() < 2 || entry[1] != '=' || letter < 'A' || letter > 'Z') {
            console_notice(program_name() + ": QV_DRIVES: \"" + entry +
                           "\" is not LETTER=DIRECTORY; it is ignored");
            continue;
        }
        std::string dir = trim(entry.substr(2));
        int d = letter - 'A';
        if (dir.empty()) {
            table.root[d].clear();
            continue;
        }
        table.root[d] = clean_dir(dir, base);
        if (!is_dir(table.root[d]))
            console_notice(program_name() + ": QV_DRIVES: " + letter + "=" + dir +
                           " is not a directory; drive " + letter + ": is not present");
    }
}

}  // namespace

void drives_init() {
    table = DriveTable{};
    // The floppy is the program's own directory only when that holds a distribution: an
    // installed program's directory (/usr/bin) is no floppy, and copying it is no install.
    std::string here = program_dir();
    struct stat st;
    if (!here.empty() && stat((here + "/help.dat").c_str(), &st) == 0)
        table.root[0] = table.root[1] = here;
    const char* home = std::getenv("HOME");
    if (home && home[0]) table.root[2] = clean_dir(home, start_dir());
    if (const char* setting = std::getenv("QV_DRIVES")) apply_setting(setting);
    for (int d = 0; d < DRIVE_COUNT; ++d) table.cwd[d] = table.root[d];
    for (int d = 0; d < DRIVE_COUNT && table.current < 0; ++d) select_drive(d);
}

const std::string& drive_root(int drive) {
    static const std::string none;
    return drive >= 0 && drive < DRIVE_COUNT ? table.root[drive] : none;
}

void select_drive(int drive) {
    if (!valid(drive)) return;
    if (chdir(table.cwd[drive].c_str()) != 0) {
        // Its directory went away: the drive starts again from its root.
        table.cwd[drive] = table.root[drive];
        if (chdir(table.cwd[drive].c_str()) != 0) return;
    }
    table.current = drive;
}

int current_drive() {
    return table.current;
}

int change_dir(const char* path) {
    int d = table.current;
    if (!valid(d) || !path) return -1;
    std::string rel(path);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::string target;
    if (rel.empty()) return -1;
    if (rel[0] == '/')
        target = rel.size() == 1 ? table.root[d] : clean_dir(table.root[d] + rel, "/");
    else
        target = clean_dir(table.cwd[d] + "/" + rel, "/");
    if (chdir(target.c_str()) != 0) return -1;
    table.cwd[d] = target;
    return 0;
}

int make_dir(const char* name) {
    int d = table.current;
    if (!valid(d) || !name || !name[0]) return -1;
    std::string path = table.cwd[d] + "/" + name;
    return mkdir(path.c_str(), 0777) == 0 ? 0 : -1;
}

int get_disk_free(int dos_drive, DiskFree* out) {
    int d = dos_drive == 0 ? table.current : dos_drive - 1;
    if (!valid(d) || !is_dir(table.root[d])) return -1;
    struct statvfs vfs;
    if (statvfs(table.root[d].c_str(), &vfs) != 0) return -1;
    out->avail_clusters = vfs.f_bavail;
    out->total_clusters = vfs.f_blocks;
    out->bytes_per_sector = static_cast<uint32_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    out->sectors_per_cluster = 1;
    return 0;
}

int list_drive_files(int drive, std::vector<DriveFile>& out) {
    out.clear();
    if (!valid(drive)) return -1;
    DirHandle dir(opendir(table.cwd[drive].c_str()));
    if (!dir) return -1;
    while (dirent* e = readdir(dir.get())) {
        struct stat st;
        // Follows links, as a copy of the name would.
        if (fstatat(dirfd(dir.get()), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({e->d_name, table.cwd[drive] + "/" + e->d_name,
                       static_cast<uint64_t>(st.st_size), st.st_mode & 07777u});
    }
    std::sort(out.begin(), out.end(),
              [](const DriveFile& a, const DriveFile& b) { return a.name < b.name; });
    return 0;
}

std::string drives_setting() {
    std::string s;
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        if (table.root[d].empty()) continue;
        if (!s.empty()) s += ',';
        s += static_cast<char>('A' + d);
        s += '=';
        s += table.root[d];
    }
    return s;
}

}  // namespace inst
