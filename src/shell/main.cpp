// qvtest: the machine comes up from the environment, then the program runs on it.
#include "platform/machine.h"
#include "shell/startup.h"

int main() {
    plat::machine_start();
    return plat::machine_stop(qvtest_main());
}
