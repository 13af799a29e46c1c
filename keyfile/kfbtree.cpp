// B-tree search and insertion: key comparison for the four key kinds and the duplicate
// suffix, the recursive descent shared by lookup and insertion, node splits with the
// median carried up, and growth at the root.
//
// Every node but the root holds 7 to 14 entries, the root 1 to 14; an empty tree has
// no root.  A duplicate-key index stores the caller's key followed by a 3-byte
// big-endian sequence number, so every stored key is unique and equal caller keys sort
// in insertion order.
#include "keyfile/kfint.h"

#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "keyCompare reads keys as little-endian words");

uint8_t kfSearchKey[KF_SCRATCH_KEY];
KfNode kfRootNode;
KfEntry kfCarried;
int32_t kfResult;
int32_t kfInsertData;
int16_t kfInsertMode;
int16_t kfCarry;
int16_t kfRecAllocated;

// Per search: nodes on the path that are full (an insertion splits them all and grows
// a root when every one is), and a duplicate that found no sequence number left.
static int16_t kfFullNodes;
static int16_t kfSeqFull;

int16_t keyCompare(int16_t n, const uint8_t *a, const uint8_t *b, int16_t kind) {
    if (kind == 1) {
        // Four bytes at a time: m marks the bytes that differ and the zero bytes of a
        // ((x - 01010101h) & ~x & 80808080h marks a zero byte, and bytes above one,
        // never one below it), so its lowest marked byte, the first in memory on these
        // little-endian machines, decides.  Most keys of an index share a long prefix,
        // which a byte loop pays for on every comparison.
        int16_t len = n > 0 ? n : 0;
        for (const uint8_t *end = a + (len & ~3); a != end; a += 4, b += 4) {
            uint32_t x, y;
            __builtin_memcpy(&x, a, 4);
            __builtin_memcpy(&y, b, 4);
            uint32_t m = (x ^ y) | ((x - 0x01010101u) & ~x & 0x80808080u);
            if (m != 0) {
                int16_t i = (int16_t)(__builtin_ctz(m) >> 3);
                return a[i] == b[i] ? 0 : a[i] < b[i] ? -1 : 1;
            }
        }
        for (int16_t i = 0; i < (len & 3); i++) {
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
            if (a[i] == 0) return 0;
        }
        return 0;
    }
    switch (kind & 0x0F) {
    case 3: {
        int16_t x = (int16_t)(a[0] | (a[1] << 8));
        int16_t y = (int16_t)(b[0] | (b[1] << 8));
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case 4: {
        int32_t x = (int32_t)numGet4(a);
        int32_t y = (int32_t)numGet4(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    default:
        for (int16_t i = 0; i < n; i++) {
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        }
        return 0;
    }
}

// Binary search of a node for kfSearchKey (node->count >= 1).  Returns the last
// comparison's result; *mid is the entry last compared, *hi the last entry below the
// key (-1: none), so the key's subtree is entries[*hi].child, or node->left.
//
// In a unique index btrCompare is keyCompare over the key length: that is called
// directly, with the length and kind looked up once per node rather than per entry.
int16_t btrBisect(int16_t h, const KfNode *node, int16_t *mid, int16_t *hi) {
    const KfHeader *f = &kfSlots[h];
    int16_t unique = !f->dupKeys, n = filKeyLen(h), kind = (int16_t)f->fileType;
    int16_t lo = 0, m, c;
    *hi = (int16_t)(node->count - 1);
    do {
        m = (int16_t)((lo + *hi) / 2);
        c = unique ? keyCompare(n, kfSearchKey, node->entries[m].key, kind)
                   : btrCompare(h, kfSearchKey, node->entries[m].key);
        if (c <= 0) *hi = (int16_t)(m - 1);
        if (c >= 0) lo = (int16_t)(m + 1);
    } while (lo <= *hi);
    *mid = m;
    return c;
}

int16_t btrCompare(int16_t h, uint8_t *a, const uint8_t *b) {
    KfHeader *f = &kfSlots[h];
    int16_t n = filKeyLen(h);
    int16_t r = keyCompare(n, a, b, (int16_t)f->fileType);
    if (!f->dupKeys || r != 0) return r;
    if (kfInsertMode && numGet3(a + n) == 0) {
        // The suffix holds 24 bits: past FFFFFFh a number would come round again and
        // the new key would sort among the oldest.  The insertion is refused instead.
        if (f->dupSeq >= KF_MAX_REC3) {
            kfSeqFull = 1;
            return 1;
        }
        f->dupSeq++;
        numPut3(a + n, (int32_t)(f->dupSeq & KF_MAX_REC3));
        return 1;
    }
    int32_t x = numGet3(a + n), y = numGet3(b + n);
    return x < y ? -1 : x > y ? 1 : 0;
}

// nodRead for the tree operations: a node with no entries is never part of a tree (an
// empty root is released at once), and the searches below would index entry -1 in it.
int16_t btrReadNode(int16_t h, int32_t n, KfNode *node) {
    if (nodRead(h, n, node) != 0) return -1;
    return node->count >= 1 ? 0 : -1;
}

void btrSave(int16_t h, KfSaved *s) {
    const KfHeader *f = &kfSlots[h];
    s->recsInUse = f->recsInUse;
    s->keyCount = f->keyCount;
    s->freeHead = f->freeHead;
    s->rootRec = f->rootRec;
    s->dupSeq = f->dupSeq;
    kfPutCount = 0;
}

// A change failed.  If no node image was replaced in the cache, the file is as it was
// and only the header counters moved: put them back.  Otherwise the tree may be half
// changed: mark the handle broken (see kfint.h).
void btrFailed(int16_t h, const KfSaved *s) {
    KfHeader *f = &kfSlots[h];
    if (kfPutCount == 0) {
        f->recsInUse = s->recsInUse;
        f->keyCount = s->keyCount;
        f->freeHead = s->freeHead;
        f->rootRec = s->rootRec;
        f->dupSeq = s->dupSeq;
    } else {
        kfBroken[h] = 1;
    }
}

int16_t btrAddEntry(int16_t h, KfNode *node, const KfEntry *x, int16_t p, KfEntry *c) {
    KfEntry *e = node->entries;
    if (node->count < KF_MAX_KEYS) {
        for (int16_t i = (int16_t)(node->count - 1); i >= p + 1; i--) nodCopyEntry(h, &e[i + 1], &e[i]);
        nodCopyEntry(h, &e[p + 1], x);
        node->count++;
        kfCarry = 0;
        return 0;
    }
    // Split the 15 entries e0 .. e14 (the 14 with x at p + 1): e0 .. e6 stay, e7 goes
    // up in c, e8 .. e14 move to the new right node.  Done in place, no 15-entry buffer.
    KfNode right;
    int32_t r = nodNew(h, &right);
    if (r < 0) return -1;
    KfEntry *re = right.entries;
    if (p < 6) {
        nodCopyEntry(h, c, &e[6]);
        for (int16_t i = 0; i < 7; i++) nodCopyEntry(h, &re[i], &e[7 + i]);
        for (int16_t i = 5; i >= p + 1; i--) nodCopyEntry(h, &e[i + 1], &e[i]);
        nodCopyEntry(h, &e[p + 1], x);
    } else if (p == 6) {
        nodCopyEntry(h, c, x);
        for (int16_t i = 0; i < 7; i++) nodCopyEntry(h, &re[i], &e[7 + i]);
    } else {
        nodCopyEntry(h, c, &e[7]);
        int16_t j = 0;
        for (int16_t i = 8; i <= p; i++) nodCopyEntry(h, &re[j++], &e[i]);
        nodCopyEntry(h, &re[j++], x);
        for (int16_t i = (int16_t)(p + 1); i < KF_MAX_KEYS; i++) nodCopyEntry(h, &re[j++], &e[i]);
    }
    right.left = c->child;
    c->child = r;
    node->count = 7;
    right.count = 7;
    return nodWrite(h, r, &right);
}

// The search went below a leaf (or met an empty tree): the key is not stored, and an
// insertion carries it up into the node above.  A function of its own rather than one
// more level of btrDescend: that frame, a whole node buffer, would sit on the stack
// for nothing at the deepest point of every search.
static int16_t btrBelowLeaf(int16_t h, KfEntry *carryOut) {
    KfHeader *f = &kfSlots[h];
    int16_t itemLen = (int16_t)f->itemLen;
    // Splitting a full path of the deepest accepted tree would add a level that no
    // operation could then work on: refused while nothing is changed yet.
    if (kfInsertMode && f->depth >= KF_MAX_LEVELS && kfFullNodes >= f->depth) return -1;
    kfCarry = 1;
    memcpy(f->curKey, kfSearchKey, (size_t)itemLen);
    kfOnEntry[h] = (uint8_t)(kfInsertMode != 0);
    memcpy(carryOut->key, kfSearchKey, (size_t)itemLen);
    carryOut->child = 0;
    carryOut->data = kfInsertData;
    if (kfInsertMode) {
        f->keyCount++;
        kfResult = kfInsertData;
    }
    return 0;
}

int16_t btrDescend(int16_t h, KfNode *node, KfEntry *carryOut, int32_t n) {
    KfHeader *f = &kfSlots[h];
    int16_t itemLen = (int16_t)f->itemLen;
    if (n == 0) return btrBelowLeaf(h, carryOut);
    int16_t mid, hi;
    int16_t c = btrBisect(h, node, &mid, &hi);
    if (kfSeqFull) return -1;
    if (c == 0) {
        kfResult = node->entries[mid].data;
        memcpy(f->curKey, kfSearchKey, (size_t)itemLen);
        kfOnEntry[h] = 1;
        kfCarry = 0;
        return 0;
    }
    int32_t child = hi < 0 ? node->left : node->entries[hi].child;
    KfNode local;
    KfEntry carried;
    uint8_t carriedKey[KF_SCRATCH_KEY];
    carried.key = carriedKey;
    if (node->count == KF_MAX_KEYS) kfFullNodes++;
    if (child != 0) {
        // A deeper tree is a damaged one (or a cycle of child links), refused before
        // its nodes could fill the page stack.
        if (f->depth >= KF_MAX_LEVELS) return -1;
        f->path[f->depth] = (uint32_t)child;
        f->depth++;
        if (btrReadNode(h, child, &local) != 0) return -1;
    }
    if (child == 0) {
        if (btrBelowLeaf(h, &carried) != 0) return -1;
    } else if (btrDescend(h, &local, &carried, child) != 0)
        return -1;
    if (kfCarry && kfInsertMode) {
        if (btrAddEntry(h, node, &carried, hi, carryOut) != 0) return -1;
        if (nodWrite(h, n, node) != 0) return -1;
    }
    if (!kfInsertMode) kfCarry = 0;
    return 0;
}

// btrDescend for a search that changes nothing: the same path, cursor and results,
// but a loop over one node buffer instead of a frame with a node per level, since
// nothing is done on the way back up.  Lookups run on small stacks (the user store's
// is 2048 bytes), and this keeps their depth the same whatever the tree's.
static int16_t btrLookDown(int16_t h, const KfNode *root, int32_t n) {
    KfHeader *f = &kfSlots[h];
    int16_t itemLen = (int16_t)f->itemLen;
    const KfNode *node = root;
    KfNode local;
    while (n != 0) {
        int16_t mid, hi;
        if (btrBisect(h, node, &mid, &hi) == 0) {
            kfResult = node->entries[mid].data;
            memcpy(f->curKey, kfSearchKey, (size_t)itemLen);
            kfOnEntry[h] = 1;
            break;
        }
        n = hi < 0 ? node->left : node->entries[hi].child;
        if (n == 0) break;
        if (f->depth >= KF_MAX_LEVELS) return -1;
        f->path[f->depth] = (uint32_t)n;
        f->depth++;
        if (btrReadNode(h, n, &local) != 0) return -1;
        node = &local;
    }
    if (n == 0 && btrBelowLeaf(h, &kfCarried) != 0) return -1;
    kfCarry = 0;
    return 0;
}

static int32_t btrSearchIn(int16_t h, const void *key, int32_t data) {
    KfHeader *f = &kfSlots[h];
    int16_t keyLen = filKeyLen(h);
    kfResult = 0;
    // Only the caller's part of the key is read; the suffix starts at sequence 0.
    memset(kfSearchKey, 0, sizeof kfSearchKey);
    memcpy(kfSearchKey, key, (size_t)keyLen);
    kfInsertData = data;
    kfFullNodes = 0;
    kfSeqFull = 0;
    for (int16_t i = 0; i < KF_MAX_DEPTH; i++) f->path[i] = 0;
    memset(f->curKey, 0, sizeof f->curKey);
    f->path[0] = f->rootRec;
    f->depth = 1;
    // A root named by a header that counts no nodes is read all the same: the root
    // node buffer still holds the key pointers of an earlier operation, released since.
    if ((f->recsInUse != 0 || f->rootRec != 0) && btrReadNode(h, (int32_t)f->rootRec, &kfRootNode) != 0) return -1;
    if (kfInsertMode ? btrDescend(h, &kfRootNode, &kfCarried, (int32_t)f->rootRec) != 0
                     : btrLookDown(h, &kfRootNode, (int32_t)f->rootRec) != 0)
        return -1;
    // Only an insertion grows a root; a lookup that met no root changes nothing.
    if (kfCarry && kfInsertMode) {
        int32_t r = nodNew(h, &kfRootNode);
        if (r < 0) return -1;
        kfRootNode.count = 1;
        kfRootNode.left = (int32_t)f->rootRec;
        nodCopyEntry(h, &kfRootNode.entries[0], &kfCarried);
        f->rootRec = (uint32_t)r;
        if (nodWrite(h, r, &kfRootNode) != 0) return -1;
    }
    kfCarry = 0;
    return kfResult;
}

int32_t btrSearch(int16_t h, const void *key, int32_t data) {
    int32_t r = btrSearchIn(h, key, data);
    nodFreeAll();
    return r;
}

int32_t btrFind(int16_t h, const void *key) {
    KfHeader *f = filIndex(h);
    if (!f || !key) return -1;
    if (filIsEmpty(h)) return 0;
    kfInsertMode = 0;
    if (btrSearch(h, key, 0) < 0) return -1;
    if (kfResult != 0) return kfResult;
    if (!f->dupKeys) return 0;
    // The search with suffix 0 ended between keys: the first remaining duplicate, if
    // any, is the next key.
    uint8_t next[KF_SCRATCH_KEY];
    int32_t r2 = btrNext(h, next);
    if (r2 < 0) return -1;
    return keyCompare(filKeyLen(h), next, (const uint8_t *)key, (int16_t)f->fileType) == 0 ? r2 : 0;
}

int32_t btrInsert(int16_t h, const void *key, int32_t data) {
    KfHeader *f = filIndex(h);
    if (!f || !key) return -1;
    // A node stores the data pointer in 3 bytes, and 0 stands for none.
    if (data < 1 || data > KF_MAX_REC3) return -1;
    KfSaved saved;
    btrSave(h, &saved);
    kfInsertMode = 1;
    kfRecAllocated = 0;
    int32_t r = btrSearch(h, key, data);
    kfInsertMode = 0;
    if (r < 0) {
        btrFailed(h, &saved);
        return -1;
    }
    // A split or a new root: a plain search rebuilds the cursor path to the key.  If
    // it fails, the insertion is reported as failed although the cache holds it, and
    // the caller leaves its data record unwritten: the key must not be committed.
    if (kfRecAllocated && btrSearch(h, key, 0) < 0) {
        btrFailed(h, &saved);
        r = -1;
    }
    return r;
}
