// kfVerifyPair: see kfverify.h.  Every number read from either file is range-checked
// before it is used, and every walk is bounded (the free lists by a cycle finder, the
// tree by a bitmap of the nodes it has been to), so a damaged file ends the check with
// -1, never with a crash or a hang.
//
// The order of the work, and what each step reads:
//   1. both headers;
//   2. each free list, followed twice: once to count it (Brent's cycle finder, no
//      memory), once to mark its records in a bitmap sized by what the header and the
//      count allow (records 1 .. recsInUse + free), not by the file's length;
//   3. the index, read once front to back in large blocks into memory beyond the
//      program when it fits (else node by node as the walk comes to them);
//   4. the tree walked in key order, each node entered once and kept on the path
//      until the walk leaves it: structure, order, counts, data pointers;
//   5. with KFV_KEY_LEADS, per window of data record numbers (the whole file when it
//      fits): the index's entries noted per data record, then the data file read front
//      to back in large blocks and each record compared with its key.
// Memory beyond the program: the bitmaps, the index and the window, never more than
// VF_MEMORY_MAX together, whatever the files claim.
#include "keyfile/kfverify.h"

#include <stdlib.h>
#include <string.h>

#include "keyfile/keyfile.h"
#include "keyfile/kfint.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t VF_MEMORY_MAX = 128ul << 20;
constexpr uint16_t VF_READ_MAX = 0xFE00;     // one read call at most
constexpr uint32_t VF_MIN_WINDOW = 1024;     // data records per window, at least
constexpr int VF_MAX_BLOCKS = 6;

// Memory beyond the program taken by this check, released at its end.
struct VfMemory {
    PlFar blocks[VF_MAX_BLOCKS];
    uint32_t sizes[VF_MAX_BLOCKS];
    uint32_t used;
};

PlFar vfAlloc(VfMemory &m, uint32_t bytes) {
    if (bytes == 0 || bytes > VF_MEMORY_MAX - m.used)
        return 0;
    for (int i = 0; i < VF_MAX_BLOCKS; i++) {
        if (m.blocks[i] != 0)
            continue;
        m.blocks[i] = plFarAlloc(bytes);
        if (m.blocks[i] == 0)
            return 0;
        m.sizes[i] = bytes;
        m.used += bytes;
        return m.blocks[i];
    }
    return 0;
}

void vfRelease(VfMemory &m, PlFar block) {
    for (int i = 0; i < VF_MAX_BLOCKS; i++) {
        if (block == 0 || m.blocks[i] != block)
            continue;
        plFarFree(block);
        m.used -= m.sizes[i];
        m.blocks[i] = 0;
    }
}

void vfZero(PlFar block, uint32_t bytes) {
    static const uint8_t zeros[256] = {};
    for (uint32_t off = 0; off < bytes; off += sizeof zeros) {
        uint32_t n = bytes - off < sizeof zeros ? bytes - off : sizeof zeros;
        plFarPut(block, off, zeros, (uint16_t)n);
    }
}

// A bitmap of records 1 .. n: bit r of byte r / 8.
PlFar vfBits(VfMemory &m, uint32_t n) {
    uint32_t bytes = n / 8 + 1;
    PlFar b = vfAlloc(m, bytes);
    if (b != 0)
        vfZero(b, bytes);
    return b;
}

bool vfBit(PlFar bits, uint32_t n) {
    uint8_t v;
    plFarGet(bits, n >> 3, &v, 1);
    return (v >> (n & 7)) & 1;
}

void vfSet(PlFar bits, uint32_t n) {
    uint8_t v;
    plFarGet(bits, n >> 3, &v, 1);
    v = (uint8_t)(v | (1u << (n & 7)));
    plFarPut(bits, n >> 3, &v, 1);
}

// One file being checked.  total: recsInUse + free, the records that may be in use or
// free (the rest of the file, if any, is never read).
struct VfFile {
    int fd;
    KfHeader hdr;
    uint32_t records;
    uint32_t freeCount;
    uint32_t total;
    PlFar freeBits;   // records 1 .. total; 0 while the free list is empty
    PlFar seenBits;   // index: the nodes the walk has entered
};

