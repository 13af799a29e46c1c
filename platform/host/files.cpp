// Files for the host build: the DOS file services over POSIX.  Names are used as given
// (relative to the current directory, as DOS uses them); binary, no translation.
#include "platform/platform.h"
#include "platform/host/host_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static long fileCalls;
static long failAt = -1;
static long kindCalls[PL_CALL_KINDS];
static int failKind = -1;       // -1: failAt counts calls of every kind
static bool failLasting;        // every call of failKind from failAt on fails

// True when this call is the one chosen to fail.
static bool injectFault(PlHostFileCall kind) {
    ++fileCalls;
    ++kindCalls[kind];
    if (failKind < 0) return fileCalls == failAt;
    if (kind != failKind || failAt < 0) return false;
    return failLasting ? kindCalls[kind] >= failAt : kindCalls[kind] == failAt;
}

void plHostFailAfter(long n) {
    failKind = -1;
    failLasting = false;
    failAt = n >= 1 ? fileCalls + n : -1;
}
long plHostFileCalls() { return fileCalls; }

void plHostFailCall(PlHostFileCall kind, long n) {
    failKind = n >= 1 ? kind : -1;
    failAt = n >= 1 ? kindCalls[kind] + n : -1;
    failLasting = false;
}

void plHostFailCallsFrom(PlHostFileCall kind, long n) {
    plHostFailCall(kind, n);
    failLasting = n >= 1;
}
long plHostFileCallsOf(PlHostFileCall kind) { return kindCalls[kind]; }

static PlHostWrite *writeLog;
static int writeLogCapacity, writeLogCount;

void plHostLogWrites(PlHostWrite *log, int capacity) {
    writeLog = log;
    writeLogCapacity = log ? capacity : 0;
    writeLogCount = 0;
}
int plHostLoggedWrites() { return writeLogCount; }

static void logWrite(int handle, off_t offset, int count) {
    if (!writeLog || writeLogCount >= writeLogCapacity || count < 0) return;
    writeLog[writeLogCount++] = PlHostWrite{handle, static_cast<unsigned long>(offset), static_cast<unsigned>(count)};
}

extern "C" int plFileCreate(const char *path) {
    if (injectFault(PL_CALL_CREATE)) return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    return fd < 0 ? -1 : fd;
}

extern "C" int plFileOpen(const char *path) {
    if (injectFault(PL_CALL_OPEN)) return -1;
    int fd = open(path, O_RDWR);
    return fd < 0 ? -1 : fd;
}

extern "C" int plFileSeek(int handle, uint32_t offset) {
    if (injectFault(PL_CALL_SEEK)) return -1;
    return lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

extern "C" int plFileRead(int handle, void *buf, uint16_t count) {
    if (injectFault(PL_CALL_READ)) return -1;
    size_t got = 0;
    while (got < count) {
        ssize_t n = read(handle, static_cast<char *>(buf) + got, count - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
}

extern "C" int plFileWrite(int handle, const void *buf, uint16_t count) {
    if (injectFault(PL_CALL_WRITE)) return -1;
    if (count == 0) {
        // DOS function 40h with CX = 0 sets the file's size to the current position.
        off_t pos = lseek(handle, 0, SEEK_CUR);
        if (pos < 0 || ftruncate(handle, pos) != 0) return -1;
        return 0;
    }
    off_t at = lseek(handle, 0, SEEK_CUR);
    size_t put = 0;
    while (put < count) {
        ssize_t n = write(handle, static_cast<const char *>(buf) + put, count - put);
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    if (put == 0) return -1;
    logWrite(handle, at, static_cast<int>(put));
    return static_cast<int>(put);
}

extern "C" int plFileClose(int handle) {
    if (injectFault(PL_CALL_CLOSE)) return -1;
    return close(handle) == 0 ? 0 : -1;
}

extern "C" int plFileExists(const char *path) {
    if (injectFault(PL_CALL_EXISTS)) return 0;
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" long plFileLength(int handle) {
    if (injectFault(PL_CALL_SEEK)) return -1;
    struct stat st;
    return fstat(handle, &st) == 0 ? long(st.st_size) : -1;
}
