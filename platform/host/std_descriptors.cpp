// Linked into every Linux program of the project (library plat_host_start): descriptors 0
// to 2 are open before main and before any constructor of the program opens a file.
//
// A program started with one of them closed (`prog <&-`, `prog >&-`, a daemon that closed
// them) would otherwise get that number from its first open: the user file would become
// standard input, and its bytes keys; a report or a DOS program's console would be written
// into a file the program had opened for itself.  A closed one gets /dev/null, as OpenSSH
// and the BSD C library do for set-user-ID programs.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
// Named by the library's link option (--undefined), so that a program pulls this object
// out of the archive although nothing calls it.
extern const char plHostStdDescriptors[];
const char plHostStdDescriptors[] = "descriptors 0 to 2 always open";
}

namespace {
// Priority 101, the first one a program may use: before the terminal front end and the
// text-mode streams set themselves up.
__attribute__((constructor(101))) void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, since those below it are open.
        int got = open("/dev/null", O_RDWR);
        if (got == fd) continue;
        if (got >= 0) close(got);
        static const char text[] = "can't open /dev/null for a closed standard descriptor\n";
        if (fcntl(2, F_GETFD) != -1) {
            ssize_t n = write(2, text, sizeof text - 1);
            (void)n;
        }
        _exit(127);
    }
}
}  // namespace
