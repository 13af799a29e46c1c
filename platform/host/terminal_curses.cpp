// The terminal front end of the host build: when standard input and output are a
// terminal, the program's 80 x 25 cell buffer is shown through ncurses each time it waits
// for a key, and the terminal's keys come back as the bytes DOS console input gives.
//
// Set up when the program calls scrBegin (after its command line, before its first file),
// so a terminal it can't use ends the program before it has touched a file.  A terminal
// of 24 rows is used too: row 25 holds only the bottom line of the screen's frame, which
// is left out there.  A terminal made smaller than that while the program runs shows a
// notice of the size needed instead of the screen, until it is large enough again.
//
// The terminal is put back however the program ends: exit (atexit), or a signal that
// ends it (Ctrl-C, SIGTERM, SIGHUP, a failed assertion's abort, a fault), through a
// handler that uses only async-signal-safe calls and then lets the signal end the
// program as it would have.
//
// Keys are read byte by byte (wgetch, keypad mode making the function keys): the
// locale's decoder in ncurses waits forever for the rest of a byte that starts no
// character, so the characters are put together here, and whatever the bytes, the next
// key starts afresh.
//
// While the screen is up, descriptors 1 and 2 write into memory files, and ncurses has a
// descriptor of its own on the terminal: whatever the program prints there (an
// assertion's message, the engine's fatal message) would otherwise be drawn over the
// screen and lost with it.  It is written out once the terminal is back.
//
// The program's own locale stays "C", as the DOS build's C library has it; ncurses works
// in the user's locale (UTF-8 for the code page 437 glyphs), switched in around its calls
// for this thread only.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/terminal.h"
#include "platform/platform.h"

namespace {

constexpr int PC_ROWS = 25, PC_COLS = 80;
// The rows a terminal must show: everything the program's user reads or edits.
constexpr int MIN_ROWS = 24;

// 1 while the terminal is the program's screen; 0 before, and once it is put back.
volatile sig_atomic_t active = 0;

struct termios shellModes[2];   // descriptors 0 and 1 as they were
bool haveModes[2];
int ttyFd = -1;                 // ncurses' own descriptor on the terminal
locale_t termLocale = static_cast<locale_t>(0);
bool metaBit = false;   // the terminal's locale is plain ASCII (see termPcKey)
// Outside a UTF-8 locale: each code's glyph as the terminal's character set can show it.
bool narrowGlyphs = false;
cchar_t glyphs[256];

// What endwin sends, made ready for the signal path: attributes off, cursor shown,
// keypad back to normal, the shell's screen back (or the cursor to the bottom line).
char leaveSeq[512];
size_t leaveLen = 0;

struct Capture {
    int target;   // 1 or 2
    int saved;    // the descriptor it was
    int file;     // the memory file it writes into meanwhile
};
Capture captures[2] = {{1, -1, -1}, {2, -1, -1}};

// PC bytes of the last key not yet handed out.
uint8_t pending[2];
int pendingCount = 0, pendingAt = 0;

// Terminal input read ahead and given back (a byte that turned out to start the next
// key), returned before anything new is read.
int backlog[8];
int backlogCount = 0;

// The terminal is smaller than MIN_ROWS x PC_COLS: the notice is up, keys are dropped.
bool cramped = false;

int colourCount = 0;
short pairOf[16][8];   // terminal colours to their pair, 0 not made yet
short nextPair = 1;
struct Look {
    bool known;
    bool hidden;
    attr_t attrs;
    short pair;
};
Look looks[256];

struct LocaleScope {
    locale_t old;
    LocaleScope() : old(termLocale ? uselocale(termLocale) : static_cast<locale_t>(0)) {}
    ~LocaleScope() {
        if (old) uselocale(old);
    }
};

void writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Descriptors 1 and 2 back, then what was written to them meanwhile.  Async-signal-safe.
void releaseCaptures() {
    for (Capture &c : captures) {
        if (c.saved < 0) continue;
        dup2(c.saved, c.target);
        close(c.saved);
        c.saved = -1;
        if (c.file < 0) continue;
        static char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(c.file, buf, sizeof buf, at)) > 0) {
            writeAll(c.target, buf, static_cast<size_t>(n));
            at += n;
        }
        close(c.file);
        c.file = -1;
    }
}

