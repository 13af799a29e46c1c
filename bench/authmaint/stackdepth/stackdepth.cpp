// The deepest use of the user store's lookup stack, on the deepest tree 10,000 users
// can make: depth 5 at the engine's minimum fill (a root of one key, every other node
// of 7), 8,191 users.  The same source runs on Linux and, as STKDEPTH.COM, on DOS.
//
//   stackdepth        (in a scratch directory: it writes DEPTH5.KEY and DEPTH5.DTA)
//
// The tree is written node by node, then opened through dbOpen, which checks it like
// any pair.  Every kind of lookup the form makes runs through dbFindOnStack; the store
// fills its block with a pattern before each and counts the bytes left untouched from
// the base, so the figure is the deepest byte reached, interrupts included.  Not a
// test: it prints the figures.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "authmaint/database.h"
#include "keyfile/keyfile.h"
#include "keyfile/kfint.h"
#include "platform/platform.h"

namespace {

enum {
    DEPTH = 5,
    FILL = KF_MIN_KEYS,
    NODE_LEN = 14 * 19 + 89,                    // 355: 14 x the key + 89
    ENTRY_LEN = NAME_LEN + 6
};

int keyFd, dataFd;
int32_t nodes, keys;
uint8_t nodeBuf[DEPTH][NODE_LEN];
UserRecord record;

void userName(char *out, int32_t n) {
    memset(out, 0, NAME_LEN);
    snprintf(out, NAME_LEN, "USER%05ld", (long)n);
}

int writeAt(int fd, uint32_t offset, const void *buf, uint16_t len) {
    return plFileSeek(fd, offset) == 0 && plFileWrite(fd, buf, len) == len ? 0 : -1;
}

// Writes the subtree whose root is at level (0 = the root); its keys are the next in
// order.  Returns the node's record number, or -1.
int32_t buildNode(int level) {
    int32_t n = ++nodes;
    uint8_t *node = nodeBuf[level];
    int count = level == 0 ? 1 : FILL;
    memset(node, 0, NODE_LEN);
    node[0] = (uint8_t)count;
    if (level + 1 < DEPTH) {
        int32_t left = buildNode(level + 1);
        if (left < 0) return -1;
        numPut3(node + 1, left);
    }
    for (int i = 0; i < count; i++) {
        uint8_t *e = node + KF_NODE_HEAD + i * ENTRY_LEN;
        int32_t k = ++keys;
        userName((char *)e, k);
        numPut3(e + NAME_LEN + 3, k);
        memset(&record, 0, sizeof record);
        memcpy(record.UserName, e, NAME_LEN);
        if (writeAt(dataFd, KF_HEADER_SIZE + (uint32_t)(k - 1) * USER_REC_LEN, &record, USER_REC_LEN) != 0)
            return -1;
        if (level + 1 < DEPTH) {
            int32_t child = buildNode(level + 1);
            if (child < 0) return -1;
            numPut3(e + NAME_LEN, child);
        }
    }
    return writeAt(keyFd, KF_HEADER_SIZE + (uint32_t)(n - 1) * NODE_LEN, node, NODE_LEN) == 0 ? n : -1;
}

// The header counters of a file filCreate made.
int patchHeader(int fd, uint32_t recsInUse, uint32_t keyCount, uint32_t rootRec) {
    KfHeader h;
    if (plFileSeek(fd, 0) != 0 || plFileRead(fd, &h, sizeof h) != (int)sizeof h) return -1;
    h.recsInUse = recsInUse;
    h.keyCount = keyCount;
    h.rootRec = rootRec;
    return writeAt(fd, 0, &h, sizeof h);
}

int buildTree() {
    if (filCreate("DEPTH5.KEY", NAME_LEN, 1, 0) != 0 || filCreate("DEPTH5.DTA", USER_REC_LEN, KF_TYPE_DATA, 0) != 0)
        return -1;
    keyFd = plFileOpen("DEPTH5.KEY");
    dataFd = plFileOpen("DEPTH5.DTA");
    if (keyFd < 0 || dataFd < 0) return -1;
    int32_t root = buildNode(0);
    if (root < 0 || patchHeader(keyFd, (uint32_t)nodes, (uint32_t)keys, (uint32_t)root) != 0 ||
        patchHeader(dataFd, (uint32_t)keys, 0, 0) != 0)
        return -1;
    return plFileClose(keyFd) == 0 && plFileClose(dataFd) == 0 ? 0 : -1;
}

struct Lookup {
    const char *what;
    int32_t user;       // 0: no name; -1: below every name; -2: above every name
    int16_t exact;
};

}  // namespace

int main() {
    if (buildTree() != 0) {
        printf("cannot write the depth-5 pair\n");
        return 1;
    }
    int16_t opened = dbOpen("DEPTH5", 0);
    if (opened != 2) {
        printf("dbOpen refused the depth-5 pair: %d\n", opened);
        return 1;
    }
    printf("depth-5 tree: %ld users, %ld nodes\n", (long)keys, (long)nodes);
    const Lookup lookups[] = {
        {"current user (start-up)", 0, 0},
        {"exact, first user", 1, 1},
        {"exact, last user", keys, 1},
        {"exact, a leaf user", 2, 1},
        {"exact, the root's key", 4096, 1},
        {"exact, not stored", -2, 1},
        {"nearest, below all", -1, 0},
        {"nearest, above all", -2, 0},
        {"nearest, between leaves", 100, 0},
    };
    uint16_t deepest = 0;
    for (const Lookup &l : lookups) {
        char name[NAME_LEN + 1];
        memset(name, 0, sizeof name);
        if (l.user > 0) userName(name, l.user);
        if (l.user == -1) strcpy(name, "A");
        if (l.user == -2) strcpy(name, "ZZZ");
        if (l.user == 100) strcpy(name, "USER00100X");
        UserRecord *r = dbFindOnStack(l.user == 0 ? nullptr : name, l.exact);
        uint16_t used = dbStackUsed();
        if (used > deepest) deepest = used;
        printf("%-26s %-10.19s %4u bytes\n", l.what, r ? r->UserName : "(none)", (unsigned)used);
    }
    printf("deepest %u of %u bytes above the guard\n", (unsigned)deepest,
           (unsigned)(LOOKUP_STACK_SIZE - LOOKUP_STACK_GUARD));
    dbClose();
    return 0;
}
