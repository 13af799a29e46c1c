// kfVerifyPair, the check programs run before they open a pair, against kfcheck: over
// a pair built by the engine and thousands of damaged copies of it (fixed seed), the
// two give the same verdict, sound or not.  A damaged file that kfVerifyPair passed
// and kfcheck did not would be opened by the store and used while it is wrong.
#include "tests/unit/keyfile/kftest.h"

#include "keyfile/kfverify.h"
#include "platform/host/host_faults.h"
#include "tools/kfcheck/kfcheck.h"

#include <cstdio>
#include <functional>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

bool kfcheckSound(const std::string &index, const std::string &data) {
    KfCheckReport i = kfCheck(index, data), d = kfCheck(data);
    return i.status == KFC_CLEAN && i.dirty == 0 && d.status == KFC_CLEAN && d.dirty == 0;
}

class VerifyTest : public KfTest {
protected:
    // 19-byte string keys over 40-byte records, as the user database's shape; keys
    // deleted again leave free nodes and free records on both lists.
    void SetUp() override {
        KfTest::SetUp();
        ASSERT_EQ(filCreate("V.KEY", 19, 1, 0), 0);
        ASSERT_EQ(filCreate("V.DTA", 40, 6, 0), 0);
        int16_t idx = filOpen("V.KEY"), dat = filOpen("V.DTA");
        uint8_t rec[40] = {};
        for (int n = 0; n < 120; n++) {
            char name[8];
            std::snprintf(name, sizeof name, "N%03d", (n * 37) % 120);
            ASSERT_EQ(recAlloc(dat), n + 1);
            ASSERT_EQ(btrInsert(idx, key(name, 19).data(), n + 1), n + 1);
            rec[0] = uint8_t(n);
            ASSERT_EQ(recWrite(dat, n + 1, rec), 40);
        }
        for (int n = 0; n < 30; n++) {
            char name[8];
            std::snprintf(name, sizeof name, "N%03d", n * 3);
            int32_t d = btrDelete(idx, key(name, 19).data());
            ASSERT_GT(d, 0);
            ASSERT_EQ(recFree(dat, d), 0);
        }
        ASSERT_EQ(filCloseAll(), 0);
        index_ = readFile("V.KEY");
        data_ = readFile("V.DTA");
    }
    Bytes index_, data_;
};

TEST_F(VerifyTest, SoundPairPasses) {
    EXPECT_EQ(kfVerifyPair("V.KEY", "V.DTA", 0), 0);
    EXPECT_TRUE(kfcheckSound("V.KEY", "V.DTA"));
    EXPECT_EQ(kfVerifyPair("V.KEY", "MISSING.DTA", 0), -1);
    EXPECT_EQ(kfVerifyPair("V.DTA", "V.KEY", 0), -1) << "the index must come first";
}

// With KFV_KEY_LEADS each record must begin with its key, as the user database's do:
// a record whose leading bytes changed is refused, though kfcheck, which does not read
// records, finds nothing wrong.
TEST_F(VerifyTest, KeyLeadsTheRecord) {
    ASSERT_EQ(filCreate("L.KEY", 19, 1, 0), 0);
    ASSERT_EQ(filCreate("L.DTA", 40, 6, 0), 0);
    int16_t idx = filOpen("L.KEY"), dat = filOpen("L.DTA");
    for (int n = 0; n < 20; n++) {
        char name[8];
        std::snprintf(name, sizeof name, "L%02d", n);
        std::vector<uint8_t> rec = key(name, 40);
        int32_t r = recAlloc(dat);
        ASSERT_EQ(btrInsert(idx, rec.data(), r), r);
        ASSERT_EQ(recWrite(dat, r, rec.data()), 40);
    }
    ASSERT_EQ(filCloseAll(), 0);
    EXPECT_EQ(kfVerifyPair("L.KEY", "L.DTA", KFV_KEY_LEADS), 0);
    Bytes dt = readFile("L.DTA");
    dt[KF_HEADER_SIZE + 4 * 40 + 2] = 'X';     // record 5 no longer begins with L04
    writeFile("L.DTA", dt);
    EXPECT_TRUE(kfcheckSound("L.KEY", "L.DTA"));
    EXPECT_EQ(kfVerifyPair("L.KEY", "L.DTA", 0), 0);
    EXPECT_EQ(kfVerifyPair("L.KEY", "L.DTA", KFV_KEY_LEADS), -1);
}

