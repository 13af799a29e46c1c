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
//   5. with KFV_KEY_LEADS, the data file read front to back in large blocks, once, and
//      each record a key points to compared with that key's bytes:
//      - with the index in memory and a slot beside it for every data record, the
//        walk notes in each slot where the record's key stands;
//      - else the records' first bytes (as many as a key has) are held per window of
//        data record numbers, read before the keys that point into the window are
//        compared with them.  The first window is read before the walk, which
//        compares the keys that point into it and marks each node with a bit for
//        every later window one of its keys points into; each later window is read
//        in its turn and its keys compared by one more pass over the index that reads
//        only the runs of nodes marked for it and looks only at their entries.  A node
//        holds at most 14 keys, so it is looked at in at most 14 of those passes
//        however many windows there are: the work stays in proportion to the keys.
// Memory beyond the program: the bitmaps, the index, the slots or the records' first
// bytes of a window and the marks, never more than VF_MEMORY_MAX together, whatever the files claim.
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

// Four bytes of a record at any offset.
typedef uint32_t __attribute__((may_alias, aligned(1))) VfU32;

// numGet3, inlined: the walk and the scans read three of them per entry.
inline __attribute__((always_inline)) uint32_t vfGet3(const uint8_t *p) { return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2]; }

// The index's records 1 .. total in memory beyond the program, read front to back, and
// mapBytes more beside them for *map (0: no map); 0 when they do not fit together (the
// walk then reads node by node).
PlFar vfLoadIndex(VfMemory &m, VfFile &ix, uint32_t mapBytes, PlFar *map, int *result) {
    *result = 0;
    unsigned long long bytes = (unsigned long long)ix.total * ix.hdr.recLen;
    if (bytes == 0 || bytes > VF_MEMORY_MAX)
        return 0;
    PlFar block = vfAlloc(m, (uint32_t)bytes);
    if (block == 0)
        return 0;
    if (mapBytes != 0 && (*map = vfAlloc(m, mapBytes)) == 0) {
        vfRelease(m, block);
        return 0;
    }
    if (plFileSeek(ix.fd, KF_HEADER_SIZE) != 0)
        *result = KFV_DAMAGED;
    for (uint32_t off = 0; *result == 0 && off < bytes; off += VF_READ_MAX) {
        uint16_t n = bytes - off < VF_READ_MAX ? (uint16_t)(bytes - off) : VF_READ_MAX;
        if (plFileReadFar(ix.fd, block, off, n) != n)
            *result = KFV_DAMAGED;
    }
    return block;
}

// The records' first bytes held per window of data record numbers, when the index is
// not in memory beside a slot for every data record.  Window w holds records w x size
// to (w + 1) x size - 1 (record 0 is none), size a multiple of 256, so that whether a
// data pointer falls in a window is told by its two high bytes alone.  The first
// window's records are read before the walk, which compares the keys that point into
// it and marks each node for every later window one of its keys points into; the pass
// over the index that compares a later window's keys then reads only the nodes marked
// for it.  A record's first keyLen bytes are held whole, never a digest of them, so a
// record that does not begin with its key's bytes is always found; and each key is
// compared with its own record, so two unique keys never both lead one record.
struct VfWindows {
    uint32_t size;          // data records per window, a multiple of 256
    uint32_t count;         // windows over records 1 .. records
    uint32_t records;
    uint16_t keyLen;
    PlFar leads;            // keyLen bytes per record of the window being compared
    PlFar marks;            // plane j, byte n - 1: bit b set when node n holds a key pointing into window 1 + 8j + b
    uint32_t compared;      // keys compared, over all windows
};

