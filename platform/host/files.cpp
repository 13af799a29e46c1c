// Files for the host build: the DOS file services over POSIX.  Names are used as given
// (relative to the current directory, as DOS uses them); binary, no translation.
//
// Handles are DOS's numbers, not descriptors: the lowest free number from 5, as DOS
// gives them to a program that holds only the five standard handles.  A keyed file
// stores its handle number in its header, so both builds write the same bytes
// whatever descriptors the host process holds.
//
// Each handle keeps its file position here, so a seek is no system call at all and
// the read or write after it is one positioned call (pread / pwrite).  A file written
// since it was opened is synced (fdatasync) before it is closed: on DOS a close hands
// the file and its directory entry to the disk, on Linux only to the page cache, and
// the engine's commit is a close (a created file's directory is synced at its first
// close).  PL_NO_SYNC=1 in the environment turns the sync off.
#include "platform/platform.h"
#include "platform/host/host_faults.h"
#include "platform/host/share_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

static long fileCalls;
static long sysCalls;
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
long plHostSysCalls() { return sysCalls; }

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

// ---------------------------------------------------------------- errors

static int lastError;

// The DOS error code nearest a POSIX errno.
static int dosError(int err) {
    switch (err) {
    case ENOENT: return PL_ERR_NOT_FOUND;
    case ENOTDIR: return PL_ERR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return PL_ERR_TOO_MANY_OPEN;
    case EBADF: return PL_ERR_INVALID_HANDLE;
    case EAGAIN: return PL_ERR_SHARING;
    case ENOSPC: case EDQUOT: return PL_ERR_DISK_FULL;
    case EEXIST: return PL_ERR_EXISTS;
    default: return PL_ERR_ACCESS_DENIED;
    }
}

static int fail(int err) {
    lastError = err;
    return -1;
}

// ---------------------------------------------------------------- handle table

namespace {
constexpr int FIRST_HANDLE = 5;     // 0-4: stdin, stdout, stderr, stdaux, stdprn
constexpr int HANDLES = 255;        // DOS handle numbers are bytes; FFh is never given

struct HostFile {
    int fd = -1;        // -1: handle free
    off_t pos = 0;      // where the next read or write goes
    bool written = false;
    std::string createdIn;  // made by plFileCreate: its directory, synced at the close
    std::string path;       // as opened, for a sync deferred past the close
};
HostFile files[HANDLES];

HostFile *fileOf(int handle) {
    if (handle < FIRST_HANDLE || handle >= HANDLES || files[handle].fd < 0) return nullptr;
    return &files[handle];
}

// Gives a new descriptor the lowest free handle.  A handle still naming the same
// descriptor number lost its file behind the layer's back (a test closed the
// descriptor of a failed close): the kernel never gives out a number that is open.
int adopt(int fd) {
    if (fd < 0) return -1;
    for (int h = FIRST_HANDLE; h < HANDLES; h++) {
        if (files[h].fd == fd) files[h] = HostFile{};
    }
    for (int h = FIRST_HANDLE; h < HANDLES; h++) {
        if (files[h].fd < 0) {
            files[h] = HostFile{fd, 0, false, std::string(), std::string()};
            return h;
        }
    }
    ++sysCalls;
    close(fd);          // too many open files, as DOS error 4
    return -1;
}

// A new file's name is in its directory, which fdatasync of the file does not write:
// DOS writes the directory entry at the close, so the first close syncs it here.
int syncDirectory(const std::string &dir) {
    ++sysCalls;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    sysCalls += 2;
    int result = fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : -1;
    close(fd);
    return result;
}

bool syncOn() {
    const char *off = getenv("PL_NO_SYNC");
    return !off || !*off || strcmp(off, "0") == 0;
}

// While syncs are deferred: the files closed after a write and the directories of new
// ones, each once, synced when the deferral ends.
bool syncDeferred = false;
std::set<std::string> deferredFiles, deferredDirs;

int syncPath(const std::string &path) {
    ++sysCalls;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    sysCalls += 2;
    int result = fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : -1;
    close(fd);
    return result;
}
}  // namespace

extern "C" int plFileSyncDefer(int defer) {
    if (defer) {
        syncDeferred = true;
        return 0;
    }
    syncDeferred = false;
    int result = 0;
    if (syncOn()) {
        for (const std::string &f : deferredFiles)
            if (syncPath(f) != 0) result = -1;
        for (const std::string &d : deferredDirs)
            if (syncDirectory(d) != 0) result = -1;
    }
    deferredFiles.clear();
    deferredDirs.clear();
    return result;
}

// Files hold recoverable passwords: readable and writable by their owner only.
// how: O_TRUNC (3Ch, an existing file is emptied) or O_EXCL (5Bh, it is refused).  A
// file another program holds is not emptied (sharing violation), as under SHARE.
static int createFile(const char *path, int how) {
    if (injectFault(PL_CALL_CREATE)) return fail(PL_ERR_ACCESS_DENIED);
    ++sysCalls;
    int fd = open(path, O_RDWR | O_CREAT | (how & ~O_TRUNC) | O_CLOEXEC, 0600);
    if (fd < 0) return fail(dosError(errno));
    if (how & O_TRUNC) {
        sysCalls += 2;
        int err = hostshare::mayTruncate(fd);
        if (err == 0 && ftruncate(fd, 0) != 0) err = dosError(errno);
        if (err != 0) {
            ++sysCalls;
            close(fd);
            return fail(err);
        }
    }
    int handle = adopt(fd);
    if (handle < 0) return fail(PL_ERR_TOO_MANY_OPEN);
    {
        const char *slash = strrchr(path, '/');
        files[handle].createdIn = !slash ? "." : slash == path ? "/" : std::string(path, size_t(slash - path));
        files[handle].path = path;
    }
    return handle;
}