uint32_t vfOffset(const VfFile &f, uint32_t n) { return KF_HEADER_SIZE + (n - 1) * (uint32_t)f.hdr.recLen; }

bool vfRead(VfFile &f, uint32_t n, void *buf, uint16_t len) {
    return plFileSeek(f.fd, vfOffset(f, n)) == 0 && plFileRead(f.fd, buf, len) == len;
}

// Opens path for reading and checks its header.  Read only and denying nothing: the
// check also runs while the caller holds the file for writing (the store's deny-write
// handles), which a sharing open of its own would conflict with.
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
    if (len < KF_HEADER_SIZE || (unsigned long)(len - KF_HEADER_SIZE) % h.recLen != 0)
        return false;
    unsigned long records = (unsigned long)(len - KF_HEADER_SIZE) / h.recLen;
    f.records = records > 0xFFFFFFFFul ? 0xFFFFFFFFul : (uint32_t)records;
    return true;
}

// The free list: in range, marked, no record twice; none above recsInUse + free, and
// in use and free together within the file.
int vfFreeList(VfMemory &m, VfFile &f, bool index) {
    uint8_t link[KF_MARKER_LEN + 4];
    // Counted first with Brent's cycle finder: the mark jumps to the walk's head at
    // every power of two, so a cycle brings the walk back to it.
    uint32_t count = 0, power = 1, lap = 0, mark = 0;
    for (uint32_t n = f.hdr.freeHead; n != 0; n = numGet4(link + KF_MARKER_LEN)) {
        if (n > f.records || n == mark || !vfRead(f, n, link, sizeof link) ||
            memcmp(link, kfFreeMarker, KF_MARKER_LEN) != 0)
            return KFV_DAMAGED;
        count++;
        if (++lap == power) {
            mark = n;
            power <<= 1;
            lap = 0;
        }
    }
    f.freeCount = count;
    f.total = f.hdr.recsInUse + count;
    if (f.total < count || f.total > f.records)
        return KFV_DAMAGED;
    if (index && (f.seenBits = vfBits(m, f.total)) == 0)
        return KFV_NO_MEMORY;
    if (count == 0)
        return 0;
    if ((f.freeBits = vfBits(m, f.total)) == 0)
        return KFV_NO_MEMORY;
    for (uint32_t n = f.hdr.freeHead; n != 0; n = numGet4(link + KF_MARKER_LEN)) {
        if (n > f.total || vfBit(f.freeBits, n) || !vfRead(f, n, link, sizeof link))
            return KFV_DAMAGED;
        vfSet(f.freeBits, n);
    }
    return 0;
}

inline __attribute__((always_inline)) bool vfFree(const VfFile &f, uint32_t n) {
    return f.freeBits != 0 && vfBit(f.freeBits, n);
}

// The index's records 1 .. total in memory beyond the program, read front to back;
// 0 when they do not fit (the walk then reads node by node).
PlFar vfLoadIndex(VfMemory &m, VfFile &ix, int *result) {
    *result = 0;
    unsigned long long bytes = (unsigned long long)ix.total * ix.hdr.recLen;
    if (bytes == 0 || bytes > VF_MEMORY_MAX)
        return 0;
    PlFar block = vfAlloc(m, (uint32_t)bytes);
    if (block == 0)
        return 0;
    if (plFileSeek(ix.fd, KF_HEADER_SIZE) != 0)
        *result = KFV_DAMAGED;
    for (uint32_t off = 0; *result == 0 && off < bytes; off += VF_READ_MAX) {
        uint16_t n = bytes - off < VF_READ_MAX ? (uint16_t)(bytes - off) : VF_READ_MAX;
        if (plFileReadFar(ix.fd, block, off, n) != n)
            *result = KFV_DAMAGED;
    }
    return block;
}

// Four bytes of a record at any offset.
typedef uint32_t __attribute__((may_alias, aligned(1))) VfU32;

// numGet3, inlined: the walk and the scans read three of them per entry.
inline __attribute__((always_inline)) uint32_t vfGet3(const uint8_t *p) { return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2]; }

