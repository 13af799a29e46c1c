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
// since its last sync is synced (fdatasync) at a barrier, at a commit and before it is
// closed: on DOS a close hands the file and its directory entry to the disk, on Linux
// only to the page cache (a created file's directory is synced at its first close).
// PL_NO_SYNC=1 in the environment turns the sync off.
//
// Block cache.  A handle that holds its file's write lock (read/write, deny-write or
// deny-all) reads through a cache of the file's 4 KiB blocks: no other program that
// honours the lock can change the file while the handle is open, and every change this
// process makes goes through this layer, so the blocks stay what the disk holds.
// Writes go to the file at once, as before, and then into the cached blocks they
// cover; nothing is delayed, so what reaches the disk and when is the same with the
// cache as without it.  The blocks belong to the file (device and inode), shared by
// every handle of this process on it; a handle without the lock reads the file itself.
// The blocks of a file go when its last locking handle is closed, and when its length
// is seen to have changed behind the cache (at an open or a length query).
#include "platform/platform.h"
#include "platform/host/host_faults.h"
#include "platform/host/share_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
    case ENOSPC: case EDQUOT: case EFBIG: return PL_ERR_DISK_FULL;
    case EROFS: return PL_ERR_WRITE_PROTECT;
    case EEXIST: return PL_ERR_EXISTS;
    default: return PL_ERR_ACCESS_DENIED;
    }
}

static int fail(int err) {
    lastError = err;
    return -1;
}


// ---------------------------------------------------------------- block cache

