// Text-mode streams for the host build (see textmode.h): a stdio cookie stream over a
// file descriptor that translates line ends the way the DOS runtime does.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/host/textmode.h"

#undef fopen

namespace {
struct TextFile {
    int fd;
    bool ownsFd;
    int pending;   // a byte read after a CR that was not LF, -1 none
    bool atEnd;    // Ctrl-Z seen
};

ssize_t writeAll(int fd, const char *p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w <= 0) return -1;
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(n);
}

ssize_t textWrite(void *cookie, const char *buf, size_t size) {
    TextFile *t = static_cast<TextFile *>(cookie);
    char out[512];
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof out) {
            if (writeAll(t->fd, out, used) < 0) return -1;
            used = 0;
        }
        if (buf[i] == '\n') out[used++] = '\r';
        out[used++] = buf[i];
    }
    if (used && writeAll(t->fd, out, used) < 0) return -1;
    return static_cast<ssize_t>(size);
}

int readByte(TextFile *t) {
    if (t->pending >= 0) {
        int c = t->pending;
        t->pending = -1;
        return c;
    }
    unsigned char c;
    ssize_t n = read(t->fd, &c, 1);
    return n == 1 ? c : -1;
}

ssize_t textRead(void *cookie, char *buf, size_t size) {
    TextFile *t = static_cast<TextFile *>(cookie);
    size_t got = 0;
    while (got < size && !t->atEnd) {
        int c = readByte(t);
        if (c < 0) break;
        if (c == 0x1A) {
            t->atEnd = true;
            break;
        }
        if (c == '\r') {
            int next = readByte(t);
            if (next == '\n') c = '\n';
            else t->pending = next;
        }
        buf[got++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return static_cast<ssize_t>(got);
}

int textClose(void *cookie) {
    TextFile *t = static_cast<TextFile *>(cookie);
    int rc = t->ownsFd ? close(t->fd) : 0;
    free(t);
    return rc == 0 ? 0 : -1;
}

FILE *textStream(int fd, bool ownsFd, const char *mode) {
    TextFile *t = static_cast<TextFile *>(malloc(sizeof(TextFile)));
    if (!t) return nullptr;
    *t = TextFile{fd, ownsFd, -1, false};
    cookie_io_functions_t io = {textRead, textWrite, nullptr, textClose};
    FILE *f = fopencookie(t, mode, io);
    if (!f) free(t);
    return f;
}
}  // namespace

extern "C" FILE *plHostFopen(const char *path, const char *mode) {
    if (strchr(mode, 'b')) return fopen(path, mode);
    bool plus = strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return nullptr;
    }
    int fd = open(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE *f = textStream(fd, true, mode);
    if (!f) close(fd);
    return f;
}

extern "C" void plHostTextStdout(void) {
    fflush(stdout);
    FILE *f = textStream(1, false, "w");
    if (f) stdout = f;
}
