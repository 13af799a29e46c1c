// Streams of the DOS runtime over DOS handles.
//
// Each stream has a 128-byte buffer used in one direction at a time: written bytes
// collect until it is full or flushed; read bytes are fetched a buffer at a time.  A
// text stream writes "\n" as CR LF and reads CR LF as "\n" (a lone CR passes through);
// Ctrl-Z (1Ah) ends text input.  stdin, stdout and stderr are handles 0, 1 and 2;
// stderr is unbuffered.  The buffer of stdout is flushed before any console input,
// before direct console output and before a write to stderr, so the console shows bytes
// in the order written.  An append stream writes at the end of the file whatever reads
// or seeks came before.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/dos/dos.h"

enum : uint8_t {
    SF_READ = 1, SF_WRITE = 2, SF_TEXT = 4, SF_EOF = 8, SF_ERROR = 16, SF_UNBUF = 32,
    SF_OPEN = 64, SF_APPEND = 128
};

constexpr uint16_t STREAM_BUF = 128;

struct DosFile {
    int16_t handle;
    uint8_t flags;
    bool writing;        // buffer holds bytes to write (else bytes read ahead)
    uint16_t pos, len;   // read: next byte and bytes held; write: bytes held in pos
    int16_t pending;   // text read: the byte read after a CR that was not LF (-1: none)
    unsigned char buf[STREAM_BUF];
};

namespace {
constexpr int STANDARD_STREAMS = 3;
DosFile streams[STANDARD_STREAMS] = {
    {0, SF_OPEN | SF_READ | SF_TEXT, false, 0, 0, -1, {}},
    {1, SF_OPEN | SF_WRITE | SF_TEXT, false, 0, 0, -1, {}},
    {2, SF_OPEN | SF_WRITE | SF_TEXT | SF_UNBUF, false, 0, 0, -1, {}},
};
// The streams fopen opens come from the heap and go back to it at fclose: a .COM has
// one 64 KB segment, and a table of them in .data cost every program 690 bytes of
// heap, most of them programs that open none.
DosFile *opened[FOPEN_MAX - STANDARD_STREAMS];

int flushWrite(FILE *f) {
    if (!f->writing || f->pos == 0) return 0;
    uint16_t done = 0;
    while (done < f->pos) {
        int n = dosWrite(f->handle, f->buf + done, static_cast<uint16_t>(f->pos - done));
        if (n <= 0) {
            f->flags |= SF_ERROR;
            f->pos = 0;
            return EOF;
        }
        done = static_cast<uint16_t>(done + n);
    }
    f->pos = 0;
    return 0;
}

// Put the handle's file position where the reader stands, dropping bytes read ahead.
void dropReadAhead(FILE *f) {
    if (f->writing) return;
    int32_t ahead = static_cast<int32_t>(f->len - f->pos) + (f->pending >= 0 ? 1 : 0);
    if (ahead > 0 && f->handle > 2) dosSeek(f->handle, -ahead, SEEK_CUR);
    f->pos = f->len = 0;
    f->pending = -1;
}

int putRaw(FILE *f, unsigned char c) {
    if (!f->writing) {
        // The read-ahead goes back first: an append-mode seek to the end must be the
        // last move of the position, or the bytes land where the reader stood.
        dropReadAhead(f);
        if (f->flags & SF_APPEND) dosSeek(f->handle, 0, SEEK_END);
        f->writing = true;
        f->pos = 0;
    }
    f->buf[f->pos++] = c;
    if (f->pos == STREAM_BUF || (f->flags & SF_UNBUF)) return flushWrite(f);
    return 0;
}

int getRaw(FILE *f) {
    if (f->writing) {
        if (flushWrite(f)) return EOF;
        f->writing = false;
        f->pos = f->len = 0;
    }
    if (f->pos == f->len) {
        if (f == stdin) fflush(stdout);
        int n = dosRead(f->handle, f->buf, STREAM_BUF);
        if (n < 0) {
            f->flags |= SF_ERROR;
            return EOF;
        }
        if (n == 0) {
            f->flags |= SF_EOF;
            return EOF;
        }
        f->pos = 0;
        f->len = static_cast<uint16_t>(n);
    }
    return f->buf[f->pos++];
}
}  // namespace

FILE *const stdin = &streams[0];
FILE *const stdout = &streams[1];
FILE *const stderr = &streams[2];

extern "C" FILE *fopen(const char *path, const char *mode) {
    uint8_t flags = SF_OPEN | SF_TEXT;
    char kind = mode[0];
    bool plus = false;
    for (const char *m = mode + 1; *m; ++m) {
        if (*m == 'b') flags &= static_cast<uint8_t>(~SF_TEXT);
        else if (*m == '+') plus = true;
        else if (*m != 't') return nullptr;
    }
    DosFile **slot = nullptr;
    for (DosFile *&o : opened)
        if (!o) {
            slot = &o;
            break;
        }
    if (!slot) return nullptr;
    int h;
    DosRegs r = dosRegs(0x3C00);                     // 3Ch create (truncates)
    switch (kind) {
    case 'r':
        h = dosOpen(path, plus ? 2 : 0);
        flags |= plus ? (SF_READ | SF_WRITE) : SF_READ;
        break;
    case 'w':
        r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path));
        h = dosCall(r) ? r.ax : -1;
        flags |= plus ? (SF_READ | SF_WRITE) : SF_WRITE;
        break;
    case 'a':
        h = dosOpen(path, plus ? 2 : 1);
        if (h < 0) {
            r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path));
            h = dosCall(r) ? r.ax : -1;
        }
        flags |= SF_WRITE | SF_APPEND | (plus ? SF_READ : 0);
        break;
    default:
        return nullptr;
    }
    if (h < 0) return nullptr;
    FILE *f = static_cast<FILE *>(malloc(sizeof(FILE)));
    if (!f) {
        dosClose(h);
        return nullptr;
    }
    *slot = f;
    f->handle = static_cast<int16_t>(h);
    f->flags = flags;
    f->writing = false;
    f->pos = f->len = 0;
    f->pending = -1;
    return f;
}