namespace {
constexpr size_t BLOCK = 4096;
// 512 MiB: a store of a million users, a hundred times the largest the programs
// expect (37 MB of index, 394 MB of records), is read once and then served whole.  A
// store takes only the blocks it has read, so the 10,000 users of a large site cost
// 4 MB.  Past the limit the index, read again and again, stays while the records read
// around it come and go.
constexpr size_t CACHE_BLOCKS = (512u << 20) / BLOCK;
// A block's use count: raised by each read it serves, up to this, lowered by each
// pass of the clock hand, which takes a block found at 0.  A block read once (the
// records of a walk, of a lookup each) goes at the hand's next pass; a block read
// again and again (index nodes) outlives several, so a scan of a large data file
// cannot push out the index.  A hit touches only the block's use count: no list to relink.
constexpr uint8_t MAX_USES = 3;

struct Inode;

// A cache slot: which block of which file it holds, for eviction.  Its bytes are at the
// slot's place in the arena and its use count in blockUses, so that a hit, which needs
// only those two, loads nothing of this table: in a large store every load a hit makes
// from a table spread over megabytes is a wait on main memory.
struct Block {
    Inode *inode = nullptr;     // null: free
    uint64_t index = 0;         // block number in the file
};

struct Inode {
    int handles = 0;        // this process's handles on the file
    int lockers = 0;        // of them, those holding the write lock
    off_t length = 0;       // the file's length while lockers > 0
    std::vector<uint32_t> blocks;   // by block number: its slot + 1; 0: not cached
};

std::map<std::pair<dev_t, ino_t>, Inode> inodes;
Block blockTable[CACHE_BLOCKS];
uint8_t blockUses[CACHE_BLOCKS];    // by slot; 128 KiB, small enough to stay near the processor
size_t blocksMade;                  // slots 0 .. blocksMade - 1 have been handed out
std::vector<Block *> freeBlocks;
size_t hand;                        // the clock hand, a slot
// The blocks' bytes, one mapping in huge pages where the kernel gives them: records
// read in key order lie anywhere in it, and 4 KiB pages would cost a TLB miss each.
unsigned char *arena;

bool arenaMapped() {
    if (!arena) {
        void *p = mmap(nullptr, CACHE_BLOCKS * BLOCK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        madvise(p, CACHE_BLOCKS * BLOCK, MADV_HUGEPAGE);
        arena = static_cast<unsigned char *>(p);
    }
    return true;
}

size_t slotOf(const Block *b) { return size_t(b - blockTable); }
unsigned char *dataOf(const Block *b) { return arena + slotOf(b) * BLOCK; }

Block *findBlock(const Inode *in, uint64_t index) {
    if (index >= in->blocks.size()) return nullptr;
    uint32_t slot = in->blocks[index];
    return slot ? &blockTable[slot - 1] : nullptr;
}

void dropBlock(Block *b) {
    b->inode->blocks[b->index] = 0;
    b->inode = nullptr;
    freeBlocks.push_back(b);
}

void dropBlocks(Inode *in) {
    for (uint32_t slot : in->blocks) {
        if (slot) dropBlock(&blockTable[slot - 1]);
    }
    in->blocks.clear();
}

// A block of a file about to be read from it: a free one, a new one while the cache
// is not full, else the first the clock hand finds unused since its last pass, never
// one of the blocks first .. last of the same file (the read in progress needs them).
Block *newBlock(Inode *in, uint64_t index, uint64_t first, uint64_t last) {
    Block *b = nullptr;
    if (!freeBlocks.empty()) {
        b = freeBlocks.back();
        freeBlocks.pop_back();
    } else if (blocksMade < CACHE_BLOCKS) {
        if (!arenaMapped()) return nullptr;
        b = &blockTable[blocksMade++];
    } else {
        for (;; hand = (hand + 1) % CACHE_BLOCKS) {
            Block *c = &blockTable[hand];
            if (c->inode == in && c->index >= first && c->index <= last) continue;
            if (blockUses[hand] == 0) {
                dropBlock(c);
                freeBlocks.pop_back();
                b = c;
                break;
            }
            blockUses[hand]--;
        }
        hand = (hand + 1) % CACHE_BLOCKS;
    }
    b->inode = in;
    b->index = index;
    blockUses[slotOf(b)] = 0;
    if (in->blocks.size() <= index) in->blocks.resize(size_t(index) + 1, 0);
    in->blocks[index] = uint32_t(slotOf(b) + 1);
    return b;
}

void useBlock(const Block *b) {
    uint8_t &uses = blockUses[slotOf(b)];
    if (uses < MAX_USES) uses++;
}

// The length the file has now, seen by fstat: a length other than the one the cache
// knows means the file changed behind it, and its blocks go.
void sawLength(Inode *in, off_t length) {
    if (in->lockers > 0 && length != in->length) dropBlocks(in);
    in->length = length;
}

// A new handle on the file st describes (fstat of its descriptor).
Inode *joinInode(const struct stat &st, bool locker) {
    Inode *in = &inodes[{st.st_dev, st.st_ino}];
    sawLength(in, st.st_size);
    in->handles++;
    if (locker) in->lockers++;
    return in;
}

void leaveInode(Inode *in, bool locker) {
    if (!in) return;
    if (locker && --in->lockers == 0) dropBlocks(in);
    if (--in->handles > 0) return;
    for (auto it = inodes.begin(); it != inodes.end(); ++it) {
        if (&it->second == in) {
            inodes.erase(it);
            return;
        }
    }
}

// Bytes this process wrote at offset reach the cached blocks they cover, whichever
// handle wrote them; blocks not cached stay so.
void cacheWrote(Inode *in, off_t offset, const char *data, size_t count) {
    if (!in || in->lockers == 0) return;
    for (uint64_t i = uint64_t(offset) / BLOCK; i * BLOCK < uint64_t(offset) + count; i++) {
        Block *b = findBlock(in, i);
        if (!b) continue;
        off_t from = std::max<off_t>(offset, off_t(i * BLOCK));
        off_t to = std::min<off_t>(offset + off_t(count), off_t((i + 1) * BLOCK));
        memcpy(dataOf(b) + (from - off_t(i * BLOCK)), data + (from - offset), size_t(to - from));
    }
    in->length = std::max(in->length, offset + off_t(count));
}

// The file cut (or extended) to length: the bytes past it read as zeros from now on,
// as they do from the file when a later write leaves a hole.
void cacheTruncated(Inode *in, off_t length) {
    if (!in || in->lockers == 0) return;
    for (uint64_t i = uint64_t(length) / BLOCK; i < in->blocks.size(); i++) {
        Block *b = findBlock(in, i);
        if (!b) continue;
        off_t start = off_t(i * BLOCK);
        if (start >= length) dropBlock(b);
        else memset(dataOf(b) + (length - start), 0, size_t(start + off_t(BLOCK) - length));
    }
    in->length = length;
}
}  // namespace

// ---------------------------------------------------------------- handle table

static bool cacheEveryWriter;   // tests: every read/write handle as if it held the lock
void plHostCacheEveryWriter(bool on) { cacheEveryWriter = on; }

namespace {
constexpr int FIRST_HANDLE = 5;     // 0-4: stdin, stdout, stderr, stdaux, stdprn
constexpr int HANDLES = 255;        // DOS handle numbers are bytes; FFh is never given

struct HostFile {
    int fd = -1;        // -1: handle free
    off_t pos = 0;      // where the next read or write goes
    bool written = false;
    std::string createdIn;  // made by plFileCreate: its directory, synced at the close
    std::string path;       // as opened, for a sync deferred past the close
    Inode *inode = nullptr; // its file among this process's open files; null: not known
    bool cached = false;    // holds the write lock: reads through the block cache
};
HostFile files[HANDLES];

// The handle becomes free; the descriptor is the caller's to close.
void release(HostFile &f) {
    leaveInode(f.inode, f.cached);
    f = HostFile{};
}

HostFile *fileOf(int handle) {
    if (handle < FIRST_HANDLE || handle >= HANDLES || files[handle].fd < 0) return nullptr;
    return &files[handle];
}

// A handle whose descriptor was closed behind the layer's back (a test closing the
// descriptors it finds) still counts for its file; once the file is gone, its inode
// number may come back for a new file, which must not find the old file's blocks.
// So before a handle joins a file, the file's other handles are checked: one whose
// descriptor no longer names that file is forgotten.
void forgetStale(const struct stat &st) {
    auto it = inodes.find({st.st_dev, st.st_ino});
    if (it == inodes.end()) return;
    Inode *in = &it->second;
    for (int h = FIRST_HANDLE; h < HANDLES && in; h++) {
        if (files[h].fd < 0 || files[h].inode != in) continue;
        struct stat now;
        ++sysCalls;
        if (fstat(files[h].fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) continue;
        bool last = in->handles == 1;
        release(files[h]);
        if (last) in = nullptr;     // the record went with its last handle
    }
}

// Gives a new descriptor the lowest free handle.  A handle still naming the same
// descriptor number lost its file behind the layer's back (a test closed the
// descriptor under it): the kernel never gives out a number that is open.
// locker: the descriptor holds the file's write lock.
int adopt(int fd, bool locker) {
    if (fd < 0) return -1;
    for (int h = FIRST_HANDLE; h < HANDLES; h++) {
        if (files[h].fd == fd) release(files[h]);
    }
    for (int h = FIRST_HANDLE; h < HANDLES; h++) {
        if (files[h].fd < 0) {
            files[h] = HostFile{};
            files[h].fd = fd;
            struct stat st;
            ++sysCalls;
            if (fstat(fd, &st) == 0) {
                forgetStale(st);
                files[h].inode = joinInode(st, locker);
                files[h].cached = locker;
            }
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
    int handle = adopt(fd, cacheEveryWriter);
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
    bool locked = hostshare::takesLock(mode);
    if (locked) {
        ++sysCalls;
        int err = hostshare::lock(fd, mode);
        if (err != 0) {
            ++sysCalls;
            close(fd);
            return fail(err);
        }
    }
    int handle = adopt(fd, writes && (locked || cacheEveryWriter));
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

// Reads count bytes at the handle's position from cached blocks, reading the blocks
// not cached in one call; the bytes read, or -1 when the file cannot serve them from
// the cache (its length changed behind it: the blocks are gone, the caller reads the
// file itself).
static int cachedRead(HostFile *f, char *buf, uint16_t count) {
    Inode *in = f->inode;
    if (count == 0 || f->pos >= in->length) return 0;
    size_t n = size_t(std::min<off_t>(count, in->length - f->pos));
    uint64_t first = uint64_t(f->pos) / BLOCK, last = (uint64_t(f->pos) + n - 1) / BLOCK;
    if (first == last) {
        if (Block *b = findBlock(in, first)) {
            useBlock(b);
            memcpy(buf, dataOf(b) + size_t(f->pos % off_t(BLOCK)), n);
            f->pos += off_t(n);
            return int(n);
        }
    }
    for (uint64_t i = first; i <= last;) {
        if (Block *b = findBlock(in, i)) {
            useBlock(b);
            i++;
            continue;
        }
        uint64_t end = i;
        while (end < last && !findBlock(in, end + 1)) end++;
        struct iovec iov[(65535 + BLOCK - 1) / BLOCK + 1];
        int parts = 0;
        for (uint64_t j = i; j <= end; j++) {
            Block *b = newBlock(in, j, first, last);
            if (!b) {
                dropBlocks(in);
                return -1;
            }
            iov[parts++] = {dataOf(b), BLOCK};
        }
        off_t at = off_t(i * BLOCK);
        size_t want = size_t(std::min<off_t>(in->length, off_t((end + 1) * BLOCK)) - at);
        ssize_t got;
        ++sysCalls;
        while ((got = preadv(f->fd, iov, parts, at)) < 0 && errno == EINTR) ++sysCalls;
        if (got < 0 || size_t(got) < want) {
            dropBlocks(in);
            return -1;
        }
        // Past the end of the file a block reads as zeros, as a hole left by a later
        // write would.
        for (uint64_t j = i; j <= end; j++) {
            size_t start = size_t(j - i) * BLOCK, from = std::max<size_t>(size_t(got), start);
            if (from < start + BLOCK) memset(dataOf(findBlock(in, j)) + (from - start), 0, start + BLOCK - from);
        }
        i = end + 1;
    }
    for (size_t done = 0; done < n;) {
        off_t at = f->pos + off_t(done);
        size_t inBlock = size_t(at % off_t(BLOCK)), part = std::min(n - done, BLOCK - inBlock);
        memcpy(buf + done, dataOf(findBlock(in, uint64_t(at) / BLOCK)) + inBlock, part);
        done += part;
    }
    f->pos += off_t(n);
    return int(n);
}

extern "C" int plFileRead(int handle, void *buf, uint16_t count) {
    if (injectFault(PL_CALL_READ)) return fail(PL_ERR_ACCESS_DENIED);
    HostFile *f = fileOf(handle);
    if (!f) return fail(PL_ERR_INVALID_HANDLE);
    if (f->cached) {
        int n = cachedRead(f, static_cast<char *>(buf), count);
        if (n >= 0) return n;
        // The file is not as long as the cache knew: learn its length anew.
        struct stat st;
        ++sysCalls;
        if (fstat(f->fd, &st) == 0) sawLength(f->inode, st.st_size);
    }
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

// Only the blocks already cached are fetched toward the processor, a cache line at a
// time; a block not cached stays so (reading it here would be a system call the
// caller never asked for).  Its use count is not raised: the read that follows raises
// it, and a hint for a read that never comes must not keep a block.
extern "C" void plFileWillRead(int handle, uint32_t offset, uint16_t count) {
    HostFile *f = fileOf(handle);
    if (!f || !f->cached || count == 0) return;
    const Inode *in = f->inode;
    constexpr uint64_t LINE = 64;
    uint64_t end = uint64_t(offset) + count, index = UINT64_MAX;
    const Block *b = nullptr;
    for (uint64_t at = uint64_t(offset) & ~(LINE - 1); at < end; at += LINE) {
        if (at / BLOCK != index) b = findBlock(in, index = at / BLOCK);
        if (b) __builtin_prefetch(dataOf(b) + at % BLOCK);
    }
}

extern "C" int plFileWrite(int handle, const void *buf, uint16_t count) {
    if (injectFault(PL_CALL_WRITE)) return fail(PL_ERR_DISK_FULL);
    HostFile *f = fileOf(handle);
    if (!f) return fail(PL_ERR_INVALID_HANDLE);
    if (count == 0) {
        // DOS function 40h with CX = 0 sets the file's size to the current position.
        ++sysCalls;
        if (ftruncate(f->fd, f->pos) != 0) return fail(dosError(errno));
        cacheTruncated(f->inode, f->pos);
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
    if (put < count) lastError = PL_ERR_DISK_FULL;      // cut short, as DOS reports a full disk
    cacheWrote(f->inode, f->pos, static_cast<const char *>(buf), put);
    f->written = true;
    logWrite(handle, f->pos, static_cast<int>(put));
    f->pos += static_cast<off_t>(put);
    return static_cast<int>(put);
}

// fdatasync of a handle written since its last sync; a descriptor that cannot be
// synced (no disk behind it) has nothing to lose.  A failed sync leaves the handle
// marked written: the data may not be on the disk, and the next commit syncs again.
static int syncWritten(HostFile *f) {
    if (!f->written || !syncOn()) return 0;
    if (syncDeferred) {
        // A commit or barrier of a file nothing uses until it is complete: it is
        // synced once, when the deferral ends.
        deferredFiles.insert(f->path);
        f->written = false;
        return 0;
    }
    ++sysCalls;
    if (fdatasync(f->fd) != 0 && errno != EINVAL && errno != EROFS) return -1;
    f->written = false;
    return 0;
}

extern "C" int plFileBarrier(int handle) {
    if (injectFault(PL_CALL_SYNC)) return -1;
    HostFile *f = fileOf(handle);
    if (!f) return -1;
    return syncWritten(f);
}

// The handle stays open: Linux keeps the length in the inode, which fdatasync writes
// with the data, and a created file's name is on the disk since its first close.
extern "C" int plFileCommit(int *handle, const char *, uint8_t) {
    if (injectFault(PL_CALL_SYNC)) return -1;
    HostFile *f = fileOf(*handle);
    if (!f) return -1;
    return syncWritten(f);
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
    if (sync && !failing) result = syncWritten(f);
    if (!f->createdIn.empty() && sync && syncDirectory(f->createdIn) != 0) result = -1;
    int fd = f->fd;
    release(*f);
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
    if (!f) return -1;
    ++sysCalls;
    if (fstat(f->fd, &st) != 0) return -1;
    if (f->inode) sawLength(f->inode, st.st_size);
    return long(st.st_size);
}

// No rename over an existing name, as DOS: renameat2's RENAME_NOREPLACE, or where the
// file system lacks it a hard link and the old name's removal (the link fails when the
// name exists).
extern "C" int plFileRename(const char *from, const char *to) {
    if (injectFault(PL_CALL_RENAME)) return fail(PL_ERR_ACCESS_DENIED);
    ++sysCalls;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return fail(dosError(errno));
        sysCalls += 2;
        if (link(from, to) != 0) return fail(dosError(errno));
        if (unlink(from) != 0) return fail(dosError(errno));
    }
    if (!syncOn()) return 0;
    const char *slash = strrchr(to, '/');
    std::string dir = !slash ? "." : slash == to ? "/" : std::string(to, size_t(slash - to));
    return syncDirectory(dir) == 0 ? 0 : fail(PL_ERR_ACCESS_DENIED);
}

extern "C" int plFileSameOwner(const char *a, const char *b) {
    struct stat sa, sb;
    sysCalls += 2;
    if (lstat(a, &sa) != 0 || lstat(b, &sb) != 0 || S_ISLNK(sa.st_mode) || S_ISLNK(sb.st_mode)) return 0;
    return sa.st_uid == sb.st_uid ? 1 : 0;
}

// Owner and group first, then the mode: chown clears set-ID bits, so the mode set
// after it is the one that stays.  Only the owner's and the group's bits are copied:
// the files hold recoverable passwords, and the store refuses a file others may use.
extern "C" int plFileCopyAccess(const char *from, const char *to) {
    struct stat st, now;
    sysCalls += 2;
    if (lstat(from, &st) != 0 || lstat(to, &now) != 0 || S_ISLNK(st.st_mode) || S_ISLNK(now.st_mode))
        return fail(dosError(errno ? errno : ENOENT));
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
        ++sysCalls;
        if (lchown(to, st.st_uid, st.st_gid) != 0) return fail(dosError(errno));
    }
    ++sysCalls;
    if (chmod(to, st.st_mode & 0770) != 0) return fail(dosError(errno));
    return 0;
}
