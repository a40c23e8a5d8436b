// The data files' places, looked up afresh at each open: a file copied into the current
// directory during a run is used from then on.
#include "platform/datafiles.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace plat {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

const char* data_dir_setting() {
    const char* v = std::getenv("QV_DATA_DIR");
    return v && *v ? v : nullptr;
}

}  // namespace

std::string installed_data_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    std::string dir = (exe.parent_path() / QV_DATA_FROM_BIN).lexically_normal().string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string data_file_path(const char* name) {
    if (exists(name)) return name;
    const char* setting = data_dir_setting();
    for (const std::string& dir : {std::string(setting ? setting : ""), installed_data_dir()}) {
        if (dir.empty()) continue;
        std::string path = dir + "/" + name;
        if (exists(path)) return path;
    }
    return "";
}

std::string data_file_places() {
    char cwd[PATH_MAX];
    std::string s = "the current directory";
    if (::getcwd(cwd, sizeof cwd)) s += std::string(" (") + cwd + ")";
    if (const char* v = data_dir_setting()) s += std::string(", ") + v + " (QV_DATA_DIR)";
    std::string installed = installed_data_dir();
    if (!installed.empty()) s += ", " + installed;
    return s;
}

}  // namespace plat
