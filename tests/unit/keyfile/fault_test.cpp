// Injected file faults: the user store's sequence of changes (each committed at once),
// a batch of uncommitted insertions that evicts dirty nodes, lookups and walks, run
// once for every seek, read, write, close, open (and so every reopen), create,
// existence test and sync (a commit's barrier and commit) in it, with that call
// failing once or from then on.  Each time the
// engine must give the documented failure result (never another value, never a
// crash), and each file left behind must be refused by filOpen (dirty or unreadable)
// or pass kfcheck holding the keys committed before or after the change that failed.
#include "tests/unit/keyfile/kftest.h"

#include "platform/host/host_faults.h"
#include "platform/platform.h"
#include "tools/kfcheck/kfcheck.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace {

using Keys = std::set<std::string>;

std::string userName(int n) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "USER%02d", n);
    return buf;
}

std::vector<uint8_t> userRecord(const std::string &name) {
    std::vector<uint8_t> r(394, 0);
    std::memcpy(r.data(), name.data(), name.size());
    r[393] = 0x5A;
    return r;
}

// One run of the sequence; stops at the first operation that reports a failure.
class Sequence {
public:
    bool run() {
        if (filCreate("F.KEY", 19, 1, 0) != 0) return fail("create index");
        if (filCreate("F.DTA", 394, 6, 0) != 0) return fail("create data file");
        idx_ = filOpen("F.KEY");
        if (idx_ < 0) return fail("open index");
        dat_ = filOpen("F.DTA");
        if (dat_ < 0) return fail("open data file");
        for (int n = 0; n < 20; n++)
            if (!addUser(userName(n))) return false;
        if (!lookups()) return false;
        for (int n = 0; n < 20; n += 2)
            if (!deleteUser(userName(n))) return false;
        for (int n = 0; n < 4; n += 2)      // takes records back from both free lists
            if (!addUser(userName(n))) return false;
        if (!batch()) return false;
        if (!lookups()) return false;
        if (filCloseAll() != 0) return fail("close all");
        return true;
    }

    std::string failedAt;
    Keys before, after;                         // index keys committed around the change
    Keys partial;                               // the batch's keys inserted so far
    uint32_t dataBefore = 0, dataAfter = 0;     // data records in use, likewise

private:
    bool fail(const char *what) {
        failedAt = what;
        return false;
    }
    bool giveBack(int32_t d, const char *what) {
        int16_t r = recFree(dat_, d);
        EXPECT_TRUE(r == 0 || r == -1) << r;
        return fail(what);
    }
    void change(const Keys &next, uint32_t dataNext) {
        before = keys_;
        partial = keys_;
        after = next;
        dataBefore = uint32_t(users_.size());
        dataAfter = dataNext;
    }
    void done() {
        keys_ = after;
        before = after;
        dataBefore = dataAfter;
    }
    bool commit() {
        int16_t r = filFlush(idx_);
        EXPECT_TRUE(r == 0 || r == -1) << r;
        if (r != 0) return fail("flush index");
        r = filFlush(dat_);
        EXPECT_TRUE(r == 0 || r == -1) << r;
        if (r != 0) return fail("flush data file");
        return true;
    }
    // The user store's insertion.
    bool addUser(const std::string &name) {
        Keys next = keys_;
        next.insert(name);
        change(next, uint32_t(users_.size() + 1));
        int32_t d = recAlloc(dat_);
        if (d == -1) return fail("recAlloc");
        EXPECT_GE(d, 1);
        // A record that is not written is given back: left counted in use, it would
        // be a record the data file says it has and does not hold.
        int32_t r = btrInsert(idx_, key(name, 19).data(), d);
        if (r == -1) return giveBack(d, "btrInsert");
        EXPECT_EQ(r, d);
        int16_t w = recWrite(dat_, d, userRecord(name).data());
        if (w == 0) return giveBack(d, "recWrite");
        EXPECT_EQ(w, 394);
        users_[name] = d;
        if (!commit()) return false;
        done();
        return true;
    }
    bool deleteUser(const std::string &name) {
        Keys next = keys_;
        next.erase(name);
        change(next, uint32_t(users_.size() - 1));
        int32_t r = btrDelete(idx_, key(name, 19).data());
        if (r == -1) return fail("btrDelete");
        EXPECT_EQ(r, users_[name]);
        int16_t f = recFree(dat_, r);
        if (f != 0) return fail("recFree");
        users_.erase(name);
        if (!commit()) return false;
        done();
        return true;
    }
    // Thirty insertions with one commit: the cache evicts dirty nodes on the way.  The
    // keys point at the record of a user that stays.
    bool batch() {
        Keys next = keys_;
        for (int n = 0; n < 30; n++) next.insert("BATCH" + std::to_string(n));
        change(next, uint32_t(users_.size()));
        int32_t d = users_.at(userName(1));
        for (int n = 0; n < 30; n++) {
            int32_t r = btrInsert(idx_, key("BATCH" + std::to_string(n), 19).data(), d);
            if (r == -1) return fail("batch btrInsert");
            EXPECT_EQ(r, d);
            partial.insert("BATCH" + std::to_string(n));
        }
        if (filFlush(idx_) != 0) return fail("batch flush");
        for (int n = 0; n < 30; n++) users_["BATCH" + std::to_string(n)] = d;
        done();
        return true;
    }
    bool lookups() {
        std::vector<uint8_t> rec(394), out(20, 0);
        for (const std::string &k : keys_) {
            int32_t r = btrFind(idx_, key(k, 19).data());
            if (r == -1) return fail("btrFind");
            EXPECT_EQ(r, users_[k]) << k;
            int16_t n = recRead(dat_, r, rec.data());
            if (n == 0) return fail("recRead");
            EXPECT_EQ(n, 394);
        }
        int32_t r = btrFirst(idx_, out.data());
        for (const std::string &k : keys_) {
            if (r == -1) return fail("walk");
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data())), k);
            r = btrNext(idx_, out.data());
        }
        if (r == -1) return fail("walk");
        return true;
    }

    int16_t idx_ = -1, dat_ = -1;
    Keys keys_;
    std::map<std::string, int32_t> users_;
};

