// qvtest-install: copies the distribution from the floppy drive into \qvscsi on a hard drive.
// The only arguments are --help and --version, answered before the console is touched.
#include <cstdio>
#include <cstring>

#include "install/install.h"

namespace {

constexpr const char* HELP = R"(Usage: %s [--help | --version]
Copies the qvtest distribution from a floppy drive into the directory qvscsi
in the root of a hard drive (C: to G:), asking for both drives.

Drive letters are directories, set by environment variables:
  QV_DRIVES  comma-separated LETTER=DIRECTORY (a relative one from where the
             program starts; B= removes B:). Unset, C: is $HOME, and A: and
             B: are the directory that holds this program when it holds a
             distribution (help.dat beside it).
  COMSPEC    the command interpreter that runs the copy, as
             $COMSPEC /C "copy a:*.*", with the drive mapping in its
             QV_DRIVES; unset, the program copies the files itself.

Exit status: 0 after an installation or when it is declined, 1 after a
failure, 2 for a bad argument. The manual page qvtest-install(1) tells more.
)";

// The name the program was started by: install on the distribution, qvtest-install once
// installed.
const char* program_name(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const char* name = program_name(argv[0]);
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::printf(HELP, name);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("%s (qvtest) %s\n", name, QV_VERSION);
            return 0;
        }
        std::fprintf(stderr, "%s: unknown argument '%s' (usage: %s [--help | --version])\n", name,
                     argv[1], name);
        return 2;
    }
    return inst::run_install();
}
