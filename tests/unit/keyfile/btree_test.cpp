// B-tree search, insertion, deletion and the cursor, on small trees whose node records
// are checked on disk after the commit.
#include "tests/unit/keyfile/kftest.h"

#include "platform/host/host_faults.h"
#include "platform/platform.h"
#include "tools/kfcheck/kfcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

// The zero-padded number makes string order agree with numeric order for 0 to 999, so K010 sorts
// below K100. The walks and the expected leaf contents rest on that.
std::string name(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "K%03d", n);
    return buf;
}

// A fixture for one index, T.KEY, whose keys are passed at the index's own item length. Tests
// change the tree through insert() and remove(), move the cursor with step(), and call commit()
// before they look at node records in the file.
class TreeTest : public KfTest {
protected:
    // Expects handle 0, so no other file may be open at this point. A test that calls this in a
    // loop must close the handle, discard and delete T.KEY at the end of a round. The defaults
    // give 19-byte string keys; the signed integer test passes length 2 and kind 3.
    void open(int16_t length = 19, int16_t type = 1) {
        ASSERT_EQ(filCreate("T.KEY", length, type, 0), 0);
        h_ = filOpen("T.KEY");
        ASSERT_EQ(h_, 0);
        len_ = filItemLen(h_);
    }
    // Gives back d for a new key and the data pointer already stored for a present one, so
    // comparing the result with d also proves that the key was new. Data pointers here are above
    // zero because find and delete answer 0 for an absent key.
    int32_t insert(const std::string &k, int32_t d) { return btrInsert(h_, key(k, size_t(len_)).data(), d); }
    int32_t remove(const std::string &k) { return btrDelete(h_, key(k, size_t(len_)).data()); }
    int32_t find(const std::string &k) { return btrFind(h_, key(k, size_t(len_)).data()); }
    // Steps with f and returns "data:key".
    std::string step(int32_t (*f)(int16_t, void *)) {
        // One byte more than the key length, zeroed, so the text is terminated even when a key
        // fills its whole length.
        Bytes out(size_t(len_) + 1, 0);
        int32_t r = f(h_, out.data());
        return std::to_string(r) + ":" + reinterpret_cast<const char *>(out.data());
    }
    // The base tree: K000 .. K140 by tens, data = n + 1000: leaves 1 [000..060] and
    // 2 [080..140], root 3 [070].
    void base(const std::vector<int> &extra = {}) {
        // A failed ASSERT inside open() or this helper leaves only the helper, not the calling
        // test, which then runs on with an incomplete tree.
        open();
        for (int n = 0; n <= 140; n += 10) ASSERT_EQ(insert(name(n), n + 1000), n + 1000);
        // The extra keys go in after the split, in the order given, so a caller decides which leaf
        // grows and when it splits. With {150}, leaf 2 rises from 7 entries to 8 and leaf 1 stays
        // at 7.
        for (int n : extra) ASSERT_EQ(insert(name(n), n + 1000), n + 1000);
    }
    // Flushes first, because kfCheck() and readFile() look at the file and not at the nodes in
    // memory. The checks are EXPECT and not ASSERT since a function that returns a value cannot
    // use the latter. The bytes returned are a snapshot that later changes to the tree leave
    // alone.
    Bytes commit() {
        EXPECT_EQ(filFlush(h_), 0);
        KfCheckReport rep = kfCheck("T.KEY");
        EXPECT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "T.KEY");
        return readFile("T.KEY");
    }
    int16_t h_ = -1;
    int16_t len_ = 0;
};

// Both ends are included: names(0, 60) gives seven keys and names(70, 70) gives one.
std::vector<std::string> names(int from, int to, int by = 10) {
    std::vector<std::string> v;
    for (int n = from; n <= to; n += by) v.push_back(name(n));
    return v;
}

// Record numbers start at 1, which leaves 0 free to mean none: a rootRec of 0 is an empty tree,
// and a left of 0 marks a leaf.
TEST_F(TreeTest, FirstInsertCreatesRootRecordOne) {
    open();
    ASSERT_EQ(insert("A", 5), 5);
    KfHeader *f = filHeader(h_);
    EXPECT_EQ(f->rootRec, 1u);
    EXPECT_EQ(f->keyCount, 1u);
    EXPECT_EQ(f->recsInUse, 1u);
    DiskNode root = diskNode(commit(), 1);
    EXPECT_EQ(root.count, 1);
    EXPECT_EQ(root.left, 0u);
}