// The keys of an index file, read through the engine (nothing is written); walkOk
// says whether the walk reached the end without a failure.
Keys indexKeys(int16_t h, bool *walkOk) {
    Keys keys;
    std::vector<uint8_t> out(20, 0);
    int32_t r = btrFirst(h, out.data());
    std::string last;
    while (r > 0) {
        std::string k(reinterpret_cast<char *>(out.data()));
        if (k == last) break;
        keys.insert(k);
        last = k;
        r = btrNext(h, out.data());
    }
    *walkOk = r != -1;
    return keys;
}

// What a fault left behind.  A file that filOpen accepts claims to hold a committed
// state: it must pass kfcheck (with its partner when both open) and hold the keys and
// records of the operations that reported success.  Anything else is a changed file
// that says it is clean, the fault the crash flag exists to prevent.
enum class LeftBehind { Refused, Sound, ChangedButClean };

struct Verdict {
    LeftBehind kind = LeftBehind::Sound;
    std::string why;
    void bad(const std::string &what) {
        kind = LeftBehind::ChangedButClean;
        if (why.empty()) why = what;
    }
};

// Committed key sets a file may hold.  A program that stops right after a failure may
// hold the state before the failed operation, or after it when the failure came in
// the commit after the clean header had been written (a failed close or reopen).  A
// program that goes on to filCloseAll commits what the failed operation had done in
// memory, so the batch's insertions up to the failed one may also be there.
bool keysAllowed(const Sequence &seq, const Keys &keys, bool wentOn) {
    if (keys == seq.before) return true;
    bool inCommit = seq.failedAt.find("flush") != std::string::npos;
    if (keys == seq.after) return wentOn || inCommit || seq.failedAt.empty();
    return wentOn && keys == seq.partial;
}

