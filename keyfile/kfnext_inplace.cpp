// The forward step of the host build, over node records where the node cache holds
// them (kfnext.cpp is the DOS build's, over unpacked nodes).
#include "keyfile/kfint.h"
#include "platform/platform.h"

// keyCompare of kind 1 (NUL-terminated strings), eight bytes at a time and in line
// where the step scans a node: m marks the bytes that differ and the zero
// bytes of a ((x - 0101..01h) & ~x & 8080..80h marks a zero byte, and may mark bytes
// above one, never one below it), so its lowest marked byte, the first in memory on
// these little-endian machines, decides.  The same result as the byte-by-byte rule:
// the first difference decides, a zero byte where both are still equal ends them equal.
static inline int16_t keyCompareString(int16_t n, const uint8_t *a, const uint8_t *b) {
    int16_t len = n > 0 ? n : 0, i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t x, y;
        __builtin_memcpy(&x, a + i, 8);
        __builtin_memcpy(&y, b + i, 8);
        uint64_t m = (x ^ y) | ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u);
        if (m != 0) {
            int16_t j = (int16_t)(i + (__builtin_ctzll(m) >> 3));
            return a[j] == b[j] ? 0 : a[j] < b[j] ? -1 : 1;
        }
    }
    for (; i < len; i++) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

// btrCompare outside insert mode, with a unique string index's comparison in line:
// the walk compares several keys a step.  It writes into its first key only in
// insert mode, which a step never is in, so keys compared where the node cache holds
// them are only read.
static inline int16_t btrStepCompare(int16_t h, const uint8_t *a, const uint8_t *b) {
    const KfHeader *f = &kfSlots[h];
    if (f->fileType == 1 && !f->dupKeys) return keyCompareString((int16_t)f->itemLen, a, b);
    return btrCompare(h, (uint8_t *)a, b);
}

// The forward step reads each node where its cache slot holds it instead of
// unpacking it into a key block: the same node records through the same cache in the
// same order, the same entries compared and landed on, the same failures (a record
// that cannot be read, a count of 0 or above 14); only no key block is taken from the
// heap (so the step never ends the program for lack of one) and no key of the node is
// copied but the one landed on.  The DOS build keeps the unpacked step below: its
// segment has no room for a second one.
//
// Landing on an entry also hints the record of the node's next entry to the data file
// open beside the index (the user database's pair): a walk reads it in the next step,
// and in name order the records lie anywhere in the data file, each a wait on main
// memory in a large store.  One step ahead is enough to hide that wait.
struct KfInPlace {
    const uint8_t *rec;     // the node record in its cache slot, until the next pagGet
    int16_t count;
    int16_t stride;         // one entry: key, child, data
};

static int16_t btrPeek(int16_t h, int32_t n, KfInPlace *node) {
    const uint8_t *rec = pagGet(h, n);
    if (!rec || rec[0] < 1 || rec[0] > KF_MAX_KEYS) return -1;
    node->rec = rec;
    node->count = rec[0];
    node->stride = (int16_t)(kfSlots[h].itemLen + 6);
    return 0;
}

static inline int32_t btrGet3(const uint8_t *p) {
    return (int32_t)(((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2]);
}

// Entry i's key; its child follows the key, its data pointer the child.
static inline uint8_t *btrPeekKey(const KfInPlace *node, int16_t i) {
    return (uint8_t *)node->rec + KF_NODE_HEAD + i * node->stride;
}

static inline int32_t btrPeekChild(const KfInPlace *node, int16_t i, int16_t k) {
    return btrGet3(btrPeekKey(node, i) + k);
}

static_assert(KF_MAX_FILES == 2, "the data file beside an index is the other slot");

static void btrHintRecord(int16_t h, const KfInPlace *node, int16_t next, int16_t k) {
    const KfHeader *d = &kfSlots[1 - h];
    if (next >= node->count || d->dosHandle == 0 || d->dosHandle == KF_LOST_HANDLE || d->fileType != KF_TYPE_DATA)
        return;
    int32_t n = btrGet3(btrPeekKey(node, next) + k + 3);
    uint64_t at = KF_HEADER_SIZE + (uint64_t)(n - 1) * d->recLen;
    if (n >= 1 && at <= 0xFFFFFFFFu) plFileWillRead(d->dosHandle, (uint32_t)at, d->recLen);
}

static void btrLandAt(int16_t h, const KfInPlace *node, int16_t i, void *keyOut) {
    int16_t k = (int16_t)kfSlots[h].itemLen;
    KfEntry e;
    e.key = btrPeekKey(node, i);
    e.child = btrPeekChild(node, i, k);
    e.data = btrGet3(e.key + k + 3);
    btrLand(h, &e, keyOut);
    btrHintRecord(h, node, (int16_t)(i + 1), k);
}

int16_t btrNextIn(int16_t h, void *keyOut) {
    KfHeader *f = &kfSlots[h];
    int16_t k = (int16_t)f->itemLen;
    KfInPlace node;
    if (btrPeek(h, (int32_t)f->path[f->depth - 1], &node) != 0) return -1;
    int16_t i = (int16_t)(node.count - 1);
    while (i >= 0 && btrStepCompare(h, btrPeekKey(&node, i), f->curKey) > 0) i--;
    if (i >= 0 && btrPeekChild(&node, i, k) != 0) {
        int32_t n = btrPeekChild(&node, i, k);
        for (;;) {
            if (btrPush(f, n) != 0 || btrPeek(h, n, &node) != 0) return -1;
            int32_t left = btrGet3(node.rec + 1);
            if (left == 0) break;
            n = left;
        }
        btrLandAt(h, &node, 0, keyOut);
        return 0;
    }
    if (i + 1 < node.count) {
        btrLandAt(h, &node, (int16_t)(i + 1), keyOut);
        return 0;
    }
    for (;;) {
        f->depth--;
        if (f->depth == 0) return 1;
        if (btrPeek(h, (int32_t)f->path[f->depth - 1], &node) != 0) return -1;
        for (int16_t j = 0; j < node.count; j++) {
            if (btrStepCompare(h, btrPeekKey(&node, j), f->curKey) > 0) {
                btrLandAt(h, &node, j, keyOut);
                return 0;
            }
        }
    }
}