// A node holds 14 entries, so the fifteenth splits it into 7, a separator and 7. The lower half
// stays in record 1, the upper half goes to record 2 and the new root becomes record 3. The three
// orders bring the last key in at the right end, at the left end and as the median itself, K070,
// which then goes straight up into the root; the resulting file must have the same shape.
TEST_F(TreeTest, FifteenthKeySplitsTheRoot) {
    const std::vector<std::vector<int>> orders = {
        {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140},
        {140, 130, 120, 110, 100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 0},
        {0, 10, 20, 30, 40, 50, 60, 80, 90, 100, 110, 120, 130, 140, 70},
    };
    for (const auto &order : orders) {
        SCOPED_TRACE("first key " + std::to_string(order[0]) + ", last " + std::to_string(order.back()));
        open();
        for (int n : order) ASSERT_EQ(insert(name(n), n + 1000), n + 1000);
        Bytes file = commit();
        KfHeader hd = diskHeader(file);
        EXPECT_EQ(hd.recsInUse, 3u);
        EXPECT_EQ(hd.rootRec, 3u);
        DiskNode left = diskNode(file, 1), right = diskNode(file, 2), root = diskNode(file, 3);
        EXPECT_EQ(left.keys, names(0, 60));
        EXPECT_EQ(right.keys, names(80, 140));
        EXPECT_EQ(root.keys, names(70, 70));
        EXPECT_EQ(root.left, 1u);
        EXPECT_EQ(root.children[0], 2u);
        EXPECT_EQ(root.data[0], 1070u);
        // The next round calls open() again, which needs handle 0 free and a newly created T.KEY.
        ASSERT_EQ(filClose(h_), 0);
        filDiscard();
        std::remove("T.KEY");
    }
}

TEST_F(TreeTest, InsertOfAPresentKeyChangesNothing) {
    base();
    Bytes before = commit();
    // The offered pointer 7 must not replace 1030, the one stored for K030.
    EXPECT_EQ(insert(name(30), 7), 1030) << "the stored data pointer";
    EXPECT_EQ(filHeader(h_)->keyCount, 15u);
    Bytes after = commit();
    // Node records begin at byte 208, so this compares the nodes alone and says nothing about the
    // header bytes in front of them.
    EXPECT_EQ(Bytes(before.begin() + 208, before.end()), Bytes(after.begin() + 208, after.end()));
}

// One deletion from the base tree and the layout expected on disk after it. A freeHead of 0 means
// that no record is free.
struct RebalanceCase {
    const char *name;
    std::vector<int> extra;     // keys added to the base tree
    int removed;
    std::vector<std::string> leaf1, leaf2, root;   // leaf2 empty: merged into one leaf
    uint32_t rootRec, recsInUse, freeHead;
};

// A leaf must keep 7 entries; the deletion takes one to 6. A sibling of s entries, if above 7,
// lends (s - 6) / 2 rounded down: 8 and 9 lend 1, 10 lends 2, 14 lends 4. Entries rotate through
// the root: with a right sibling of 10, separator 70 and key 80 move into leaf 1 and 90 becomes
// the separator. A sibling of 7 cannot lend, so 6 entries, the separator and 7 entries merge into
// one full node of 14, the root is left without keys, and record 1 becomes the root.
TEST_F(TreeTest, BorrowMergeAndRootShrink) {
    const RebalanceCase cases[] = {
        {"right sibling of 8 lends 1", {150}, 0, names(10, 70), names(90, 150), names(80, 80), 3, 3, 0},
        {"right sibling of 9 lends 1", {150, 160}, 0, names(10, 70), names(90, 160), names(80, 80), 3, 3, 0},
        {"right sibling of 10 lends 2", {150, 160, 170}, 0, names(10, 80), names(100, 170), names(90, 90), 3, 3, 0},
        {"right sibling of 14 lends 4", {150, 160, 170, 180, 190, 200, 210}, 0, names(10, 100), names(120, 210),
         names(110, 110), 3, 3, 0},
        {"right sibling of 7 merges, root shrinks", {}, 0, names(10, 140), {}, {}, 1, 1, 3},
        {"left sibling of 8 lends 1", {1}, 140, {"K000", "K001", "K010", "K020", "K030", "K040", "K050"},
         names(70, 130), names(60, 60), 3, 3, 0},
        {"left sibling of 10 lends 2", {1, 2, 3}, 140,
         {"K000", "K001", "K002", "K003", "K010", "K020", "K030", "K040"}, names(60, 130), names(50, 50), 3, 3, 0},
        {"left sibling of 7 merges, root shrinks", {}, 140, names(0, 130), {}, {}, 1, 1, 3},
        {"internal key takes its predecessor", {1}, 70, {"K000", "K001", "K010", "K020", "K030", "K040", "K050"},
         names(80, 140), names(60, 60), 3, 3, 0},
        {"internal key, predecessor leaf merges", {}, 70, [] {
             // Removing 70 first lifts its predecessor 60 into the root, which leaves leaf 1 with
             // 6 entries. The merge then brings 60 down again between 50 and 80, so 7 and 7 keys
             // make up the full leaf.
             auto v = names(0, 60);
             auto w = names(80, 140);
             v.insert(v.end(), w.begin(), w.end());
             return v;
         }(),
         {}, {}, 1, 1, 3},
    };
    for (const RebalanceCase &c : cases) {
        SCOPED_TRACE(c.name);
        base(c.extra);
        // Deletion returns the data pointer of the removed entry, which base() set to the key
        // number plus 1000.
        ASSERT_EQ(remove(name(c.removed)), c.removed + 1000);
        EXPECT_EQ(filHeader(h_)->keyCount, 14u + c.extra.size());
        EXPECT_EQ(filHeader(h_)->depth, 0) << "the cursor is void after a deletion";
        Bytes file = commit();
        KfHeader hd = diskHeader(file);
        EXPECT_EQ(hd.rootRec, c.rootRec);
        EXPECT_EQ(hd.recsInUse, c.recsInUse);
        EXPECT_EQ(hd.freeHead, c.freeHead);
        // After a merge record 1 is root and leaf at once, hence the check that it has no left
        // child.
        if (c.leaf2.empty()) {
            EXPECT_EQ(diskNode(file, 1).keys, c.leaf1);
            EXPECT_EQ(diskNode(file, 1).left, 0u);
        } else {
            // In the rows that only borrow, the root stays record 3. Its left is the subtree below
            // the first key and children[0] the one just above it.
            DiskNode root = diskNode(file, 3);
            EXPECT_EQ(root.keys, c.root);
            EXPECT_EQ(diskNode(file, root.left).keys, c.leaf1);
            EXPECT_EQ(diskNode(file, root.children[0]).keys, c.leaf2);
        }
        ASSERT_EQ(filClose(h_), 0);
        filDiscard();
        std::remove("T.KEY");
    }
}