void restoreModes() {
    for (int fd = 0; fd < 2; ++fd)
        if (haveModes[fd]) tcsetattr(fd, TCSANOW, &shellModes[fd]);
}

// The signal path.  Async-signal-safe: write, tcsetattr, dup2, pread, close.
void restoreFromSignal() {
    if (!active) return;
    active = 0;
    if (leaveLen) writeAll(ttyFd, leaveSeq, leaveLen);
    restoreModes();
    releaseCaptures();
}

void onEndingSignal(int sig) {
    int saved = errno;
    restoreFromSignal();
    // The handler was reset on entry (SA_RESETHAND); the signal, blocked until this
    // returns, then ends the program with its usual status.
    raise(sig);
    errno = saved;
}

const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                              SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The handler's own stack: the program may be on a small one of its own when a fault or
// an abort strikes (the store's lookup stack is 2 KB), or have run out of stack.
alignas(16) char handlerStack[64 * 1024];

void catchEndingSignals() {
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = handlerStack;
    ss.ss_size = sizeof handlerStack;
    bool ownStack = sigaltstack(&ss, nullptr) == 0;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onEndingSignal;
    sa.sa_flags = SA_RESETHAND | (ownStack ? SA_ONSTACK : 0);
    sigemptyset(&sa.sa_mask);
    for (int sig : ENDING_SIGNALS) sigaddset(&sa.sa_mask, sig);
    for (int sig : ENDING_SIGNALS) {
        struct sigaction old;
        // A signal the caller of the program ignores stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// The normal way out (atexit), and the too-small path.
void leaveTerminal() {
    if (!active) return;
    fflush(stdout);
    fflush(stderr);
    {
        LocaleScope scope;
        endwin();
    }
    active = 0;
    restoreModes();
    releaseCaptures();
}

int appendLeave(int ch) {
    if (leaveLen < sizeof leaveSeq) leaveSeq[leaveLen++] = static_cast<char>(ch);
    return ch;
}

void appendCap(const char *name) {
    char *s = tigetstr(name);
    if (s && s != reinterpret_cast<char *>(-1)) tputs(s, 1, appendLeave);
}

void prepareLeave() {
    appendCap("sgr0");
    appendCap("cnorm");
    appendCap("rmkx");
    char *rmcup = tigetstr("rmcup");
    if (rmcup && rmcup != reinterpret_cast<char *>(-1)) {
        tputs(rmcup, 1, appendLeave);
    } else {
        char *cup = tigetstr("cup");
        if (cup && cup != reinterpret_cast<char *>(-1)) tputs(tiparm(cup, LINES - 1, 0), 1, appendLeave);
        appendLeave('\r');
        appendLeave('\n');
    }
}

void captureOutput() {
    for (Capture &c : captures) {
        int file = memfd_create(c.target == 1 ? "standard output" : "standard error", MFD_CLOEXEC);
        if (file < 0) continue;
        int saved = fcntl(c.target, F_DUPFD_CLOEXEC, 10);
        if (saved < 0 || dup2(file, c.target) < 0) {
            if (saved >= 0) close(saved);
            close(file);
            continue;
        }
        c.saved = saved;
        c.file = file;
    }
}

[[noreturn]] void tooSmall(int cols, int rows) {
    fprintf(stderr,
            "%s: the terminal is %d columns by %d rows; the program needs at least "
            "%d columns by %d rows\n",
            program_invocation_short_name, cols, rows, PC_COLS, MIN_ROWS);
    exit(1);
}

[[noreturn]] void refuse(const char *why) {
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, why);
    exit(1);
}

short pairFor(int fg, int bg) {
    short &p = pairOf[fg][bg];
    if (p == 0 && nextPair < COLOR_PAIRS && init_pair(nextPair, static_cast<short>(fg),
                                                      static_cast<short>(bg)) == OK)
        p = nextPair++;
    return p;   // 0, the terminal's default colours, once the pairs are used up
}

const Look &lookOf(uint8_t attr) {
    Look &l = looks[attr];
    if (!l.known) {
        TermStyle s = termStyle(attr, colourCount);
        l.attrs = A_NORMAL;
        if (s.bold) l.attrs |= A_BOLD;
        if (s.reverse) l.attrs |= A_REVERSE;
        if (s.blink) l.attrs |= A_BLINK;
        l.pair = s.fg >= 0 ? pairFor(s.fg, s.bg) : 0;
        l.hidden = s.hidden;
        l.known = true;
    }
    return l;
}

// For a locale other than UTF-8: the glyph itself where the character set has it, the
// alternate character set's frames and blocks, else an ASCII stand-in.
void prepareNarrowGlyphs() {
    for (int code = 0; code < 256; ++code) {
        wchar_t text[2] = {static_cast<wchar_t>(termCp437[code]), 0};
        char acs = termAcsFallback(static_cast<uint8_t>(code));
        char bytes[MB_LEN_MAX];
        mbstate_t st{};
        if (acs && text[0] >= 0x80) {
            glyphs[code] = *NCURSES_WACS(acs);
            continue;
        }
        if (text[0] >= 0x80 && (metaBit || wcrtomb(bytes, text[0], &st) == static_cast<size_t>(-1)))
            text[0] = static_cast<wchar_t>(termAsciiFallback(static_cast<uint8_t>(code)));
        else if (text[0] < 0x80 && code != text[0])
            text[0] = static_cast<wchar_t>(termAsciiFallback(static_cast<uint8_t>(code)));
        setcchar(&glyphs[code], text, A_NORMAL, 0, nullptr);
    }
}

void glyphOf(uint8_t code, const Look &l, cchar_t *cc) {
    wchar_t text[CCHARW_MAX + 1] = {' ', 0};
    attr_t attrs = A_NORMAL;
    short pair;
    if (!l.hidden) {
        if (narrowGlyphs) getcchar(&glyphs[code], text, &attrs, &pair, nullptr);
        else text[0] = static_cast<wchar_t>(termCp437[code]);
    }
    setcchar(cc, text, attrs | l.attrs, l.pair, nullptr);
}

// In place of the screen while the terminal is too small for it.
void paintNotice() {
    char notice[2][80];
    snprintf(notice[0], sizeof notice[0], "The terminal is %d columns by %d rows;", COLS, LINES);
    snprintf(notice[1], sizeof notice[1], "%s needs at least %d by %d.", program_invocation_short_name,
             PC_COLS, MIN_ROWS);
    wattrset(stdscr, A_NORMAL);
    werase(stdscr);
    for (int i = 0; i < 2; ++i) {
        int len = static_cast<int>(strlen(notice[i]));
        int col = len < COLS ? (COLS - len) / 2 : 0;
        mvwaddnstr(stdscr, LINES / 2 - 1 + i, col, notice[i], COLS);
    }
    curs_set(0);
    wrefresh(stdscr);
}

// The cell buffer and the BIOS cursor onto the terminal.
void paint() {
    cramped = COLS < PC_COLS || LINES < MIN_ROWS;
    if (cramped) {
        paintNotice();
        return;
    }
    // On 24 rows the frame's bottom line is left out; nothing else is there.
    int rows = LINES < PC_ROWS ? LINES : PC_ROWS;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < PC_COLS; ++c) {
            uint16_t cell = scrCell(r, c);
            const Look &l = lookOf(static_cast<uint8_t>(cell >> 8));
            cchar_t cc;
            glyphOf(static_cast<uint8_t>(cell & 0xFF), l, &cc);
            mvwadd_wch(stdscr, r, c, &cc);
        }
    }
    int row, col;
    uint16_t shape;
    hostCursor(&row, &col, &shape);
    int visibility = termCursorVisibility(shape);
    // The BIOS parks the cursor below the last row to hide it.
    if (row >= rows || col >= PC_COLS) visibility = 0;
    curs_set(visibility);
    if (visibility) wmove(stdscr, row, col);
    wrefresh(stdscr);
}