// Two string keys side by side in one leaf are sound only in keyCompare's order: the
// first byte that differs decides, read unsigned, unless both strings end before it
// (a zero byte), whatever follows the zero.  Differences at each place in a run of
// four bytes and in the last one to three of the 19, a zero byte where the other key
// has 80h, bytes after a zero that differ.
TEST_F(VerifyTest, AdjacentKeysInStringOrder) {
    ASSERT_EQ(filCreate("S.KEY", 19, 1, 0), 0);
    ASSERT_EQ(filCreate("S.DTA", 40, 6, 0), 0);
    int16_t idx = filOpen("S.KEY"), dat = filOpen("S.DTA");
    uint8_t rec[40] = {};
    for (const char *name : {"K1", "K2"}) {
        int32_t r = recAlloc(dat);
        ASSERT_EQ(btrInsert(idx, key(name, 19).data(), r), r);
        ASSERT_EQ(recWrite(dat, r, rec), 40);
    }
    ASSERT_EQ(filCloseAll(), 0);
    const Bytes ix = readFile("S.KEY");
    ASSERT_EQ(diskHeader(ix).rootRec, 1u);
    ASSERT_EQ(ix[KF_HEADER_SIZE], 2) << "one leaf of two keys";
    struct Case {
        const char *name;
        std::string first, second;   // 19 bytes each once padded with zero bytes
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"last of four bytes", "ABCD", "ABCE"},
        {"last of four bytes, falling", "ABCE", "ABCD"},
        {"first of four bytes", "ABCDEFGH", "ABCDXFGH"},
        {"first of four bytes, falling", "ABCDXFGH", "ABCDEFGH"},
        {"the end against 80h", "AB", "AB\x80"},
        {"80h against the end", "AB\x80", "AB"},
        {"unsigned bytes", "A\x01", "A\xFF"},
        {"unsigned bytes, falling", "A\xFF", "A\x01"},
        {"equal up to a zero, then different", "AB\0X"s, "AB\0Y"s},
        {"equal up to a zero at four, then different", "ABCD\0PQRS"s, "ABCD\0ZZZZ"s},
        {"a zero against a byte after it", "A\0\x01"s, "A\x01"},
        {"the last byte", "AAAAAAAAAAAAAAAAAA1", "AAAAAAAAAAAAAAAAAA2"},
        {"the last byte, falling", "AAAAAAAAAAAAAAAAAA2", "AAAAAAAAAAAAAAAAAA1"},
        {"the seventeenth byte", "AAAAAAAAAAAAAAAA1AA", "AAAAAAAAAAAAAAAA2AA"},
        {"all 19 bytes equal", "AAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAA"},
        {"equal and short", "AB", "AB"},
    };
    for (const Case &c : cases) {
        Bytes i = ix;
        std::vector<uint8_t> a = key(c.first, 19), b = key(c.second, 19);
        std::copy(a.begin(), a.end(), i.begin() + KF_HEADER_SIZE + KF_NODE_HEAD);
        std::copy(b.begin(), b.end(), i.begin() + KF_HEADER_SIZE + KF_NODE_HEAD + 25);
        writeFile("W.KEY", i);
        writeFile("W.DTA", readFile("S.DTA"));
        bool ordered = keyCompare(19, a.data(), b.data(), 1) < 0;
        EXPECT_EQ(kfVerifyPair("W.KEY", "W.DTA", 0), ordered ? 0 : KFV_DAMAGED) << c.name;
        EXPECT_EQ(kfcheckSound("W.KEY", "W.DTA"), ordered) << c.name;
    }
}

