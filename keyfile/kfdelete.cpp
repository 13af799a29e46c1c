// B-tree deletion: one descent from the root; an internal key is replaced by its
// in-order predecessor taken from the leaf in the same pass; a node left with 6 entries
// borrows through the parent from a sibling (right sibling first) or merges with it;
// a root left empty gives way to its only child.
//
// During deletion kfCarry reports underflow: the node just changed holds fewer than 7
// entries.  A non-root node that underflows holds exactly 6.
#include "keyfile/kfint.h"

#include <string.h>

static void btrSetKeyData(int16_t h, KfEntry *dst, const KfEntry *src) {
    memcpy(dst->key, src->key, kfSlots[h].itemLen);
    dst->data = src->data;
}

// cn is child c as the level below left it (written to the cache already): it is not
// unpacked again, so a level holds two key blocks, its node and one sibling.  Its cache
// slot is still used as a read would use it: the use stamps decide which slots later
// writes take, and with them the unused tail bytes of the node records written.
int16_t btrRebalance(int16_t h, KfNode *parent, KfNode *child, int32_t c, int16_t p) {
    KfNode &cn = *child;
    KfNode sn;
    KfEntry *ce = cn.entries, *se = sn.entries;
    if (!pagGet(h, c)) return -1;
    if (p + 1 < parent->count) {
        // Right sibling through separator p + 1.
        KfEntry *sep = &parent->entries[p + 1];
        int32_t s = sep->child;
        if (btrReadNode(h, s, &sn) != 0) return -1;
        int16_t k = (int16_t)((sn.count - 6) / 2);
        btrSetKeyData(h, &ce[6], sep);
        ce[6].child = sn.left;
        if (k > 0) {
            for (int16_t j = 0; j <= k - 2; j++) nodCopyEntry(h, &ce[7 + j], &se[j]);
            btrSetKeyData(h, sep, &se[k - 1]);
            sn.left = se[k - 1].child;
            for (int16_t j = k; j < sn.count; j++) nodCopyEntry(h, &se[j - k], &se[j]);
            sn.count = (int16_t)(sn.count - k);
            cn.count = (int16_t)(6 + k);
            kfCarry = 0;
            if (nodWrite(h, s, &sn) != 0) return -1;
            return nodWrite(h, c, &cn);
        }
        for (int16_t j = 0; j < 7; j++) nodCopyEntry(h, &ce[7 + j], &se[j]);
        cn.count = KF_MAX_KEYS;
        for (int16_t j = (int16_t)(p + 1); j < parent->count - 1; j++) {
            nodCopyEntry(h, &parent->entries[j], &parent->entries[j + 1]);
        }
        parent->count--;
        if (recFree(h, s) != 0) return -1;
        kfCarry = parent->count < KF_MIN_KEYS;
        return nodWrite(h, c, &cn);
    }
    // The right-most child: left sibling through separator p.
    KfEntry *sep = &parent->entries[p];
    int32_t s = p == 0 ? parent->left : parent->entries[p - 1].child;
    if (btrReadNode(h, s, &sn) != 0) return -1;
    int16_t k = (int16_t)((sn.count - 6) / 2);
    if (k > 0) {
        for (int16_t j = 5; j >= 0; j--) nodCopyEntry(h, &ce[j + k], &ce[j]);
        btrSetKeyData(h, &ce[k - 1], sep);
        ce[k - 1].child = cn.left;
        for (int16_t j = 0; j <= k - 2; j++) nodCopyEntry(h, &ce[j], &se[sn.count - k + 1 + j]);
        cn.left = se[sn.count - k].child;
        btrSetKeyData(h, sep, &se[sn.count - k]);
        sn.count = (int16_t)(sn.count - k);
        cn.count = (int16_t)(6 + k);
        kfCarry = 0;
        if (nodWrite(h, c, &cn) != 0) return -1;
        return nodWrite(h, s, &sn);
    }
    btrSetKeyData(h, &se[7], sep);
    se[7].child = cn.left;
    for (int16_t j = 0; j < 6; j++) nodCopyEntry(h, &se[8 + j], &ce[j]);
    sn.count = KF_MAX_KEYS;
    parent->count--;
    if (recFree(h, c) != 0) return -1;
    kfCarry = parent->count < KF_MIN_KEYS;
    return nodWrite(h, s, &sn);
}

