// A seeded random run of inserts, deletes, lookups and steps against a simple
// in-memory model, committing after every change as the user store does, closing and
// reopening now and then, and checking both files with the kfcheck logic after every
// commit.  A duplicate-key index also gets pairs of equal entries (the same key and
// data pointer twice), which share one data record.
#include "tests/unit/keyfile/kftest.h"

#include "tools/kfcheck/kfcheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

struct IndexKind {
    const char *name;
    int16_t length, fileType;
    int alphabet;       // distinct byte values per key position
    int positions;      // key bytes that vary
    uint32_t seed;
};

const IndexKind kinds[] = {
    {"unique 19-byte names", 19, 1, 4, 5, 1u},
    {"duplicate raw keys", 8, 0x80, 3, 3, 2u},
    {"unique int16 keys", 2, 3, 256, 2, 3u},
    {"duplicate int32 keys", 4, 0x84, 9, 2, 4u},
};

// Names the case in test listings instead of its bytes.
void PrintTo(const IndexKind &kind, std::ostream *os) { *os << kind.name; }

struct Entry {
    Bytes key;
    int32_t data;
};

class RandomModel : public KfTest, public ::testing::WithParamInterface<IndexKind> {
protected:
    void SetUp() override {
        KfTest::SetUp();
        kind_ = GetParam();
        rng_.seed(kind_.seed);
        ASSERT_EQ(filCreate("R.KEY", kind_.length, kind_.fileType, 0), 0);
        ASSERT_EQ(filCreate("R.DTA", 40, 6, 0), 0);
        reopen(false);
    }
    void reopen(bool close) {
        if (close) {
            ASSERT_EQ(filCloseAll(), 0);
        }
        idx_ = filOpen("R.KEY");
        dat_ = filOpen("R.DTA");
        ASSERT_GE(idx_, 0);
        ASSERT_GE(dat_, 0);
        kl_ = filItemLen(idx_);
        dups_ = filHasDups(idx_) != 0;
    }
    int cmp(const Bytes &a, const Bytes &b) const {
        Bytes x = a, y = b;
        x.resize(32, 0);
        y.resize(32, 0);
        return keyCompare(kl_, x.data(), y.data(), int16_t(kind_.fileType & 0x7F));
    }
    Bytes randomKey() {
        Bytes k(size_t(kl_), 0);
        int n = std::uniform_int_distribution<int>(1, kind_.positions)(rng_);
        for (int i = 0; i < n && i < kl_; i++) {
            int v = std::uniform_int_distribution<int>(0, kind_.alphabet - 1)(rng_);
            k[size_t(i)] = kind_.fileType == 1 ? uint8_t('A' + v) : uint8_t(v * (256 / kind_.alphabet));
        }
        return k;
    }
    // First model position not below k (compared without sequence), and one past the
    // last equal one.
    size_t lower(const Bytes &k) const {
        size_t i = 0;
        while (i < model_.size() && cmp(model_[i].key, k) < 0) i++;
        return i;
    }
    size_t upper(const Bytes &k) const {
        size_t i = lower(k);
        while (i < model_.size() && cmp(model_[i].key, k) == 0) i++;
        return i;
    }
    Bytes record(const Bytes &k, int32_t d) const {
        Bytes r(40, 0);
        std::memcpy(r.data(), k.data(), k.size());
        std::memcpy(r.data() + 32, &d, 4);
        return r;
    }
    void commit() {
        ASSERT_EQ(filFlush(idx_), 0);
        ASSERT_EQ(filFlush(dat_), 0);
        KfCheckReport rep = kfCheck("R.KEY", "R.DTA");
        ASSERT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "R.KEY");
        ASSERT_EQ(rep.keys, model_.size());
        KfCheckReport data = kfCheck("R.DTA");
        ASSERT_EQ(data.status, KFC_CLEAN) << kfCheckText(data, "R.DTA");
        ASSERT_EQ(filCount(dat_), int32_t(refs_.size()));
    }
    void insert() {
        Bytes k = randomKey();
        int32_t d = recAlloc(dat_);
        ASSERT_GT(d, 0);
        int32_t r = btrInsert(idx_, k.data(), d);
        size_t lo = lower(k), up = upper(k);
        if (!dups_ && lo != up) {
            ASSERT_EQ(r, model_[lo].data) << "a present key gives its stored pointer";
            ASSERT_EQ(recFree(dat_, d), 0);
        } else {
            ASSERT_EQ(r, d);
            ASSERT_EQ(recWrite(dat_, d, record(k, d).data()), 40);
            model_.insert(model_.begin() + long(up), Entry{k, d});
            refs_[d] = 1;
            checkCursorOn(up);
            if (dups_ && rng_() % 4 == 0) {
                ASSERT_EQ(btrInsert(idx_, k.data(), d), d) << "the same key and data pointer again";
                model_.insert(model_.begin() + long(up + 1), Entry{k, d});
                refs_[d]++;
            }
        }
        commit();
    }
    // One index entry less for data record d: released with the last of them.
    void release(int32_t d) {
        ASSERT_GT(refs_[d], 0);
        if (--refs_[d] > 0) return;
        refs_.erase(d);
        ASSERT_EQ(recFree(dat_, d), 0);
    }
    void remove() {
        bool present = !model_.empty() && rng_() % 4 != 0;
        Bytes k = present ? model_[rng_() % model_.size()].key : randomKey();
        size_t lo = lower(k), up = upper(k);
        int32_t r = btrDelete(idx_, k.data());
        if (lo == up) {
            ASSERT_EQ(r, 0);
            return;
        }
        ASSERT_EQ(r, model_[lo].data) << "the first of the equal keys";
        model_.erase(model_.begin() + long(lo));
        release(r);
        commit();
    }
    void removeUnderCursor() {
        if (model_.empty()) return;
        size_t i = position();
        int steps = int(rng_() % 3);
        Bytes out(32);
        for (int s = 0; s < steps && i + 1 < model_.size(); s++, i++) ASSERT_EQ(btrNext(idx_, out.data()), model_[i + 1].data);
        ASSERT_EQ(btrDelete(idx_, nullptr), model_[i].data);
        release(model_[i].data);
        model_.erase(model_.begin() + long(i));
        commit();
    }
    // Positions the cursor on a random present key with btrFind; the model index.
    size_t position() {
        size_t i = rng_() % model_.size();
        i = lower(model_[i].key);
        int32_t r = btrFind(idx_, model_[i].key.data());
        EXPECT_EQ(r, model_[i].data);
        Bytes rec(40);
        EXPECT_EQ(recRead(dat_, r, rec.data()), 40);
        EXPECT_EQ(rec, record(model_[i].key, r)) << "the data record of the key";
        return i;
    }
    void checkCursorOn(size_t i) {
        // After an insertion the cursor stands on the new key (unique) or on the first
        // of its equals (duplicates, after a split), so stepping from there agrees with
        // the model's neighbours of the first equal key.
        if (dups_) return;
        Bytes out(32);
        if (rng_() % 2) {
            ASSERT_EQ(btrNext(idx_, out.data()), model_[std::min(i + 1, model_.size() - 1)].data);
        } else {
            ASSERT_EQ(btrPrev(idx_, out.data()), model_[i == 0 ? 0 : i - 1].data);
        }
    }
    void lookups() {
        Bytes out(32);
        Bytes k = randomKey();
        size_t lo = lower(k), up = upper(k);
        ASSERT_EQ(btrFind(idx_, k.data()), lo == up ? 0 : model_[lo].data);
        if (!model_.empty()) {
            size_t want = lo < model_.size() ? lo : model_.size() - 1;
            ASSERT_EQ(btrNearest(idx_, k.data(), out.data()), model_[want].data);
            ASSERT_EQ(cmp(Bytes(out.begin(), out.begin() + kl_), model_[want].key), 0);
        }
        if (dups_ && lo != up) {
            size_t j = lo + rng_() % (up - lo);
            ASSERT_EQ(btrFindData(idx_, k.data(), model_[j].data), model_[j].data);
            ASSERT_EQ(btrFindData(idx_, k.data(), 999999), 0);
        }
        if (model_.empty()) return;
        size_t i = position();
        for (int s = 0; s < 30; s++) {
            if (rng_() % 2) {
                i = std::min(i + 1, model_.size() - 1);
                ASSERT_EQ(btrNext(idx_, out.data()), model_[i].data) << "step " << s;
            } else {
                i = i == 0 ? 0 : i - 1;
                ASSERT_EQ(btrPrev(idx_, out.data()), model_[i].data) << "step " << s;
            }
            ASSERT_EQ(cmp(Bytes(out.begin(), out.begin() + kl_), model_[i].key), 0);
        }
    }
    void walkAll() {
        Bytes out(32);
        if (model_.empty()) {
            ASSERT_EQ(btrFirst(idx_, out.data()), 0);
            return;
        }
        ASSERT_EQ(btrFirst(idx_, out.data()), model_[0].data);
        for (size_t i = 1; i < model_.size(); i++) ASSERT_EQ(btrNext(idx_, out.data()), model_[i].data) << i;
        ASSERT_EQ(btrLast(idx_, out.data()), model_.back().data);
    }

    IndexKind kind_{};
    std::mt19937 rng_;
    int16_t idx_ = -1, dat_ = -1, kl_ = 0;
    bool dups_ = false;
    std::vector<Entry> model_;
    std::map<int32_t, int> refs_;   // index entries per data record in use
};

TEST_P(RandomModel, AgreesWithTheModel) {
    for (int op = 0; op < 2500; op++) {
        // Grow to a few hundred keys, then shrink to none, then grow again.
        int phase = (op / 800) % 2;
        unsigned r = rng_() % 100;
        if (r < (phase ? 25u : 55u)) insert();
        else if (r < 75) phase ? remove() : (r < 65 ? remove() : removeUnderCursor());
        else if (r < 80) removeUnderCursor();
        else lookups();
        if (op % 250 == 249) {
            reopen(true);
            walkAll();
        }
        if (HasFatalFailure() || HasFailure()) FAIL() << "operation " << op;
    }
    while (!model_.empty()) {
        removeUnderCursor();
        if (HasFatalFailure() || HasFailure()) FAIL() << "draining";
    }
    KfHeader *f = filHeader(idx_);
    EXPECT_EQ(f->rootRec, 0u);
    EXPECT_EQ(f->recsInUse, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RandomModel, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<IndexKind> &info) {
                             std::string n = info.param.name;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