// Each damaged copy changes one file: a run of random bytes, a record number field
// set to a value near the edges of the files, or the file cut short.
TEST_F(VerifyTest, SameVerdictAsKfcheckOnDamagedCopies) {
    std::mt19937 rng(20261224);
    const size_t node = diskHeader(index_).recLen;
    int sound = 0, damaged = 0;
    for (int round = 0; round < 3000; round++) {
        Bytes ix = index_, dt = data_;
        Bytes &f = rng() % 2 ? ix : dt;
        size_t at = rng() % f.size();
        int kind = int(rng() % 4);
        std::string what = std::string(&f == &ix ? "index" : "data file") + " damage " + std::to_string(kind) +
                           " at " + std::to_string(at);
        switch (kind) {
        case 0:     // bytes of the header, where the counts and the list heads are
            at = rng() % KF_HEADER_SIZE;
            what += ", header offset " + std::to_string(at);
            [[fallthrough]];
        case 1: {   // one to four random bytes
            size_t n = 1 + rng() % 4;
            for (size_t i = 0; i < n && at + i < f.size(); i++) f[at + i] = uint8_t(rng());
            break;
        }
        case 2: {   // a 3-byte child or data pointer of a node entry, or a free link
            if (&f == &ix && ix.size() > KF_HEADER_SIZE) {
                size_t rec = (at - std::min(at, size_t(KF_HEADER_SIZE))) / node;
                size_t off = KF_HEADER_SIZE + rec * node + KF_NODE_HEAD + (rng() % 14) * 25 + 19 + (rng() % 2) * 3;
                uint32_t v = rng() % 3 == 0 ? uint32_t(rng()) & 0xFFFFFF : uint32_t(rng() % 40);
                if (off + 3 <= ix.size()) numPut3(ix.data() + off, int32_t(v));
            } else {
                size_t rec = (at - std::min(at, size_t(KF_HEADER_SIZE))) / 40;
                size_t off = KF_HEADER_SIZE + rec * 40 + KF_MARKER_LEN;
                if (off + 4 <= dt.size()) numPut4(dt.data() + off, uint32_t(rng() % 130));
            }
            break;
        }
        case 3:     // cut short
            f.resize(std::max(size_t(1), f.size() - 1 - rng() % 400));
            break;
        }
        writeFile("W.KEY", ix);
        writeFile("W.DTA", dt);
        bool want = kfcheckSound("W.KEY", "W.DTA");
        bool got = kfVerifyPair("W.KEY", "W.DTA", 0) == 0;
        ASSERT_EQ(got, want) << "round " << round << ", " << what << ": kfcheck says " << (want ? "sound" : "damaged");
        (want ? sound : damaged)++;
    }
    // The damage must reach both verdicts often, or the comparison proves little.
    EXPECT_GT(sound, 100);
    EXPECT_GT(damaged, 1000);
}

// users records that begin with their keys (the prefix and a number), inserted in a
// shuffled order so the records and the index's order differ.
void fillShuffled(int16_t idx, int16_t dat, const char *prefix, int users, int recLen) {
    for (int n = 0; n < users; n++) {
        char name[12];
        std::snprintf(name, sizeof name, "%s%05d", prefix, (n * 7919) % users);
        std::vector<uint8_t> rec = key(name, recLen);
        int32_t r = recAlloc(dat);
        ASSERT_EQ(btrInsert(idx, rec.data(), r), r);
        ASSERT_EQ(recWrite(dat, r, rec.data()), recLen);
    }
}