struct VfLevel {
    uint32_t rec;
    int16_t next;   // -1: the left child is next; i: entry i and its right child
    uint8_t *node;  // the node's record, kept while the walk is below it
};

// The tree in key order, with the data pointers checked against data.  maxData gets
// the highest data pointer.
// With a map (the index in memory), each data record's slot gets where the key that
// points to it stands in the index (see vfKeyLeads).
int vfTree(VfFile &ix, VfFile &data, PlFar resident, PlFar map, uint8_t **pathBufs, uint32_t *maxData) {
    const KfHeader &h = ix.hdr;
    const int itemLen = h.itemLen;
    const int keyLen = itemLen - (h.dupKeys ? KF_DUP_SUFFIX : 0);
    // The key before, where it stands in its node's record: the key after it is in the
    // same node, below it or above it on the path, so its record is still there.
    const uint8_t *prev = nullptr;
    uint32_t keys = 0, nodes = 0;
    int leafDepth = -1;
    VfLevel path[KF_MAX_DEPTH];
    int depth = 0;
    *maxData = 0;

    // Checks node n on first reaching it and puts it on the path.
    auto enter = [&](uint32_t n) -> int {
        if (n == 0 || n > ix.total || n > KF_MAX_REC3 || depth == KF_MAX_DEPTH || vfBit(ix.seenBits, n) ||
            vfFree(ix, n))
            return KFV_DAMAGED;
        if (pathBufs[depth] == nullptr && (pathBufs[depth] = (uint8_t *)malloc(h.recLen)) == nullptr)
            return KFV_NO_MEMORY;
        uint8_t *node = pathBufs[depth];
        if (resident != 0)
            plFarGet(resident, (n - 1) * (uint32_t)h.recLen, node, h.recLen);
        else if (!vfRead(ix, n, node, h.recLen))
            return KFV_DAMAGED;
        vfSet(ix.seenBits, n);
        int count = node[0];
        if (count > KF_MAX_KEYS || count < (depth == 0 ? 1 : KF_MIN_KEYS))
            return KFV_DAMAGED;
        // An inner node has a child beside every entry (a leaf none: its entries are
        // checked as they are visited).
        bool leaf = vfGet3(node + 1) == 0;
        for (int i = 0; !leaf && i < count; i++)
            if (vfGet3(node + KF_NODE_HEAD + i * (itemLen + 6) + itemLen) == 0)
                return KFV_DAMAGED;
        if (leaf) {
            if (leafDepth < 0)
                leafDepth = depth;
            else if (leafDepth != depth)
                return KFV_DAMAGED;
        }
        nodes++;
        path[depth].rec = n;
        path[depth].next = -1;
        path[depth].node = node;
        depth++;
        return 0;
    };

    // The checks of one key, in key order; rec and node: the record holding it.
    auto visit = [&](const uint8_t *key, uint32_t rec, const uint8_t *node) __attribute__((always_inline)) -> int {
        // keyCompare reads no further than keyLen bytes, so the keys are compared where
        // they stand in their records.
        if (prev != nullptr) {
            int c = 0;
            if (h.fileType == 1) {
                // keyCompare's string order, without the call (the walk makes one per
                // key): four bytes at a time while they are equal and hold no zero byte.
                int i = 0;
                for (; i + 4 <= keyLen; i += 4) {
                    uint32_t x = *(const VfU32 *)(prev + i);
                    if (x != *(const VfU32 *)(key + i) || ((x - 0x01010101u) & ~x & 0x80808080u) != 0)
                        break;
                }
                for (; i < keyLen && c == 0; i++)
                    if (prev[i] != key[i])
                        c = prev[i] < key[i] ? -1 : 1;
                    else if (prev[i] == 0)
                        break;
            } else {
                c = keyCompare((int16_t)keyLen, prev, key, (int16_t)h.fileType);
            }
            if (c == 0 && h.dupKeys) {
                uint32_t x = vfGet3(prev + keyLen), y = vfGet3(key + keyLen);
                c = x < y ? -1 : x > y ? 1 : 0;
            }
            if (c >= 0)
                return KFV_DAMAGED;
        }
        if (h.dupKeys && vfGet3(key + keyLen) > h.dupSeq && h.dupSeq <= (uint32_t)KF_MAX_REC3)
            return KFV_DAMAGED;
        prev = key;
        keys++;
        uint32_t d = vfGet3(key + itemLen + 3);
        if (d == 0 || d > data.total || vfFree(data, d))
            return KFV_DAMAGED;
        if (d > *maxData)
            *maxData = d;
        if (map == 0)
            return 0;
        uint32_t where = 0;
        // Two keys on one record: only keys that are the same in their first keyLen
        // bytes (duplicates) can both lead it.  With unique keys the scan of the data
        // file counts the records keys point to instead.
        if (h.dupKeys)
            plFarGet(map, (d - 1) * 4, &where, 4);
        if (where != 0) {
            uint8_t other[KF_MAX_KEY];
            plFarGet(resident, where, other, (uint16_t)keyLen);
            return memcmp(other, key, keyLen) != 0 ? KFV_DAMAGED : 0;
        }
        where = (rec - 1) * (uint32_t)h.recLen + (uint32_t)(key - node);
        plFarPut(map, (d - 1) * 4, &where, 4);
        return 0;
    };

    // One place enters a node (the root first, then each child as the walk comes to
    // it), so the check of a node is made once in the code as in the walk.  A leaf's
    // keys are visited all at once, an inner node's one by one between its children.
    uint32_t down = h.rootRec;
    for (;;) {
        if (down != 0) {
            int r = enter(down);
            if (r != 0)
                return r;
        }
        down = 0;
        if (depth == 0)
            break;
        VfLevel &top = path[depth - 1];
        const uint8_t *node = top.node;
        if (leafDepth == depth - 1) {
            for (int i = 0; i < node[0]; i++) {
                const uint8_t *key = node + KF_NODE_HEAD + i * (itemLen + 6);
                if ((key[itemLen] | key[itemLen + 1] | key[itemLen + 2]) != 0)
                    return KFV_DAMAGED;
                int r = visit(key, top.rec, node);
                if (r != 0)
                    return r;
            }
            depth--;
            continue;
        }
        if (top.next == -1) {
            top.next = 0;
            down = vfGet3(node + 1);
            continue;
        }
        if (top.next >= node[0]) {
            depth--;
            continue;
        }
        const uint8_t *key = node + KF_NODE_HEAD + top.next * (itemLen + 6);
        top.next++;
        int r = visit(key, top.rec, node);
        if (r != 0)
            return r;
        down = vfGet3(key + itemLen);
    }
    // Every record up to total is now a node entered once or a free record, each once.
    return keys == h.keyCount && nodes == h.recsInUse ? 0 : KFV_DAMAGED;
}

