// Index nodes: packing between node records and KfNode, the five-slot node cache every
// node record passes through, and the page stack that owns the key blocks of the
// nodes unpacked by the operation in progress.
//
// Cache slot states: empty -> clean (pagGet) or dirty (pagPut); clean -> dirty (pagPut
// hit); dirty -> clean (write-back on eviction); any -> empty (pagFlush, failed read).
// Writes are delayed until eviction or pagFlush, so the order in which node records
// reach the file follows the use clock.
#include "keyfile/kfint.h"
#include "platform/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

KfCacheSlot kfCache[KF_CACHE_SLOTS];
uint16_t kfClock = 1;
KfPageEntry kfPages[KF_PAGE_STACK];
int16_t kfPutCount;

void pagReset(void) {
    memset(kfCache, 0, sizeof kfCache);
    kfClock = 1;
}

// A hit anywhere in the cache, or else the victim: the first empty slot, or the slot
// with the smallest stamp (ties keep the earlier slot).  Every slot is looked at for a
// hit, not only those before the first empty one: a failed read leaves a hole in the
// middle of the cache, and a record cached behind it must still be found, or a second
// copy of it would be read and the first written back over it later.
static int16_t pagChoose(int16_t h, int32_t n, int16_t *hit) {
    for (int16_t i = 0; i < KF_CACHE_SLOTS; i++) {
        if (kfCache[i].record == n && kfCache[i].handle == h) {
            *hit = 1;
            return i;
        }
    }
    *hit = 0;
    int16_t victim = 0;
    uint16_t bound = kfClock;
    for (int16_t i = 0; i < KF_CACHE_SLOTS; i++) {
        if (kfCache[i].stamp < bound) {
            victim = i;
            bound = kfCache[i].stamp;
        }
        if (kfCache[victim].record == 0) break;
    }
    return victim;
}

// Writes a dirty victim back before its buffer is reused.  A broken handle's nodes
// are dropped instead: its tree may be half changed.
static int16_t pagWriteBack(KfCacheSlot *s) {
    if (!s->dirty) return 0;
    if (!kfBroken[s->handle]) {
        KfHeader *f = filSlot(s->handle);
        if (!f || recWrite(s->handle, s->record, s->buffer) != (int16_t)f->recLen) return -1;
    }
    s->dirty = 0;
    return 0;
}

uint8_t *pagGet(int16_t h, int32_t n) {
    if (n < 1) return 0;
    int16_t hit;
    KfCacheSlot *s = &kfCache[pagChoose(h, n, &hit)];
    if (hit) {
        s->stamp = kfClock++;
        return s->buffer;
    }
    if (pagWriteBack(s) != 0) return 0;
    KfHeader *f = filSlot(h);
    if (!f || recRead(h, n, s->buffer) != (int16_t)f->recLen) {
        s->handle = 0;
        s->record = 0;
        s->dirty = 0;
        s->stamp = 0;
        return 0;
    }
    s->handle = h;
    s->record = n;
    s->dirty = 0;
    s->stamp = kfClock++;
    return s->buffer;
}

uint8_t *pagPut(int16_t h, int32_t n) {
    if (n < 1) return 0;
    int16_t hit;
    KfCacheSlot *s = &kfCache[pagChoose(h, n, &hit)];
    if (hit) s->dirty = 0;      // its old image is about to be replaced
    if (pagWriteBack(s) != 0) return 0;
    s->stamp = kfClock++;
    s->record = n;
    s->handle = h;
    s->dirty = 1;
    kfPutCount++;
    return s->buffer;
}

// Writes every dirty slot (in slot order) and empties the cache.  Empty slots are
// skipped, not taken as the end: see pagChoose.
int16_t pagFlush(void) {
    for (int16_t i = 0; i < KF_CACHE_SLOTS; i++) {
        KfCacheSlot *s = &kfCache[i];
        if (s->record == 0 || !s->dirty || kfBroken[s->handle]) continue;
        KfHeader *f = filSlot(s->handle);
        if (!f || recWrite(s->handle, s->record, s->buffer) != (int16_t)f->recLen) return -1;
    }
    pagReset();
    return 0;
}

void pagDrop(int16_t h) {
    for (int16_t i = 0; i < KF_CACHE_SLOTS; i++) {
        if (kfCache[i].record != 0 && kfCache[i].handle == h) memset(&kfCache[i], 0, sizeof kfCache[i]);
    }
}

// ---------------------------------------------------------------- page stack

// Both ends leave the operation half done (the files keep dirty = 1 if records were
// written since the last sync), so both end with status 255 (-1): a script or batch
// file must not take an import or a change that ran out of heap for done.
void *nodAlloc(int16_t size) {
    void *block = malloc((size_t)size);
    if (!block) {
        printf("%s\n", "nodAlloc: can't allocate any more space\n");
        exit(-1);
    }
    memset(block, 0, (size_t)size);
    for (int16_t i = 0; i < KF_PAGE_STACK; i++) {
        if (!kfPages[i].inUse) {
            kfPages[i].inUse = 1;
            kfPages[i].block = block;
            return block;
        }
    }
    printf("%s\n", "nodAlloc: no page stack space left\n");
    exit(-1);
}

