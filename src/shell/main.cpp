// qvtest: the command line, then the machine comes up from the environment and the program
// runs on it: the menus, or one listing or one test without them.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outcome/exit_code.h"
#include "platform/datafiles.h"
#include "platform/machine.h"
#include "shell/cli.h"
#include "shell/startup.h"
#include "ui/preset.h"
#include "ui/report.h"

namespace {

// A printf format, not plain text: a literal percent sign is doubled (10%% prints as 10%), and its
// one %s takes the list of data file places. A new conversion here needs a matching argument at
// the printf in main.
constexpr const char* HELP = R"(Usage: qvtest [--device SPEC]
       qvtest --list [--json]
       qvtest --test NAME --device SPEC [--destructive] [ANSWERS] [--json]
       qvtest --tests | --help | --version
A menu-driven SCSI disk and tape test and certification tool for an 80x25
terminal, and the same tests from the command line.

  -l, --list            every drive of the configured adapters, one a line
  -j, --json            the listing, or the test's outcome, as JSON
  -d, --device SPEC     the drive: ADAPTER:TARGET:LUN (qvtest's own address),
                        /dev/sgN, /dev/sdX, /dev/stN, /dev/nstN, a
                        /dev/disk/by-id name, serial:SERIAL, or
                        iscsi://HOST[:PORT]/IQN/LUN; with the menus it is
                        selected in the Device menu
  -t, --test NAME       runs one test (qvtest --tests lists the names) on the
                        drive without the menus, prints its verdict and ends
                        with its exit status; the screen is drawn on a terminal
      --destructive     allows a test that writes (the Destructive option)
      --passes N        the passes of the test
      --first LBA       the first block of its range (default: the start)
      --last LBA        the last block of its range (default: the end)
      --range FIRST-LAST  both at once
      --pattern HEX     the data pattern of a writing test
      --amount N        Disk Confidence: 1 10%%, 2 25%%, 3 50%%, 4 100%% of the disk
      --self-test KIND  self-test: the drive's short or extended self-test
      --answer PROMPT=ANSWER  any other prompt of the test, by its name
      --tests           the names of the tests, one a line
  -h, --help            this text
  -V, --version         the version and the licence

Environment variables set up the machine it runs on:
  QV_SCSI            host adapters, ';'-separated: sim, sim:FILE.toml,
                     iscsi://HOST[:PORT], sg, sg:allow-mounted (unset: sim)
  QV_VIDEO           mono for the monochrome video mode
  QV_FREE_MEMORY     caps the free memory the buffer sizing sees, in bytes
  QV_PRINTER         the F3 printer: a parallel port, a file, or |command
  QV_ISCSI_USER      CHAP user name for iSCSI portals
  QV_ISCSI_PASSWORD  CHAP password (never shown)
  QV_SCRIPT          an unattended run: the keys from this file
  QV_SCRIPT_OUT      the unattended run's screen dumps go to this file
  QV_CLOCK           with QV_SCRIPT or --test: real for the wall clock,
                     virtual for a simulated one (tests)
  QV_DATA_DIR        another directory of data files, after the current one
  QV_REPORT          events of the tests, one JSON object a line, appended here
  QV_ANSWERS         preset answers: a file of "PROMPT ANSWER" lines, by prompt id

The data files help.dat, sense.dat and commands.dat are read from the first of
%s.
The logs (disktest.log, tapetest.log, tape.dat, screen.dat) and the simulated
media are written in the current directory.

Exit status: 0 passed (or Exit from the menus), 1 failed (or the start-up
failed), 2 usage, 3 not run, 4 not supported, 5 interrupted, 6 a command hung,
7 a prompt no option answers, 8 no SCSI manager or no such drive, 98 a key
script ran out. The manual page qvtest(1) tells more.
)";

// Also a printf format, with one %s for QV_VERSION.
constexpr const char* VERSION_TEXT = R"(qvtest %s
Copyright (c) 2026 qvtest maintainers.
License MIT: <https://opensource.org/licenses/MIT>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)";

// One line on standard error for a data directory setting that names none, and for each data
// file that none of its places holds: its page shows "Unable to open data file" when asked
// for, and this line says where it was looked for.
void report_missing_data_files() {
    struct stat st;
    const char* dir = std::getenv("QV_DATA_DIR");
    // An empty QV_DATA_DIR counts as unset. stat follows links, so a link to a directory passes.
    if (dir && *dir && (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)))
        std::fprintf(stderr, "QV_DATA_DIR: %s is not a directory\n", dir);
    // Only a warning: the run goes on whichever files are absent.
    for (const char* name : {"help.dat", "sense.dat", "commands.dat"})
        if (plat::data_file_path(name).empty())
            std::fprintf(stderr, "qvtest: %s not found in %s\n", name,
                         plat::data_file_places().c_str());
}

// Returns the exit code so that main can refuse and leave in one statement. The text goes to
// standard error, which keeps standard output free for a listing or JSON.
int usage(const std::string& why) {
    std::fprintf(stderr, "qvtest: %s (qvtest --help tells the options)\n", why.c_str());
    return EXIT_USAGE;
}

