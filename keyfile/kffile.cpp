// Keyed files: the handle table, create / open / flush / close with the clean-close
// protocol, and the record layer (read, write, allocation through the free list).
//
// Clean/dirty life of an open file:
//   clean  --recWrite-->  dirty   (header with dirty 1 written first, then the record)
//   dirty  --filSync-->   clean   (index: node cache written back, a write barrier,
//                                  then header, dirty 0)
// filFlush is filSync plus the file layer's commit: on DOS the close and reopen that
// make DOS write its buffers and the directory entry, on Linux a sync.  A program
// that stops between a record write and the next filFlush leaves dirty = 1 on disk,
// and filOpen refuses such a file.
//
// Sharing: each slot keeps the DOS open mode it was opened with (kfShare, in memory
// only; the header on disk has no room for it and another program must not see it),
// and the commit's reopen asks for the same mode.  On DOS, between the close and the
// reopen the file is nobody's: another program may take it there, and the reopen is
// then refused with a sharing violation, which filFlush reports as the failure it is
// (filInUse).  On Linux the handle, and its lock, stay open through the commit.
#include "keyfile/kfint.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

KfHeader kfSlots[KF_MAX_FILES];
uint8_t kfBroken[KF_MAX_FILES];
static uint8_t kfShare[KF_MAX_FILES];
// The last open or reopen of the engine that failed was refused by another program's
// sharing (DOS error 32); cleared by every open and flush that starts.
static int16_t kfInUse;
const uint8_t kfFreeMarker[KF_MARKER_LEN] = {0x1B, 'd', 'e', 'l', 0x1B};

static int16_t kfInitDone;

