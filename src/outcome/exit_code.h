// The program's exit codes: a test run from the command line ends with its verdict's, and
// the ends that are no verdict (a hang, a setup that failed, a question nobody answered)
// have codes of their own. The manual page lists them.
#pragma once
#include "outcome/outcome.h"

enum ExitCode : int {
    EXIT_PASSED = 0,         // also the end of a menu session through Exit
    EXIT_FAILED = 1,         // the test failed (also: the start-up failed)
    EXIT_USAGE = 2,          // a bad argument, setting, script or answers
    EXIT_NOT_RUN = 3,        // the test did not run (its guard or its own checks refused)
    EXIT_NOT_SUPPORTED = 4,  // the drive lacks a command the test needs
    EXIT_INTERRUPTED = 5,    // stopped by the user or a signal
    EXIT_HUNG = 6,           // a command never returned: the watchdog ended the program
    EXIT_UNANSWERED = 7,     // the run waited for an answer that no option gave
    EXIT_NO_DEVICE = 8,      // no SCSI manager, or no drive at the device named
    EXIT_SCRIPT_OUT = 98,    // a key script ran out while the program waited for a key
};

constexpr int exit_code_of(TestVerdict v) {
    switch (v) {
        case TestVerdict::Passed:
            return EXIT_PASSED;
        case TestVerdict::Failed:
            return EXIT_FAILED;
        case TestVerdict::Interrupted:
            return EXIT_INTERRUPTED;
        case TestVerdict::NotRun:
            return EXIT_NOT_RUN;
        case TestVerdict::NotSupported:
            return EXIT_NOT_SUPPORTED;
    }
    return EXIT_FAILED;
}