// Three leaves under root [070, 150]: 1 [000 001 010 .. 060] with 8 entries, 2
// [080 .. 140] with 7 and 4 [160 ..] with 7 or 8.  The middle leaf, falling to 6, has a
// sibling on both sides; the right one is asked first, whether it lends or merges.
TEST_F(TreeTest, MiddleLeafTriesItsRightSiblingFirst) {
    // The key must be in the list: erasing the end iterator that find returns for an absent one is
    // undefined.
    auto without = [](std::vector<std::string> v, int n) {
        v.erase(std::find(v.begin(), v.end(), name(n)));
        return v;
    };
    auto join = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> leaf1 = join({"K000", "K001"}, names(10, 60));
    const struct {
        const char *name;
        std::vector<int> extra;
        std::vector<std::string> root;
        std::vector<std::vector<std::string>> leaves;
        uint32_t recsInUse, freeHead;
    } cases[] = {
        {"right sibling of 8 lends 1", {150, 160, 170, 180, 190, 200, 210, 220, 1, 230}, names(70, 160, 90),
         {leaf1, without(names(80, 150), 100), names(170, 230)}, 4, 0},
        {"right sibling of 7 merges", {150, 160, 170, 180, 190, 200, 210, 220, 1}, names(70, 70),
         {leaf1, without(names(80, 220), 100)}, 3, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        base(c.extra);
        ASSERT_EQ(remove(name(100)), 1100);
        Bytes file = commit();
        KfHeader hd = diskHeader(file);
        EXPECT_EQ(hd.recsInUse, c.recsInUse);
        EXPECT_EQ(hd.freeHead, c.freeHead);
        DiskNode root = diskNode(file, hd.rootRec);
        EXPECT_EQ(root.keys, c.root);
        // The left-most subtree hangs on left and the others on children, so this order lists the
        // leaves by ascending key.
        std::vector<std::vector<std::string>> leaves{diskNode(file, root.left).keys};
        for (uint32_t child : root.children) leaves.push_back(diskNode(file, child).keys);
        EXPECT_EQ(leaves, c.leaves);
        ASSERT_EQ(filClose(h_), 0);
        filDiscard();
        std::remove("T.KEY");
    }
}

// The extra key gives leaf 2 eight entries, so it still has the required 7 after the deletion and
// no sibling or separator has to move.
TEST_F(TreeTest, DeleteFromALargeLeafRewritesOnlyIt) {
    base({150});
    Bytes before = commit();
    ASSERT_EQ(remove(name(100)), 1100);
    Bytes after = commit();
    EXPECT_EQ(diskNode(after, 2).keys, (std::vector<std::string>{"K080", "K090", "K110", "K120", "K130", "K140", "K150"}));
    // Cuts out node record n, counted from 1: records are 355 bytes long and follow a 208-byte
    // header, so record 3 starts at 208 + 2 * 355 = 918.
    auto rec = [](const Bytes &f, int n) { return Bytes(f.begin() + 208 + (n - 1) * 355, f.begin() + 208 + n * 355); };
    EXPECT_EQ(rec(before, 1), rec(after, 1));
    EXPECT_EQ(rec(before, 3), rec(after, 3));
    EXPECT_EQ(remove("K555"), 0) << "absent";
    // Sixteen keys less the one removed; the attempt on the absent K555 must not lower the count.
    EXPECT_EQ(filHeader(h_)->keyCount, 15u);
}

// Since 7 and 200 have no common factor, (n * 7) % 200 reaches each key exactly once, in an order
// that jumps through the tree and empties leaves in many places. The commit at the end also has
// the checker go over the emptied file.
TEST_F(TreeTest, DeleteAllKeysEmptiesTheTree) {
    open();
    for (int n = 0; n < 200; n++) ASSERT_EQ(insert(name(n), n + 1), n + 1);
    for (int n = 0; n < 200; n++) ASSERT_EQ(remove(name((n * 7) % 200)), (n * 7) % 200 + 1) << n;
    KfHeader *f = filHeader(h_);
    EXPECT_EQ(f->rootRec, 0u);
    EXPECT_EQ(f->keyCount, 0u);
    EXPECT_EQ(f->recsInUse, 0u);
    commit();
    EXPECT_EQ(remove(name(1)), 0);
    Bytes out(20);
    EXPECT_EQ(btrFirst(h_, out.data()), 0);
}

TEST_F(TreeTest, EmptyIndexGivesZeroEverywhere) {
    open();
    Bytes out(20), k = key("A", 19);
    // A planted value that no real cursor here could have, so that a search which reset or set the
    // cursor on an empty tree would show.
    filHeader(h_)->depth = 3;
    EXPECT_EQ(btrFind(h_, k.data()), 0);
    EXPECT_EQ(filHeader(h_)->depth, 3) << "the cursor is not touched";
    EXPECT_EQ(btrFirst(h_, out.data()), 0);
    EXPECT_EQ(btrLast(h_, out.data()), 0);
    EXPECT_EQ(btrNext(h_, out.data()), 0);
    EXPECT_EQ(btrPrev(h_, out.data()), 0);
    EXPECT_EQ(btrNearest(h_, k.data(), out.data()), 0);
    EXPECT_EQ(btrDelete(h_, k.data()), 0);
    EXPECT_EQ(btrFindData(h_, k.data(), 1), 0);
}

// At either end a step returns the same entry again and the cursor stays there. That is why the
// step back after the repeated C gives B: a cursor that had moved past the end would give C.
TEST_F(TreeTest, StepsStopAtBothEnds) {
    open();
    insert("B", 2);
    insert("C", 3);
    insert("A", 1);
    EXPECT_EQ(step(btrFirst), "1:A");
    EXPECT_EQ(step(btrNext), "2:B");
    EXPECT_EQ(step(btrNext), "3:C");
    EXPECT_EQ(step(btrNext), "3:C");
    EXPECT_EQ(step(btrPrev), "2:B");
    EXPECT_EQ(step(btrPrev), "1:A");
    EXPECT_EQ(step(btrPrev), "1:A");
    EXPECT_EQ(step(btrLast), "3:C");
}

// The answer is the smallest key not below the one asked for, and the last key when there is none:
// BZ gives CAROL, and so does D, though CAROL is below it.
TEST_F(TreeTest, NearestKey) {
    open();
    insert("BOB", 2);
    insert("CAROL", 3);
    insert("ALICE", 1);
    const struct {
        const char *key, *want;
    } cases[] = {{"BZ", "3:CAROL"}, {"BOB", "2:BOB"}, {"D", "3:CAROL"}, {"", "1:ALICE"}, {"ALICE", "1:ALICE"}};
    for (const auto &c : cases) {
        Bytes out(20, 0);
        int32_t r = btrNearest(h_, key(c.key, 19).data(), out.data());
        EXPECT_EQ(std::to_string(r) + ":" + reinterpret_cast<char *>(out.data()), c.want) << c.key;
    }
    // The cursor is on the key found.
    Bytes out(20, 0);
    btrNearest(h_, key("BZ", 19).data(), out.data());
    EXPECT_EQ(step(btrPrev), "2:BOB");
}

// A failed search leaves the cursor between its neighbours: from K035 a step forward gives K040
// and a step back K030. The search is repeated because the first step has already moved the
// cursor. An insertion leaves the cursor on the new key, so the following steps go to that key's
// neighbours.
TEST_F(TreeTest, CursorAfterFindAndInsert) {
    base();
    EXPECT_EQ(find("K035"), 0);
    EXPECT_EQ(step(btrNext), "1040:K040") << "smallest key above an absent one";
    EXPECT_EQ(find("K035"), 0);
    EXPECT_EQ(step(btrPrev), "1030:K030");
    EXPECT_EQ(insert("K075", 75), 75);
    EXPECT_EQ(step(btrNext), "1080:K080");
    EXPECT_EQ(insert("K065", 65), 65);
    EXPECT_EQ(step(btrPrev), "1060:K060");
}

// The depth counts the nodes from the root down to the cursor's entry: 1 on the separator in the
// root, 2 in a leaf.
TEST_F(TreeTest, StepsCrossNodeBoundaries) {
    base();
    EXPECT_EQ(find(name(60)), 1060);
    EXPECT_EQ(step(btrNext), "1070:K070") << "last of a leaf, then the separator";
    EXPECT_EQ(filHeader(h_)->depth, 1);
    EXPECT_EQ(step(btrNext), "1080:K080") << "then the right subtree's left-most leaf";
    EXPECT_EQ(filHeader(h_)->depth, 2);
    EXPECT_EQ(step(btrPrev), "1070:K070");
    EXPECT_EQ(step(btrPrev), "1060:K060");
}

// 337 and 600 have no common factor, so the order is a permutation of all 600 keys and the splits
// happen all over the tree. The commit must come before kfCheck(), which reads the depth from the
// file.
TEST_F(TreeTest, FullWalksInBothDirections) {
    open();
    std::vector<int> order;
    for (int n = 0; n < 600; n++) order.push_back((n * 337) % 600);
    for (int n : order) ASSERT_EQ(insert(name(n), n + 1), n + 1);
    Bytes file = commit();
    EXPECT_EQ(kfCheck("T.KEY").depth, 3);
    EXPECT_EQ(step(btrFirst), "1:K000");
    for (int n = 1; n < 600; n++) ASSERT_EQ(step(btrNext), std::to_string(n + 1) + ":" + name(n));
    EXPECT_EQ(step(btrNext), "600:K599");
    for (int n = 598; n >= 0; n--) ASSERT_EQ(step(btrPrev), std::to_string(n + 1) + ":" + name(n));
    EXPECT_EQ(step(btrPrev), "1:K000");
}

TEST_F(TreeTest, DeleteUnderTheCursorAndStepWithoutOne) {
    base();
    EXPECT_EQ(find(name(40)), 1040);
    EXPECT_EQ(step(btrNext), "1050:K050");
    // A null key means the entry at the cursor. The step before it put the cursor on K050, so that
    // entry goes and not K040, which was searched for.
    EXPECT_EQ(btrDelete(h_, nullptr), 1050) << "the entry the cursor stands on";
    EXPECT_EQ(find(name(50)), 0);
    // The search for the deleted K050 has set a cursor again, so another deletion is needed to
    // void it before the refusal can be checked.
    ASSERT_EQ(remove(name(60)), 1060);
    Bytes out(20);
    EXPECT_EQ(btrNext(h_, out.data()), -1) << "no cursor after a deletion: refused";
    EXPECT_EQ(btrPrev(h_, out.data()), -1);
    EXPECT_EQ(step(btrFirst), "1000:K000");
}

// Kind 1 is a string ending at a zero byte, 3 and 4 are little-endian signed integers, and 0 and
// 0x11 are raw bytes. For integers the low four bits decide, for strings they do not: 0x13
// compares as int16, but 0x11 is raw. In the 0x13 row the values are 1 and 256, so the wanted -1
// is the opposite of what a raw comparison would give.
TEST_F(TreeTest, KeyKindsOrder) {
    const struct {
        const char *name;
        Bytes a, b;
        int16_t kind;
        int want;
    } cases[] = {
        {"string ends at a common zero", {'A', 'B', 0, 'X'}, {'A', 'B', 0, 'Y'}, 1, 0},
        {"raw bytes go on", {'A', 'B', 0, 'X'}, {'A', 'B', 0, 'Y'}, 0, -1},
        {"string bytes are unsigned", {0x80}, {0x7F}, 1, 1},
        {"int16 -1 < 0", {0xFF, 0xFF, 0, 0}, {0, 0, 0, 0}, 3, -1},
        {"int16 -32768 < 32767", {0x00, 0x80, 0, 0}, {0xFF, 0x7F, 0, 0}, 3, -1},
        {"int16 kind in the low four bits", {0x01, 0x00, 0, 0}, {0x00, 0x01, 0, 0}, 0x13, -1},
        {"int16 ignores bytes after 2", {1, 0, 9, 0}, {1, 0, 3, 0}, 3, 0},
        {"int32 -1 < 1", {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0}, 4, -1},
        {"int32 uses 4 bytes", {0, 0, 0, 1}, {0, 0, 0, 2}, 4, -1},
        {"kind 0x11 is raw", {'A', 0, 'X', 0}, {'A', 0, 'Y', 0}, 0x11, -1},
        // Strings are compared a word of four bytes at a time: a zero or a difference
        // anywhere in a word, and in the bytes after the last whole word.
        {"string zero before a difference in a word", {'A', 0, 'X', 'Z', 'Q'}, {'A', 0, 'Y', 'Z', 'Q'}, 1, 0},
        {"string difference before a zero in a word", {'A', 'X', 0, 'Z'}, {'A', 'Y', 0, 'Z'}, 1, -1},
        {"string 01h above a zero", {'A', 'B', 0, 1, 'X'}, {'A', 'B', 0, 1, 'Y'}, 1, 0},
        {"string 01h, no zero", {1, 1, 1, 1, 'B'}, {1, 1, 1, 1, 'A'}, 1, 1},
        {"string 80h and FFh bytes", {0x80, 0xFF, 0x81, 0x7F}, {0x80, 0xFF, 0x81, 0x80}, 1, -1},
        {"string difference in the last bytes", {'U', 'S', 'E', 'R', '0', '1', 'B'}, {'U', 'S', 'E', 'R', '0', '1', 'A'}, 1, 1},
        {"string zero in the last bytes", {'U', 'S', 'E', 'R', 'X', 0, 'B'}, {'U', 'S', 'E', 'R', 'X', 0, 'A'}, 1, 0},
        {"string of 19 bytes all equal", Bytes(19, 'K'), Bytes(19, 'K'), 1, 0},
        {"string length 3", {'A', 'B', 'C'}, {'A', 'B', 'D'}, 1, -1},
    };
    for (const auto &c : cases) {
        // The length is taken from a alone, so a row must give both keys the same number of bytes.
        // Only the sign of the result counts, and the swapped call must give the opposite sign.
        int r = keyCompare(int16_t(c.a.size()), c.a.data(), c.b.data(), c.kind);
        EXPECT_EQ((r > 0) - (r < 0), c.want) << c.name;
        int back = keyCompare(int16_t(c.a.size()), c.b.data(), c.a.data(), c.kind);
        EXPECT_EQ((back > 0) - (back < 0), -c.want) << c.name << " (reversed)";
    }
}

// Every string key of up to 9 bytes made of a common filler with two bytes set from a
// set around the zero test's edges (00h, 01h, 7Fh, 80h, FFh), against the byte-by-byte
// rule: every position of a zero and of a difference within and across words.
TEST_F(TreeTest, StringKeysCompareAsTheByteRuleSays) {
    const uint8_t values[] = {0x00, 0x01, 0x41, 0x7F, 0x80, 0xFF};
    auto rule = [](int n, const Bytes &a, const Bytes &b) {
        for (int i = 0; i < n; i++) {
            // The difference is looked at before the zero, so a key that ends where the other goes
            // on is the smaller one.
            if (a[size_t(i)] != b[size_t(i)]) return a[size_t(i)] < b[size_t(i)] ? -1 : 1;
            if (a[size_t(i)] == 0) return 0;
        }
        return 0;
    };
    for (int n = 1; n <= 9; n++) {
        for (int i = 0; i < n; i++) {
            for (int j = i; j < n; j++) {
                for (uint8_t ai : values) {
                    for (uint8_t bj : values) {
                        Bytes a(size_t(n), 'K'), b(size_t(n), 'K');
                        a[size_t(i)] = ai;
                        // With i below j both keys share byte i and differ at most at j. If the
                        // shared byte is zero, the later difference must not count: for length 5,
                        // i = 1, ai = 0, j = 2 and bj = 41h the result is 0. With i equal to j the
                        // two values meet at the same position.
                        b[size_t(i)] = i == j ? bj : ai;
                        b[size_t(j)] = bj;
                        int r = keyCompare(int16_t(n), a.data(), b.data(), 1);
                        ASSERT_EQ((r > 0) - (r < 0), rule(n, a, b))
                            << "length " << n << ", byte " << i << " = " << int(ai) << ", byte " << j
                            << " of the other = " << int(bj);
                    }
                }
            }
        }
    }
}

// Compared as raw bytes or as unsigned numbers, the negative keys would come after the positive
// ones.
TEST_F(TreeTest, SignedIntegerIndexWalksInNumericOrder) {
    open(2, 3);
    const int16_t values[] = {5, -1, 32767, 0, -32768, 1, 300, -300};
    for (int16_t v : values) {
        uint8_t k[2] = {uint8_t(v), uint8_t(uint16_t(v) >> 8)};
        // The offset keeps the data pointers positive, from 100 for -32768 to 65635 for 32767, and
        // lets the walk check that key and pointer still belong together.
        ASSERT_EQ(btrInsert(h_, k, 100 + v + 32768), 100 + v + 32768);
    }
    std::vector<int16_t> seen;
    uint8_t out[2];
    int32_t r = btrFirst(h_, out);
    for (int i = 0; i < 8; i++) {
        seen.push_back(int16_t(out[0] | out[1] << 8));
        EXPECT_EQ(r, 100 + seen.back() + 32768);
        // The call after the eighth key is a step at the end; its result is not looked at.
        r = btrNext(h_, out);
    }
    EXPECT_EQ(seen, (std::vector<int16_t>{-32768, -300, -1, 0, 1, 5, 300, 32767}));
}

TEST_F(KfTest, TwoIndexesShareTheCache) {
    // Uncommitted insertions into two indexes interleave in the one cache; the commit
    // of either writes back the dirty nodes of both, and the other file is marked
    // dirty by that until its own commit.
    ASSERT_EQ(filCreate("A.KEY", 19, 1, 0), 0);
    ASSERT_EQ(filCreate("B.KEY", 4, 4, 0), 0);
    int16_t a = filOpen("A.KEY"), b = filOpen("B.KEY");
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    // The first index gets its 100 keys in scattered order, the second gets 50 down to -49. Its
    // lowest key is therefore the last one inserted, with data pointer 100.
    for (int n = 0; n < 100; n++) {
        ASSERT_EQ(btrInsert(a, key(name((n * 37) % 100), 19).data(), n + 1), n + 1);
        int32_t v = 50 - n;
        ASSERT_EQ(btrInsert(b, &v, n + 1), n + 1);
    }
    ASSERT_EQ(filFlush(a), 0);
    EXPECT_EQ(diskHeader(readFile("A.KEY")).dirty, 0);
    EXPECT_EQ(diskHeader(readFile("B.KEY")).dirty, 1) << "its nodes were written with the other's commit";
    ASSERT_EQ(filFlush(b), 0);
    for (const char *f : {"A.KEY", "B.KEY"}) {
        KfCheckReport rep = kfCheck(f);
        EXPECT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, f);
        EXPECT_EQ(rep.keys, 100u) << f;
    }
    int32_t out = 0;
    EXPECT_EQ(btrFirst(b, &out), 100) << "the smallest signed key, -49";
    EXPECT_EQ(out, -49);
    ASSERT_EQ(filCloseAll(), 0);
}

