// The checking logic of kfcheck: reads the file record by record as the walks need
// them and keeps one bit per record for each set it tracks (free, reached), so its
// memory is a small part of the file's size whatever the file holds.  Every number
// taken from the file is range-checked before use, and every walk is bounded by the
// bits of the records it has been to, so a damaged file gives fault lines, never a
// crash or a hang.
#include "tools/kfcheck/kfcheck.h"

#include "keyfile/kfint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// Fault lines kept; past them the faults are only counted (a hostile file can have
// one for nearly every record).
constexpr size_t MAX_FAULT_LINES = 10000;

void addFault(KfCheckReport &rep, const std::string &f) {
    if (rep.faults.size() < MAX_FAULT_LINES) rep.faults.push_back(f);
    else rep.moreFaults++;
}

// One bit per record number 0 .. n.
struct RecordBits {
    std::vector<uint8_t> bits;
    uint32_t count = 0;
    void size(uint32_t n) { bits.assign(size_t(n) / 8 + 1, 0); }
    bool has(uint32_t n) const { return size_t(n) / 8 < bits.size() && ((bits[n / 8] >> (n % 8)) & 1); }
    // False when n was set already.
    bool insert(uint32_t n) {
        if (has(n)) return false;
        bits[n / 8] = uint8_t(bits[n / 8] | (1u << (n % 8)));
        count++;
        return true;
    }
    template <class Fn> void each(uint32_t from, uint32_t to, Fn fn) const {
        for (uint32_t n = from; n <= to && n >= from; n++)
            if (has(n)) fn(n);
    }
};

struct Image {
    int fd = -1;
    uint64_t size = 0;
    KfHeader hdr{};
    uint32_t wholeRecords = 0;
    mutable std::vector<uint8_t> rec;     // the record read last
    Image() = default;
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() {
        if (fd >= 0) close(fd);
    }
};

