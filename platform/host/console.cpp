// Console for the host build: standard output and input as raw bytes.
#include "platform/platform.h"
#include "platform/host/terminal.h"

#include <stdio.h>
#include <signal.h>
#include <unistd.h>

// Formatted output goes through stdio's buffer; the direct path flushes it first so the
// bytes reach the terminal or file in the order the program wrote them, as on DOS.
extern "C" void plConDirectOut(uint8_t ch) {
    fflush(stdout);
    ssize_t n = write(1, &ch, 1);
    (void)n;
}

// A terminal front end (terminal.h) supplies the keys when it runs the screen.
int (*hostKeySource)(void) = nullptr;

extern "C" int plConGetKey(void) {
    fflush(stdout);
    if (hostKeySource) return hostKeySource();
    unsigned char b;
    return read(0, &b, 1) == 1 ? b : -1;
}

extern "C" int plStdoutIsScreen(void) { return isatty(1) ? 1 : 0; }

extern "C" void plIgnoreBrokenPipe(void) { signal(SIGPIPE, SIG_IGN); }