// An index of 10-byte string keys that admits duplicates, as the 80h bit added to kind 1 asks.
// Equal keys are told apart by a three-byte sequence number stored behind the key; the item length
// of 10 leaves it out, and so callers pass and receive keys without it.
class DupTest : public KfTest {
protected:
    void SetUp() override {
        KfTest::SetUp();
        ASSERT_EQ(filCreate("D.KEY", 10, 0x81, 0), 0);
        h_ = filOpen("D.KEY");
        ASSERT_EQ(filHasDups(h_), 1);
        ASSERT_EQ(filItemLen(h_), 10);
    }
    Bytes k(const char *s) { return key(s, 10); }
    int16_t h_ = -1;
};

// Only a key that is already present raises dupSeq: the X with pointer 12 takes sequence 1 and the
// one with 13 takes 2, while M, Z and the first X leave it alone.
TEST_F(DupTest, EqualKeysKeepInsertionOrder) {
    ASSERT_EQ(btrInsert(h_, k("M").data(), 1), 1);
    ASSERT_EQ(btrInsert(h_, k("X").data(), 11), 11);
    ASSERT_EQ(btrInsert(h_, k("X").data(), 12), 12);
    ASSERT_EQ(btrInsert(h_, k("X").data(), 13), 13);
    ASSERT_EQ(btrInsert(h_, k("Z").data(), 2), 2);
    KfHeader *f = filHeader(h_);
    EXPECT_EQ(f->dupSeq, 2u);
    EXPECT_EQ(f->keyCount, 5u);
    Bytes out(11, 0);
    EXPECT_EQ(btrFind(h_, k("X").data()), 11) << "the first stored";
    EXPECT_EQ(btrNext(h_, out.data()), 12);
    EXPECT_EQ(numGet3(f->curKey + 10), 1) << "stored with sequence dupSeq + 1";
    EXPECT_EQ(btrNext(h_, out.data()), 13);
    EXPECT_EQ(numGet3(f->curKey + 10), 2);
    EXPECT_STREQ(reinterpret_cast<char *>(out.data()), "X") << "keyOut without the suffix";
    EXPECT_EQ(btrNext(h_, out.data()), 2);
    EXPECT_EQ(btrFindData(h_, k("X").data(), 13), 13);
    EXPECT_EQ(btrFindData(h_, k("X").data(), 12), 12);
    // Pointer 2 belongs to Z, the entry right after the last X, so the search must stop where the
    // key changes and not at a matching pointer.
    EXPECT_EQ(btrFindData(h_, k("X").data(), 2), 0) << "no X has data pointer 2";
    EXPECT_EQ(btrFindData(h_, k("Y").data(), 2), 0);
    ASSERT_EQ(filFlush(h_), 0);
    KfCheckReport rep = kfCheck("D.KEY");
    EXPECT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "D.KEY");
}