Verdict judge(const Sequence &seq, bool crossCheck, bool wentOn) {
    Verdict v;
    bool haveIndex = plFileExists("F.KEY"), haveData = plFileExists("F.DTA");
    int16_t idx = haveIndex ? filOpen("F.KEY") : -1;
    int16_t dat = haveData ? filOpen("F.DTA") : -1;
    if (idx < 0 || dat < 0) v.kind = LeftBehind::Refused;
    if (idx >= 0) {
        KfCheckReport rep = kfCheck("F.KEY");
        if (rep.status != KFC_CLEAN) v.bad(kfCheckText(rep, "F.KEY"));
        bool walkOk;
        Keys keys = indexKeys(idx, &walkOk);
        if (!walkOk) v.bad("the walk through the index fails");
        if (!keysAllowed(seq, keys, wentOn))
            v.bad(std::to_string(keys.size()) + " keys, committed " + std::to_string(seq.before.size()) + " or " +
                  std::to_string(seq.after.size()));
    }
    if (dat >= 0) {
        KfCheckReport rep = kfCheck("F.DTA");
        if (rep.status != KFC_CLEAN) v.bad(kfCheckText(rep, "F.DTA"));
        uint32_t n = uint32_t(filCount(dat));
        if (n != seq.dataBefore && n != seq.dataAfter) v.bad(std::to_string(n) + " data records in use");
    }
    // A data pointer to a free or unwritten record: a user whose record was lost.
    if (crossCheck && idx >= 0 && dat >= 0) {
        KfCheckReport rep = kfCheck("F.KEY", "F.DTA");
        if (rep.status != KFC_CLEAN) v.bad(kfCheckText(rep, "F.KEY + F.DTA"));
    }
    filDiscard();
    return v;
}

const struct {
    PlHostFileCall kind;
    const char *name;
} kinds[] = {
    {PL_CALL_SEEK, "seek"},   {PL_CALL_READ, "read"},     {PL_CALL_WRITE, "write"},  {PL_CALL_CLOSE, "close"},
    {PL_CALL_OPEN, "open"},   {PL_CALL_CREATE, "create"}, {PL_CALL_EXISTS, "exists"}, {PL_CALL_SYNC, "sync"},
};

void reset() {
    plHostFailAfter(-1);
    filDiscard();
    closeStrayFds();
    std::remove("F.KEY");
    std::remove("F.DTA");
}

// How the fault goes on and what the program does after the first failure.
const struct SweepMode {
    const char *name;
    bool lasting;   // every call of the kind from the n-th on fails (a full or removed disk)
    bool goOn;      // the program calls filCloseAll and ends regularly; else it stops there
} sweepModes[] = {
    {"single fault, program stops", false, false},
    {"single fault, program closes all", false, true},
    {"lasting fault, program stops", true, false},
    {"lasting fault, program closes all", true, true},
};

// Every file call of the workload failing, once or from then on, for every kind of
// call: the files left behind are refused as dirty (or absent) or sound and holding
// what was committed.  No fault may leave a changed file that says it is clean.
TEST_F(KfTest, FaultSweepLeavesNoChangedButCleanFile) {
    long counts[PL_CALL_KINDS];
    for (const auto &k : kinds) counts[k.kind] = plHostFileCallsOf(k.kind);
    {
        Sequence clean;
        ASSERT_TRUE(clean.run()) << clean.failedAt;
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(kfCheck("F.KEY", "F.DTA").status, KFC_CLEAN);
    }
    for (const auto &k : kinds) counts[k.kind] = plHostFileCallsOf(k.kind) - counts[k.kind];
    for (const SweepMode &mode : sweepModes) {
        int changedButClean = 0, refused = 0, points = 0;
        std::string first;
        for (const auto &k : kinds) {
            for (long n = 1; n <= counts[k.kind]; n++) {
                bool failedBefore = HasFailure();
                reset();
                if (mode.lasting) plHostFailCallsFrom(k.kind, n);
                else plHostFailCall(k.kind, n);
                Sequence seq;
                bool completed = seq.run();
                // Under a lasting fault the close fails as well: nothing more is written.
                if (!completed && mode.goOn) filCloseAll();
                filDiscard();
                plHostFailAfter(-1);
                closeStrayFds();
                // A program that commits after a failed operation may commit an index
                // entry whose data record was never written: that is the caller's
                // half-done change, not the engine's, and a lasting fault prevents it.
                bool crossCheck = !mode.goOn || mode.lasting;
                Verdict v = judge(seq, crossCheck, mode.goOn && !completed);
                points++;
                if (v.kind == LeftBehind::Refused) refused++;
                if (v.kind == LeftBehind::ChangedButClean && changedButClean++ == 0)
                    first = std::string(k.name) + " call " + std::to_string(n) + " of " +
                            std::to_string(counts[k.kind]) +
                            (completed ? " (sequence completed)" : ", reported by " + seq.failedAt) + ": " + v.why;
                if (!failedBefore && HasFailure()) {
                    FAIL() << mode.name << ": " << k.name << " call " << n
                           << (completed ? " (sequence completed)" : ", reported by " + seq.failedAt);
                }
            }
        }
        EXPECT_EQ(changedButClean, 0) << mode.name << ", first: " << first;
        EXPECT_GT(refused, 0) << mode.name << ": the sweep reaches no dirty file";
        RecordProperty(std::string(mode.lasting ? "lasting" : "single") + (mode.goOn ? "GoOn" : "Stop") + "Points",
                       points);
    }
    reset();
}

}  // namespace

