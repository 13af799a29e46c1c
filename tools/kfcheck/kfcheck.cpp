// The checking logic of kfcheck: reads the whole file into memory and walks it.  Every
// number taken from the file is range-checked before use, and every walk is bounded by
// a visited set, so a damaged file gives fault lines, never a crash or a hang.
#include "tools/kfcheck/kfcheck.h"

#include "keyfile/kfint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

struct Image {
    std::vector<uint8_t> bytes;
    KfHeader hdr{};
    uint32_t wholeRecords = 0;
};

bool load(const std::string &path, Image &img) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    img.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (img.bytes.size() < KF_HEADER_SIZE) return false;
    std::memcpy(&img.hdr, img.bytes.data(), KF_HEADER_SIZE);
    return true;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

const uint8_t *record(const Image &img, uint32_t n) {
    return img.bytes.data() + KF_HEADER_SIZE + size_t(n - 1) * img.hdr.recLen;
}

// Header constants and recLen.  False when the records cannot be walked at all.
bool checkHeader(Image &img, KfCheckReport &rep, const char *what) {
    const KfHeader &h = img.hdr;
    bool usable = true;
    if (h.seven != 7) rep.faults.push_back(fmt("%s header: word at offset 4 is %u, not 7", what, h.seven));
    int itemLen = int16_t(h.itemLen);
    if (h.fileType == KF_TYPE_DATA) {
        if (itemLen < 9) {
            rep.faults.push_back(fmt("%s header: record length %d too small", what, itemLen));
            usable = false;
        }
        if (h.recLen != h.itemLen) {
            rep.faults.push_back(fmt("%s header: recLen %u, itemLen %u (must be equal)", what, h.recLen, h.itemLen));
            usable = false;
        }
        if (h.keyCount != 0) rep.faults.push_back(fmt("%s header: keyCount %u in a data file", what, h.keyCount));
    } else {
        int keyLen = itemLen - (h.dupKeys ? KF_DUP_SUFFIX : 0);
        if (itemLen > KF_MAX_KEY || keyLen < 1) {
            rep.faults.push_back(fmt("%s header: key length %d does not fit a node (1 to %d)", what, itemLen,
                                     int(KF_MAX_KEY)));
            usable = false;
        } else if (h.recLen != 14 * itemLen + 89) {
            rep.faults.push_back(fmt("%s header: recLen %u, expected %d for itemLen %d", what, h.recLen,
                                     14 * itemLen + 89, itemLen));
            usable = false;
        }
        int kind = h.fileType & 0x0F;
        if (h.fileType != 1 && ((kind == 3 && keyLen < 2) || (kind == 4 && keyLen < 4))) {
            rep.faults.push_back(fmt("%s header: key length %d too short for key kind %u", what, keyLen, h.fileType));
            usable = false;
        }
    }
    if (usable) {
        size_t body = img.bytes.size() - KF_HEADER_SIZE;
        img.wholeRecords = uint32_t(body / h.recLen);
        if (body % h.recLen != 0)
            rep.faults.push_back(fmt("%s: truncated record %u (%zu of %u bytes)", what, img.wholeRecords + 1,
                                     body % h.recLen, h.recLen));
    }
    return usable;
}

// Walks the free list: markers, range, no cycle.  Fills freeSet.
void checkFreeList(const Image &img, KfCheckReport &rep, std::set<uint32_t> &freeSet, const char *what) {
    uint32_t n = img.hdr.freeHead;
    uint32_t prev = 0;
    while (n != 0) {
        if (n > img.wholeRecords) {
            rep.faults.push_back(prev ? fmt("%s free list: record %u links to %u, beyond the last record %u", what,
                                            prev, n, img.wholeRecords)
                                      : fmt("%s free list: freeHead %u beyond the last record %u", what, n,
                                            img.wholeRecords));
            return;
        }
        if (!freeSet.insert(n).second) {
            rep.faults.push_back(fmt("%s free list: cycle, record %u is reached twice", what, n));
            return;
        }
        const uint8_t *p = record(img, n);
        if (std::memcmp(p, kfFreeMarker, KF_MARKER_LEN) != 0)
            rep.faults.push_back(fmt("%s free list: record %u has no free marker", what, n));
        prev = n;
        n = numGet4(p + KF_MARKER_LEN);
    }
}

// The record rule: records 1 .. recsInUse + free are exactly the records in use and
// the free ones, so with an empty free list records 1 .. recsInUse are in use.  Each
// of them is in the file: a count past its end names records that are not there.
void checkFreeRange(const Image &img, KfCheckReport &rep, const std::set<uint32_t> &freeSet, const char *what) {
    uint64_t total = uint64_t(img.hdr.recsInUse) + freeSet.size();
    if (total > img.wholeRecords)
        rep.faults.push_back(fmt("%s: %u records in use and %zu free, but the file holds %u records", what,
                                 img.hdr.recsInUse, freeSet.size(), img.wholeRecords));
    for (uint32_t n : freeSet) {
        if (n > total) {
            rep.faults.push_back(fmt("%s free list: record %u above recsInUse + free records (%llu)", what, n,
                                     (unsigned long long)total));
        }
    }
}