// However much memory the check gets, it gives one verdict: with the index in memory
// and the walk noting each record's key, with the index in memory and the keys noted
// window by window, with the index read node by node and the keys held whole in one
// window or in several.  Short of the least it needs, it says so (KFV_NO_MEMORY) and
// never calls a pair sound.  The pair: 3,000 records that begin with their keys, with
// free records on both lists; the damage is what only the key check sees (found in
// the first or the last window) and damage the walk sees first.
TEST_F(VerifyTest, SameVerdictWhateverMemoryItHas) {
    const int users = 3000, recLen = 40;
    ASSERT_EQ(filCreate("M.KEY", 19, 1, 0), 0);
    ASSERT_EQ(filCreate("M.DTA", recLen, 6, 0), 0);
    int16_t idx = filOpen("M.KEY"), dat = filOpen("M.DTA");
    ASSERT_NO_FATAL_FAILURE(fillShuffled(idx, dat, "M", users, recLen));
    for (int n = 0; n < users; n += 97) {
        char name[12];
        std::snprintf(name, sizeof name, "M%05d", n);
        int32_t d = btrDelete(idx, key(name, 19).data());
        ASSERT_GT(d, 0);
        ASSERT_EQ(recFree(dat, d), 0);
    }
    ASSERT_EQ(filCloseAll(), 0);
    const Bytes ix = readFile("M.KEY"), dt = readFile("M.DTA");
    const KfHeader ih = diskHeader(ix);
    const uint32_t nodes = uint32_t((ix.size() - KF_HEADER_SIZE) / ih.recLen);
    const long indexBytes = long(ix.size()) - KF_HEADER_SIZE, bits = 2048;
    ASSERT_GT(indexBytes, users * 20L) << "the index must be the larger, for the shapes below";

    // An entry's data pointer, found by the record it points to.
    auto entryOf = [&](const Bytes &f, uint32_t data, size_t *at) {
        for (uint32_t n = 1; n <= nodes; n++) {
            size_t rec = KF_HEADER_SIZE + size_t(n - 1) * ih.recLen;
            if (f[rec] == 0x1B) continue;
            for (int i = 0; i < f[rec]; i++) {
                size_t e = rec + KF_NODE_HEAD + i * 25;
                if (uint32_t(numGet3(f.data() + e + 22)) == data) { *at = e + 22; return true; }
            }
        }
        return false;
    };
    struct Variant {
        const char *name;
        std::function<void(Bytes &, Bytes &)> damage;
    };
    const Variant variants[] = {
        {"sound", [](Bytes &, Bytes &) {}},
        {"the first record's name changed", [](Bytes &, Bytes &d) { d[KF_HEADER_SIZE + 2] ^= 1; }},
        {"the last record's name changed", [&](Bytes &, Bytes &d) { d[KF_HEADER_SIZE + (users - 1) * recLen + 3] ^= 1; }},
        {"two keys on one record", [&](Bytes &i, Bytes &) {
             size_t a = 0;
             ASSERT_TRUE(entryOf(i, users - 1, &a));
             numPut3(i.data() + a, 2);   // a record another key already names
         }},
        {"a key on a free record", [&](Bytes &i, Bytes &) {
             size_t a = 0;
             ASSERT_TRUE(entryOf(i, 5, &a));
             numPut3(i.data() + a, int32_t(diskHeader(dt).freeHead));
         }},
        {"a node's count cut", [&](Bytes &i, Bytes &) { i[KF_HEADER_SIZE + size_t(ih.rootRec - 1) * ih.recLen] = 0; }},
        // The first key made the free record's first bytes (its marker and link), so
        // that the record begins with the key that points to it: only the bitmap of
        // free records tells.
        {"a key on a free record that begins with it", [&](Bytes &i, Bytes &d) {
             const uint32_t f = diskHeader(d).freeHead;
             uint32_t n = ih.rootRec;
             size_t node = 0;
             for (;;) {   // down the left edge to the first leaf
                 node = KF_HEADER_SIZE + size_t(n - 1) * ih.recLen;
                 uint32_t left = uint32_t(numGet3(i.data() + node + 1));
                 if (left == 0) break;
                 n = left;
             }
             std::copy_n(d.begin() + KF_HEADER_SIZE + size_t(f - 1) * recLen, 19, i.begin() + node + KF_NODE_HEAD);
             numPut3(i.data() + node + KF_NODE_HEAD + 22, int32_t(f));
         }},
    };
    struct Shape {
        const char *name;
        long limit;
    };
    const Shape shapes[] = {
        {"no ceiling", -1},
        {"index in memory, keys noted in two windows", bits + indexBytes + users * 4L / 2 + 64},
        {"index read node by node, one window", indexBytes - 1},
        {"index read node by node, two windows", bits + users * 20L / 2 + 64},
    };
    for (const Variant &v : variants) {
        Bytes i = ix, d = dt;
        v.damage(i, d);
        writeFile("W.KEY", i);
        writeFile("W.DTA", d);
        bool sound = std::string(v.name) == "sound";
        for (const Shape &sh : shapes) {
            plHostFarLimit(sh.limit);
            EXPECT_EQ(kfVerifyPair("W.KEY", "W.DTA", KFV_KEY_LEADS), sound ? 0 : KFV_DAMAGED)
                << v.name << ", " << sh.name;
        }
        // Below the least window, nothing is known of the keys: not sound, and for the
        // sound pair the check says why.
        plHostFarLimit(1024 * 20 - 1);
        int16_t got = kfVerifyPair("W.KEY", "W.DTA", KFV_KEY_LEADS);
        if (sound)
            EXPECT_EQ(got, KFV_NO_MEMORY) << "too little memory for one window";
        else
            EXPECT_NE(got, 0) << v.name << ", too little memory";
        plHostFarLimit(-1);
    }
}