TEST_F(DupTest, DeleteByKeyRemovesTheFirstRemainingDuplicate) {
    for (int32_t d : {21, 22, 23}) ASSERT_EQ(btrInsert(h_, k("X").data(), d), d);
    EXPECT_EQ(btrDelete(h_, k("X").data()), 21);
    EXPECT_EQ(btrFind(h_, k("X").data()), 22) << "the first remaining duplicate, sequence 1";
    EXPECT_EQ(btrDelete(h_, k("X").data()), 22) << "and it is really removed";
    EXPECT_EQ(filHeader(h_)->keyCount, 1u);
    EXPECT_EQ(btrFindData(h_, k("X").data(), 22), 0);
    EXPECT_EQ(btrFindData(h_, k("X").data(), 23), 23);
    // The new entry needs a sequence above that of 23, the survivor. Numbering by how many
    // duplicates remain would give it 1 and sort it before 23.
    ASSERT_EQ(btrInsert(h_, k("X").data(), 24), 24);
    Bytes out(11, 0);
    EXPECT_EQ(btrFind(h_, k("X").data()), 23);
    EXPECT_EQ(btrNext(h_, out.data()), 24) << "a new duplicate sorts after the old ones";
    // The cursor stands on 24 after the step, so the null key removes the later duplicate, which
    // deletion by key would not reach first.
    EXPECT_EQ(btrDelete(h_, nullptr), 24);
    EXPECT_EQ(btrDelete(h_, k("X").data()), 23);
    EXPECT_EQ(btrDelete(h_, k("X").data()), 0);
}

