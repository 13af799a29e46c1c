// Console for the host build: standard output and input as raw bytes.
#include "platform/platform.h"
#include "platform/host/terminal.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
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

extern "C" int plConIsKeyboard(void) { return isatty(0) ? 1 : 0; }

// The terminal's settings while a hidden line is read, for the signal handlers.
namespace {
struct termios hiddenSaved;
volatile sig_atomic_t hiddenActive = 0;

void hiddenRestore(int sig) {
    if (hiddenActive) tcsetattr(0, TCSADRAIN, &hiddenSaved);
    hiddenActive = 0;
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

extern "C" int plConReadHidden(const char *prompt, char *buf, int size) {
    fflush(stdout);
    fflush(stderr);
    bool terminal = tcgetattr(0, &hiddenSaved) == 0;
    struct sigaction act, old[3];
    const int sigs[3] = {SIGINT, SIGTERM, SIGHUP};
    if (terminal) {
        memset(&act, 0, sizeof act);
        act.sa_handler = hiddenRestore;
        for (int i = 0; i < 3; i++) sigaction(sigs[i], &act, &old[i]);
        struct termios quiet = hiddenSaved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        hiddenActive = 1;
        // Type-ahead from before the prompt is dropped, as getpass drops it.
        tcsetattr(0, TCSAFLUSH, &quiet);
    }
    fputs(prompt, stderr);
    fflush(stderr);
    int len = 0;
    int result = -1;
    for (;;) {
        unsigned char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) break;
        if (c == '\n' || c == '\r') {
            result = len;
            break;
        }
        if (c == 8 || c == 127) {
            if (len > 0) len--;
        } else if (len < size - 1) {
            buf[len++] = static_cast<char>(c);
        }
    }
    if (size > 0) buf[len < size ? len : size - 1] = 0;
    if (terminal) {
        tcsetattr(0, TCSADRAIN, &hiddenSaved);
        hiddenActive = 0;
        for (int i = 0; i < 3; i++) sigaction(sigs[i], &old[i], nullptr);
    }
    return result;
}

extern "C" int plStdoutIsScreen(void) { return isatty(1) ? 1 : 0; }

extern "C" void plIgnoreBrokenPipe(void) { signal(SIGPIPE, SIG_IGN); }
