// The node cache and the page stack: which file calls a read or write of a node costs,
// eviction order, write-back, and the packing of node records.
#include "tests/unit/keyfile/kftest.h"

#include "platform/host/host_faults.h"

#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// An index of 19-byte keys whose records 1 .. n hold one-entry nodes, key "Rn".
class CacheTest : public KfTest {
protected:
    void SetUp() override {
        KfTest::SetUp();
        ASSERT_EQ(filCreate("C.KEY", 19, 1, 0), 0);
        h_ = filOpen("C.KEY");
        ASSERT_EQ(h_, 0);
        for (int32_t n = 1; n <= 8; n++) {
            uint8_t rec[355] = {};
            rec[0] = 1;
            std::snprintf(reinterpret_cast<char *>(rec + 4), 19, "R%d", n);
            ASSERT_EQ(recAlloc(h_), n);
            ASSERT_EQ(recWrite(h_, n, rec), 355);
        }
        ASSERT_EQ(filFlush(h_), 0);
    }
    long calls() const { return plHostFileCalls(); }
    int16_t h_ = -1;
};

TEST_F(CacheTest, SecondReadOfANodeIsAHit) {
    long before = calls();
    ASSERT_NE(pagGet(h_, 3), nullptr);
    EXPECT_EQ(calls() - before, 2) << "seek and read";
    before = calls();
    uint8_t *again = pagGet(h_, 3);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(calls(), before) << "the disk is not touched";
    EXPECT_EQ(again[5], '3');
}

TEST_F(CacheTest, SixthNodeEvictsTheLeastRecentlyUsed) {
    for (int32_t n : {1, 2, 3, 4, 5}) ASSERT_NE(pagGet(h_, n), nullptr);
    ASSERT_NE(pagGet(h_, 1), nullptr);      // 2 is now the oldest
    ASSERT_NE(pagGet(h_, 6), nullptr);
    EXPECT_EQ(kfCache[1].record, 6) << "slot of record 2 reused";
    long before = calls();
    ASSERT_NE(pagGet(h_, 1), nullptr);
    EXPECT_EQ(calls(), before) << "record 1 is still cached";
}

TEST_F(CacheTest, DirtyVictimIsWrittenBeforeReuse) {
    uint8_t *buf = pagPut(h_, 7);
    ASSERT_NE(buf, nullptr);
    std::memset(buf, 0, 355);
    buf[0] = 1;
    std::memcpy(buf + 4, "NEW", 3);
    for (int32_t n : {1, 2, 3, 4}) ASSERT_NE(pagGet(h_, n), nullptr);
    EXPECT_EQ(diskNode(readFile("C.KEY"), 7).keys[0], "R7") << "delayed until eviction";
    ASSERT_NE(pagGet(h_, 5), nullptr);      // evicts record 7
    Bytes file = readFile("C.KEY");
    EXPECT_EQ(diskNode(file, 7).keys[0], "NEW");
    EXPECT_EQ(diskHeader(file).dirty, 1) << "the write-back marks the file";
}

