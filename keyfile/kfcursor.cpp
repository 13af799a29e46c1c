// The cursor of an index and ordered stepping.
//
// The position is the key value in curKey, not a slot in a node: stepping looks for
// the neighbour of that value starting at path[depth - 1], climbing toward the root
// (path[0]) and descending again as needed.  Stepping past either end stays on the
// first or last entry and returns it again.
#include "keyfile/kfint.h"

#include <string.h>

void btrLand(int16_t h, const KfEntry *e, void *keyOut) {
    KfHeader *f = &kfSlots[h];
    memcpy(f->curKey, e->key, f->itemLen);
    memcpy(keyOut, e->key, (size_t)filKeyLen(h));
    kfResult = e->data;
}

static int16_t btrPush(KfHeader *f, int32_t n) {
    if (f->depth >= KF_MAX_DEPTH) return -1;
    f->path[f->depth] = (uint32_t)n;
    f->depth++;
    return 0;
}

static void btrClearPath(KfHeader *f) {
    for (int16_t i = 0; i < KF_MAX_DEPTH; i++) f->path[i] = 0;
    f->depth = 0;
}

// The cursor names a node to start from.  At open it comes from the file and may be
// anything; after btrDelete it is empty: stepping then needs a positioning call.
static int16_t btrCursorOk(const KfHeader *f) {
    return f->depth >= 1 && f->depth <= KF_MAX_DEPTH;
}

int16_t btrDownFirst(int16_t h, int32_t n, void *keyOut) {
    KfHeader *f = &kfSlots[h];
    KfNode node;
    while (n != 0) {
        if (btrReadNode(h, n, &node) != 0 || btrPush(f, n) != 0) return -1;
        if (node.left == 0) {
            btrLand(h, &node.entries[0], keyOut);
            return 0;
        }
        n = node.left;
    }
    return 0;
}

int16_t btrDownLast(int16_t h, int32_t n, void *keyOut) {
    KfHeader *f = &kfSlots[h];
    KfNode node;
    while (n != 0) {
        if (btrReadNode(h, n, &node) != 0 || btrPush(f, n) != 0) return -1;
        int32_t child = node.entries[node.count - 1].child;
        if (child == 0) {
            btrLand(h, &node.entries[node.count - 1], keyOut);
            return 0;
        }
        n = child;
    }
    return 0;
}

static int32_t btrEnd(int16_t h, void *keyOut, int16_t last) {
    KfHeader *f = filIndex(h);
    if (!f || !keyOut) return -1;
    if (filIsEmpty(h)) return 0;
    btrClearPath(f);
    memset(f->curKey, 0, f->itemLen);
    kfResult = 0;
    int16_t r = last ? btrDownLast(h, (int32_t)f->rootRec, keyOut) : btrDownFirst(h, (int32_t)f->rootRec, keyOut);
    nodFreeAll();
    return r != 0 ? -1 : kfResult;
}

int32_t btrFirst(int16_t h, void *keyOut) { return btrEnd(h, keyOut, 0); }
int32_t btrLast(int16_t h, void *keyOut) { return btrEnd(h, keyOut, 1); }

// Result of a step body: 0 landed, -1 failed, 1 ran off the end (the caller falls
// back to btrFirst / btrLast once the page stack is released).
static int16_t btrNextIn(int16_t h, void *keyOut) {
    KfHeader *f = &kfSlots[h];
    KfNode node;
    if (btrReadNode(h, (int32_t)f->path[f->depth - 1], &node) != 0) return -1;
    int16_t i = (int16_t)(node.count - 1);
    while (i >= 0 && btrCompare(h, node.entries[i].key, f->curKey) > 0) i--;
    if (i >= 0 && node.entries[i].child != 0) {
        int32_t n = node.entries[i].child;
        for (;;) {
            if (btrPush(f, n) != 0 || btrReadNode(h, n, &node) != 0) return -1;
            if (node.left == 0) break;
            n = node.left;
        }
        btrLand(h, &node.entries[0], keyOut);
        return 0;
    }
    if (i + 1 < node.count) {
        btrLand(h, &node.entries[i + 1], keyOut);
        return 0;
    }
    for (;;) {
        f->depth--;
        if (f->depth == 0) return 1;
        if (btrReadNode(h, (int32_t)f->path[f->depth - 1], &node) != 0) return -1;
        for (int16_t j = 0; j < node.count; j++) {
            if (btrCompare(h, node.entries[j].key, f->curKey) > 0) {
                btrLand(h, &node.entries[j], keyOut);
                return 0;
            }
        }
    }
}

