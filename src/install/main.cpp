// install: copies the distribution from the floppy drive into \qvscsi on a hard drive.
#include "install/install.h"

int main() {
    return inst::run_install();
}
