// Crafted files and caller mistakes: each case must end in its documented result, never
// in a program exit, an endless loop or a wrong answer.  Every case runs in a child
// process with an alarm, so an exit (say the page stack's) or a hang is reported as
// such instead of ending or stopping the test run.
#include "tests/unit/keyfile/kftest.h"

#include "tools/kfcheck/kfcheck.h"

#include <sanitizer/lsan_interface.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

namespace {

using Bytes = std::vector<uint8_t>;

const int kAlarmSeconds = 10;

// Runs fn in a child process and returns its outcome text, or what ended it instead:
// "exit N: <standard output>", "hang", "signal N".
std::string isolated(const std::function<std::string()> &fn) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(out[0]);
        __lsan_disable();   // an exit inside the engine leaves its blocks behind
        alarm(kAlarmSeconds);
        if (!std::freopen("stdout.txt", "w", stdout)) _exit(99);
        std::string r = fn();
        if (write(out[1], r.data(), r.size()) != ssize_t(r.size())) _exit(98);
        _exit(0);
    }
    close(out[1]);
    std::string r;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? "hang" : "signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) {
        Bytes text = readFile("stdout.txt");
        return "exit " + std::to_string(WEXITSTATUS(status)) + ": " + std::string(text.begin(), text.end());
    }
    return r;
}

// ---------------------------------------------------------------- crafted indexes

// A node of a crafted index of 19-byte string keys (22 with duplicates): record
// numbers of the left child and of each entry's child; keys are numbered in the
// tree's in-order, "K00001" up, unless given.
struct CNode {
    uint32_t left = 0;
    std::vector<uint32_t> children;
    std::vector<int> keys;      // key numbers; empty: numbered in order
    std::vector<uint32_t> seqs; // duplicate suffixes (duplicate index only)
};

std::string keyName(int n) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "K%05d", n);
    return buf;
}

void numberInOrder(std::vector<CNode> &nodes, uint32_t n, int &next, std::set<uint32_t> &seen) {
    if (n == 0 || n > nodes.size() || !seen.insert(n).second) return;
    CNode &node = nodes[n - 1];
    numberInOrder(nodes, node.left, next, seen);
    bool fill = node.keys.empty();
    for (size_t i = 0; i < node.children.size(); i++) {
        if (fill) node.keys.push_back(next++);
        numberInOrder(nodes, node.children[i], next, seen);
    }
}

// Writes the index: record i + 1 is nodes[i]; data pointer of key n is n.
void craft(const char *path, std::vector<CNode> nodes, uint32_t root, bool dups = false) {
    int next = 1;
    std::set<uint32_t> seen;
    numberInOrder(nodes, root, next, seen);
    const int itemLen = dups ? 22 : 19;
    KfHeader h{};
    h.itemLen = itemLen;
    h.fileType = 1;
    h.seven = 7;
    h.recLen = uint16_t(14 * itemLen + 89);
    h.recsInUse = uint32_t(nodes.size());
    h.rootRec = root;
    h.dupKeys = dups;
    for (const CNode &n : nodes) {
        h.keyCount += uint32_t(n.children.size());
        for (uint32_t s : n.seqs) h.dupSeq = std::max(h.dupSeq, s);
    }
    Bytes file(KF_HEADER_SIZE + nodes.size() * h.recLen, 0);
    std::memcpy(file.data(), &h, KF_HEADER_SIZE);
    for (size_t r = 0; r < nodes.size(); r++) {
        const CNode &n = nodes[r];
        uint8_t *p = file.data() + KF_HEADER_SIZE + r * h.recLen;
        p[0] = uint8_t(n.children.size());
        numPut3(p + 1, int32_t(n.left));
        for (size_t i = 0; i < n.children.size(); i++) {
            uint8_t *e = p + KF_NODE_HEAD + i * size_t(itemLen + 6);
            std::string k = keyName(n.keys[i]);
            std::memcpy(e, k.data(), k.size());
            if (dups) numPut3(e + 19, int32_t(i < n.seqs.size() ? n.seqs[i] : 0));
            numPut3(e + itemLen, int32_t(n.children[i]));
            numPut3(e + itemLen + 3, n.keys[i]);
        }
    }
    writeFile(path, file);
}