// The pointer passed is that of entry C, where the search for B lands, so only the key comparison
// can turn it down. The cursor is left on D, as the following step to E shows.
TEST_F(DupTest, FindDataOfAnAbsentKeyStepsOnOnce) {
    for (const char *s : {"A", "C", "D", "E"}) ASSERT_EQ(btrInsert(h_, k(s).data(), s[0]), s[0]);
    // btrFind of B lands on C and finds it different; btrFindData steps on to D.
    EXPECT_EQ(btrFindData(h_, k("B").data(), 'C'), 0);
    Bytes out(11, 0);
    EXPECT_EQ(btrNext(h_, out.data()), 'E');
}

TEST_F(DupTest, StringKeysEndAtTheTerminator) {
    // Bytes after the zero byte are not part of a string key: "AB" with junk after its
    // terminator is a duplicate of "AB", also once the first "AB" is gone.
    Bytes junk = k("AB");
    junk[3] = 'X';
    ASSERT_EQ(btrInsert(h_, k("AB").data(), 1), 1);
    ASSERT_EQ(btrInsert(h_, junk.data(), 2), 2);
    // The count shows that the key with the junk was stored as a duplicate and not as a key of its
    // own.
    EXPECT_EQ(filHeader(h_)->dupSeq, 1u);
    EXPECT_EQ(btrFind(h_, junk.data()), 1);
    ASSERT_EQ(btrDelete(h_, k("AB").data()), 1);
    EXPECT_EQ(btrFind(h_, k("AB").data()), 2) << "the first remaining duplicate";
    EXPECT_EQ(btrFindData(h_, k("AB").data(), 2), 2);
}