// A buffer in the program's memory for reading records front to back, with extra
// bytes beside each record: as large as one read may be, smaller when the heap is
// short.  *records: how many records it takes.
uint8_t *vfReadBuffer(uint16_t recLen, uint16_t extra, uint16_t *records) {
    for (uint32_t bytes = VF_READ_MAX; bytes >= recLen; bytes /= 2) {
        uint16_t per = (uint16_t)(bytes / recLen);
        uint8_t *p = (uint8_t *)malloc((uint32_t)per * (recLen + extra));
        if (p != nullptr) {
            *records = per;
            return p;
        }
    }
    return nullptr;
}

// Reads records first .. first + count - 1 of f front to back through buf (room for
// per records), calling each(first record, records read, how many) per read; stops at
// the first result other than 0.
template <typename Each>
int vfScan(VfFile &f, uint32_t first, uint32_t count, uint8_t *buf, uint16_t per, Each each) {
    const uint16_t recLen = f.hdr.recLen;
    if (count != 0 && plFileSeek(f.fd, vfOffset(f, first)) != 0)
        return KFV_DAMAGED;
    for (uint32_t done = 0; done < count;) {
        uint16_t n = count - done < per ? (uint16_t)(count - done) : per;
        if (plFileRead(f.fd, buf, (uint16_t)(n * recLen)) != n * recLen)
            return KFV_DAMAGED;
        int r = each(first + done, buf, n);
        if (r != 0)
            return r;
        done += n;
    }
    return 0;
}

