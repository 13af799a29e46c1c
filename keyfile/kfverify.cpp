// kfVerifyPair: see kfverify.h.  Every number read from either file is range-checked
// before it is used, and every walk is bounded by a bitmap of the records it has been
// to, so a damaged file ends the check with -1, never with a crash or a hang.
#include "keyfile/kfverify.h"

#include <stdlib.h>
#include <string.h>

#include "keyfile/keyfile.h"
#include "keyfile/kfint.h"
#include "platform/platform.h"

namespace {

// One file being checked: its header, its length in whole records, and per record a
// "free" bit and a "reached" bit.
struct VfFile {
    int fd;
    KfHeader hdr;
    uint32_t records;
    uint32_t freeCount;
    uint8_t *freeBits;
    uint8_t *seenBits;
};

bool vfBit(const uint8_t *bits, uint32_t n) { return (bits[n >> 3] >> (n & 7)) & 1; }
void vfSet(uint8_t *bits, uint32_t n) { bits[n >> 3] = (uint8_t)(bits[n >> 3] | (1u << (n & 7))); }

bool vfRead(VfFile &f, uint32_t n, void *buf, uint16_t len) {
    return plFileSeek(f.fd, KF_HEADER_SIZE + (n - 1) * (uint32_t)f.hdr.recLen) == 0 &&
           plFileRead(f.fd, buf, len) == len;
}

// Opens path and checks its header; the record bitmaps are allocated.  Read only and
// denying nothing: the check also runs while the caller holds the file for writing
// (the store's deny-write handles), which a sharing open of its own would conflict with.
bool vfOpen(VfFile &f, const char *path, bool index) {
    f.fd = plFileOpenShared(path, PL_ACCESS_READ | PL_SHARE_DENY_NONE);
    if (f.fd < 0 || plFileSeek(f.fd, 0) != 0 || plFileRead(f.fd, &f.hdr, KF_HEADER_SIZE) != KF_HEADER_SIZE)
        return false;
    const KfHeader &h = f.hdr;
    if (h.seven != 7 || h.dirty != 0 || (h.fileType != KF_TYPE_DATA) != index)
        return false;
    int itemLen = (int16_t)h.itemLen;
    if (index) {
        int keyLen = itemLen - (h.dupKeys ? KF_DUP_SUFFIX : 0);
        int kind = h.fileType & 0x0F;
        if (itemLen > KF_MAX_KEY || keyLen < 1 || h.recLen != 14 * itemLen + 89)
            return false;
        if (h.fileType != 1 && ((kind == 3 && keyLen < 2) || (kind == 4 && keyLen < 4)))
            return false;
    } else if (itemLen < 9 || h.recLen != h.itemLen || h.keyCount != 0) {
        return false;
    }
    long len = plFileLength(f.fd);
    if (len < KF_HEADER_SIZE || (uint32_t)(len - KF_HEADER_SIZE) % h.recLen != 0)
        return false;
    f.records = (uint32_t)(len - KF_HEADER_SIZE) / h.recLen;
    uint32_t bytes = f.records / 8 + 1;
    if (bytes != (size_t)bytes)
        return false;
    f.freeBits = (uint8_t *)calloc(bytes, 1);
    f.seenBits = (uint8_t *)calloc(bytes, 1);
    return f.freeBits != nullptr && f.seenBits != nullptr;
}

void vfClose(VfFile &f) {
    if (f.fd >= 0)
        plFileClose(f.fd);
    free(f.freeBits);
    free(f.seenBits);
}

// The free list: in range, marked, no record twice; no free record above
// recsInUse + free; in use and free together within the file.
bool vfFreeList(VfFile &f) {
    uint8_t link[KF_MARKER_LEN + 4];
    f.freeCount = 0;
    for (uint32_t n = f.hdr.freeHead; n != 0; n = numGet4(link + KF_MARKER_LEN)) {
        if (n > f.records || vfBit(f.freeBits, n) || !vfRead(f, n, link, sizeof link) ||
            memcmp(link, kfFreeMarker, KF_MARKER_LEN) != 0)
            return false;
        vfSet(f.freeBits, n);
        f.freeCount++;
    }
    uint32_t total = f.hdr.recsInUse + f.freeCount;
    if (total < f.hdr.recsInUse)
        return false;
    for (uint32_t n = total + 1; n <= f.records; n++)
        if (vfBit(f.freeBits, n))
            return false;
    return true;
}

struct VfLevel {
    uint32_t rec;
    int16_t next;   // -1: the left child is next; i: entry i and its right child
};

// The tree, in key order, with the data pointers checked against data.
bool vfTree(VfFile &ix, VfFile &data, bool keyLeads) {
    const KfHeader &h = ix.hdr;
    const int itemLen = h.itemLen;
    const int keyLen = itemLen - (h.dupKeys ? KF_DUP_SUFFIX : 0);
    uint8_t *node = (uint8_t *)malloc(h.recLen);
    if (node == nullptr)
        return false;
    uint8_t prev[KF_MAX_KEY + 1], key[KF_MAX_KEY + 1];
    bool havePrev = false;
    uint32_t inNode = 0, keys = 0, nodes = 0;
    int leafDepth = -1;
    VfLevel path[KF_MAX_DEPTH];
    int depth = 0;
    bool ok = true;
    memset(prev, 0, sizeof prev);
    memset(key, 0, sizeof key);

    // Checks node n on first reaching it and puts it on the path.
    auto enter = [&](uint32_t n) -> bool {
        if (n == 0 || n > ix.records || n > KF_MAX_REC3 || vfBit(ix.seenBits, n) || vfBit(ix.freeBits, n) ||
            depth == KF_MAX_DEPTH || !vfRead(ix, n, node, h.recLen))
            return false;
        vfSet(ix.seenBits, n);
        inNode = n;
        int count = node[0];
        if (count > KF_MAX_KEYS || count < (depth == 0 ? 1 : KF_MIN_KEYS))
            return false;
        bool leaf = numGet3(node + 1) == 0;
        for (int i = 0; i < count; i++)
            if ((numGet3(node + KF_NODE_HEAD + i * (itemLen + 6) + itemLen) == 0) != leaf)
                return false;
        if (leaf) {
            if (leafDepth < 0)
                leafDepth = depth;
            else if (leafDepth != depth)
                return false;
        }
        nodes++;
        path[depth].rec = n;
        path[depth].next = -1;
        depth++;
        return true;
    };

    // One place enters a node (the root first, then each child as the walk comes to
    // it), so the check of a node is made once in the code as in the walk.
    uint32_t down = h.rootRec;
    for (;;) {
        if (down != 0 && !enter(down)) {
            ok = false;
            break;
        }
        down = 0;
        if (depth == 0)
            break;
        VfLevel &top = path[depth - 1];
        if (inNode != top.rec) {
            if (!vfRead(ix, top.rec, node, h.recLen)) {
                ok = false;
                break;
            }
            inNode = top.rec;
        }
        if (top.next == -1) {
            top.next = 0;
            down = (uint32_t)numGet3(node + 1);
            continue;
        }
        if (top.next >= node[0]) {
            depth--;
            continue;
        }
        const uint8_t *e = node + KF_NODE_HEAD + top.next * (itemLen + 6);
        top.next++;
        // Keys are compared in buffers with a zero byte after them, as the engine's are.
        memcpy(key, e, itemLen);
        if (havePrev) {
            int c = keyCompare((int16_t)keyLen, prev, key, (int16_t)h.fileType);
            if (c == 0 && h.dupKeys) {
                int32_t x = numGet3(prev + keyLen), y = numGet3(key + keyLen);
                c = x < y ? -1 : x > y ? 1 : 0;
            }
            if (c >= 0) {
                ok = false;
                break;
            }
        }
        if (h.dupKeys && (uint32_t)numGet3(key + keyLen) > h.dupSeq && h.dupSeq <= (uint32_t)KF_MAX_REC3) {
            ok = false;
            break;
        }
        memcpy(prev, key, sizeof prev);
        havePrev = true;
        keys++;
        uint32_t d = (uint32_t)numGet3(e + itemLen + 3);
        if (d == 0 || d > data.hdr.recsInUse + data.freeCount || d > data.records || vfBit(data.freeBits, d)) {
            ok = false;
            break;
        }
        if (keyLeads) {
            uint8_t lead[KF_MAX_KEY];
            if (keyLen > data.hdr.recLen || !vfRead(data, d, lead, (uint16_t)keyLen) || memcmp(lead, key, keyLen) != 0) {
                ok = false;
                break;
            }
        }
        down = (uint32_t)numGet3(e + itemLen);
    }
    free(node);
    if (!ok || keys != h.keyCount || nodes != h.recsInUse)
        return false;
    uint32_t total = h.recsInUse + ix.freeCount;
    for (uint32_t n = total + 1; n <= ix.records; n++)
        if (vfBit(ix.seenBits, n))
            return false;
    return true;
}

}  // namespace

int16_t kfVerifyPair(const char *indexPath, const char *dataPath, int16_t flags) {
    VfFile ix, data;
    memset(&ix, 0, sizeof ix);
    memset(&data, 0, sizeof data);
    ix.fd = data.fd = -1;
    bool ok = vfOpen(ix, indexPath, true) && vfOpen(data, dataPath, false) && vfFreeList(ix) &&
              vfFreeList(data) && data.hdr.recsInUse + data.freeCount <= data.records &&
              vfTree(ix, data, (flags & KFV_KEY_LEADS) != 0);
    vfClose(ix);
    vfClose(data);
    return ok ? 0 : -1;
}
