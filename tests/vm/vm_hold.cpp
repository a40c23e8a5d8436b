// Holds a block device open exclusively (as a mounted filesystem or a RAID member would)
// until it is killed: the guest tests' "another process uses this disk".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vm_hold /dev/BLOCKDEVICE\n");
        return 2;
    }
    int fd = ::open(argv[1], O_RDONLY | O_EXCL);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("holding %s\n", argv[1]);
    std::fflush(stdout);
    for (;;) ::pause();
}
