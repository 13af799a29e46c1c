// The keyed-file engine: index files (B-trees of fixed-length keys) and data files
// (fixed-length records), both behind one 208-byte header.
//
// A keyed file is the header followed by records 1, 2, 3 ... of recLen bytes; record n
// starts at 208 + (n - 1) x recLen.  Multi-byte header fields and free records are
// little-endian; record numbers inside index nodes are 3 bytes big-endian.
//
// Results: 0 ok / -1 failed; record numbers 1 and up, 0 for none, -1 failed;
// recRead/recWrite return recLen or 0.  A handle is a slot index, 0 or 1.
//
// Refused with -1, nothing changed (damaged files and caller mistakes):
// - recFree of a record that is free already or was never handed out;
// - btrInsert of a data pointer outside 1 .. FFFFFFh (a node keeps it in 3 bytes);
// - btrInsert of a further duplicate once dupSeq has reached FFFFFFh: the sequence
//   suffix holds 24 bits, and a number handed out again would sort the new key among
//   the oldest.  A key not yet present still goes in (it takes sequence 0);
// - every B-tree operation on a tree deeper than 9 levels (an insertion that would
//   make one included): one operation's nodes must fit the 20-block page stack.  A
//   tree the engine builds reaches 9 levels only past 4.8 million node records;
// - btrNext / btrPrev that would not move strictly forward / backward in key order
//   (a damaged tree): the cursor stays where it was.  At the end the step stays on the
//   last / first key and returns it again; from a searched-for key beyond every entry
//   it comes back to that entry.  So a walk in one direction always ends.
//
// Header layout (KfHeader; the same bytes are the in-memory handle slot):
//
//   off size field      meaning
//     0  2  itemLen     index: stored key length (incl. 3-byte duplicate suffix);
//                       data file: record length
//     2  2  fileType    6 = data file; else the key kind of an index
//     4  2  (seven)     always 7, never read
//     6  2  recLen      data: itemLen; index: 14 x itemLen + 89 (one node record)
//     8  2  dosHandle   open file's DOS handle; 0 = free slot (meaningless on disk)
//    10  2  dirty       1 from the first record write after a sync to the next sync
//    12  4  recsInUse   records handed out by recAlloc and not released
//    16  4  keyCount    index: keys stored; data file: 0
//    20  4  freeHead    first free record, 0 = none
//    24  4  rootRec     index: root node record, 0 = empty tree
//    28  2  depth       cursor: path entries in use
//    30 40  path        cursor: 10 record numbers, root first
//    70 31  curKey      cursor: current stored key, rest zero
//   101  2  dupKeys     non-zero: duplicate keys allowed
//   103  4  dupSeq      last duplicate sequence number handed out
//   107 65  fileName    path created or last opened with, NUL-terminated
//   172 32  (reserved)  zero at creation
//   204  2  openCount   incremented at every open
//   206  2  (reserved)  zero at creation
#ifndef KEYFILE_KEYFILE_H
#define KEYFILE_KEYFILE_H

#include <stddef.h>
#include <stdint.h>

enum {
    KF_HEADER_SIZE = 208,
    KF_MAX_FILES = 2,
    KF_MAX_KEYS = 14,       // entries of a full node
    KF_MIN_KEYS = 7,        // entries of every node but the root, at least
    KF_MAX_DEPTH = 10,      // cursor path length
    KF_MAX_KEY = 30,        // longest stored key, duplicate suffix included
    KF_NODE_BUF = 509,      // node record of the longest key: 14 x 30 + 89
    KF_CACHE_SLOTS = 5,
    KF_PAGE_STACK = 20,
    KF_TYPE_DATA = 6,
    KF_NAME_MAX = 64,       // longest path kept in fileName
    KF_DUP_SUFFIX = 3
};

struct __attribute__((packed)) KfHeader {
    uint16_t itemLen;
    uint16_t fileType;
    uint16_t seven;
    uint16_t recLen;
    uint16_t dosHandle;
    uint16_t dirty;
    uint32_t recsInUse;
    uint32_t keyCount;
    uint32_t freeHead;
    uint32_t rootRec;
    uint16_t depth;
    uint32_t path[KF_MAX_DEPTH];
    uint8_t curKey[KF_MAX_KEY + 1];
    uint16_t dupKeys;
    uint32_t dupSeq;
    char fileName[KF_NAME_MAX + 1];
    uint8_t reserved1[32];
    uint16_t openCount;
    uint16_t reserved2;
};