// levels nodes chained by their left links, each with `entries` entries: record 1
// is the top, record `levels` the bottom leaf.  With siblings, entry 0 of every node
// above the bottom has a leaf of `entries` entries as its child.
std::vector<CNode> chain(int levels, int entries, bool siblings) {
    std::vector<CNode> nodes(static_cast<size_t>(levels));
    for (int l = 0; l < levels; l++) {
        nodes[size_t(l)].left = l + 1 < levels ? uint32_t(l + 2) : 0;
        nodes[size_t(l)].children.assign(size_t(entries), 0);
    }
    if (siblings) {
        for (int l = 0; l + 1 < levels; l++) {
            nodes.push_back(CNode{});
            nodes.back().children.assign(size_t(entries), 0);
            nodes[size_t(l)].children[0] = uint32_t(nodes.size());
        }
    }
    return nodes;
}

std::string str(int32_t r) { return std::to_string(r); }

// An outcome of several results, in the order they were taken (the operands of <<
// are evaluated left to right; those of + are not).
struct Out {
    std::string s;
    Out &operator<<(int32_t r) { return *this << str(r); }
    Out &operator<<(const std::string &t) {
        s += (s.empty() ? "" : " ") + t;
        return *this;
    }
};

Bytes k19(const std::string &s) { return key(s, 19); }

// "r unchanged" or "r changed": the result, and whether the file's records and header
// counters are as they were once the handle is closed (a close writes the header
// again, with the open count and cursor of this run).
std::string resultAndFile(int32_t r, const char *path, const Bytes &before) {
    filCloseAll();
    Bytes after = readFile(path);
    KfHeader a = diskHeader(after), b = diskHeader(before);
    bool same = after.size() == before.size() && std::equal(after.begin() + KF_HEADER_SIZE, after.end(),
                                                             before.begin() + KF_HEADER_SIZE);
    same = same && a.recsInUse == b.recsInUse && a.keyCount == b.keyCount && a.freeHead == b.freeHead &&
           a.rootRec == b.rootRec && a.dupSeq == b.dupSeq && a.dirty == 0;
    return str(r) + (same ? " unchanged" : " changed");
}

// Walks from btrFirst (btrLast) with btrNext (btrPrev) and lists the results, up to
// the first -1 or the first repeat of the key: a walk that has not ended after twice
// the keys there are is "endless".
std::string walk(int16_t h, bool forward, int limit) {
    Bytes out(20, 0), last;
    std::string seen;
    int32_t r = forward ? btrFirst(h, out.data()) : btrLast(h, out.data());
    for (int i = 0; i < limit; i++) {
        seen += (seen.empty() ? "" : " ") + str(r);
        if (r <= 0) return seen;
        if (out == last) return seen;
        last = out;
        r = forward ? btrNext(h, out.data()) : btrPrev(h, out.data());
    }
    return "endless";
}

// A 2-level tree of 40 raw 2-byte keys built by the engine, committed.
void rawKeys(const char *path) {
    filCreate(path, 2, 2, 0);
    int16_t h = filOpen(path);
    for (int n = 0; n < 40; n++) {
        uint8_t k[2] = {uint8_t(n * 37 % 256), uint8_t(n * 11 % 7)};
        btrInsert(h, k, n + 1);
    }
    filClose(h);
}

void patch(const char *path, size_t off, const Bytes &bytes) {
    Bytes f = readFile(path);
    std::memcpy(f.data() + off, bytes.data(), bytes.size());
    writeFile(path, f);
}

struct Case {
    const char *id;     // the test's name
    const char *name;
    std::function<std::string()> run;
    const char *want;
};