void queue(const uint8_t *bytes, int n) {
    for (int i = 0; i < n; ++i) pending[i] = bytes[i];
    pendingCount = n;
    pendingAt = 0;
}

// One code from the terminal, as wgetch gives it (a byte, or a KEY_* code that keypad
// mode made of a sequence), or ERR; wait: -1 until one comes, 0 only what is already
// there.
int rawKey(int wait) {
    if (backlogCount > 0) {
        int c = backlog[0];
        memmove(backlog, backlog + 1, --backlogCount * sizeof backlog[0]);
        return c;
    }
    if (wait >= 0) wtimeout(stdscr, wait);
    int c = wgetch(stdscr);
    if (wait >= 0) wtimeout(stdscr, -1);
    return c;
}

void giveBack(int c) {
    if (backlogCount == static_cast<int>(sizeof backlog / sizeof backlog[0])) return;
    memmove(backlog + 1, backlog, backlogCount++ * sizeof backlog[0]);
    backlog[0] = c;
}

bool isByte(int c) { return c >= 0 && c <= 0xFF; }

// The rest of a control sequence that keypad mode did not know (a key of a terminal
// type the terminal database does not describe, Ctrl or Alt with an arrow): it is read
// and dropped, so its letters never reach the form as text.  CSI: parameter and
// intermediate bytes, then one final byte; SS3: one byte.
void dropSequence(int introducer) {
    if (introducer == 'O') {
        rawKey(0);
        return;
    }
    for (int i = 0; i < 32; ++i) {
        int c = rawKey(0);
        if (!isByte(c) || c < 0x20 || c > 0x7E) {
            if (c != ERR) giveBack(c);
            return;
        }
        if (c >= 0x40) return;   // the final byte
    }
}