extern "C" int fflush(FILE *f) {
    if (!f) {
        // Output streams only: dropping an input stream's read-ahead would lose bytes
        // of stdin, whose handle cannot seek back over them.
        int rc = 0;
        for (auto &s : streams)
            if ((s.flags & SF_OPEN) && s.writing && flushWrite(&s)) rc = EOF;
        for (DosFile *o : opened)
            if (o && o->writing && flushWrite(o)) rc = EOF;
        return rc;
    }
    if (f->writing) return flushWrite(f);
    dropReadAhead(f);
    return 0;
}

extern "C" int fclose(FILE *f) {
    if (!f || !(f->flags & SF_OPEN)) return EOF;
    int rc = fflush(f);
    if (f->handle > 2 && dosClose(f->handle) != 0) rc = EOF;
    f->flags = 0;
    for (DosFile *&o : opened)
        if (o == f) {
            o = nullptr;
            free(f);
            break;
        }
    return rc;
}

extern "C" int fputc(int c, FILE *f) {
    if (!(f->flags & SF_WRITE)) {
        f->flags |= SF_ERROR;
        return EOF;
    }
    // Unbuffered stderr shares the console with buffered stdout: what stdout holds was
    // written first and must reach the screen first.
    if ((f->flags & SF_UNBUF) && stdout->writing) flushWrite(stdout);
    unsigned char ch = static_cast<unsigned char>(c);
    if (ch == '\n' && (f->flags & SF_TEXT) && putRaw(f, '\r')) return EOF;
    if (putRaw(f, ch)) return EOF;
    return ch;
}

extern "C" int putc(int c, FILE *f) { return fputc(c, f); }
extern "C" int putchar(int c) { return fputc(c, stdout); }

extern "C" int fputs(const char *s, FILE *f) {
    for (; *s; ++s)
        if (fputc(static_cast<unsigned char>(*s), f) == EOF) return EOF;
    return 0;
}

extern "C" int puts(const char *s) {
    if (fputs(s, stdout) == EOF) return EOF;
    return fputc('\n', stdout) == EOF ? EOF : 0;
}

extern "C" int fgetc(FILE *f) {
    if (!(f->flags & SF_READ) || (f->flags & SF_EOF)) return EOF;
    if (!(f->flags & SF_TEXT)) return getRaw(f);
    int c;
    if (f->pending >= 0) {
        c = f->pending;
        f->pending = -1;
    } else {
        c = getRaw(f);
    }
    if (c == 0x1A) {
        f->flags |= SF_EOF;
        return EOF;
    }
    if (c == '\r') {
        int next = getRaw(f);
        if (next == '\n') return '\n';
        if (next != EOF) f->pending = static_cast<int16_t>(next);
        else f->flags &= static_cast<uint8_t>(~SF_EOF);   // report the CR now, EOF next time
    }
    return c;
}

extern "C" int getc(FILE *f) { return fgetc(f); }
extern "C" int getchar(void) { return fgetc(stdin); }

extern "C" char *fgets(char *s, int n, FILE *f) {
    if (n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
        int c = fgetc(f);
        if (c == EOF) break;
        s[i++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (i == 0) return nullptr;
    s[i] = 0;
    return s;
}

extern "C" size_t fwrite(const void *p, size_t size, size_t count, FILE *f) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    size_t total = size * count;
    for (size_t i = 0; i < total; ++i)
        if (fputc(b[i], f) == EOF) return size ? i / size : 0;
    return count;
}

extern "C" size_t fread(void *p, size_t size, size_t count, FILE *f) {
    unsigned char *b = static_cast<unsigned char *>(p);
    size_t total = size * count;
    for (size_t i = 0; i < total; ++i) {
        int c = fgetc(f);
        if (c == EOF) return size ? i / size : 0;
        b[i] = static_cast<unsigned char>(c);
    }
    return count;
}

extern "C" int fseek(FILE *f, long offset, int whence) {
    if (fflush(f)) return -1;
    // Neither direction is current after a seek; the next write of an append stream
    // goes back to the end.
    f->writing = false;
    f->pos = f->len = 0;
    f->flags &= static_cast<uint8_t>(~SF_EOF);
    return dosSeek(f->handle, static_cast<int32_t>(offset), static_cast<uint8_t>(whence)) < 0 ? -1 : 0;
}

extern "C" long ftell(FILE *f) {
    int32_t pos = dosSeek(f->handle, 0, SEEK_CUR);
    if (pos < 0) return -1;
    if (f->writing) return pos + f->pos;
    return pos - static_cast<int32_t>(f->len - f->pos) - (f->pending >= 0 ? 1 : 0);
}

extern "C" int feof(FILE *f) { return (f->flags & SF_EOF) != 0; }
extern "C" int ferror(FILE *f) { return (f->flags & SF_ERROR) != 0; }
extern "C" void clearerr(FILE *f) { f->flags &= static_cast<uint8_t>(~(SF_EOF | SF_ERROR)); }

void dosStdioFlushAll() { fflush(nullptr); }

void dosStdioCloseAll() {
    for (auto &s : streams)
        if (s.flags & SF_OPEN) fflush(&s);
    for (DosFile *o : opened)
        if (o) fclose(o);
}