// Standard output written and flushed: false (and a line on standard error) when it could
// not be, as on a full device.
bool output_ok() {
    // The flush pushes out what stdio still buffers, where a full device first shows. ferror also
    // catches a write that failed earlier, even if this last flush succeeds.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "qvtest: standard output: %s\n", std::strerror(errno));
    return false;
}

// Accepts a decimal number only when it is the whole string and within lo to hi: "12x" stops at
// the x and fails, and "" fails on *s. strtoll itself skips leading blanks and takes a sign. out
// is written even when the result is false, so callers must test the result first.
bool number(const char* s, long long lo, long long hi, long long& out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    out = std::strtoll(s, &end, 10);
    return *s && end && !*end && errno == 0 && out >= lo && out <= hi;
}

// The handler given to the headless machine, called when a test waits for input nobody can give.
// end_unanswered ends the process, so control does not come back to the wait.
void starved() {
    end_unanswered();
}

// Long options without a letter. They start at 256, above any character code, so they cannot
// collide with 'l', ':' or '?' in the one int that getopt_long returns.
enum Opt {
    OPT_DESTRUCTIVE = 256,
    OPT_PASSES,
    OPT_FIRST,
    OPT_LAST,
    OPT_RANGE,
    OPT_PATTERN,
    OPT_AMOUNT,
    OPT_SELF_TEST,
    OPT_ANSWER,
    OPT_TESTS,
};