// Memory for the windows: as few as fit, none of them holding fewer than VF_MIN_WINDOW
// of the records (unless there is only one).
int vfPlanWindows(VfMemory &m, uint32_t nodes, uint32_t records, uint16_t keyLen, VfWindows &w) {
    memset(&w, 0, sizeof w);
    const uint32_t numbers = records + 1;   // 0 .. records
    for (uint32_t count = 1;; count += count < 16 ? 1 : count / 4) {
        uint32_t share = numbers / count + (numbers % count != 0);
        if (count > 1 && share < VF_MIN_WINDOW)
            return KFV_NO_MEMORY;
        uint32_t size = (share + 255) & ~(uint32_t)255;
        uint32_t windows = numbers / size + (numbers % size != 0);
        uint32_t planes = (windows - 1 + 7) / 8;
        unsigned long long markBytes = (unsigned long long)planes * nodes;
        unsigned long long keyBytes = (unsigned long long)size * keyLen;
        if (markBytes > VF_MEMORY_MAX || keyBytes > VF_MEMORY_MAX)
            continue;
        PlFar marks = markBytes != 0 ? vfAlloc(m, (uint32_t)markBytes) : 0;
        PlFar leads = markBytes == 0 || marks != 0 ? vfAlloc(m, (uint32_t)keyBytes) : 0;
        if (leads == 0) {
            vfRelease(m, marks);
            continue;
        }
        if (marks != 0)
            vfZero(marks, (uint32_t)markBytes);
        w.size = size;
        w.count = windows;
        w.records = records;
        w.keyLen = keyLen;
        w.leads = leads;
        w.marks = marks;
        return 0;
    }
}

// Whether the record at i in the window being compared begins with key (keyLen bytes).
inline __attribute__((always_inline)) int vfLeads(VfWindows &w, const uint8_t *key, uint32_t i) {
    w.compared++;
    return plFarCompare(w.leads, i * w.keyLen, key, w.keyLen) != 0 ? KFV_DAMAGED : 0;
}

// The walk's part, on entering node n: its keys that point into the first window
// compared with their records, the node marked for each later window one of its keys points into.  A data
// pointer out of range is left to the walk's visit of that key, which refuses it.
__attribute__((noinline)) int vfNoteNode(VfWindows &w, const uint8_t *node, uint32_t n, uint32_t nodes,
                                         uint16_t itemLen) {
    uint16_t planeOf[KF_MAX_KEYS];
    uint8_t bits[KF_MAX_KEYS];
    int used = 0;
    const uint16_t step = (uint16_t)(itemLen + 6);
    const uint32_t highs = w.size >> 8;   // 10000h for one window of every record there can be
    const uint8_t *e = node + KF_NODE_HEAD;
    for (const uint8_t *end = e + node[0] * step; e != end; e += step) {
        const uint8_t *p = e + itemLen + 3;
        uint16_t high = (uint16_t)(p[0] << 8 | p[1]);
        if (high < highs) {   // the first window
            uint32_t d = (uint32_t)high << 8 | p[2];
            int r = d != 0 && d <= w.records ? vfLeads(w, e, d) : 0;
            if (r != 0)
                return r;
            continue;
        }
        if (((uint32_t)high << 8 | p[2]) > w.records)
            continue;
        uint16_t win = (uint16_t)(high / highs - 1);   // from the second window, 0
        uint16_t plane = (uint16_t)(win >> 3);
        int j = 0;
        while (j < used && planeOf[j] != plane)
            j++;
        if (j == used) {
            planeOf[used] = plane;
            bits[used++] = 0;
        }
        bits[j] = (uint8_t)(bits[j] | (1u << (win & 7)));
    }
    // Each node is entered once, so its marks are written once, over zeros.
    for (int j = 0; j < used; j++)
        plFarPut(w.marks, planeOf[j] * nodes + (n - 1), &bits[j], 1);
    return 0;
}

