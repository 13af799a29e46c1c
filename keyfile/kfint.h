// Internals of the keyed-file engine, shared by its modules (and its tests).
//
// Index node record (recLen = 14 x k + 89, k = itemLen):
//
//   off               size  content
//   0                 1     entry count, 0 .. 14
//   1                 3     left-most child (keys below entry 0); 0 in a leaf
//   4 + i(k+6)        k     key of entry i, entries ascending
//   4 + i(k+6) + k    3     child right of entry i; 0 in a leaf
//   4 + i(k+6) + k+3  3     data pointer of entry i (record in the data file)
//   4 + count(k+6)    rest  whatever the cache slot held before; never read
//
// Free record (both kinds): marker 1Bh 'd' 'e' 'l' 1Bh, then the next free record as
// 32-bit little-endian (0 ends the list), then zeros.
//
// Trust nothing read from a file: every count, record number and length that comes
// from disk is checked before it indexes a buffer, and a bad one is a -1 result.
#ifndef KEYFILE_KFINT_H
#define KEYFILE_KFINT_H

#include "keyfile/keyfile.h"

enum {
    KF_NODE_HEAD = 4,           // count byte and left child
    KF_MAX_REC3 = 0xFFFFFF,     // largest record number of the 3-byte form
    KF_MARKER_LEN = 5,
    KF_SCRATCH_KEY = 32,
    KF_LOST_HANDLE = 0xFFFF,    // dosHandle after a failed reopen: in use, unusable
    // Deepest tree any operation works on.  The page stack holds 20 key blocks: an
    // insertion at depth D unpacks the D nodes of its path, a split node for each and a
    // new root (2D + 1); a deletion unpacks the D nodes and one sibling for each level
    // below the root (2D - 1).  Both fit for D = 9.  A tree the engine builds needs
    // 4.8 million nodes to reach 9 levels and could not hold the 38 million a tenth
    // level needs in 3-byte record numbers, so only a damaged tree is refused.
    KF_MAX_LEVELS = (KF_PAGE_STACK - 1) / 2
};
static_assert((int)KF_MAX_LEVELS <= (int)KF_MAX_DEPTH, "the cursor path holds every level");

struct KfEntry {
    uint8_t *key;       // itemLen + 1 bytes, owned by the node's key block
    int32_t data;
    int32_t child;
};

struct KfNode {
    int16_t count;
    int32_t left;
    KfEntry entries[KF_MAX_KEYS];
};

struct KfCacheSlot {
    int16_t handle;
    int32_t record;     // 0 = empty slot
    int16_t dirty;
    uint16_t stamp;     // clock at last use; 0 in an empty slot
    uint8_t buffer[KF_NODE_BUF];
};

struct KfPageEntry {
    int16_t inUse;
    void *block;
};

// Handle table and per-handle failure mark.  A handle is marked broken when an index
// change failed after it had altered cached nodes: the tree in memory may be half
// updated (there is no rollback), so from then on nothing of that handle reaches the
// disk and every operation on it fails until filClose or filAbandon drops it.  The
// file keeps its last committed state, or is left dirty if part of the change was
// already written.
extern KfHeader kfSlots[KF_MAX_FILES];
extern uint8_t kfBroken[KF_MAX_FILES];

// Node cache and page stack.
extern KfCacheSlot kfCache[KF_CACHE_SLOTS];
extern uint16_t kfClock;
extern KfPageEntry kfPages[KF_PAGE_STACK];
extern int16_t kfPutCount;      // successful pagPut calls, for the failure mark

// Scratch state of the operation in progress.
extern uint8_t kfSearchKey[KF_SCRATCH_KEY];
extern KfNode kfRootNode;
extern KfEntry kfCarried;
extern int32_t kfResult;
extern int32_t kfInsertData;
extern int16_t kfInsertMode;
extern int16_t kfCarry;         // insertion: an entry goes up; deletion: underflow
extern int16_t kfRecAllocated;
// Per handle: curKey is the key of an entry the cursor landed on (0: a searched-for
// key, which need not be in the tree).
extern uint8_t kfOnEntry[KF_MAX_FILES];

// File layer.
void filInit(void);
int16_t filOpenMode(const char *path, int16_t checked, uint8_t mode);
int16_t filReadHeader(int16_t h, int fd);
int16_t filSync(int16_t h);
int16_t filMarkDirty(int16_t h);
int16_t filKeyLen(int16_t h);
int16_t filIsEmpty(int16_t h);
int16_t filExists(const char *path);
KfHeader *filSlot(int16_t h);           // open slot, or null
KfHeader *filIndex(int16_t h);          // open, usable index slot, or null
void filDiscard(void);                  // forget everything without writing (tests)
int32_t numGet3(const uint8_t *p);
void numPut3(uint8_t *p, int32_t v);
uint32_t numGet4(const uint8_t *p);
void numPut4(uint8_t *p, uint32_t v);
extern const uint8_t kfFreeMarker[KF_MARKER_LEN];

// Nodes, cache, page stack.
int16_t nodRead(int16_t h, int32_t n, KfNode *node);
int16_t nodWrite(int16_t h, int32_t n, const KfNode *node);
int32_t nodNew(int16_t h, KfNode *node);
void nodCopyEntry(int16_t h, KfEntry *dst, const KfEntry *src);
void *nodAlloc(int16_t size);
void nodFreeAll(void);
uint8_t *pagGet(int16_t h, int32_t n);
uint8_t *pagPut(int16_t h, int32_t n);
int16_t pagFlush(void);
void pagReset(void);
void pagDrop(int16_t h);                // empty the slots of one handle, unwritten

// B-tree internals.
int16_t keyCompare(int16_t n, const uint8_t *a, const uint8_t *b, int16_t kind);
int16_t btrCompare(int16_t h, uint8_t *a, const uint8_t *b);
int16_t btrBisect(int16_t h, const KfNode *node, int16_t *mid, int16_t *hi);
int16_t btrReadNode(int16_t h, int32_t n, KfNode *node);
int32_t btrSearch(int16_t h, const void *key, int32_t data);
int16_t btrDescend(int16_t h, KfNode *node, KfEntry *carryOut, int32_t n);
int16_t btrAddEntry(int16_t h, KfNode *node, const KfEntry *x, int16_t p, KfEntry *c);
int16_t btrRemove(int16_t h, KfNode *node, int32_t n, int16_t level);
int16_t btrTakePred(int16_t h, KfNode *pn, int32_t r, KfNode *node, int16_t mid, int16_t level);
int16_t btrRebalance(int16_t h, KfNode *parent, KfNode *cn, int32_t c, int16_t p);
int16_t btrDownFirst(int16_t h, int32_t n, void *keyOut);
int16_t btrPush(KfHeader *f, int32_t n);
// The forward step's body: 0 landed (the entry after curKey), -1 failed, 1 ran off
// the end.  The build chooses one of two that land on the same entries through the
// same node reads: kfnext.cpp unpacks each node (the DOS build), kfnext_inplace.cpp
// reads it where the node cache holds it (the host build).
int16_t btrNextIn(int16_t h, void *keyOut);
int16_t btrDownLast(int16_t h, int32_t n, void *keyOut);
void btrLand(int16_t h, const KfEntry *e, void *keyOut);

// Saved header counters of a changing operation, for the failure mark.
struct KfSaved {
    uint32_t recsInUse, keyCount, freeHead, rootRec, dupSeq;
};
void btrSave(int16_t h, KfSaved *s);
void btrFailed(int16_t h, const KfSaved *s);

#endif