struct TreeWalk {
    const Image &img;
    KfCheckReport &rep;
    const std::set<uint32_t> &freeSet;
    std::set<uint32_t> seen;
    int itemLen, keyLen;
    int leafDepth = -1;
    std::vector<uint8_t> prevKey;
    bool havePrev = false;
    std::vector<uint32_t> dataPointers;

    TreeWalk(const Image &i, KfCheckReport &r, const std::set<uint32_t> &fs, int il, int kl)
        : img(i), rep(r), freeSet(fs), itemLen(il), keyLen(kl) {}

    int compare(const uint8_t *a, const uint8_t *b) const {
        int r = keyCompare(int16_t(keyLen), a, b, int16_t(img.hdr.fileType));
        if (r != 0 || !img.hdr.dupKeys) return r;
        int32_t x = numGet3(a + keyLen), y = numGet3(b + keyLen);
        return x < y ? -1 : x > y ? 1 : 0;
    }

    void visitKey(const uint8_t *key, uint32_t node, int i) {
        // Compare copies with a zero byte after them, as the engine's key buffers have.
        std::vector<uint8_t> k(key, key + itemLen);
        k.push_back(0);
        if (havePrev && compare(prevKey.data(), k.data()) >= 0)
            rep.faults.push_back(fmt("node %u entry %d: key out of order", node, i));
        // Sequence numbers come from dupSeq, which only grows: a larger one would be
        // handed out again (while dupSeq has not passed the 24 bits of the suffix).
        uint32_t seq = img.hdr.dupKeys ? uint32_t(numGet3(key + keyLen)) : 0;
        if (seq > img.hdr.dupSeq && img.hdr.dupSeq <= uint32_t(KF_MAX_REC3))
            rep.faults.push_back(fmt("node %u entry %d: duplicate sequence %u above dupSeq %u", node, i, seq,
                                     img.hdr.dupSeq));
        prevKey = k;
        havePrev = true;
        rep.keys++;
    }

    // In-order walk of the subtree at n, at tree level `level` (root 1).
    void walk(uint32_t n, int level, bool root) {
        if (n > img.wholeRecords || n > KF_MAX_REC3) {
            rep.faults.push_back(fmt("node record %u out of range (last record %u)", n, img.wholeRecords));
            return;
        }
        if (!seen.insert(n).second) {
            rep.faults.push_back(fmt("node %u reached twice (cycle or shared child)", n));
            return;
        }
        if (freeSet.count(n)) rep.faults.push_back(fmt("node %u is also on the free list", n));
        if (level > KF_MAX_DEPTH) {
            rep.faults.push_back(fmt("node %u at level %d: deeper than %d", n, level, int(KF_MAX_DEPTH)));
            return;
        }
        if (level > rep.depth) rep.depth = level;
        const uint8_t *p = record(img, n);
        int count = p[0];
        if (count > KF_MAX_KEYS) {
            rep.faults.push_back(fmt("node %u: %d entries (at most 14)", n, count));
            return;
        }
        if (count < (root ? 1 : KF_MIN_KEYS))
            rep.faults.push_back(fmt("node %u: %d entries (at least %d)", n, count, root ? 1 : int(KF_MIN_KEYS)));
        rep.nodes++;
        auto entry = [&](int i) { return p + KF_NODE_HEAD + i * (itemLen + 6); };
        uint32_t left = uint32_t(numGet3(p + 1));
        bool leaf = left == 0;
        for (int i = 0; i < count; i++) {
            bool childLeaf = numGet3(entry(i) + itemLen) == 0;
            if (childLeaf != leaf) rep.faults.push_back(fmt("node %u entry %d: leaf and inner children mixed", n, i));
        }
        if (leaf) {
            if (leafDepth < 0) leafDepth = level;
            else if (leafDepth != level)
                rep.faults.push_back(fmt("leaf %u at level %d, other leaves at level %d", n, level, leafDepth));
        }
        if (left != 0) walk(left, level + 1, false);
        for (int i = 0; i < count; i++) {
            const uint8_t *e = entry(i);
            visitKey(e, n, i);
            uint32_t data = uint32_t(numGet3(e + itemLen + 3));
            if (data == 0) rep.faults.push_back(fmt("node %u entry %d: data pointer 0", n, i));
            dataPointers.push_back(data);
            uint32_t child = uint32_t(numGet3(e + itemLen));
            if (child != 0) walk(child, level + 1, false);
        }
    }
};

