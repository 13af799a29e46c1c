// The program-level services of platform.h on Linux: the switch convention, core dumps
// off for a program with secrets, the file-mode test, and message lines for a run
// without a screen.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/host/terminal.h"
#include "platform/platform.h"

extern "C" int plArgIsHelp(const char *arg) { return strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0; }
extern "C" int plArgIsVersion(const char *arg) { return strcmp(arg, "--version") == 0; }
extern "C" const char plArgSynopsis[] = "[--help | --version]";

extern "C" void plKeepSecrets(void) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

extern "C" int plFileOpenToOthers(const char *path, uint16_t *mode) {
    struct stat st;
    // The file opened is the one a link points to, so its mode is the one that counts.
    if (stat(path, &st) != 0 || (st.st_mode & S_IRWXO) == 0) return 0;
    *mode = static_cast<uint16_t>(st.st_mode & 07777);
    return 1;
}

void (*hostScreenBegin)(void) = nullptr;

extern "C" void scrBegin(void) {
    if (hostScreenBegin) hostScreenBegin();
}

// Headless is what the terminal front end leaves: no key source of its own.  A control
// byte in the text (a name from a record another program wrote) is written as cat -v
// writes it, ^M for CR, so the message stays one line.
extern "C" void scrMessageLine(const char *text) {
    if (hostKeySource) return;
    fflush(stdout);
    fprintf(stderr, "%s: ", program_invocation_short_name);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p < 32 || *p == 127) {
            fputc('^', stderr);
            fputc(*p ^ 0x40, stderr);
        } else {
            fputc(*p, stderr);
        }
    }
    fputc('\n', stderr);
}