static_assert(sizeof(KfHeader) == KF_HEADER_SIZE, "KfHeader is 208 bytes");
static_assert(offsetof(KfHeader, itemLen) == 0, "itemLen");
static_assert(offsetof(KfHeader, fileType) == 2, "fileType");
static_assert(offsetof(KfHeader, seven) == 4, "seven");
static_assert(offsetof(KfHeader, recLen) == 6, "recLen");
static_assert(offsetof(KfHeader, dosHandle) == 8, "dosHandle");
static_assert(offsetof(KfHeader, dirty) == 10, "dirty");
static_assert(offsetof(KfHeader, recsInUse) == 12, "recsInUse");
static_assert(offsetof(KfHeader, keyCount) == 16, "keyCount");
static_assert(offsetof(KfHeader, freeHead) == 20, "freeHead");
static_assert(offsetof(KfHeader, rootRec) == 24, "rootRec");
static_assert(offsetof(KfHeader, depth) == 28, "depth");
static_assert(offsetof(KfHeader, path) == 30, "path");
static_assert(offsetof(KfHeader, curKey) == 70, "curKey");
static_assert(offsetof(KfHeader, dupKeys) == 101, "dupKeys");
static_assert(offsetof(KfHeader, dupSeq) == 103, "dupSeq");
static_assert(offsetof(KfHeader, fileName) == 107, "fileName");
static_assert(offsetof(KfHeader, reserved1) == 172, "reserved1");
static_assert(offsetof(KfHeader, openCount) == 204, "openCount");
static_assert(offsetof(KfHeader, reserved2) == 206, "reserved2");

// Files and records.  filCreate never replaces a file: a name that exists is refused
// (-1) by the existence test and again by the create itself ("create new").
int16_t filCreate(const char *path, int16_t length, int16_t fileType, int16_t dupKeys);
int16_t filOpen(const char *path);      // refuses a file whose dirty flag is set
int16_t filOpenRaw(const char *path);   // accepts it
// Sharing.  filOpen and filOpenRaw open read/write in compatibility mode (no sharing
// restriction).  filOpenShared is filOpen with a DOS open mode (platform/platform.h:
// PL_ACCESS_* | PL_SHARE_*): the open itself takes the file, so nothing is read of a
// file another program holds, and the mode stays with the slot (in memory only, never
// on disk) for filFlush's reopen.  PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE makes the
// handle the file's one writer: on DOS under SHARE or a network redirector, and on
// Linux through an open-file-description lock (dosrun maps it onto the same lock).
int16_t filOpenShared(const char *path, uint8_t mode);
// 1 when the last failed filOpen, filOpenRaw, filOpenShared or filFlush (filClose's
// flush included) was refused because another program holds the file (DOS error 32,
// sharing violation), else 0.  The lock is never waited for: such a refusal is at once.
// On DOS a filFlush refused so has written and closed the file, then lost it to the
// other program between its close and reopen (on Linux the commit keeps the file open):
// the handle stays in use, every call on it fails while the other program holds the
// file, and the first call after that takes it back (with the same mode); filAbandon
// drops it.
int16_t filInUse(void);
int16_t filClose(int16_t h);
// Gives up an open handle without writing anything: the node cache's entries of h are
// dropped unwritten, the slot is free again and its DOS handle is closed.  The file
// keeps the bytes it has on disk (a file opened and only read stays byte for byte as
// it was; filClose would write the header with the open counted).  0, or -1 when h is
// not open or the DOS close failed (the slot is free either way).
int16_t filAbandon(int16_t h);
int16_t filCloseAll(void);
int16_t filFlush(int16_t h);            // the commit point: sync, then commit (DOS: close, reopen)
int32_t filCount(int16_t h);
int16_t filItemLen(int16_t h);
KfHeader *filHeader(int16_t h);
int16_t filHasDups(int16_t h);

int32_t recAlloc(int16_t h);
int16_t recFree(int16_t h, int32_t n);
int16_t recRead(int16_t h, int32_t n, void *buf);
int16_t recWrite(int16_t h, int32_t n, const void *buf);

// B-tree.  Keys passed in are filKeyLen bytes (the index's key without the duplicate
// suffix); keyOut receives exactly that many bytes, no terminator.
int32_t btrFind(int16_t h, const void *key);
int32_t btrInsert(int16_t h, const void *key, int32_t data);
int32_t btrDelete(int16_t h, const void *key);     // null key: the entry under the cursor
int32_t btrFirst(int16_t h, void *keyOut);
int32_t btrLast(int16_t h, void *keyOut);
int32_t btrNext(int16_t h, void *keyOut);
int32_t btrPrev(int16_t h, void *keyOut);
int32_t btrNearest(int16_t h, const void *key, void *keyOut);
int32_t btrFindData(int16_t h, const void *key, int32_t data);

#endif