// After an ESC: the PC bytes of Alt and the letter that came with it, of nothing (a
// control sequence, dropped), or -1 when ESC is a key of its own.
int afterEscape(uint8_t out[2]) {
    int next = rawKey(0);
    if (next == ERR) return -1;
    int n = isByte(next) ? termAltKey(TermKey{false, static_cast<uint32_t>(next)}, out) : 0;
    if (next == '[' || next == 'O') {
        // Alt-Shift-O and Alt-[ stand alone; a sequence has its bytes right behind.
        int more = rawKey(0);
        if (more != ERR) {
            giveBack(more);
            dropSequence(next);
            return 0;
        }
    }
    if (n == 0) giveBack(next);
    return n > 0 ? n : -1;
}

// A key that starts with a byte 80h to FFh.  In a UTF-8 locale it is one character with
// the bytes that came with it, or nothing (a byte no UTF-8 character starts with).  In an
// ASCII locale it is a meta key (the letter with its top bit set), or a UTF-8 character
// pasted or typed on a terminal that sends UTF-8 anyway.  In another locale the locale's
// own multibyte rules decide.  Whatever the bytes, the next key starts afresh.
int highByteKey(int first, uint8_t out[2]) {
    uint8_t bytes[MB_LEN_MAX] = {static_cast<uint8_t>(first)};
    int n = 1;
    if (!narrowGlyphs || metaBit) {
        for (int need = termUtf8Length(bytes[0]); n < need; ++n) {
            int c = rawKey(0);
            if (c == ERR) break;
            if (!isByte(c) || (c & 0xC0) != 0x80) {
                giveBack(c);
                break;
            }
            bytes[n] = static_cast<uint8_t>(c);
        }
        uint32_t ch;
        int used = termUtf8(bytes, n, &ch);
        for (int i = n - 1; i >= used; --i) giveBack(bytes[i]);
        if (ch != TERM_NOT_UTF8) return termPcKey(TermKey{false, ch}, false, out);
        return metaBit ? termPcKey(TermKey{false, bytes[0]}, true, out) : 0;
    }
    mbstate_t st{};
    for (;;) {
        wchar_t wc;
        size_t r = mbrtowc(&wc, reinterpret_cast<const char *>(bytes + n - 1), 1, &st);
        if (r == static_cast<size_t>(-1)) return 0;
        if (r != static_cast<size_t>(-2)) return termPcKey(TermKey{false, static_cast<uint32_t>(wc)}, false, out);
        int c = rawKey(0);
        if (!isByte(c) || n == MB_LEN_MAX) {
            if (c != ERR) giveBack(c);
            return 0;
        }
        bytes[n++] = static_cast<uint8_t>(c);
    }
}

