// The cursor of an index and ordered stepping.
//
// The position is the key value in curKey, not a slot in a node: stepping looks for
// the neighbour of that value starting at path[depth - 1], climbing toward the root
// (path[0]) and descending again as needed.  Stepping past either end stays on the
// first or last entry and returns it again.
//
// Every step moves strictly forward (btrNext) or backward (btrPrev) in key order, or
// stays at the end; anything else is a damaged tree (a child holding keys of another
// subtree, links between leaves) and the step returns -1 with the cursor as it was.
// So a walk in one direction meets each key at most once and always ends.
#include "keyfile/kfint.h"

#include <string.h>

uint8_t kfOnEntry[KF_MAX_FILES];

void btrLand(int16_t h, const KfEntry *e, void *keyOut) {
    KfHeader *f = &kfSlots[h];
    memcpy(f->curKey, e->key, f->itemLen);
    memcpy(keyOut, e->key, (size_t)filKeyLen(h));
    kfResult = e->data;
    kfOnEntry[h] = 1;
}

int16_t btrPush(KfHeader *f, int32_t n) {
    if (f->depth >= KF_MAX_LEVELS) return -1;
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
    return f->depth >= 1 && f->depth <= KF_MAX_LEVELS;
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
    kfOnEntry[h] = 0;
    kfResult = 0;
    int16_t r = last ? btrDownLast(h, (int32_t)f->rootRec, keyOut) : btrDownFirst(h, (int32_t)f->rootRec, keyOut);
    nodFreeAll();
    return r != 0 ? -1 : kfResult;
}

int32_t btrFirst(int16_t h, void *keyOut) { return btrEnd(h, keyOut, 0); }
int32_t btrLast(int16_t h, void *keyOut) { return btrEnd(h, keyOut, 1); }

// Result of a step body: 0 landed, -1 failed, 1 ran off the end (the caller falls
// back to btrFirst / btrLast once the page stack is released).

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

struct KfCursor {
    uint16_t depth;
    uint32_t path[KF_MAX_DEPTH];
    uint8_t curKey[KF_MAX_KEY + 1];
    uint8_t onEntry;
};

static void btrCursorSave(int16_t h, KfCursor *c) {
    const KfHeader *f = &kfSlots[h];
    c->depth = f->depth;
    memcpy(c->path, f->path, sizeof c->path);
    memcpy(c->curKey, f->curKey, sizeof c->curKey);
    c->onEntry = kfOnEntry[h];
}

static void btrCursorRestore(int16_t h, const KfCursor *c) {
    KfHeader *f = &kfSlots[h];
    f->depth = c->depth;
    memcpy(f->path, c->path, sizeof f->path);
    memcpy(f->curKey, c->curKey, sizeof f->curKey);
    kfOnEntry[h] = c->onEntry;
}

static int32_t btrStep(int16_t h, void *keyOut, int16_t forward) {
    KfHeader *f = filIndex(h);
    if (!f || !keyOut) return -1;
    if (filIsEmpty(h)) return 0;
    if (!btrCursorOk(f)) return -1;
    kfInsertMode = 0;
    KfCursor was;
    btrCursorSave(h, &was);
    int16_t r = forward ? btrNextIn(h, keyOut) : btrPrevIn(h, keyOut);
    nodFreeAll();
    int32_t result = -1;
    int16_t moved = 0;
    if (r == 0) {
        result = kfResult;
        moved = btrCompare(h, f->curKey, was.curKey);
        if (!forward) moved = (int16_t)-moved;
        if (moved <= 0) result = -1;
    } else if (r > 0) {
        // Off the end: the cursor stays on the last (first) entry, the same key again.
        // Only a cursor on a searched-for key beyond every entry comes back to it.
        result = forward ? btrLast(h, keyOut) : btrFirst(h, keyOut);
        if (result > 0) {
            moved = btrCompare(h, f->curKey, was.curKey);
            if (!forward) moved = (int16_t)-moved;
            if (moved < 0 && was.onEntry) result = -1;
        } else {
            result = -1;    // keys counted, but no root to land on
        }
    }
    if (result < 0) btrCursorRestore(h, &was);
    return result;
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
    // further); the key found there differs, so the result is 0 either way.  Equal
    // duplicates may carry equal data pointers, so the end of the index shows as a step
    // that stays on its key, not as a repeated result.
    uint8_t next[KF_SCRATCH_KEY] = {};
    uint8_t was[KF_MAX_KEY + 1];
    int16_t keyLen = filKeyLen(h);
    while (r != data) {
        memcpy(was, f->curKey, sizeof was);
        int32_t r2 = btrNext(h, next);
        if (r2 < 0) return 0;
        if (memcmp(was, f->curKey, sizeof was) == 0) return 0;
        if (keyCompare(keyLen, next, (const uint8_t *)key, (int16_t)f->fileType) != 0) return 0;
        r = r2;
    }
    return data;
}
