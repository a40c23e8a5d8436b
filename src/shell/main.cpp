// qvtest: the machine comes up from the environment, then the program runs on it. The only
// arguments are --help and --version, answered before anything touches the terminal.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/datafiles.h"
#include "platform/machine.h"
#include "shell/startup.h"
#include "ui/preset.h"
#include "ui/report.h"

namespace {

constexpr const char* HELP = R"(Usage: qvtest [--help | --version]
A menu-driven SCSI disk and tape test and certification tool for an 80x25
terminal.

qvtest takes no options: environment variables set up the machine it runs on.
  QV_SCSI            host adapters, ';'-separated: sim, sim:FILE.toml,
                     iscsi://HOST[:PORT], sg, sg:allow-mounted (unset: sim)
  QV_VIDEO           mono for the monochrome video mode
  QV_FREE_MEMORY     caps the free memory the buffer sizing sees, in bytes
  QV_PRINTER         the F3 printer: a parallel port, a file, or |command
  QV_ISCSI_USER      CHAP user name for iSCSI portals
  QV_ISCSI_PASSWORD  CHAP password (never shown)
  QV_SCRIPT          an unattended run: the keys from this file
  QV_SCRIPT_OUT      the unattended run's screen dumps go to this file
  QV_CLOCK           with QV_SCRIPT: real for the wall clock, not a virtual one
  QV_DATA_DIR        another directory of data files, after the current one
  QV_REPORT          events of the tests, one JSON object a line, appended here
  QV_ANSWERS         preset answers: a file of "PROMPT ANSWER" lines, by prompt id

The data files help.dat, sense.dat and commands.dat are read from the first of
%s.
The logs (disktest.log, tapetest.log, tape.dat, screen.dat) and the simulated
media are written in the current directory.

Exit status: 0 after Exit (or a signal, a hung command, no SCSI manager),
1 when the start-up fails, 2 for a bad argument, an unusable script or answers,
98 when a script runs out. The manual page qvtest(1) tells more.
)";

// One line on standard error for a data directory setting that names none, and for each data
// file that none of its places holds: its page shows "Unable to open data file" when asked
// for, and this line says where it was looked for.
void report_missing_data_files() {
    struct stat st;
    const char* dir = std::getenv("QV_DATA_DIR");
    if (dir && *dir && (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)))
        std::fprintf(stderr, "QV_DATA_DIR: %s is not a directory\n", dir);
    for (const char* name : {"help.dat", "sense.dat", "commands.dat"})
        if (plat::data_file_path(name).empty())
            std::fprintf(stderr, "qvtest: %s not found in %s\n", name,
                         plat::data_file_places().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::printf(HELP, plat::data_file_places().c_str());
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("qvtest %s\n", VERSION);
            return 0;
        }
        std::fprintf(stderr, "qvtest: unknown argument '%s' (usage: qvtest [--help | --version])\n",
                     argv[1]);
        return 2;
    }
    report_missing_data_files();
    report_open();
    if (!preset_open()) return 2;
    plat::machine_start();
    return plat::machine_stop(qvtest_main());
}