TEST_F(DupTest, ManyDuplicatesSplitNodes) {
    for (int32_t d = 1; d <= 100; d++) ASSERT_EQ(btrInsert(h_, k(d % 3 ? "SAME" : "OTHER").data(), d), d);
    Bytes out(11, 0);
    int32_t r = btrFind(h_, k("SAME").data());
    std::vector<int32_t> seen;
    // SAME sorts after OTHER, so the walk runs to the end of the index, where a step returns the
    // last entry again. A repeated pointer is therefore the end mark, which works because the 100
    // pointers are all different.
    while (true) {
        seen.push_back(r);
        int32_t next = btrNext(h_, out.data());
        if (next == r) break;
        r = next;
    }
    std::vector<int32_t> want;
    for (int32_t d = 1; d <= 100; d++)
        if (d % 3) want.push_back(d);
    EXPECT_EQ(seen, want);
    for (int32_t d = 1; d <= 100; d += 7) EXPECT_EQ(btrFindData(h_, k(d % 3 ? "SAME" : "OTHER").data(), d), d);
    ASSERT_EQ(filFlush(h_), 0);
    EXPECT_EQ(kfCheck("D.KEY").status, KFC_CLEAN);
}

}  // namespace

namespace {

// A walk in name order of a user pair held as the store holds it (both files read/write
// deny-write, so the host's block cache serves them), over a tree of three levels or more whose
// leaves the five node slots cannot keep: every key comes in order with its own record,
// whatever the read-ahead of the next record does, and once the files have been read
// the walk makes no system call.
TEST_F(KfTest, AWalkOfAHeldPairGivesEveryRecordInOrderFromMemory) {
    // Both files must be opened with this same mode, or the count of system calls at the end would
    // not hold.
    const uint8_t held = PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE;
    ASSERT_EQ(filCreate("W.KEY", 19, 1, 0), 0);
    ASSERT_EQ(filCreate("W.DTA", 394, 6, 0), 0);
    int16_t idx = filOpenShared("W.KEY", held), dat = filOpenShared("W.DTA", held);
    ASSERT_EQ(idx, 0);
    ASSERT_EQ(dat, 1);
    const int n = 3000;
    std::vector<int> order(n);
    for (int i = 0; i < n; i++) order[size_t(i)] = (i * 1543) % n;    // 1543 is prime to 3000
    // The first 19 bytes are the key and the rest a pattern that depends on i and the position.
    // The pattern repeats after 256 records, but the key part still differs, so a record delivered
    // in place of another is noticed.
    auto record = [](int i) {
        Bytes r(394, 0);
        std::snprintf(reinterpret_cast<char *>(r.data()), 19, "USER%07d", i);
        for (size_t j = 19; j < r.size(); j++) r[j] = uint8_t(i * 31 + j);
        return r;
    };
    for (int i : order) {
        Bytes r = record(i);
        // The record number comes first because it is the data pointer the index stores; the
        // record itself is written after the insertion.
        int32_t d = recAlloc(dat);
        ASSERT_EQ(btrInsert(idx, r.data(), d), d);
        ASSERT_EQ(recWrite(dat, d, r.data()), 394);
    }
    ASSERT_EQ(filFlush(idx), 0);
    ASSERT_EQ(filFlush(dat), 0);
    // The first pass may still read from the files and brings their blocks into the cache; only
    // the second is held to zero system calls. btrFirst() at step 0 takes the cursor back from the
    // end where the first pass left it.
    for (int pass = 0; pass < 2; pass++) {
        long sys = plHostSysCalls();
        Bytes out(20, 0), rec(394);
        for (int i = 0; i < n; i++) {
            int32_t d = i == 0 ? btrFirst(idx, out.data()) : btrNext(idx, out.data());
            ASSERT_GE(d, 1) << "pass " << pass << " step " << i;
            ASSERT_EQ(recRead(dat, d, rec.data()), 394);
            ASSERT_EQ(rec, record(i)) << "pass " << pass << " step " << i;
            ASSERT_EQ(std::memcmp(out.data(), rec.data(), 19), 0);
        }
        if (pass == 1) {
            EXPECT_EQ(plHostSysCalls() - sys, 0) << "the second walk reads from the block cache";
        }
    }
    // The cursor is still on the last key, so its depth tells how many levels the walk went down.
    EXPECT_GE(filHeader(idx)->depth, 3) << "the walk ends on a leaf below two levels at least";
    ASSERT_EQ(filCloseAll(), 0);
}

}  // namespace