bool load(const std::string &path, Image &img) {
    img.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (img.fd < 0) return false;
    struct stat st;
    if (fstat(img.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    img.size = uint64_t(st.st_size);
    return img.size >= KF_HEADER_SIZE && pread(img.fd, &img.hdr, KF_HEADER_SIZE, 0) == KF_HEADER_SIZE;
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

// Record n (1 .. wholeRecords), recLen bytes, valid until the next call; a record that
// cannot be read comes back as zeros.
const uint8_t *record(const Image &img, uint32_t n) {
    img.rec.assign(img.hdr.recLen, 0);
    off_t at = off_t(KF_HEADER_SIZE) + off_t(n - 1) * img.hdr.recLen;
    size_t got = 0;
    while (got < img.rec.size()) {
        ssize_t r = pread(img.fd, img.rec.data() + got, img.rec.size() - got, at + off_t(got));
        if (r <= 0) break;
        got += size_t(r);
    }
    return img.rec.data();
}

// Header constants and recLen.  False when the records cannot be walked at all.
bool checkHeader(Image &img, KfCheckReport &rep, const char *what) {
    const KfHeader &h = img.hdr;
    bool usable = true;
    if (h.seven != 7) addFault(rep, fmt("%s header: word at offset 4 is %u, not 7", what, h.seven));
    int itemLen = int16_t(h.itemLen);
    if (h.fileType == KF_TYPE_DATA) {
        if (itemLen < 9) {
            addFault(rep, fmt("%s header: record length %d too small", what, itemLen));
            usable = false;
        }
        if (h.recLen != h.itemLen) {
            addFault(rep, fmt("%s header: recLen %u, itemLen %u (must be equal)", what, h.recLen, h.itemLen));
            usable = false;
        }
        if (h.keyCount != 0) addFault(rep, fmt("%s header: keyCount %u in a data file", what, h.keyCount));
    } else {
        int keyLen = itemLen - (h.dupKeys ? KF_DUP_SUFFIX : 0);
        if (itemLen > KF_MAX_KEY || keyLen < 1) {
            addFault(rep, fmt("%s header: key length %d does not fit a node (1 to %d)", what, itemLen,
                                     int(KF_MAX_KEY)));
            usable = false;
        } else if (h.recLen != 14 * itemLen + 89) {
            addFault(rep, fmt("%s header: recLen %u, expected %d for itemLen %d", what, h.recLen,
                                     14 * itemLen + 89, itemLen));
            usable = false;
        }
        int kind = h.fileType & 0x0F;
        if (h.fileType != 1 && ((kind == 3 && keyLen < 2) || (kind == 4 && keyLen < 4))) {
            addFault(rep, fmt("%s header: key length %d too short for key kind %u", what, keyLen, h.fileType));
            usable = false;
        }
    }
    if (usable) {
        uint64_t body = img.size - KF_HEADER_SIZE;
        // Record offsets are 32 bits: what lies past them no engine reads.
        uint64_t reachable = (0xFFFFFFFFull - KF_HEADER_SIZE) / h.recLen;
        if (body / h.recLen > reachable) {
            addFault(rep, fmt("%s: %llu bytes, longer than record offsets reach (%llu records)", what,
                              (unsigned long long)img.size, (unsigned long long)reachable));
            img.wholeRecords = uint32_t(reachable);
        } else {
            img.wholeRecords = uint32_t(body / h.recLen);
            if (body % h.recLen != 0)
                addFault(rep, fmt("%s: truncated record %u (%llu of %u bytes)", what, img.wholeRecords + 1,
                                  (unsigned long long)(body % h.recLen), h.recLen));
        }
    }
    return usable;
}

// Walks the free list: markers, range, no cycle.  Fills freeSet.
void checkFreeList(const Image &img, KfCheckReport &rep, RecordBits &freeSet, const char *what) {
    freeSet.size(img.wholeRecords);
    uint32_t n = img.hdr.freeHead;
    uint32_t prev = 0;
    while (n != 0) {
        if (n > img.wholeRecords) {
            addFault(rep, prev ? fmt("%s free list: record %u links to %u, beyond the last record %u", what, prev, n,
                                     img.wholeRecords)
                               : fmt("%s free list: freeHead %u beyond the last record %u", what, n,
                                     img.wholeRecords));
            return;
        }
        if (!freeSet.insert(n)) {
            addFault(rep, fmt("%s free list: cycle, record %u is reached twice", what, n));
            return;
        }
        const uint8_t *p = record(img, n);
        if (std::memcmp(p, kfFreeMarker, KF_MARKER_LEN) != 0)
            addFault(rep, fmt("%s free list: record %u has no free marker", what, n));
        prev = n;
        n = numGet4(p + KF_MARKER_LEN);
    }
}

// The record rule: records 1 .. recsInUse + free are exactly the records in use and
// the free ones, so with an empty free list records 1 .. recsInUse are in use.  Each
// of them is in the file: a count past its end names records that are not there.
void checkFreeRange(const Image &img, KfCheckReport &rep, const RecordBits &freeSet, const char *what) {
    uint64_t total = uint64_t(img.hdr.recsInUse) + freeSet.count;
    if (total > img.wholeRecords)
        addFault(rep, fmt("%s: %u records in use and %u free, but the file holds %u records", what, img.hdr.recsInUse,
                          freeSet.count, img.wholeRecords));
    if (total < img.wholeRecords)
        freeSet.each(uint32_t(total + 1), img.wholeRecords, [&](uint32_t n) {
            addFault(rep, fmt("%s free list: record %u above recsInUse + free records (%llu)", what, n,
                              (unsigned long long)total));
        });
}

// The data file an index points into, checked before the index's walk so that each
// data pointer is checked as the walk meets it.
struct DataSide {
    Image img;
    RecordBits freeSet;
    bool usable = false;
    uint64_t total = 0;
    KfCheckReport rep;          // its faults, then those of the pointers into it

    void prepare(const std::string &path, KfCheckReport &main) {
        if (!load(path, img)) {
            main.dataUnreadable = true;
            return;
        }
        main.dataDirty = img.hdr.dirty;
        if (img.hdr.fileType != KF_TYPE_DATA) {
            addFault(rep, "data file " + path + ": not a data file");
            return;
        }
        if (!checkHeader(img, rep, "data file")) return;
        checkFreeList(img, rep, freeSet, "data file");
        checkFreeRange(img, rep, freeSet, "data file");
        total = uint64_t(img.hdr.recsInUse) + freeSet.count;
        usable = true;
    }

    void pointer(uint32_t d) {
        if (!usable || d == 0) return;
        if (d > total)
            addFault(rep, fmt("data pointer %u beyond the data file's records in use (%llu)", d,
                              (unsigned long long)total));
        else if (freeSet.has(d))
            addFault(rep, fmt("data pointer %u names a free data record", d));
        else if (d > img.wholeRecords)
            addFault(rep, fmt("data pointer %u beyond the end of the data file (%u records)", d, img.wholeRecords));
    }
};

struct TreeWalk {
    const Image &img;
    KfCheckReport &rep;
    const RecordBits &freeSet;
    DataSide *data;
    RecordBits seen;
    int itemLen, keyLen;
    int leafDepth = -1;
    std::vector<uint8_t> prevKey;
    bool havePrev = false;

    TreeWalk(const Image &i, KfCheckReport &r, const RecordBits &fs, DataSide *d, int il, int kl)
        : img(i), rep(r), freeSet(fs), data(d), itemLen(il), keyLen(kl) {
        seen.size(img.wholeRecords);
    }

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
            addFault(rep, fmt("node %u entry %d: key out of order", node, i));
        // Sequence numbers come from dupSeq, which only grows: a larger one would be
        // handed out again (while dupSeq has not passed the 24 bits of the suffix).
        uint32_t seq = img.hdr.dupKeys ? uint32_t(numGet3(key + keyLen)) : 0;
        if (seq > img.hdr.dupSeq && img.hdr.dupSeq <= uint32_t(KF_MAX_REC3))
            addFault(rep, fmt("node %u entry %d: duplicate sequence %u above dupSeq %u", node, i, seq,
                              img.hdr.dupSeq));
        prevKey = k;
        havePrev = true;
        rep.keys++;
    }

    // In-order walk of the subtree at n, at tree level `level` (root 1).
    void walk(uint32_t n, int level, bool root) {
        if (n > img.wholeRecords || n > KF_MAX_REC3) {
            addFault(rep, fmt("node record %u out of range (last record %u)", n, img.wholeRecords));
            return;
        }
        if (!seen.insert(n)) {
            addFault(rep, fmt("node %u reached twice (cycle or shared child)", n));
            return;
        }
        if (freeSet.has(n)) addFault(rep, fmt("node %u is also on the free list", n));
        if (level > KF_MAX_DEPTH) {
            addFault(rep, fmt("node %u at level %d: deeper than %d", n, level, int(KF_MAX_DEPTH)));
            return;
        }
        if (level > rep.depth) rep.depth = level;
        // This level's own copy: the walks below read other records.
        const uint8_t *r = record(img, n);
        const std::vector<uint8_t> node(r, r + img.hdr.recLen);
        const uint8_t *p = node.data();
        int count = p[0];
        if (count > KF_MAX_KEYS) {
            addFault(rep, fmt("node %u: %d entries (at most 14)", n, count));
            return;
        }
        if (count < (root ? 1 : KF_MIN_KEYS))
            addFault(rep, fmt("node %u: %d entries (at least %d)", n, count, root ? 1 : int(KF_MIN_KEYS)));
        rep.nodes++;
        auto entry = [&](int i) { return p + KF_NODE_HEAD + i * (itemLen + 6); };
        uint32_t left = uint32_t(numGet3(p + 1));
        bool leaf = left == 0;
        for (int i = 0; i < count; i++) {
            bool childLeaf = numGet3(entry(i) + itemLen) == 0;
            if (childLeaf != leaf) addFault(rep, fmt("node %u entry %d: leaf and inner children mixed", n, i));
        }
        if (leaf) {
            if (leafDepth < 0) leafDepth = level;
            else if (leafDepth != level)
                addFault(rep, fmt("leaf %u at level %d, other leaves at level %d", n, level, leafDepth));
        }
        if (left != 0) walk(left, level + 1, false);
        for (int i = 0; i < count; i++) {
            const uint8_t *e = entry(i);
            visitKey(e, n, i);
            uint32_t d = uint32_t(numGet3(e + itemLen + 3));
            if (d == 0) addFault(rep, fmt("node %u entry %d: data pointer 0", n, i));
            if (data) data->pointer(d);
            uint32_t child = uint32_t(numGet3(e + itemLen));
            if (child != 0) walk(child, level + 1, false);
        }
    }
};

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
        RecordBits freeSet;
        checkFreeList(img, rep, freeSet, what);
        checkFreeRange(img, rep, freeSet, what);
        rep.freeRecs = freeSet.count;
        if (rep.isIndex) {
            DataSide data;
            if (!dataPath.empty()) data.prepare(dataPath, rep);
            TreeWalk tw(img, rep, freeSet, dataPath.empty() ? nullptr : &data, int16_t(h.itemLen), rep.keyLen);
            if (h.rootRec != 0) tw.walk(h.rootRec, 1, true);
            if (rep.keys != h.keyCount) addFault(rep, fmt("keyCount %u, keys found %u", h.keyCount, rep.keys));
            if (rep.nodes != h.recsInUse) addFault(rep, fmt("recsInUse %u, nodes reachable %u", h.recsInUse, rep.nodes));
            uint64_t total = uint64_t(h.recsInUse) + freeSet.count;
            if (total < img.wholeRecords)
                tw.seen.each(uint32_t(total + 1), img.wholeRecords, [&](uint32_t n) {
                    addFault(rep, fmt("node %u above recsInUse + free records (%llu)", n, (unsigned long long)total));
                });
            for (const std::string &f : data.rep.faults) addFault(rep, f);
            rep.moreFaults += data.rep.moreFaults;
        } else if (!dataPath.empty()) {
            addFault(rep, "a data file takes no second file");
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
    if (rep.moreFaults) out << "  and " << rep.moreFaults << " more faults\n";
    if (rep.dataUnreadable) out << "  data file unreadable (missing, or shorter than the 208-byte header)\n";
    else if (!rep.faults.empty()) out << "  damaged\n";
    else out << (rep.dirty || rep.dataDirty ? "  sound\n" : "  clean\n");
    if (rep.dirty) out << "  marked dirty: the engine refuses to open it\n";
    if (rep.dataDirty) out << "  data file marked dirty: the engine refuses to open it\n";
    return out.str();
}