extern "C" int plFileCreate(const char *path) { return createFile(path, O_TRUNC); }
extern "C" int plFileCreateNew(const char *path) { return createFile(path, O_EXCL); }

extern "C" int plFileOpen(const char *path) { return plFileOpenShared(path, PL_ACCESS_READWRITE); }

// The sharing bits as a lock of the open file description (share_lock.h): it is held
// exactly as long as the handle, by this process only, and a second open of the same
// file, in this process or another, conflicts with it as a second open under SHARE does.
extern "C" int plFileOpenShared(const char *path, uint8_t mode) {
    if (injectFault(PL_CALL_OPEN)) return fail(PL_ERR_ACCESS_DENIED);
    bool writes = (mode & 0x07) != PL_ACCESS_READ;
    ++sysCalls;
    int fd = open(path, (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return fail(dosError(errno));
    if (hostshare::takesLock(mode)) {
        ++sysCalls;
        int err = hostshare::lock(fd, mode);
        if (err != 0) {
            ++sysCalls;
            close(fd);
            return fail(err);
        }
    }
    int handle = adopt(fd);
    if (handle < 0) return fail(PL_ERR_TOO_MANY_OPEN);
    files[handle].path = path;
    return handle;
}

extern "C" int plFileError(void) { return lastError; }

// From the start of the file, as DOS function 4200h; a position past the end is
// allowed (a later write there extends the file).
extern "C" int plFileSeek(int handle, uint32_t offset) {
    if (injectFault(PL_CALL_SEEK)) return -1;
    HostFile *f = fileOf(handle);
    if (!f) return -1;
    f->pos = static_cast<off_t>(offset);
    return 0;
}

extern "C" int plFileRead(int handle, void *buf, uint16_t count) {
    if (injectFault(PL_CALL_READ)) return fail(PL_ERR_ACCESS_DENIED);
    HostFile *f = fileOf(handle);
    if (!f) return fail(PL_ERR_INVALID_HANDLE);
    size_t got = 0;
    while (got < count) {
        ++sysCalls;
        ssize_t n = pread(f->fd, static_cast<char *>(buf) + got, count - got, f->pos + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(dosError(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    f->pos += static_cast<off_t>(got);
    return static_cast<int>(got);
}

extern "C" int plFileWrite(int handle, const void *buf, uint16_t count) {
    if (injectFault(PL_CALL_WRITE)) return fail(PL_ERR_DISK_FULL);
    HostFile *f = fileOf(handle);
    if (!f) return fail(PL_ERR_INVALID_HANDLE);
    if (count == 0) {
        // DOS function 40h with CX = 0 sets the file's size to the current position.
        ++sysCalls;
        if (ftruncate(f->fd, f->pos) != 0) return fail(dosError(errno));
        f->written = true;
        return 0;
    }
    size_t put = 0;
    while (put < count) {
        ++sysCalls;
        ssize_t n = pwrite(f->fd, static_cast<const char *>(buf) + put, count - put, f->pos + static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && put == 0) return fail(dosError(errno));
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    if (put == 0) return fail(PL_ERR_DISK_FULL);
    f->written = true;
    logWrite(handle, f->pos, static_cast<int>(put));
    f->pos += static_cast<off_t>(put);
    return static_cast<int>(put);
}

// A failed sync is a failed close: the data may not be on the disk.  The descriptor
// is closed all the same, so the handle is free either way.
extern "C" int plFileClose(int handle) {
    // An injected failure is a failed sync: the handle is free all the same, and its
    // descriptor goes with it, as does any lock the handle held.
    bool failing = injectFault(PL_CALL_CLOSE);
    HostFile *f = fileOf(handle);
    if (!f) return -1;
    int result = failing ? -1 : 0;
    bool sync = syncOn();
    if (sync && syncDeferred) {
        if (f->written) deferredFiles.insert(f->path);
        if (!f->createdIn.empty()) deferredDirs.insert(f->createdIn);
        sync = false;
    }
    if (f->written && sync && !failing) {
        ++sysCalls;
        // A descriptor that cannot be synced (no disk behind it) has nothing to lose.
        if (fdatasync(f->fd) != 0 && errno != EINVAL && errno != EROFS) result = -1;
    }
    if (!f->createdIn.empty() && sync && syncDirectory(f->createdIn) != 0) result = -1;
    int fd = f->fd;
    *f = HostFile{};
    ++sysCalls;
    if (close(fd) != 0) result = -1;
    return result;
}

extern "C" int plFileExists(const char *path) {
    if (injectFault(PL_CALL_EXISTS)) return 0;
    struct stat st;
    ++sysCalls;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" int plFileRemove(const char *path) {
    if (injectFault(PL_CALL_REMOVE)) return fail(PL_ERR_ACCESS_DENIED);
    ++sysCalls;
    return unlink(path) == 0 ? 0 : fail(dosError(errno));
}

extern "C" long plFileLength(int handle) {
    if (injectFault(PL_CALL_SEEK)) return -1;
    HostFile *f = fileOf(handle);
    struct stat st;
    ++sysCalls;
    return f && fstat(f->fd, &st) == 0 ? long(st.st_size) : -1;
}
