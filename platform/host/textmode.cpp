// Text-mode streams for the host build (see textmode.h): a stdio cookie stream over a
// file descriptor that translates line ends the way the DOS runtime does.
//
// A file opened for writing ("w") is written as a new file beside the old one and
// renamed over it when the stream closes, so it is never written through a link that
// somebody else planted under its name (another user's file is not truncated through
// it), and a reader never sees half a report.  The new file takes the old one's
// permission bits, or a new file's (0666 less the umask).  A write that failed, or a
// sync or rename that fails at the close, leaves the old file as it was and makes the
// close fail.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/host/textmode.h"

#undef fopen

namespace {
struct TextFile {
    int fd;
    bool ownsFd;
    int pending;   // a byte read after a CR that was not LF, -1 none
    bool atEnd;    // Ctrl-Z seen
    bool failed;   // a write failed: the close must not put the file in place
    std::string *replace;   // "w": {new file's name, the name it replaces}, else null
    std::string *target;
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
            if (writeAll(t->fd, out, used) < 0) {
                t->failed = true;
                return -1;
            }
            used = 0;
        }
        if (buf[i] == '\n') out[used++] = '\r';
        out[used++] = buf[i];
    }
    if (used && writeAll(t->fd, out, used) < 0) {
        t->failed = true;
        return -1;
    }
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

bool syncOn() {
    const char *off = getenv("PL_NO_SYNC");
    return !off || !*off || strcmp(off, "0") == 0;
}

// The new file's contents reach the disk before its name replaces the old one's, so
// a power cut leaves the old report or the new one, never an empty file.
int textClose(void *cookie) {
    TextFile *t = static_cast<TextFile *>(cookie);
    int rc = 0;
    if (t->replace) {
        if (t->failed || (syncOn() && fsync(t->fd) != 0 && errno != EINVAL && errno != EROFS)) rc = -1;
        if (close(t->fd) != 0) rc = -1;
        if (rc == 0 && rename(t->replace->c_str(), t->target->c_str()) != 0) rc = -1;
        if (rc != 0) unlink(t->replace->c_str());
        delete t->replace;
        delete t->target;
    } else if (t->ownsFd && close(t->fd) != 0) {
        rc = -1;
    }
    free(t);
    return rc;
}

FILE *textStream(int fd, bool ownsFd, const char *mode, const char *replace = nullptr,
                 const char *target = nullptr) {
    TextFile *t = static_cast<TextFile *>(malloc(sizeof(TextFile)));
    if (!t) return nullptr;
    *t = TextFile{fd, ownsFd, -1, false, false, nullptr, nullptr};
    if (replace) {
        t->replace = new std::string(replace);
        t->target = new std::string(target);
    }
    cookie_io_functions_t io = {textRead, textWrite, nullptr, textClose};
    FILE *f = fopencookie(t, mode, io);
    if (!f) {
        delete t->replace;
        delete t->target;
        free(t);
    }
    return f;
}

// "w": the new file, named after the old one with a unique ending, in its directory
// (a rename cannot cross file systems).  A directory under the name is refused now,
// as an open of it would be, rather than at the close; so is a pipe or a device,
// which a rename would replace and an open could wait on for ever.
FILE *openReplacing(const char *path, const char *mode) {
    struct stat old;
    mode_t perms;
    bool exists = lstat(path, &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EACCES;
        return nullptr;
    }
    if (exists && S_ISREG(old.st_mode)) {
        // The permission bits only: the new file is the writer's own, and a set-user or
        // set-group bit of the old one has no business on a report the writer made.
        perms = old.st_mode & 0777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        perms = 0666 & ~mask;
    }
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (fchmod(fd, perms) != 0) {
        int saved = errno;
        close(fd);
        unlink(temp.c_str());
        errno = saved;
        return nullptr;
    }
    FILE *f = textStream(fd, true, mode, temp.c_str(), path);
    if (!f) {
        close(fd);
        unlink(temp.c_str());
    }
    return f;
}
}  // namespace

extern "C" FILE *plHostFopen(const char *path, const char *mode) {
    if (strchr(mode, 'b')) return fopen(path, mode);
    bool plus = strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': return openReplacing(path, mode);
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