static int16_t btrPrevIn(int16_t h, void *keyOut) {
    KfHeader *f = &kfSlots[h];
    KfNode node;
    if (btrReadNode(h, (int32_t)f->path[f->depth - 1], &node) != 0) return -1;
    int16_t i = 0;
    while (i < node.count && btrCompare(h, node.entries[i].key, f->curKey) < 0) i++;
    int32_t n = i == 0 ? node.left : node.entries[i - 1].child;
    if (n != 0) {
        for (;;) {
            if (btrPush(f, n) != 0 || btrReadNode(h, n, &node) != 0) return -1;
            int32_t child = node.entries[node.count - 1].child;
            if (child == 0) break;
            n = child;
        }
        btrLand(h, &node.entries[node.count - 1], keyOut);
        return 0;
    }
    if (i > 0) {
        btrLand(h, &node.entries[i - 1], keyOut);
        return 0;
    }
    for (;;) {
        f->depth--;
        if (f->depth == 0) return 1;
        if (btrReadNode(h, (int32_t)f->path[f->depth - 1], &node) != 0) return -1;
        for (int16_t j = (int16_t)(node.count - 1); j >= 0; j--) {
            if (btrCompare(h, node.entries[j].key, f->curKey) < 0) {
                btrLand(h, &node.entries[j], keyOut);
                return 0;
            }
        }
    }
}

static int32_t btrStep(int16_t h, void *keyOut, int16_t forward) {
    KfHeader *f = filIndex(h);
    if (!f || !keyOut) return -1;
    if (filIsEmpty(h)) return 0;
    if (!btrCursorOk(f)) return -1;
    kfInsertMode = 0;
    int16_t r = forward ? btrNextIn(h, keyOut) : btrPrevIn(h, keyOut);
    nodFreeAll();
    if (r < 0) return -1;
    if (r > 0) return forward ? btrLast(h, keyOut) : btrFirst(h, keyOut);
    return kfResult;
}

int32_t btrNext(int16_t h, void *keyOut) { return btrStep(h, keyOut, 1); }
int32_t btrPrev(int16_t h, void *keyOut) { return btrStep(h, keyOut, 0); }

static int16_t btrNearestIn(int16_t h, const uint8_t *key, void *keyOut) {
    KfHeader *f = &kfSlots[h];
    int16_t keyLen = filKeyLen(h);
    KfNode node;
    while (f->depth > 0) {
        if (btrReadNode(h, (int32_t)f->path[f->depth - 1], &node) != 0) return -1;
        for (int16_t j = 0; j < node.count; j++) {
            if (keyCompare(keyLen, key, node.entries[j].key, (int16_t)f->fileType) <= 0) {
                btrLand(h, &node.entries[j], keyOut);
                return 0;
            }
        }
        f->depth--;
    }
    return 1;
}

int32_t btrNearest(int16_t h, const void *key, void *keyOut) {
    KfHeader *f = filIndex(h);
    if (!f || !key || !keyOut) return -1;
    if (filIsEmpty(h)) return 0;
    kfInsertMode = 0;
    if (btrSearch(h, key, 0) < 0) return -1;
    int16_t r = btrNearestIn(h, (const uint8_t *)key, keyOut);
    nodFreeAll();
    if (r < 0) return -1;
    if (r > 0) return btrLast(h, keyOut);
    return kfResult;
}

int32_t btrFindData(int16_t h, const void *key, int32_t data) {
    KfHeader *f = filIndex(h);
    if (!f || !key) return 0;
    int32_t r = btrFind(h, key);
    if (r < 0) return 0;
    if (!f->dupKeys) return r == data ? r : 0;
    // An absent key steps on once all the same (r is 0, the cursor ends one entry
    // further); the key found there differs, so the result is 0 either way.
    uint8_t next[KF_SCRATCH_KEY] = {};
    int16_t keyLen = filKeyLen(h);
    while (r != data) {
        int32_t r2 = btrNext(h, next);
        if (r2 < 0) return 0;
        if (keyCompare(keyLen, next, (const uint8_t *)key, (int16_t)f->fileType) != 0) return 0;
        if (r2 == r) return 0;
        r = r2;
    }
    return data;
}