// The walk's buffers, one per level of the tree as its leftmost path shows it, taken
// before the windows take their bitmap from the program's memory: a .COM's heap holds
// only a few KB, and the windows then grow more numerous and smaller to leave the walk
// its path.  A path that leaves the file or runs deeper than KF_MAX_DEPTH ends the
// descent; the walk finds what is wrong with it.
void vfReservePath(VfFile &ix, uint8_t **pathBufs) {
    uint32_t n = ix.hdr.rootRec;
    for (int depth = 0; depth < KF_MAX_DEPTH && n != 0 && n <= ix.total; depth++) {
        if ((pathBufs[depth] = (uint8_t *)malloc(ix.hdr.recLen)) == nullptr ||
            !vfRead(ix, n, pathBufs[depth], ix.hdr.recLen))
            return;
        n = vfGet3(pathBufs[depth] + 1);
    }
}

struct VfLevel {
    uint32_t rec;
    int16_t next;   // -1: the left child is next; i: entry i and its right child
    uint8_t *node;  // the node's record, kept while the walk is below it
};

// The tree in key order, with the data pointers checked against data.  maxData gets
// the highest data pointer.
// With a map (the index in memory), each data record's slot gets where the key that
// points to it stands in the index (see vfKeysInIndex); with windows, each node entered
// has its keys compared or marked (vfNoteNode).
int vfTree(VfFile &ix, VfFile &data, PlFar resident, PlFar map, VfWindows *windows, uint8_t **pathBufs,
           uint32_t *maxData) {
    const KfHeader &h = ix.hdr;
    const int itemLen = h.itemLen;
    const int keyLen = itemLen - (h.dupKeys ? KF_DUP_SUFFIX : 0);
    // The key before, where it stands in its node's record: the key after it is in the
    // same node, below it or above it on the path, so its record is still there.
    const uint8_t *prev = nullptr;
    uint32_t keys = 0, nodes = 0;
    int leafDepth = -1;
    const bool leadsCompared = map != 0 || windows != nullptr;
    uint32_t lastData = 0;   // the data pointer of the key visited last
    const uint32_t highs = windows != nullptr ? windows->size >> 8 : 0;   // the first window's pointers' two high bytes
    VfLevel path[KF_MAX_DEPTH];
    int depth = 0;
    *maxData = 0;

    // Checks node n on first reaching it and puts it on the path.
    auto enter = [&](uint32_t n) -> int {
        if (n == 0 || n > ix.total || n > KF_MAX_REC3 || depth == KF_MAX_DEPTH)
            return KFV_DAMAGED;
        // The node's byte of the bitmap read once, tested here and written back with
        // its bit set once the node is read.
        uint8_t seen;
        const uint8_t seenBit = (uint8_t)(1u << (n & 7));
        plFarGet(ix.seenBits, n >> 3, &seen, 1);
        if ((seen & seenBit) != 0)
            return KFV_DAMAGED;
        if (pathBufs[depth] == nullptr && (pathBufs[depth] = (uint8_t *)malloc(h.recLen)) == nullptr)
            return KFV_NO_MEMORY;
        uint8_t *node = pathBufs[depth];
        if (resident != 0)
            plFarGet(resident, (n - 1) * (uint32_t)h.recLen, node, h.recLen);
        else if (!vfRead(ix, n, node, h.recLen))
            return KFV_DAMAGED;
        seen = (uint8_t)(seen | seenBit);
        plFarPut(ix.seenBits, n >> 3, &seen, 1);
        // A free node begins with the free marker (the free list's walk saw it), whose
        // first byte, 1Bh, is no entry count: this refuses it too.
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
        if (windows != nullptr && !leaf) {
            int r = vfNoteNode(*windows, node, n, ix.total, (uint16_t)itemLen);
            if (r != 0)
                return r;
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
        // A free data record begins with the free marker (the free list's walk saw it),
        // so when every key is compared with its record's first bytes, a key that does
        // not begin with the marker's first byte cannot lead a free record: that
        // comparison refuses it, and the bitmap need not be asked.
        if (d == 0 || d > data.total ||
            (data.freeBits != 0 && (!leadsCompared || key[0] == kfFreeMarker[0]) && vfBit(data.freeBits, d)))
            return KFV_DAMAGED;
        lastData = d;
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
            // With windows, each of a leaf's keys is compared with its record when it
            // points into the first window, and the leaf marked for every later window
            // one of them points into, as they are visited (vfNoteNode does this for an
            // inner node on entering it).
            uint16_t planeOf[KF_MAX_KEYS];
            uint8_t bits[KF_MAX_KEYS];
            int used = 0;
            const uint32_t rec = top.rec;
            const uint8_t *key = node + KF_NODE_HEAD;
            for (const uint8_t *end = key + node[0] * (itemLen + 6); key != end; key += itemLen + 6) {
                if ((key[itemLen] | key[itemLen + 1] | key[itemLen + 2]) != 0)
                    return KFV_DAMAGED;
                int r = visit(key, rec, node);
                if (r != 0)
                    return r;
                if (windows == nullptr)
                    continue;
                uint16_t high = (uint16_t)(lastData >> 8);
                if (high < highs) {   // the first window
                    if ((r = vfLeads(*windows, key, lastData)) != 0)
                        return r;
                    continue;
                }
                uint16_t win = (uint16_t)(high / highs - 1);   // from the second window, 0
                uint16_t plane = (uint16_t)(win >> 3);
                int j = 0;
                while (j < used && planeOf[j] != plane)
                    j++;
                if (j == used) {
                    planeOf[used] = plane;
                    bits[used++] = 0;
                }
                bits[j] = (uint8_t)(bits[j] | (1u << (win & 7)));
            }
            // Each node is entered once, so its marks are written once, over zeros.
            for (int j = 0; j < used; j++)
                plFarPut(windows->marks, planeOf[j] * ix.total + (top.rec - 1), &bits[j], 1);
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
// short.  *records: how many records it takes.  The size falls by an eighth a try, not
// by half: a .COM's heap is a few tens of KB, and halving would often leave a read of
// half what fits (twice the reads, and twice the runs of a window's marked nodes).
uint8_t *vfReadBuffer(uint16_t recLen, uint16_t extra, uint16_t *records) {
    for (uint32_t per = VF_READ_MAX / recLen; per != 0; per -= per / 8 != 0 ? per / 8 : 1) {
        uint8_t *p = (uint8_t *)malloc(per * (recLen + extra));
        if (p != nullptr) {
            *records = (uint16_t)per;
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

// Every data record a key points to begins with that key, with the index in memory and
// map filled by the walk: each data record's slot names where its key stands in the
// index (4 bytes; 0: no key points here).  The data file is read front to back and each
// record compared with the key where it stands.
int vfKeysInIndex(VfFile &ix, VfFile &data, PlFar resident, PlFar map, uint32_t maxData) {
    const uint16_t keyLen = (uint16_t)(ix.hdr.itemLen - (ix.hdr.dupKeys ? KF_DUP_SUFFIX : 0));
    const uint16_t dataLen = data.hdr.recLen;
    uint16_t per = 0;
    uint8_t *buf = vfReadBuffer(dataLen, 4, &per);
    if (buf == nullptr)
        return KFV_NO_MEMORY;
    // The slots of one read's records first, so that they stand aligned.
    uint8_t *slots = buf, *recs = buf + (uint32_t)per * 4;
    uint32_t pointed = 0;   // data records a key points to
    int result = vfScan(data, 1, maxData, recs, per, [&](uint32_t first, const uint8_t *r, uint16_t n) -> int {
        plFarGet(map, (first - 1) * 4, slots, (uint16_t)(n * 4));
        const uint32_t *where = (const uint32_t *)slots;   // a heap block is 4-aligned
        for (uint16_t i = 0; i < n; i++) {
            if (where[i] == 0)
                continue;
            pointed++;
            if (plFarCompare(resident, where[i], r + (uint32_t)i * dataLen, keyLen) != 0)
                return KFV_DAMAGED;
        }
        return 0;
    });
    free(buf);
    // Filled by the walk without looking first (unique keys), one slot per key only if
    // no two keys point to one record.
    if (result == 0 && !ix.hdr.dupKeys && pointed != ix.hdr.keyCount)
        result = KFV_DAMAGED;
    return result;
}

// Compares the keys that point into window win (1 .. count - 1) with their records:
// the nodes the walk marked for it, read front to back in runs (from memory when the
// index is held, else from the file) through buf, per records with a byte beside each
// for its mark.
__attribute__((noinline)) int vfCompareWindow(VfWindows &w, VfFile &ix, PlFar resident, uint8_t *buf, uint16_t per,
                                              uint32_t win) {
    const uint16_t recLen = ix.hdr.recLen, itemLen = ix.hdr.itemLen;
    const uint32_t plane = ((win - 1) >> 3) * ix.total;
    const uint8_t bit = (uint8_t)(1u << ((win - 1) & 7));
    // The window in units of 256 records, a data pointer's two high bytes; the last
    // window ends at record FFFFFFh, the highest there is.
    const uint16_t high = (uint16_t)(win * (w.size >> 8));
    const uint16_t highs = (uint16_t)(0x10000ul - high < (w.size >> 8) ? 0x10000ul - high : w.size >> 8);
    const uint16_t step = (uint16_t)(itemLen + 6);
    uint8_t *marks = buf + (uint32_t)per * recLen;
    const PlRunShape shape = {recLen, KF_NODE_HEAD, step, (uint16_t)(itemLen + 3), w.keyLen, high, highs, bit, KF_MAX_KEYS};
    for (uint32_t first = 1; first <= ix.total; first += per) {
        uint16_t n = ix.total - first + 1 < per ? (uint16_t)(ix.total - first + 1) : per;
        plFarGet(w.marks, plane + (first - 1), marks, n);
        uint16_t lo = 0, hi = n;
        while (lo < n && (marks[lo] & bit) == 0)
            lo++;
        if (lo == n)
            continue;
        while ((marks[hi - 1] & bit) == 0)
            hi--;
        uint16_t bytes = (uint16_t)((hi - lo) * recLen);
        if (resident != 0)
            plFarGet(resident, (first + lo - 1) * (uint32_t)recLen, buf, bytes);
        else if (!vfRead(ix, first + lo, buf, bytes))
            return KFV_DAMAGED;
        // A count byte above the most a node holds (the file changed since the walk)
        // refuses the run like a key that does not lead its record.
        int32_t compared = plFarCompareRun(w.leads, buf, marks + lo, (uint16_t)(hi - lo), &shape);
        if (compared < 0)
            return KFV_DAMAGED;
        w.compared += (uint32_t)compared;
    }
    return 0;
}

// Reads window win's records (up to last) front to back and holds the first keyLen
// bytes of each, all of one read's records gathered into the far block by one call.
int vfLoadLeads(VfWindows &w, VfFile &data, uint32_t win, uint32_t last) {
    const uint16_t keyLen = w.keyLen, dataLen = data.hdr.recLen;
    uint32_t base = win * w.size, first = base != 0 ? base : 1;
    if (first > last)
        return 0;
    uint16_t per = 0;
    uint8_t *buf = vfReadBuffer(dataLen, 0, &per);
    if (buf == nullptr)
        return KFV_NO_MEMORY;
    int result = vfScan(data, first, last - first + 1, buf, per, [&](uint32_t from, const uint8_t *r, uint16_t n) -> int {
        plFarGather(w.leads, (from - base) * keyLen, r, keyLen, dataLen, n);
        return 0;
    });
    free(buf);
    return result;
}

// Every data record a key points to begins with that key, the records' first bytes held
// per window: the first window compared by the walk, each later one up to maxData read
// and its keys compared by a pass over the index.  keys: the keys the walk visited
// (keyCount, which it checked), each of which must have been compared once.
int vfKeysByWindow(VfWindows &w, VfFile &ix, VfFile &data, PlFar resident, uint32_t maxData, uint32_t keys) {
    int result = 0;
    for (uint32_t win = 1; result == 0 && win < w.count; win++) {
        uint32_t base = win * w.size;
        if (base > maxData)
            break;
        uint32_t last = maxData - base < w.size ? maxData : base + w.size - 1;
        result = vfLoadLeads(w, data, win, last);
        if (result != 0)
            break;
        uint16_t per = 0;
        uint8_t *buf = vfReadBuffer(ix.hdr.recLen, 1, &per);
        result = buf != nullptr ? vfCompareWindow(w, ix, resident, buf, per, win) : KFV_NO_MEMORY;
        free(buf);
    }
    // Each key the walk visited was compared once, unless the index changed under the
    // check.
    if (result == 0 && w.compared != keys)
        result = KFV_DAMAGED;
    return result;
}

}  // namespace

int16_t kfVerifyPair(const char *indexPath, const char *dataPath, int16_t flags) {
    VfMemory mem;
    VfFile ix, data;
    VfWindows win;
    memset(&mem, 0, sizeof mem);
    memset(&ix, 0, sizeof ix);
    memset(&data, 0, sizeof data);
    memset(&win, 0, sizeof win);
    ix.fd = data.fd = -1;
    uint8_t *pathBufs[KF_MAX_DEPTH] = {};
    int result = vfOpen(ix, indexPath, true) && vfOpen(data, dataPath, false) ? 0 : KFV_DAMAGED;
    if (result == 0)
        result = vfFreeList(mem, ix, true);
    if (result == 0)
        result = vfFreeList(mem, data, false);
    // With KFV_KEY_LEADS, the index in memory with a slot beside it for every data
    // record, which the walk fills with where the record's key stands; else windows of
    // the records' first bytes, first in memory, and the index beside them when it fits
    // too.  Short of the least window, the walk still runs: a damaged pair is called
    // damaged.
    const uint16_t keyLen = (uint16_t)(ix.hdr.itemLen - (ix.hdr.dupKeys ? KF_DUP_SUFFIX : 0));
    const bool keyLeads = (flags & KFV_KEY_LEADS) != 0;
    const bool keysHeld = keyLeads && data.total != 0 && keyLen <= data.hdr.recLen;
    PlFar resident = 0, walkMap = 0;
    int windows = KFV_NO_MEMORY;
    if (result == 0 && keysHeld && data.total <= VF_MEMORY_MAX / 4) {
        resident = vfLoadIndex(mem, ix, data.total * 4, &walkMap, &result);
        if (walkMap != 0)
            vfZero(walkMap, data.total * 4);
    }
    if (result == 0 && keysHeld && walkMap == 0) {
        vfReservePath(ix, pathBufs);
        windows = vfPlanWindows(mem, ix.total, data.total, keyLen, win);
    }
    if (result == 0 && resident == 0)
        resident = vfLoadIndex(mem, ix, 0, nullptr, &result);
    if (result == 0 && windows == 0) {
        uint32_t last = data.total < win.size - 1 ? data.total : win.size - 1;
        int r = vfLoadLeads(win, data, 0, last);
        if (r == KFV_NO_MEMORY)
            windows = r;
        else
            result = r;
    }
    uint32_t maxData = 0;
    if (result == 0)
        result = vfTree(ix, data, resident, walkMap, windows == 0 ? &win : nullptr, pathBufs, &maxData);
    for (uint8_t *p : pathBufs)
        free(p);
    if (result == 0 && keyLeads && maxData != 0) {
        if (keyLen > data.hdr.recLen)
            result = KFV_DAMAGED;
        else if (walkMap != 0)
            result = vfKeysInIndex(ix, data, resident, walkMap, maxData);
        else if (windows != 0)
            result = windows;
        else
            result = vfKeysByWindow(win, ix, data, resident, maxData, ix.hdr.keyCount);
    }
    for (int i = 0; i < VF_MAX_BLOCKS; i++)
        vfRelease(mem, mem.blocks[i]);
    if (ix.fd >= 0)
        plFileClose(ix.fd);
    if (data.fd >= 0)
        plFileClose(data.fd);
    return (int16_t)result;
}