void checkDataPointers(const std::vector<uint32_t> &pointers, const std::string &dataPath, KfCheckReport &rep) {
    Image data;
    if (!load(dataPath, data)) {
        rep.dataUnreadable = true;
        return;
    }
    rep.dataDirty = data.hdr.dirty;
    if (data.hdr.fileType != KF_TYPE_DATA) {
        rep.faults.push_back("data file " + dataPath + ": not a data file");
        return;
    }
    KfCheckReport dataRep;
    if (!checkHeader(data, dataRep, "data file")) {
        rep.faults.insert(rep.faults.end(), dataRep.faults.begin(), dataRep.faults.end());
        return;
    }
    std::set<uint32_t> dataFree;
    checkFreeList(data, dataRep, dataFree, "data file");
    checkFreeRange(data, dataRep, dataFree, "data file");
    rep.faults.insert(rep.faults.end(), dataRep.faults.begin(), dataRep.faults.end());
    uint64_t total = uint64_t(data.hdr.recsInUse) + dataFree.size();
    for (uint32_t d : pointers) {
        if (d == 0) continue;
        if (d > total)
            rep.faults.push_back(fmt("data pointer %u beyond the data file's records in use (%llu)", d,
                                     (unsigned long long)total));
        else if (dataFree.count(d))
            rep.faults.push_back(fmt("data pointer %u names a free data record", d));
        else if (d > data.wholeRecords)
            rep.faults.push_back(fmt("data pointer %u beyond the end of the data file (%u records)", d,
                                     data.wholeRecords));
    }
}

}  // namespace

KfCheckReport kfCheck(const std::string &path, const std::string &dataPath) {
    KfCheckReport rep;
    Image img;
    if (!load(path, img)) {
        rep.status = KFC_UNREADABLE;
        return rep;
    }
    const KfHeader &h = img.hdr;
    rep.isIndex = h.fileType != KF_TYPE_DATA;
    rep.fileType = h.fileType;
    rep.dupKeys = h.dupKeys != 0;
    rep.keyLen = rep.isIndex ? int16_t(h.itemLen) - (h.dupKeys ? KF_DUP_SUFFIX : 0) : h.recLen;
    rep.dirty = h.dirty;
    rep.recsInUse = h.recsInUse;
    const char *what = rep.isIndex ? "index" : "data file";
    if (checkHeader(img, rep, what)) {
        std::set<uint32_t> freeSet;
        checkFreeList(img, rep, freeSet, what);
        checkFreeRange(img, rep, freeSet, what);
        rep.freeRecs = uint32_t(freeSet.size());
        if (rep.isIndex) {
            TreeWalk tw(img, rep, freeSet, int16_t(h.itemLen), rep.keyLen);
            if (h.rootRec != 0) tw.walk(h.rootRec, 1, true);
            if (rep.keys != h.keyCount)
                rep.faults.push_back(fmt("keyCount %u, keys found %u", h.keyCount, rep.keys));
            if (rep.nodes != h.recsInUse)
                rep.faults.push_back(fmt("recsInUse %u, nodes reachable %u", h.recsInUse, rep.nodes));
            uint64_t total = uint64_t(h.recsInUse) + freeSet.size();
            for (uint32_t n : tw.seen) {
                if (n > total && n <= img.wholeRecords)
                    rep.faults.push_back(fmt("node %u above recsInUse + free records (%llu)", n,
                                             (unsigned long long)total));
            }
            if (!dataPath.empty()) checkDataPointers(tw.dataPointers, dataPath, rep);
        } else if (!dataPath.empty()) {
            rep.faults.push_back("a data file takes no second file");
        }
    }
    if (!rep.faults.empty()) rep.status = KFC_DAMAGED;
    else if (rep.dirty || rep.dataDirty) rep.status = KFC_DIRTY;
    if (rep.dataUnreadable) rep.status = KFC_UNREADABLE;
    return rep;
}

std::string kfCheckText(const KfCheckReport &rep, const std::string &path) {
    std::ostringstream out;
    if (rep.status == KFC_UNREADABLE && !rep.dataUnreadable) {
        out << path << ": unreadable (missing, or shorter than the 208-byte header)\n";
        return out.str();
    }
    const char *kind = "data file";
    if (rep.isIndex) {
        int k = rep.fileType & 0x0F;
        kind = rep.fileType == 1 ? "index, string keys"
               : k == 3          ? "index, 16-bit integer keys"
               : k == 4          ? "index, 32-bit integer keys"
                                 : "index, raw keys";
    }
    out << path << ": " << kind << (rep.dupKeys && rep.isIndex ? ", duplicates" : "") << "\n";
    if (rep.isIndex)
        out << "  key length " << rep.keyLen << ", depth " << rep.depth << ", keys " << rep.keys << ", nodes "
            << rep.nodes;
    else
        out << "  record length " << rep.keyLen << ", records in use " << rep.recsInUse;
    out << ", free records " << rep.freeRecs << ", dirty " << rep.dirty << "\n";
    for (const std::string &f : rep.faults) out << "  fault: " << f << "\n";
    if (rep.dataUnreadable) out << "  data file unreadable (missing, or shorter than the 208-byte header)\n";
    else if (!rep.faults.empty()) out << "  damaged\n";
    else out << (rep.dirty || rep.dataDirty ? "  sound\n" : "  clean\n");
    if (rep.dirty) out << "  marked dirty: the engine refuses to open it\n";
    if (rep.dataDirty) out << "  data file marked dirty: the engine refuses to open it\n";
    return out.str();
}