// An insertion that splits a node on every level of a three-level tree changes seven
// node records, more than the cache holds, so the read-only descent that rebuilds the
// cursor afterwards has to read the file and write dirty nodes back.  When any call of
// the insertion fails, btrInsert reports -1 and the caller keeps its data record
// unwritten: then the key must never reach the file, not even with a later commit.
TEST_F(KfTest, FailedInsertionNeverCommitsItsKey) {
    auto k = [](int n) {
        char buf[20];
        std::snprintf(buf, sizeof buf, "K%05d", n);
        return key(buf, 19);
    };
    // Ascending keys: find the insertion that makes the tree four levels deep.
    ASSERT_EQ(filCreate("G.KEY", 19, 1, 0), 0);
    int16_t h = filOpen("G.KEY");
    ASSERT_EQ(h, 0);
    int grow = 0;
    while (filHeader(h)->depth < 4) {
        grow++;
        ASSERT_EQ(btrInsert(h, k(grow).data(), grow), grow);
        ASSERT_LT(grow, 5000);
    }
    filDiscard();
    std::remove("G.KEY");
    ASSERT_EQ(filCreate("G.KEY", 19, 1, 0), 0);
    h = filOpen("G.KEY");
    for (int n = 1; n < grow; n++) ASSERT_EQ(btrInsert(h, k(n).data(), n), n);
    ASSERT_EQ(filClose(h), 0);
    const std::vector<uint8_t> before = readFile("G.KEY");

    const struct {
        PlHostFileCall kind;
        const char *name;
    } calls[] = {{PL_CALL_SEEK, "seek"}, {PL_CALL_READ, "read"}, {PL_CALL_WRITE, "write"}};
    long counts[PL_CALL_KINDS];
    for (const auto &c : calls) counts[c.kind] = plHostFileCallsOf(c.kind);
    h = filOpen("G.KEY");
    ASSERT_EQ(btrInsert(h, k(grow).data(), grow), grow);
    for (const auto &c : calls) counts[c.kind] = plHostFileCallsOf(c.kind) - counts[c.kind];
    ASSERT_GE(counts[PL_CALL_READ], 4) << "the insertion reads more nodes than its first descent";
    filDiscard();

    for (const auto &c : calls) {
        for (long n = 1; n <= counts[c.kind]; n++) {
            SCOPED_TRACE(std::string(c.name) + " call " + std::to_string(n) + " fails");
            writeFile("G.KEY", before);
            h = filOpen("G.KEY");
            ASSERT_EQ(h, 0);
            plHostFailCall(c.kind, n);
            int32_t r = btrInsert(h, k(grow).data(), grow);
            plHostFailAfter(-1);
            ASSERT_TRUE(r == grow || r == -1) << r;
            filCloseAll();      // the program goes on and ends regularly
            filDiscard();
            closeStrayFds();
            h = filOpen("G.KEY");
            if (h < 0) {
                EXPECT_EQ(r, -1) << "a file left dirty by a failed insertion";
                continue;
            }
            KfCheckReport rep = kfCheck("G.KEY");
            EXPECT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "G.KEY");
            EXPECT_EQ(rep.keys, uint32_t(r == -1 ? grow - 1 : grow));
            filDiscard();
        }
    }
}