// The null flag pointer makes getopt_long return the last column, so --list and -l reach the same
// case. The row of zeros ends the table and must stay last.
constexpr option OPTIONS[] = {
    {"list", no_argument, nullptr, 'l'},
    {"json", no_argument, nullptr, 'j'},
    {"device", required_argument, nullptr, 'd'},
    {"test", required_argument, nullptr, 't'},
    {"destructive", no_argument, nullptr, OPT_DESTRUCTIVE},
    {"passes", required_argument, nullptr, OPT_PASSES},
    {"first", required_argument, nullptr, OPT_FIRST},
    {"last", required_argument, nullptr, OPT_LAST},
    {"range", required_argument, nullptr, OPT_RANGE},
    {"pattern", required_argument, nullptr, OPT_PATTERN},
    {"amount", required_argument, nullptr, OPT_AMOUNT},
    {"self-test", required_argument, nullptr, OPT_SELF_TEST},
    {"answer", required_argument, nullptr, OPT_ANSWER},
    {"tests", no_argument, nullptr, OPT_TESTS},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Works in stages: parse the options, refuse bad combinations, load the preset answers, then start
// the machine. Usage errors therefore return before any drive is touched. Once the machine is
// started, each return from here comes after a machine_stop, and after program_end too where
// program_start succeeded; a new exit path must keep that order.
int main(int argc, char** argv) {
    bool list = false, json = false, tests = false;
    TestRequest test;
    const char* test_name = nullptr;
    const char* device = nullptr;
    // Silences getopt's own messages; the ':' and default cases below word them through usage.
    opterr = 0;
    // The leading ':' in the option string makes a missing argument come back as ':' instead of
    // '?'. A repeated --device or --test keeps the last value, while answers pile up in order.
    for (int c; (c = getopt_long(argc, argv, ":ljd:t:hV", OPTIONS, nullptr)) != -1;) {
        long long n = 0;
        switch (c) {
            case 'l':
                list = true;
                break;
            case 'j':
                json = true;
                break;
            case 'd':
                device = optarg;
                break;
            case 't':
                test_name = optarg;
                break;
            case OPT_DESTRUCTIVE:
                test.destructive = true;
                break;
            case OPT_PASSES:
                // n serves only for the range check; the answer is passed on as the text typed.
                if (!number(optarg, 1, 32767, n)) return usage("--passes takes 1 to 32767");
                test.answers.push_back({"passes", optarg});
                break;
            case OPT_FIRST:
                // Not checked here: preset_test_answers later refuses it if the test asks no such
                // prompt or the preset table rejects the value.
                test.answers.push_back({"begin-block", optarg});
                break;
            case OPT_LAST:
                test.answers.push_back({"end-block", optarg});
                break;
            case OPT_RANGE: {
                // Splits at the first dash: "100-200" gives begin-block "100" and end-block "200".
                // "100-" gives an empty end-block, the same answer default_answer uses for the
                // test's default.
                const char* dash = std::strchr(optarg, '-');
                if (!dash) return usage("--range takes FIRST-LAST");
                test.answers.push_back({"begin-block", std::string(optarg, size_t(dash - optarg))});
                test.answers.push_back({"end-block", dash + 1});
                break;
            }
            case OPT_PATTERN:
                test.answers.push_back({"pattern", optarg});
                break;
            case OPT_AMOUNT:
                if (!number(optarg, 1, 4, n)) return usage("--amount takes 1 to 4");
                test.answers.push_back({"amount", optarg});
                break;
            case OPT_SELF_TEST:
                // strcmp is nonzero on a difference, so this refuses a word that differs from
                // both.
                if (std::strcmp(optarg, "short") && std::strcmp(optarg, "extended"))
                    return usage("--self-test takes short or extended");
                test.answers.push_back({"self-test-kind", optarg});
                break;
            case OPT_ANSWER: {
                // Splits at the first '=', so the answer may itself contain one: "a=b=c" is prompt
                // "a" with answer "b=c".
                const char* eq = std::strchr(optarg, '=');
                if (!eq) return usage("--answer takes PROMPT=ANSWER");
                test.answers.push_back({std::string(optarg, size_t(eq - optarg)), eq + 1});
                break;
            }
            case OPT_TESTS:
                tests = true;
                break;
            case 'h':
                // Acts at once, so options after it are not looked at, though a bad one before it
                // has already ended the run.
                std::printf(HELP, plat::data_file_places().c_str());
                return output_ok() ? 0 : EXIT_FAILED;
            case 'V':
                std::printf(VERSION_TEXT, QV_VERSION);
                return output_ok() ? 0 : EXIT_FAILED;
            case ':':
                // An argument can only be missing at the end of the line, and getopt has by then
                // stepped past the option, so optind - 1 is its word.
                return usage(std::string("option '") + argv[optind - 1] + "' needs an argument");
            default:
                return usage(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc) return usage(std::string("unknown argument '") + argv[optind] + "'");
    // Comes before the combination checks, so --tests wins over --list or --test given with it.
    if (tests) {
        for (const TestRow& t : TESTS) std::printf("%s\n", t.name);
        return output_ok() ? 0 : EXIT_FAILED;
    }
    if (list && test_name) return usage("--list and --test exclude each other");
    // Also refuses these options beside --list, which has no test to take them.
    if (!test_name && (test.destructive || !test.answers.empty()))
        return usage("the answers of a test go with --test");
    if (json && !list && !test_name) return usage("--json goes with --list or --test");
    if (test_name) {
        // From here on a null test.row means that no test was asked for; the mode choices below
        // rely on it.
        test.row = test_named(test_name);
        if (!test.row) return usage(std::string("no test is named '") + test_name + "'");
        if (!device) return usage("--test needs --device");
        // Refused before the machine starts. With the option given, run_command_line_test still
        // checks whether the drive is in use.
        if (test.row->writes() && !test.destructive)
            return usage(std::string(test.row->name) +
                         " writes on the drive: it runs only with --destructive");
        test.device = device;
        test.json = json;
    }

    report_missing_data_files();
    report_open();
    // The preset table is opened before the command line's answers are added to it.
    if (!preset_open()) return EXIT_USAGE;
    if (test.row) {
        std::string why;
        // Fills in the defaults and confirmations as well as checking, so it must run before the
        // test does.
        if (!preset_test_answers(test, why)) return usage(why);
    }
    // The listing never draws; a test draws when there is a terminal to draw on.
    const bool screen = !list && (!test.row || ::isatty(STDOUT_FILENO) ||
                                  (std::getenv("QV_SCRIPT") && *std::getenv("QV_SCRIPT")));
    // A test with its output piped and no QV_SCRIPT runs headless, as does each listing; the menus
    // always get the screen.
    if (screen)
        plat::machine_start();
    else
        plat::machine_start_headless(starved);

    int code = 0;
    // The plain menu run is handed whole to qvtest_main, without the program_start and program_end
    // used by the other modes.
    if (!list && !test.row && !device) return plat::machine_stop(qvtest_main());
    // The first argument is true only for the menus with a drive named. On failure, code carries
    // the exit status.
    if (!program_start(!list && !test.row, code)) return plat::machine_stop(code);
    if (list) {
        std::vector<ListedDrive> drives;
        // True with an empty vector is a success: no drives gives no text lines, or a JSON
        // document with an empty list, and status 0.
        bool ok = list_drives(true, drives);
        program_end();
        // The drives are held by value, so they can be printed after the machine has stopped.
        code = plat::machine_stop(ok ? 0 : EXIT_NO_DEVICE);
        if (!ok) {
            std::fprintf(stderr, "qvtest: no SCSI manager (see QV_SCSI)\n");
            return code;
        }
        std::string out = json ? listing_json(drives) : listing_text(drives);
        std::fputs(out.c_str(), stdout);
        return output_ok() ? code : EXIT_FAILED;
    }
    if (test.row) {
        code = run_command_line_test(test);
        program_end();
        code = plat::machine_stop(code);
        // Lost output outranks the verdict: even a passed test returns EXIT_FAILED if standard
        // output could not be written.
        return output_ok() ? code : EXIT_FAILED;
    }
    // The menus with a drive chosen before they open.
    int a = 0, t = 0, l = 0;
    std::string why;
    // The || matters: select_address runs only once resolve_device has filled in the address.
    if (!resolve_device(device, a, t, l, why) || !select_address(a, t, l)) {
        program_end();
        plat::machine_stop(0);
        // resolve_device gives its own reason, so an empty one means the address was found but
        // select_address got no drive there.
        if (why.empty()) why = std::string(device) + ": nothing answers there";
        std::fprintf(stderr, "qvtest: %s\n", why.c_str());
        return EXIT_NO_DEVICE;
    }
    main_menu_loop();
    program_end();
    return plat::machine_stop(0);
}