// hostKeySource: one PC byte, the screen brought up to date before the wait.
int nextKeyByte() {
    if (pendingAt < pendingCount) return pending[pendingAt++];
    LocaleScope scope;
    paint();
    for (;;) {
        int c = rawKey(-1);
        if (c == ERR) {
            if (errno == EINTR) continue;
            return -1;   // the terminal is gone
        }
        if (c == KEY_RESIZE) {
            paint();
            continue;
        }
        uint8_t out[2];
        int n;
        if (c == 27) {
            n = afterEscape(out);
            if (n < 0) n = termPcKey(TermKey{false, 27}, false, out);
        } else if (c >= 0x80 && c <= 0xFF) {
            n = highByteKey(c, out);
        } else {
            n = termPcKey(TermKey{c > 0xFF, static_cast<uint32_t>(c)}, false, out);
        }
        // While the notice is up a key changes nothing: the user can't see what it would.
        if (n > 0 && !cramped) {
            queue(out, n);
            return pending[pendingAt++];
        }
    }
}

void startTerminal() {
    if (!isatty(0)) return;   // headless: keys from standard input as they are
    // Keys from the terminal and the screen elsewhere: the terminal would stay in its
    // line mode, echoing every key typed, a password included.
    if (!isatty(1))
        refuse("standard input is a terminal but standard output is not; run it on the "
               "terminal, or with its keys from a file on standard input");

    // The size ncurses draws in is the terminal's own (use_tioctl), never LINES or
    // COLUMNS of the environment, so the size checked is the size drawn.
    use_tioctl(TRUE);
    struct winsize ws;
    bool sizeKnown = ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
    if (sizeKnown && (ws.ws_col < PC_COLS || ws.ws_row < MIN_ROWS)) tooSmall(ws.ws_col, ws.ws_row);

    termLocale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!termLocale) termLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    LocaleScope scope;
    metaBit = strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0;
    narrowGlyphs = strcmp(nl_langinfo(CODESET), "UTF-8") != 0;

    for (int fd = 0; fd < 2; ++fd) haveModes[fd] = tcgetattr(fd, &shellModes[fd]) == 0;
    ttyFd = fcntl(1, F_DUPFD_CLOEXEC, 10);
    FILE *out = ttyFd >= 0 ? fdopen(ttyFd, "w") : nullptr;
    if (!out) {
        fprintf(stderr, "%s: can't open the terminal: %s\n", program_invocation_short_name,
                strerror(errno));
        exit(1);
    }
    // A terminal type that is unknown, or that can't place the cursor (dumb, a printing
    // terminal), would show a form nobody can read: refused before anything is sent.
    const char *term = getenv("TERM");
    int err = 0;
    bool usable = setupterm(nullptr, ttyFd, &err) == OK;
    if (usable) {
        char *cup = tigetstr("cup");
        usable = cup && cup != reinterpret_cast<char *>(-1);
        del_curterm(cur_term);
    }
    if (!usable) {
        fprintf(stderr, "%s: can't use the terminal type '%s'\n", program_invocation_short_name,
                term ? term : "");
        exit(1);
    }
    // Before newterm: ncurses leaves a signal alone that already has a handler.
    catchEndingSignals();
    SCREEN *screen = newterm(nullptr, out, stdin);
    if (!screen) {
        fprintf(stderr, "%s: can't use the terminal type '%s'\n", program_invocation_short_name,
                term ? term : "");
        exit(1);
    }
    active = 1;
    atexit(leaveTerminal);
    if (COLS < PC_COLS || LINES < MIN_ROWS) {
        int cols = COLS, rows = LINES;
        leaveTerminal();
        tooSmall(cols, rows);
    }
    cbreak();   // Ctrl-C still interrupts, as DOS's break handling ends the program
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(100);
    typeahead(-1);   // every update drawn whole, even with keys typed ahead
    if (has_colors() && start_color() == OK) colourCount = COLORS;
    if (narrowGlyphs) prepareNarrowGlyphs();
    prepareLeave();
    captureOutput();
    hostKeySource = nextKeyByte;
}

// The program takes the terminal when it calls scrBegin.
__attribute__((constructor)) void offerTerminal() { hostScreenBegin = startTerminal; }

}  // namespace
