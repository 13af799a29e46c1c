// kfVerifyPair, the check programs run before they open a pair, against kfcheck: over
// a pair built by the engine and thousands of damaged copies of it (fixed seed), the
// two give the same verdict, sound or not.  A damaged file that kfVerifyPair passed
// and kfcheck did not would be opened by the store and used while it is wrong.
#include "tests/unit/keyfile/kftest.h"

#include "keyfile/kfverify.h"
#include "tools/kfcheck/kfcheck.h"

#include <cstdio>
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

}  // namespace