// Every data record with a key pointing to it begins with that key.  Per window of
// data record numbers, a slot per record names the key that points to it; then the
// data file's records of the window are read and compared with their slots.  With the
// index in memory a slot is where the key stands there (4 bytes; 0: no key points
// here), else it is a flag byte and the key itself.  walkMap: the slots of every data
// record up to maxData, filled by the walk (the index is in memory); else they are
// filled here from the index's entries, window by window.
int vfKeyLeads(VfMemory &m, VfFile &ix, VfFile &data, PlFar resident, PlFar walkMap, uint32_t maxData) {
    const uint16_t itemLen = ix.hdr.itemLen, recLen = ix.hdr.recLen, dataLen = data.hdr.recLen;
    const uint16_t keyLen = (uint16_t)(itemLen - (ix.hdr.dupKeys ? KF_DUP_SUFFIX : 0));
    if (maxData == 0)
        return 0;
    if (keyLen > dataLen)
        return KFV_DAMAGED;
    // The window: all the data records if they fit, else as many as do, at least
    // VF_MIN_WINDOW; the index gives up its memory before the check gives up.
    uint32_t window = maxData;
    uint16_t slot = resident != 0 ? 4 : (uint16_t)(keyLen + 1);
    PlFar map = walkMap;
    while (map == 0) {
        if ((unsigned long long)window * slot <= VF_MEMORY_MAX)
            map = vfAlloc(m, window * slot);
        if (map != 0)
            break;
        if (window > VF_MIN_WINDOW) {
            window = window / 2 > VF_MIN_WINDOW ? window / 2 : VF_MIN_WINDOW;
        } else if (resident != 0) {
            vfRelease(m, resident);
            resident = 0;
            window = maxData;
            slot = (uint16_t)(keyLen + 1);
        } else {
            return KFV_NO_MEMORY;
        }
    }
    uint16_t ixPer = 0, dataPer = 0;
    uint8_t *ixBuf = walkMap != 0 ? nullptr
                     : resident != 0 ? (uint8_t *)malloc(recLen) : vfReadBuffer(recLen, 0, &ixPer);
    uint8_t *dataBuf = vfReadBuffer(dataLen, slot, &dataPer);
    int result = (ixBuf != nullptr || walkMap != 0) && dataBuf != nullptr ? 0 : KFV_NO_MEMORY;
    // The slots of one read's records first, so that 4-byte ones stand aligned.
    uint8_t *slots = dataBuf, *dataRecs = dataBuf + (uint32_t)dataPer * slot;
    uint8_t held[KF_MAX_KEY + 1], other[KF_MAX_KEY];
    uint32_t pointed = 0;   // data records a key points to

    // The key a slot names: its bytes, into held + 1; false when no key points there.
    auto slotKey = [&](uint32_t at) -> bool {
        if (resident == 0) {
            plFarGet(map, at, held, slot);
            return held[0] != 0;
        }
        uint32_t where;
        plFarGet(map, at, &where, 4);
        if (where == 0)
            return false;
        plFarGet(resident, where, held + 1, keyLen);
        return true;
    };

    for (uint32_t base = 1; result == 0 && base <= maxData; base += window) {
        uint32_t span = maxData - base + 1 < window ? maxData - base + 1 : window;
        // The entries of every node (the walk proved that each record up to total is a
        // node or free) whose data pointer falls in the window.
        auto note = [&](uint32_t n, const uint8_t *node) -> int {
            if (vfFree(ix, n))
                return 0;
            for (int i = 0; i < node[0]; i++) {
                const uint8_t *e = node + KF_NODE_HEAD + i * (itemLen + 6);
                uint32_t d = vfGet3(e + itemLen + 3);
                if (d < base || d - base >= span)
                    continue;
                uint32_t at = (d - base) * slot;
                // Two keys on one record: only keys that are the same in their first
                // keyLen bytes (duplicates) can both lead it.
                if (slotKey(at)) {
                    memcpy(other, held + 1, keyLen);
                    if (memcmp(other, e, keyLen) != 0)
                        return KFV_DAMAGED;
                    continue;
                }
                if (resident != 0) {
                    uint32_t where = (n - 1) * (uint32_t)recLen + (uint32_t)(e - node);
                    plFarPut(map, at, &where, 4);
                } else {
                    held[0] = 1;
                    memcpy(held + 1, e, keyLen);
                    plFarPut(map, at, held, slot);
                }
            }
            return 0;
        };
        if (walkMap == 0) {
            vfZero(map, span * slot);
            if (resident != 0) {
                for (uint32_t n = 1; result == 0 && n <= ix.total; n++) {
                    plFarGet(resident, (n - 1) * (uint32_t)recLen, ixBuf, recLen);
                    result = note(n, ixBuf);
                }
            } else {
                result = vfScan(ix, 1, ix.total, ixBuf, ixPer, [&](uint32_t first, const uint8_t *buf, uint16_t n) -> int {
                    int r = 0;
                    for (uint16_t i = 0; r == 0 && i < n; i++)
                        r = note(first + i, buf + (uint32_t)i * recLen);
                    return r;
                });
            }
        }
        if (result != 0)
            break;
        result = vfScan(data, base, span, dataRecs, dataPer, [&](uint32_t first, const uint8_t *recs, uint16_t n) -> int {
            plFarGet(map, (first - base) * slot, slots, (uint16_t)(n * slot));
            const uint32_t *where = (const uint32_t *)slots;   // slot 4: a heap block is 4-aligned
            for (uint16_t i = 0; i < n; i++) {
                const uint8_t *rec = recs + (uint32_t)i * dataLen, *key = slots + i * slot + 1;
                if (resident != 0 ? where[i] == 0 : key[-1] == 0)
                    continue;
                pointed++;
                if (resident != 0 ? plFarCompare(resident, where[i], rec, keyLen) != 0 : memcmp(key, rec, keyLen) != 0)
                    return KFV_DAMAGED;
            }
            return 0;
        });
    }
    free(ixBuf);
    free(dataBuf);
    // Filled by the walk without looking first (unique keys), one slot per key only if
    // no two keys point to one record.
    if (result == 0 && walkMap != 0 && !ix.hdr.dupKeys && pointed != ix.hdr.keyCount)
        result = KFV_DAMAGED;
    return result;
}

}  // namespace