int32_t numGet3(const uint8_t *p) {
    return (int32_t)(((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2]);
}

void numPut3(uint8_t *p, int32_t v) {
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
}

uint32_t numGet4(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void numPut4(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// First use: both slots free, cache and page stack empty, the carried entry pointed at
// its own key buffer.
void filInit(void) {
    static uint8_t carriedKey[KF_SCRATCH_KEY];
    if (kfInitDone) return;
    memset(kfSlots, 0, sizeof kfSlots);
    memset(kfBroken, 0, sizeof kfBroken);
    memset(kfPages, 0, sizeof kfPages);
    pagReset();
    kfCarried.key = carriedKey;
    kfInitDone = 1;
}

// Closes every open DOS handle without writing anything and returns the engine to its
// first-use state: what a program stop leaves behind, for tests of crash states.
void filDiscard(void) {
    filInit();
    for (int16_t h = 0; h < KF_MAX_FILES; h++) filAbandon(h);
    nodFreeAll();
    kfInitDone = 0;
    filInit();
}

static int16_t filReopen(KfHeader *f);

// An open slot, or null.  A commit whose reopen failed (another program took the file
// between the close and the reopen) left its slot without a file: the slot's next use
// takes the file back, as soon as it is free again; until then every call on it fails.
KfHeader *filSlot(int16_t h) {
    if (h < 0 || h >= KF_MAX_FILES || kfSlots[h].dosHandle == 0) return 0;
    if (kfSlots[h].dosHandle == KF_LOST_HANDLE) filReopen(&kfSlots[h]);
    return &kfSlots[h];
}

KfHeader *filIndex(int16_t h) {
    KfHeader *f = filSlot(h);
    if (!f || f->fileType == KF_TYPE_DATA || kfBroken[h]) return 0;
    return f;
}

int16_t filKeyLen(int16_t h) {
    const KfHeader *f = &kfSlots[h];
    return (int16_t)(f->itemLen - (f->dupKeys ? KF_DUP_SUFFIX : 0));
}

int16_t filIsEmpty(int16_t h) {
    const KfHeader *f = &kfSlots[h];
    if (f->fileType == KF_TYPE_DATA) return f->recsInUse == 0 ? -1 : 0;
    return f->keyCount == 0 ? -1 : 0;
}

int16_t filExists(const char *path) { return plFileExists(path) ? 1 : 0; }

// The header describes a file the engine can work on without leaving its buffers:
// recLen agrees with itemLen, an index key fits the 30-byte node buffers and is long
// enough for its kind's comparison.  Checked at creation and at every open, so a
// damaged header is refused instead of read past.
static int16_t filShapeOk(const KfHeader *f) {
    int itemLen = (int16_t)f->itemLen;
    // A data record must hold a free record's marker and link.
    if (f->fileType == KF_TYPE_DATA) return itemLen >= KF_MARKER_LEN + 4 && f->recLen == f->itemLen;
    int keyLen = itemLen - (f->dupKeys ? KF_DUP_SUFFIX : 0);
    if (itemLen > KF_MAX_KEY || keyLen < 1) return 0;
    if (f->fileType != 1) {
        int kind = f->fileType & 0x0F;
        if (kind == 3 && keyLen < 2) return 0;
        if (kind == 4 && keyLen < 4) return 0;
    }
    return f->recLen == 14 * itemLen + 89;
}

static int16_t filPathOk(const char *path) {
    return path && path[0] != 0 && strlen(path) <= KF_NAME_MAX;
}

// Byte offset of record n, or 0 when n is not a record number of this file (below 1,
// or past what a 32-bit offset reaches).
static uint32_t filRecOffset(const KfHeader *f, int32_t n) {
    if (n < 1 || f->recLen == 0) return 0;
    uint32_t index = (uint32_t)(n - 1);
    if (index > (0xFFFFFFFFu - KF_HEADER_SIZE) / f->recLen) return 0;
    return KF_HEADER_SIZE + index * f->recLen;
}

int16_t filCreate(const char *path, int16_t length, int16_t fileType, int16_t dupKeys) {
    filInit();
    if (fileType & 0x80) {
        dupKeys = 1;
        fileType = (int16_t)(fileType & ~0x80);
    }
    if (fileType != KF_TYPE_DATA && length > KF_MAX_KEY - KF_DUP_SUFFIX && dupKeys) return -1;
    if (!filPathOk(path) || length < 1) return -1;
    if (filExists(path)) return -1;

    KfHeader *hdr = (KfHeader *)malloc(KF_HEADER_SIZE);
    if (!hdr) return -1;
    memset(hdr, 0, KF_HEADER_SIZE);
    hdr->seven = 7;
    if (dupKeys && fileType != KF_TYPE_DATA) length = (int16_t)(length + KF_DUP_SUFFIX);
    hdr->itemLen = (uint16_t)length;
    hdr->fileType = (uint16_t)fileType;
    hdr->dupKeys = (uint16_t)dupKeys;
    strcpy(hdr->fileName, path);
    hdr->recLen = (uint16_t)(fileType == KF_TYPE_DATA ? length : 14 * length + 89);
    // A unique key over 30 bytes, or one too short for its kind, would overrun the node
    // buffers: refused before anything is created.
    if (!filShapeOk(hdr)) {
        free(hdr);
        return -1;
    }

    // Made with "create new", which refuses a name that exists: the test above can
    // fail for a file that is there (a failing call, another program making it since),
    // and a create that truncates would then empty a user database.
    int fd = plFileCreateNew(path);
    if (fd < 0) {
        free(hdr);
        return -1;
    }
    int16_t result = -1;
    if (plFileClose(fd) == 0) {
        fd = plFileOpen(path);
        if (fd >= 0) {
            if (plFileWrite(fd, hdr, KF_HEADER_SIZE) == KF_HEADER_SIZE) {
                if (plFileClose(fd) == 0) result = 0;
            } else {
                plFileClose(fd);    // keep no DOS handle of a failed creation
            }
        }
    }
    free(hdr);
    // A file that is neither absent nor a valid keyed file would be refused at every
    // later start and block every later creation: what was made goes again.
    if (result != 0) plFileRemove(path);
    return result;
}

int16_t filReadHeader(int16_t h, int fd) {
    KfHeader *f = &kfSlots[h];
    if (plFileSeek(fd, 0) != 0 || plFileRead(fd, f, KF_HEADER_SIZE) != KF_HEADER_SIZE) {
        memset(f, 0, KF_HEADER_SIZE);
        return -1;
    }
    f->dosHandle = (uint16_t)fd;
    return 0;
}

// Opens path into a free slot with the DOS open mode given (access | sharing).  The
// sharing mode is granted by the open itself, so nothing of the file is read before it
// is held.
int16_t filOpenMode(const char *path, int16_t checked, uint8_t mode) {
    filInit();
    kfInUse = 0;
    if (!filPathOk(path)) return -1;
    int16_t h = 0;
    while (h < KF_MAX_FILES && kfSlots[h].dosHandle != 0) h++;
    if (h == KF_MAX_FILES) return -1;
    int fd = plFileOpenShared(path, mode);
    if (fd < 0) {
        kfInUse = plFileError() == PL_ERR_SHARING;
        return -1;
    }
    if (filReadHeader(h, fd) != 0) {
        plFileClose(fd);
        return -1;
    }
    KfHeader *f = &kfSlots[h];
    if ((checked && f->dirty != 0) || !filShapeOk(f)) {
        plFileClose(fd);
        memset(f, 0, KF_HEADER_SIZE);
        return -1;
    }
    strcpy(f->fileName, path);
    f->openCount++;
    kfBroken[h] = 0;
    kfShare[h] = mode;
    return h;
}

int16_t filOpen(const char *path) { return filOpenMode(path, 1, PL_ACCESS_READWRITE); }
int16_t filOpenRaw(const char *path) { return filOpenMode(path, 0, PL_ACCESS_READWRITE); }
int16_t filOpenShared(const char *path, uint8_t mode) { return filOpenMode(path, 1, mode); }
int16_t filInUse(void) { return kfInUse; }

static int16_t filWriteHeader(KfHeader *f) {
    if (plFileSeek(f->dosHandle, 0) != 0) return -1;
    return plFileWrite(f->dosHandle, f, KF_HEADER_SIZE) == KF_HEADER_SIZE ? 0 : -1;
}

int16_t filMarkDirty(int16_t h) {
    KfHeader *f = &kfSlots[h];
    f->dirty = 1;
    return filWriteHeader(f);
}

int16_t filSync(int16_t h) {
    KfHeader *f = filSlot(h);
    if (!f || kfBroken[h]) return -1;
    if (f->fileType != KF_TYPE_DATA && pagFlush() != 0) return -1;
    // The records and nodes reach the disk before the header that says they are
    // committed: a crash in between leaves a file that still says dirty.
    if (plFileBarrier(f->dosHandle) != 0) return -1;
    f->dirty = 0;
    return filWriteHeader(f);
}

// Reopens fileName into the slot with the mode it was opened with; on failure the slot
// keeps a handle value that every DOS call refuses, so a stale number can never reach
// a file opened since.
static int16_t filReopen(KfHeader *f) {
    int fd = plFileOpenShared(f->fileName, kfShare[f - kfSlots]);
    if (fd < 0) {
        kfInUse = plFileError() == PL_ERR_SHARING;
        f->dosHandle = KF_LOST_HANDLE;
        return -1;
    }
    f->dosHandle = (uint16_t)fd;
    return 0;
}

int16_t filFlush(int16_t h) {
    kfInUse = 0;
    KfHeader *f = filSlot(h);
    if (!f || kfBroken[h]) return -1;
    // A reopen that failed earlier and still fails: nothing is written.
    if (f->dosHandle == KF_LOST_HANDLE) return -1;
    if (filSync(h) != 0) return -1;
    // The data are written; a failed commit is still reported, since the disk may not
    // hold it (on DOS the directory entry), but the file stays open for the caller's
    // retry.  On DOS the commit is the close and the reopen with the slot's mode.
    int fd = f->dosHandle;
    int16_t committed = plFileCommit(&fd, f->fileName, kfShare[h]) == 0 ? 0 : -1;
    if (fd < 0) {
        kfInUse = plFileError() == PL_ERR_SHARING;
        f->dosHandle = KF_LOST_HANDLE;
        return -1;
    }
    f->dosHandle = (uint16_t)fd;
    return committed;
}

int16_t filAbandon(int16_t h) {
    if (h < 0 || h >= KF_MAX_FILES || kfSlots[h].dosHandle == 0) return -1;
    KfHeader *f = &kfSlots[h];
    pagDrop(h);
    uint16_t fd = f->dosHandle;
    memset(f, 0, KF_HEADER_SIZE);
    kfBroken[h] = 0;
    if (fd == KF_LOST_HANDLE) return 0;     // a failed reopen left no DOS handle
    return plFileClose(fd) == 0 ? 0 : -1;
}

int16_t filClose(int16_t h) {
    KfHeader *f = filSlot(h);
    if (!f) return -1;
    if (kfBroken[h]) {
        // Nothing of a broken handle is written: drop its cached nodes and the slot.
        filAbandon(h);
        return -1;
    }
    if (filFlush(h) != 0) return -1;
    uint16_t fd = f->dosHandle;
    memset(f, 0, KF_HEADER_SIZE);
    return plFileClose(fd) == 0 ? 0 : -1;
}

int16_t filCloseAll(void) {
    for (int16_t h = 0; h < KF_MAX_FILES; h++) {
        if (kfSlots[h].dosHandle != 0 && filClose(h) != 0) return -1;
    }
    return 0;
}

int32_t filCount(int16_t h) {
    KfHeader *f = filSlot(h);
    if (!f) return -1;
    return (int32_t)(f->fileType == KF_TYPE_DATA ? f->recsInUse : f->keyCount);
}

int16_t filItemLen(int16_t h) {
    KfHeader *f = filSlot(h);
    if (!f) return 0;
    return f->fileType == KF_TYPE_DATA ? (int16_t)f->recLen : filKeyLen(h);
}

KfHeader *filHeader(int16_t h) { return filSlot(h); }

int16_t filHasDups(int16_t h) {
    KfHeader *f = filSlot(h);
    return f ? (int16_t)f->dupKeys : 0;
}

// ---------------------------------------------------------------- records

int16_t recRead(int16_t h, int32_t n, void *buf) {
    KfHeader *f = filSlot(h);
    if (!f) return 0;
    uint32_t off = filRecOffset(f, n);
    if (off == 0 || plFileSeek(f->dosHandle, off) != 0) return 0;
    return plFileRead(f->dosHandle, buf, f->recLen) == f->recLen ? (int16_t)f->recLen : 0;
}

int16_t recWrite(int16_t h, int32_t n, const void *buf) {
    KfHeader *f = filSlot(h);
    if (!f) return 0;
    uint32_t off = filRecOffset(f, n);
    if (off == 0) return 0;
    // The crash flag reaches the file before the first change of a sync period: a stop
    // at any point after it leaves a file that says dirty.  When the flag cannot be
    // written the record is not either, so the file keeps its committed bytes.
    if (f->dirty == 0 && filMarkDirty(h) != 0) {
        f->dirty = 0;
        return 0;
    }
    if (plFileSeek(f->dosHandle, off) != 0) return 0;
    return plFileWrite(f->dosHandle, buf, f->recLen) == f->recLen ? (int16_t)f->recLen : 0;
}

int32_t recAlloc(int16_t h) {
    kfRecAllocated = 1;
    KfHeader *f = filSlot(h);
    if (!f || kfBroken[h]) return -1;
    int16_t index = f->fileType != KF_TYPE_DATA;
    if (f->freeHead == 0) {
        // An index names its nodes in 3 bytes; a data file in a 32-bit offset.
        if (index ? f->recsInUse >= KF_MAX_REC3 : filRecOffset(f, (int32_t)(f->recsInUse + 1)) == 0) return -1;
        f->recsInUse++;
        return (int32_t)f->recsInUse;
    }
    int32_t n = (int32_t)f->freeHead;
    if (index && n > KF_MAX_REC3) return -1;
    uint8_t *buf;
    uint8_t *temp = 0;
    if (index) {
        buf = pagGet(h, n);
        if (!buf) return -1;
    } else {
        temp = (uint8_t *)malloc(f->recLen);
        if (!temp) return -1;
        if (recRead(h, n, temp) != (int16_t)f->recLen) {
            free(temp);
            return -1;
        }
        buf = temp;
    }
    // A free-list entry without the marker is a record in use or garbage: handing it
    // out would give one record to two owners.
    if (memcmp(buf, kfFreeMarker, KF_MARKER_LEN) != 0) {
        free(temp);
        return -1;
    }
    // A free record that links to itself would be handed out again by the next call.
    uint32_t next = numGet4(buf + KF_MARKER_LEN);
    if (next == (uint32_t)n) {
        free(temp);
        return -1;
    }
    f->freeHead = next;
    f->recsInUse++;
    free(temp);
    return n;
}

// Record n as it stands, recLen bytes: an index record from the node cache when a slot
// holds it (its use stamp untouched, so the cache goes on as if nothing was read), else
// from the file.  0, or -1 when it cannot be read (beyond the end of the file).
static int16_t recPeek(int16_t h, int32_t n, uint8_t *buf) {
    const KfHeader *f = &kfSlots[h];
    if (f->fileType != KF_TYPE_DATA) {
        for (int16_t i = 0; i < KF_CACHE_SLOTS; i++) {
            if (kfCache[i].record == n && kfCache[i].handle == h) {
                memcpy(buf, kfCache[i].buffer, f->recLen);
                return 0;
            }
        }
    }
    return recRead(h, n, buf) == (int16_t)f->recLen ? 0 : -1;
}

// Walks the free list for record n: 1 on it, 0 not (*count free records), -1 when the
// list cannot be followed (a record without the marker or unreadable, or a cycle,
// found by Brent's method without remembering the records seen).
static int16_t recOnFreeList(int16_t h, int32_t n, uint8_t *buf, uint32_t *count) {
    uint32_t at = kfSlots[h].freeHead, mark = 0, power = 1, steps = 0;
    *count = 0;
    while (at != 0) {
        if (at == (uint32_t)n) return 1;
        if (at == mark) return -1;
        if (++steps == power) {
            mark = at;
            power *= 2;
            steps = 0;
        }
        if (at > 0x7FFFFFFFu || recPeek(h, (int32_t)at, buf) != 0) return -1;
        if (memcmp(buf, kfFreeMarker, KF_MARKER_LEN) != 0) return -1;
        (*count)++;
        at = numGet4(buf + KF_MARKER_LEN);
    }
    return 0;
}

// Record n was handed out by recAlloc and not released since.  A released record
// carries the marker and is on the free list; the records handed out are those in use
// and the free ones, so a number above their sum never was.  Releasing either would
// put a record on the list twice or link it past the file, and every later recAlloc
// would fail.  Only a record with the marker (data in use may begin like one) or one
// not yet written past the records in use costs a walk of the free list.
static int16_t recHandedOut(int16_t h, int32_t n, uint8_t *buf) {
    const KfHeader *f = &kfSlots[h];
    if (f->recsInUse == 0) return 0;
    int16_t readable = recPeek(h, n, buf) == 0;
    if (readable && memcmp(buf, kfFreeMarker, KF_MARKER_LEN) != 0) return 1;
    if (!readable && (uint32_t)n <= f->recsInUse) return 1;
    uint32_t count;
    int16_t on = recOnFreeList(h, n, buf, &count);
    if (on != 0) return 0;
    return readable || (uint32_t)n - f->recsInUse <= count;
}

int16_t recFree(int16_t h, int32_t n) {
    KfHeader *f = filSlot(h);
    if (!f || kfBroken[h]) return -1;
    int16_t index = f->fileType != KF_TYPE_DATA;
    if (filRecOffset(f, n) == 0 || (index && n > KF_MAX_REC3)) return -1;
    uint8_t *buf = (uint8_t *)malloc(f->recLen);
    if (!buf) return -1;
    if (!recHandedOut(h, n, buf)) {
        free(buf);
        return -1;
    }
    memset(buf, 0, f->recLen);
    memcpy(buf, kfFreeMarker, KF_MARKER_LEN);
    numPut4(buf + KF_MARKER_LEN, f->freeHead);
    if (index) {
        uint8_t *slot = pagPut(h, n);
        if (!slot) {
            free(buf);
            return -1;
        }
        memcpy(slot, buf, f->recLen);
    } else if (recWrite(h, n, buf) != (int16_t)f->recLen) {
        free(buf);
        return -1;
    }
    f->recsInUse--;
    f->freeHead = (uint32_t)n;
    free(buf);
    return 0;
}