TEST_F(CacheTest, PutNeitherReadsNorWritesBack) {
    ASSERT_NE(pagGet(h_, 2), nullptr);
    long before = calls();
    uint8_t *cached = pagPut(h_, 2);
    EXPECT_EQ(calls(), before) << "a hit: the old image is not written back";
    uint8_t *fresh = pagPut(h_, 8);
    EXPECT_EQ(calls(), before) << "not cached: nothing is read";
    ASSERT_NE(cached, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(kfCache[0].dirty, 1);
}

TEST_F(CacheTest, FlushEmptiesTheCacheAndResetsTheClock) {
    ASSERT_NE(pagPut(h_, 4), nullptr);
    ASSERT_NE(pagGet(h_, 5), nullptr);
    ASSERT_EQ(pagFlush(), 0);
    for (const KfCacheSlot &s : kfCache) {
        EXPECT_EQ(s.record, 0);
        EXPECT_EQ(s.stamp, 0);
        EXPECT_EQ(s.dirty, 0);
    }
    EXPECT_EQ(kfClock, 1);
    long before = calls();
    ASSERT_NE(pagGet(h_, 5), nullptr);
    EXPECT_EQ(calls() - before, 2) << "read from the file again";
}

TEST_F(CacheTest, FailedReadLeavesNoStaleCopyBehindTheHole) {
    for (int32_t n : {1, 2, 3, 4, 5}) ASSERT_NE(pagGet(h_, n), nullptr);
    uint8_t *five = pagPut(h_, 5);      // slot 4, dirty, newer than the file
    ASSERT_NE(five, nullptr);
    five[4] = 'X';
    // Evict record 1 (slot 0) for a read that fails: slot 0 becomes a hole.
    plHostFailAfter(2);
    EXPECT_EQ(pagGet(h_, 6), nullptr);
    plHostFailAfter(-1);
    EXPECT_EQ(kfCache[0].record, 0);
    uint8_t *again = pagGet(h_, 5);
    EXPECT_EQ(again, five) << "the dirty copy behind the hole is found";
    ASSERT_EQ(pagFlush(), 0);
    EXPECT_EQ(readFile("C.KEY")[208 + 4 * 355 + 4], 'X') << "and reaches the file";
}

TEST_F(CacheTest, NodeWriteTouchesOnlyItsEntries) {
    uint8_t *buf = pagPut(h_, 3);
    ASSERT_NE(buf, nullptr);
    std::memset(buf, 0xEE, KF_NODE_BUF);
    KfNode node;
    ASSERT_GT(nodNew(h_, &node), 0);
    node.count = 3;
    node.left = 0x010203;
    for (int i = 0; i < 3; i++) {
        node.entries[i].key[0] = uint8_t('a' + i);
        node.entries[i].child = 0x0A0B0C + i;
        node.entries[i].data = 0x111111 * (i + 1);
    }
    ASSERT_EQ(nodWrite(h_, 3, &node), 0);
    EXPECT_EQ(buf, kfCache[0].buffer);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(Bytes(buf + 1, buf + 4), (Bytes{1, 2, 3}));
    const int end = 4 + 3 * (19 + 6);
    EXPECT_EQ(Bytes(buf + 4 + 19, buf + 4 + 25), (Bytes{0x0A, 0x0B, 0x0C, 0x11, 0x11, 0x11}));
    EXPECT_EQ(buf[end - 1], 0x33);
    EXPECT_EQ(buf[end], 0xEE) << "bytes after the last entry keep what the slot held";

    KfNode back;
    ASSERT_EQ(nodRead(h_, 3, &back), 0);
    EXPECT_EQ(back.count, 3);
    EXPECT_EQ(back.entries[2].key[0], 'c');
    EXPECT_EQ(back.entries[2].data, 0x333333);
    EXPECT_EQ(back.entries[2].key[19], 0) << "key buffers are zero-terminated";

    // Copying between nodes copies bytes; each node keeps its own buffers.
    uint8_t *before = back.entries[0].key;
    nodCopyEntry(h_, &back.entries[0], &node.entries[1]);
    EXPECT_EQ(back.entries[0].key, before);
    EXPECT_EQ(back.entries[0].key[0], 'b');
    node.entries[1].key[0] = 'z';
    EXPECT_EQ(back.entries[0].key[0], 'b');
    nodFreeAll();
}

TEST_F(CacheTest, EmptyNodeReadsAsNoEntries) {
    uint8_t *buf = pagPut(h_, 2);
    ASSERT_NE(buf, nullptr);
    std::memset(buf, 0, 355);
    KfNode node;
    ASSERT_EQ(nodRead(h_, 2, &node), 0);
    EXPECT_EQ(node.count, 0);
    EXPECT_NE(node.entries[13].key, nullptr);
    EXPECT_EQ(btrReadNode(h_, 2, &node), -1) << "but it is no tree node";
    nodFreeAll();
}

// The file writes of a commit: the header with the dirty flag before the first record
// written, then each dirty slot in slot order (0 to 4), the clean header last.
TEST_F(KfTest, CommitWritesFollowTheCacheSlots) {
    ASSERT_EQ(filCreate("W.KEY", 19, 1, 0), 0);
    int16_t h = filOpen("W.KEY");
    auto k = [](int n) { return key("K" + std::to_string(100 + n), 19); };
    for (int n = 0; n < 14; n++) ASSERT_EQ(btrInsert(h, k(n).data(), n + 1), n + 1);
    ASSERT_EQ(filFlush(h), 0);
    using W = std::vector<std::pair<unsigned long, unsigned>>;
    PlHostWrite log[16];
    auto logged = [&] {
        W w;
        for (int i = 0; i < plHostLoggedWrites(); i++) w.push_back({log[i].offset, log[i].count});
        return w;
    };

    // The split: root record 1 read into slot 0, new right leaf 2 in slot 1, new root
    // 3 in slot 2.  Nothing is written before the commit.
    plHostLogWrites(log, 16);
    ASSERT_EQ(btrInsert(h, k(14).data(), 15), 15);
    EXPECT_EQ(plHostLoggedWrites(), 0);
    ASSERT_EQ(filFlush(h), 0);
    EXPECT_EQ(logged(), (W{{0, 208}, {208, 355}, {563, 355}, {918, 355}, {0, 208}}));

    // A merge and root shrink: root 3 (slot 0, now a free record), leaf 1 (slot 1, the
    // merged leaf), leaf 2 (slot 2, released): written as 3, 1, 2.
    plHostLogWrites(log, 16);
    ASSERT_EQ(btrDelete(h, k(0).data()), 1);
    ASSERT_EQ(filFlush(h), 0);
    EXPECT_EQ(logged(), (W{{0, 208}, {918, 355}, {208, 355}, {563, 355}, {0, 208}}));
    plHostLogWrites(nullptr, 0);
    KfHeader *f = filHeader(h);
    EXPECT_EQ(f->rootRec, 1u);
    EXPECT_EQ(f->freeHead, 3u);
    ASSERT_EQ(filClose(h), 0);
}

TEST_F(CacheTest, PageStackFullEndsTheProgram) {
    std::string out = dir_ + "/stdout.txt";
    EXPECT_EXIT(
        {
            __lsan_disable();   // the block that found no entry is not released
            if (!std::freopen(out.c_str(), "w", stdout)) std::_Exit(99);
            for (int i = 0; i < KF_PAGE_STACK + 1; i++) nodAlloc(8);
            std::_Exit(98);
        },
        ::testing::ExitedWithCode(255), "");
    Bytes text = readFile(out);
    EXPECT_EQ(std::string(text.begin(), text.end()), "nodAlloc: no page stack space left\n\n");
}

}  // namespace
