// The forward step over unpacked nodes: the DOS build's (kfnext_inplace.cpp is the
// host build's, which lands on the same entries through the same node reads).
#include "keyfile/kfint.h"

int16_t btrNextIn(int16_t h, void *keyOut) {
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