// pn is node r, unpacked by the caller; level counts the nodes above it.
int16_t btrTakePred(int16_t h, KfNode *pn, int32_t r, KfNode *node, int16_t mid, int16_t level) {
    int32_t child = pn->entries[pn->count - 1].child;
    if (child != 0) {
        KfNode cn;
        if (level + 1 >= KF_MAX_LEVELS || btrReadNode(h, child, &cn) != 0) return -1;
        if (btrTakePred(h, &cn, child, node, mid, (int16_t)(level + 1)) != 0) return -1;
        if (!kfCarry) return 0;
        if (btrRebalance(h, pn, &cn, child, (int16_t)(pn->count - 1)) != 0) return -1;
        return nodWrite(h, r, pn);
    }
    pn->count--;
    btrSetKeyData(h, &node->entries[mid], &pn->entries[pn->count]);
    kfCarry = pn->count < KF_MIN_KEYS;
    return nodWrite(h, r, pn);
}

// level counts the nodes above this one.  A tree deeper than KF_MAX_LEVELS is damaged
// (a child pointing back up, say) and refused before its next node is unpacked.
int16_t btrRemove(int16_t h, KfNode *node, int32_t n, int16_t level) {
    if (n == 0) {
        kfCarry = 0;
        return 0;
    }
    KfHeader *f = &kfSlots[h];
    int16_t mid, hi;
    int16_t c = btrBisect(h, node, &mid, &hi);
    int32_t child = hi >= 0 ? node->entries[hi].child : node->left;
    KfNode local;
    if (child != 0 && (level + 1 >= KF_MAX_LEVELS || btrReadNode(h, child, &local) != 0)) return -1;
    if (c == 0) {
        kfResult = node->entries[mid].data;
        f->keyCount--;
        if (child == 0) {
            node->count--;
            kfCarry = node->count < KF_MIN_KEYS;
            for (int16_t i = mid; i < node->count; i++) nodCopyEntry(h, &node->entries[i], &node->entries[i + 1]);
            return nodWrite(h, n, node);
        }
        if (btrTakePred(h, &local, child, node, mid, (int16_t)(level + 1)) != 0) return -1;
        if (kfCarry && btrRebalance(h, node, &local, child, hi) != 0) return -1;
        return nodWrite(h, n, node);
    }
    if (btrRemove(h, &local, child, (int16_t)(level + 1)) != 0) return -1;
    if (!kfCarry) return 0;
    if (btrRebalance(h, node, &local, child, hi) != 0) return -1;
    return nodWrite(h, n, node);
}

static int32_t btrDeleteIn(int16_t h, const void *key) {
    KfHeader *f = &kfSlots[h];
    if (key) {
        int32_t r = btrFind(h, key);
        if (r <= 0) return r;
        // Remove exactly the entry the lookup landed on: in a duplicate-key index that
        // is the first remaining duplicate, whose stored suffix need not be 0.
    }
    memcpy(kfSearchKey, f->curKey, f->itemLen);
    for (int16_t i = 0; i < KF_MAX_DEPTH; i++) f->path[i] = 0;
    f->depth = 0;
    kfResult = 0;
    kfInsertMode = 0;
    if (btrReadNode(h, (int32_t)f->rootRec, &kfRootNode) != 0) return -1;
    if (btrRemove(h, &kfRootNode, (int32_t)f->rootRec, 0) != 0) return -1;
    if (kfCarry) {
        if (kfRootNode.count == 0) {
            int32_t old = (int32_t)f->rootRec;
            f->rootRec = (uint32_t)kfRootNode.left;
            if (recFree(h, old) != 0) return -1;
        } else if (nodWrite(h, (int32_t)f->rootRec, &kfRootNode) != 0) {
            return -1;
        }
    }
    kfCarry = 0;
    return kfResult;
}

int32_t btrDelete(int16_t h, const void *key) {
    KfHeader *f = filIndex(h);
    if (!f) return -1;
    if (filIsEmpty(h)) return 0;
    KfSaved saved;
    btrSave(h, &saved);
    int32_t r = btrDeleteIn(h, key);
    nodFreeAll();
    if (r < 0) btrFailed(h, &saved);
    return r;
}