// nodAlloc takes the first free entry and only this empties the stack, so the entries
// in use are always the first ones, and the first free entry ends them.
void nodFreeAll(void) {
    for (KfPageEntry *p = kfPages; p != kfPages + KF_PAGE_STACK && p->inUse; p++) {
        free(p->block);
        p->inUse = 0;
        p->block = 0;
    }
}

// ---------------------------------------------------------------- nodes

// The 3-byte record numbers of a node, in numGet3/numPut3 form, decoded in place: on
// DOS a call per field costs more than the field itself, and a node holds up to 29 of
// them, unpacked on every level of every search.
__attribute__((always_inline)) static inline int32_t nodGet3(const uint8_t *p) {
    return (int32_t)(((uint32_t)p[0] << 16) | (uint16_t)((p[1] << 8) | p[2]));
}

__attribute__((always_inline)) static inline void nodPut3(uint8_t *p, int32_t v) {
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
}

// The k bytes of a key.  A key is copied for every entry of every node unpacked or
// packed, and on DOS the call costs more than the copy: there the DOS runtime's
// memcpy is done in line (REP MOVSD, then REP MOVSB for the last 0 to 3 bytes; ES =
// DS and the direction flag clear, as that memcpy has them).
__attribute__((always_inline)) static inline void nodCopyKey(uint8_t *dst, const uint8_t *src, int16_t k) {
#if defined(__i386__)
    size_t dwords = (size_t)k >> 2;
    asm volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
                 : "+D"(dst), "+S"(src), "+c"(dwords) : "r"((size_t)k & 3) : "memory");
#else
    memcpy(dst, src, (size_t)k);
#endif
}

// Points entries from..13 at their buffers in the key block, child and data 0.
static void nodSetKeys(int16_t h, KfNode *node, uint8_t *block, int16_t from) {
    int16_t stride = (int16_t)(kfSlots[h].itemLen + 1);
    uint8_t *key = block + from * stride;
    for (KfEntry *e = node->entries + from; e != node->entries + KF_MAX_KEYS; e++, key += stride) {
        e->key = key;
        e->child = 0;
        e->data = 0;
    }
}

static uint8_t *nodKeyBlock(int16_t h) {
    return (uint8_t *)nodAlloc((int16_t)(KF_MAX_KEYS * (kfSlots[h].itemLen + 1)));
}

// The entries below count get their fields from the record, in the same pass that
// points them at their key buffers; the others are set as nodNew sets them.
int16_t nodRead(int16_t h, int32_t n, KfNode *node) {
    const uint8_t *buf = pagGet(h, n);
    if (!buf) return -1;
    int16_t k = (int16_t)kfSlots[h].itemLen;
    // A count above 14 is a damaged record (or a free record: its marker byte is 27).
    if (buf[0] > KF_MAX_KEYS) return -1;
    uint8_t *block = nodKeyBlock(h), *key = block;
    int16_t count = buf[0];
    node->count = count;
    node->left = nodGet3(buf + 1);
    const uint8_t *p = buf + KF_NODE_HEAD;
    KfEntry *e = node->entries;
    for (int16_t i = count; i > 0; i--, e++, p += k + 6, key += k + 1) {
        e->key = key;
        nodCopyKey(key, p, k);
        e->child = nodGet3(p + k);
        e->data = nodGet3(p + k + 3);
    }
    nodSetKeys(h, node, block, count);
    return 0;
}

int16_t nodWrite(int16_t h, int32_t n, const KfNode *node) {
    if (node->count < 0 || node->count > KF_MAX_KEYS) return -1;
    uint8_t *buf = pagPut(h, n);
    if (!buf) return -1;
    int16_t k = (int16_t)kfSlots[h].itemLen;
    buf[0] = (uint8_t)node->count;
    nodPut3(buf + 1, node->left);
    uint8_t *p = buf + KF_NODE_HEAD;
    const KfEntry *e = node->entries;
    for (int16_t i = node->count; i > 0; i--, e++, p += k + 6) {
        nodCopyKey(p, e->key, k);
        nodPut3(p + k, e->child);
        nodPut3(p + k + 3, e->data);
    }
    return 0;
}

int32_t nodNew(int16_t h, KfNode *node) {
    nodSetKeys(h, node, nodKeyBlock(h), 0);
    node->count = 0;
    node->left = 0;
    return recAlloc(h);
}

void nodCopyEntry(int16_t h, KfEntry *dst, const KfEntry *src) {
    nodCopyKey(dst->key, src->key, (int16_t)kfSlots[h].itemLen);
    dst->child = src->child;
    dst->data = src->data;
}