// Many windows: 12,000 records whose keys are held in windows of 1,280 records, ten of
// them, so the nodes' marks take two planes; the damage sits in the first window (noted
// by the walk), in one the passes over the index note, or in the last.  Memory a little
// short of that gives fewer, larger windows or, below the least, KFV_NO_MEMORY: never
// another verdict.
TEST_F(VerifyTest, SameVerdictInManyWindows) {
    const int users = 12000, recLen = 40;
    ASSERT_EQ(filCreate("P.KEY", 19, 1, 0), 0);
    ASSERT_EQ(filCreate("P.DTA", recLen, 6, 0), 0);
    int16_t idx = filOpen("P.KEY"), dat = filOpen("P.DTA");
    ASSERT_NO_FATAL_FAILURE(fillShuffled(idx, dat, "P", users, recLen));
    ASSERT_EQ(filCloseAll(), 0);
    const Bytes ix = readFile("P.KEY"), dt = readFile("P.DTA");
    const long nodes = long(ix.size() - KF_HEADER_SIZE) / diskHeader(ix).recLen;
    const long bits = nodes / 8 * 2 + users / 8 + 64;
    auto nameAt = [&](Bytes &d, int record) { d[KF_HEADER_SIZE + size_t(record - 1) * recLen + 3] ^= 1; };
    struct Variant {
        const char *name;
        int record;   // whose name is changed; 0: none
    };
    const Variant variants[] = {
        {"sound", 0}, {"a name in the first window", 700}, {"a name in the fifth window", 5 * 1280 + 9},
        {"a name in the last window", users},
    };
    const long limits[] = {bits + 1280 * 19 + 2 * nodes, bits + 1280 * 19 + 2 * nodes + 4000, 1024 * 19 - 1};
    for (const Variant &v : variants) {
        Bytes d = dt;
        if (v.record != 0) nameAt(d, v.record);
        writeFile("W.KEY", ix);
        writeFile("W.DTA", d);
        for (long limit : limits) {
            plHostFarLimit(limit);
            int16_t got = kfVerifyPair("W.KEY", "W.DTA", KFV_KEY_LEADS);
            plHostFarLimit(-1);
            if (limit >= 1024 * 19) {
                EXPECT_EQ(got, v.record == 0 ? 0 : int(KFV_DAMAGED)) << v.name << ", limit " << limit;
            } else {
                // Below the least window: nothing is known of the keys, never "sound".
                EXPECT_NE(got, 0) << v.name << ", limit " << limit;
                if (v.record == 0) {
                    EXPECT_EQ(got, KFV_NO_MEMORY) << "limit " << limit;
                }
            }
        }
    }
}

}  // namespace