const Case cases[] = {
    // The page stack: the deepest accepted tree takes the worst insertion and deletion.
    {"InsertBelowTenFullLevels",
     "insert below a chain of 10 full nodes (deeper than 9 levels)",
     [] {
         craft("H.KEY", chain(10, 14, false), 1);
         Bytes before = readFile("H.KEY");
         int16_t h = filOpen("H.KEY");
         return resultAndFile(btrInsert(h, k19("A").data(), 1), "H.KEY", before);
     },
     "-1 unchanged"},
    {"InsertThatWouldAddATenthLevel",
     "insert below a chain of 9 full nodes (it would add a tenth level)",
     [] {
         craft("H.KEY", chain(9, 14, false), 1);
         Bytes before = readFile("H.KEY");
         int16_t h = filOpen("H.KEY");
         return resultAndFile(btrInsert(h, k19("A").data(), 1), "H.KEY", before);
     },
     "-1 unchanged"},
    {"InsertSplittingEightFullLevels",
     "insert below a chain of 8 full nodes splits all of them",
     [] {
         craft("H.KEY", chain(8, 14, false), 1);
         int16_t h = filOpen("H.KEY");
         Out o;
         o << btrInsert(h, k19("A").data(), 7777) << btrFind(h, k19("A").data());
         o << "depth" << filHeader(h)->depth << btrFind(h, k19(keyName(8 * 14)).data());
         return o.s;
     },
     "7777 7777 depth 9 112"},
    {"DeleteMergingEightLevels",
     "delete the smallest key of an 8-level chain of 7-entry nodes with 7-entry siblings",
     [] {
         craft("H.KEY", chain(8, 7, true), 1);
         int16_t h = filOpen("H.KEY");
         Out o;
         o << btrDelete(h, k19(keyName(1)).data()) << btrFind(h, k19(keyName(1)).data());
         return (o << int32_t(filHeader(h)->keyCount)).s;
     },
     "1 0 104"},
    {"DeleteMergingNineLevels",
     "delete the smallest key of a 9-level chain of 7-entry nodes with 7-entry siblings",
     [] {
         craft("H.KEY", chain(9, 7, true), 1);
         int16_t h = filOpen("H.KEY");
         Out o;
         o << btrDelete(h, k19(keyName(1)).data()) << int32_t(filHeader(h)->keyCount);
         return o.s;
     },
     "1 118"},
    {"DeleteInTenLevels",
     "delete from a 10-level chain",
     [] {
         craft("H.KEY", chain(10, 7, true), 1);
         Bytes before = readFile("H.KEY");
         int16_t h = filOpen("H.KEY");
         return resultAndFile(btrDelete(h, k19(keyName(1)).data()), "H.KEY", before);
     },
     "-1 unchanged"},
    // Walks: each step moves strictly on, or the walk stops.
    {"StepBackIntoAnEarlierKey",
     "root [K5] over [K1] and [K2]: a step back into an earlier key is refused",
     [] {
         craft("H.KEY", {{2, {3}, {5}, {}}, {0, {0}, {1}, {}}, {0, {0}, {2}, {}}}, 1);
         int16_t h = filOpen("H.KEY");
         Bytes out(20, 0);
         Out o;
         o << walk(h, true, 10) << "/" << btrNext(h, out.data()) << btrPrev(h, out.data()) << "/";
         return (o << walk(h, false, 10)).s;
     },
     "1 5 -1 / -1 1 / 2 1 1"},
    {"RawKeysReadAsIntegers",
     "raw keys read as 16-bit integers: both walks end",
     [] {
         rawKeys("H.KEY");
         patch("H.KEY", 2, {3, 0});
         int16_t h = filOpen("H.KEY");
         std::string f = walk(h, true, 80), b = walk(h, false, 80);
         return std::string(f == "endless" ? "endless" : "ends") + " " + (b == "endless" ? "endless" : "ends");
     },
     "ends ends"},
    {"LeafLinkedToAnotherLeaf",
     "a leaf's left link pointed at another leaf: both walks end",
     [] {
         rawKeys("H.KEY");
         Bytes f = readFile("H.KEY");
         KfHeader hd = diskHeader(f);
         auto rec = [&](uint32_t n) { return f.data() + KF_HEADER_SIZE + (n - 1) * hd.recLen; };
         uint32_t firstLeaf = uint32_t(numGet3(rec(hd.rootRec) + 1)), other = 1;
         while (other == hd.rootRec || other == firstLeaf) other++;
         numPut3(rec(other) + 1, int32_t(firstLeaf));
         writeFile("H.KEY", f);
         int16_t h = filOpen("H.KEY");
         std::string w = walk(h, true, 80), b = walk(h, false, 80);
         return std::string(w == "endless" ? "endless" : "ends") + " " + (b == "endless" ? "endless" : "ends");
     },
     "ends ends"},
    {"FindDataInACycle",
     "btrFindData over duplicates in the cycle shape",
     [] {
         craft("H.KEY", {{2, {3}, {5}, {5}}, {0, {0}, {1}, {1}}, {0, {0}, {2}, {2}}}, 1, true);
         // Keys K00005, K00001, K00002 with sequences 5, 1, 2: made one caller key.
         Bytes f = readFile("H.KEY");
         KfHeader hd = diskHeader(f);
         for (uint32_t r = 1; r <= 3; r++) std::memcpy(f.data() + KF_HEADER_SIZE + (r - 1) * hd.recLen + 4, "SAME\0\0", 6);
         writeFile("H.KEY", f);
         int16_t h = filOpen("H.KEY");
         Out o;
         return (o << btrFindData(h, k19("SAME").data(), 9) << btrFindData(h, k19("SAME").data(), 2)).s;
     },
     "0 0"},
    // Right answers.
    {"FindDataPastEqualDuplicates",
     "duplicates (K,5), (K,5), (K,7): btrFindData finds 7 past the equal pair",
     [] {
         filCreate("H.KEY", 19, 0x81, 0);
         int16_t h = filOpen("H.KEY");
         for (int32_t d : {5, 5, 7}) btrInsert(h, k19("K").data(), d);
         Out o;
         for (int32_t d : {7, 5, 9}) o << btrFindData(h, k19("K").data(), d);
         return o.s;
     },
     "7 5 0"},
    {"DuplicateSequenceExhausted",
     "the last duplicate sequence number, then one more duplicate",
     [] {
         filCreate("H.KEY", 19, 0x81, 0);
         int16_t h = filOpen("H.KEY");
         btrInsert(h, k19("K").data(), 1);
         filHeader(h)->dupSeq = 0xFFFFFE;
         Out o;
         o << btrInsert(h, k19("K").data(), 2) << btrInsert(h, k19("K").data(), 3) << btrInsert(h, k19("NEW").data(), 4);
         o << int32_t(filHeader(h)->keyCount) << int32_t(filHeader(h)->dupSeq) << filClose(h);
         return (o << kfCheck("H.KEY").status).s;
     },
     "2 -1 4 3 16777215 0 0"},
    {"DataPointerOutOfRange",
     "btrInsert of data pointers 0, -1 and 1000000h, then 1",
     [] {
         filCreate("H.KEY", 19, 1, 0);
         int16_t h = filOpen("H.KEY");
         Out o;
         for (int32_t d : {0, -1, 0x1000000, 1}) o << btrInsert(h, k19("K").data(), d);
         return (o << int32_t(filHeader(h)->keyCount) << filClose(h)).s;
     },
     "-1 -1 -1 1 1 0"},
    {"RecordFreedTwiceOrNeverHandedOut",
     "recFree of a free record, of numbers never handed out, of an unwritten one",
     [] {
         filCreate("H.DTA", 40, 6, 0);
         int16_t h = filOpen("H.DTA");
         uint8_t rec[40] = {1};
         for (int n = 1; n <= 3; n++) recWrite(h, recAlloc(h), rec);
         Out o;
         o << recFree(h, 2) << recFree(h, 2) << recFree(h, 4) << recFree(h, 99);
         o << recAlloc(h) << recAlloc(h);     // record 2 from the free list, then 4, not written
         o << recFree(h, 4) << recFree(h, 4) << recAlloc(h) << int32_t(filHeader(h)->recsInUse) << filClose(h);
         return (o << kfCheck("H.DTA").status).s;
     },
     "0 -1 -1 -1 2 4 0 -1 4 4 0 0"},
    {"StepFromAKeyAboveEveryEntry",
     "btrNext after btrFind of a key above every entry comes back to the last, then stays",
     [] {
         filCreate("H.KEY", 19, 1, 0);
         int16_t h = filOpen("H.KEY");
         btrInsert(h, k19("A").data(), 1);
         btrInsert(h, k19("B").data(), 2);
         Bytes out(20, 0);
         Out o;
         o << btrFind(h, k19("Z").data()) << btrNext(h, out.data()) << btrNext(h, out.data()) << btrPrev(h, out.data());
         return o.s;
     },
     "0 2 2 1"},
};

class Hostile : public KfTest, public ::testing::WithParamInterface<Case> {};

void PrintTo(const Case &c, std::ostream *os) { *os << c.id; }

TEST_P(Hostile, EndsInItsResult) {
    EXPECT_EQ(isolated(GetParam().run), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.id); });

}  // namespace