int16_t kfVerifyPair(const char *indexPath, const char *dataPath, int16_t flags) {
    VfMemory mem;
    VfFile ix, data;
    memset(&mem, 0, sizeof mem);
    memset(&ix, 0, sizeof ix);
    memset(&data, 0, sizeof data);
    ix.fd = data.fd = -1;
    uint8_t *pathBufs[KF_MAX_DEPTH] = {};
    int result = vfOpen(ix, indexPath, true) && vfOpen(data, dataPath, false) ? 0 : KFV_DAMAGED;
    if (result == 0)
        result = vfFreeList(mem, ix, true);
    if (result == 0)
        result = vfFreeList(mem, data, false);
    PlFar resident = 0;
    if (result == 0)
        resident = vfLoadIndex(mem, ix, &result);
    // With the index in memory, the walk itself fills the slots of vfKeyLeads when
    // every data record's fits.
    bool keyLeads = (flags & KFV_KEY_LEADS) != 0;
    PlFar walkMap = 0;
    if (result == 0 && keyLeads && resident != 0 && data.total <= VF_MEMORY_MAX / 4 &&
        (walkMap = vfAlloc(mem, data.total * 4)) != 0)
        vfZero(walkMap, data.total * 4);
    uint32_t maxData = 0;
    if (result == 0)
        result = vfTree(ix, data, resident, walkMap, pathBufs, &maxData);
    for (uint8_t *p : pathBufs)
        free(p);
    if (result == 0 && keyLeads)
        result = vfKeyLeads(mem, ix, data, resident, walkMap, maxData);
    for (int i = 0; i < VF_MAX_BLOCKS; i++)
        vfRelease(mem, mem.blocks[i]);
    if (ix.fd >= 0)
        plFileClose(ix.fd);
    if (data.fd >= 0)
        plFileClose(data.fd);
    return (int16_t)result;
}
