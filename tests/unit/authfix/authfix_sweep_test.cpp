// What matters most about authfix, swept over every failure point: a store workload
// whose disk fails from the n-th write on, for every n, and then authfix; and authfix
// itself on a disk that fills during the repair.  Each run happens in a child process,
// so the engine and the store start fresh and a failure leaves files as a program that
// stops would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "authfix/authfix.h"
#include "platform/host/host_faults.h"
#include "tests/support/in_child.h"
#include "tests/support/file_holder.h"
#include "tests/support/password_pair.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using testsupport::InDir;
using testsupport::ScratchDir;
using testsupport::inChild;

namespace {

int runAuthfix() {
    char name[] = "authfix";
    char *argv[] = {name, nullptr};
    return afMain(1, argv);
}

const std::vector<std::pair<std::string, std::string>> base = {
    {"ADA", "a1"}, {"BOB", "b2"}, {"CY", "c3"}, {"DEB", "d4"}, {"ED", "e5"}, {"FAY", "f6"},
    {"GUS", "g7"}, {"HAL", "h8"}, {"IVY", "i9"}, {"JO", "j0"}, {"KIM", "k1"}, {"LEE", "l2"},
    {"MAY", "m3"}, {"NED", "n4"}, {"OLA", "o5"}, {"PAT", "p6"},
};

// The workload: adds and deletes through the store, each committed.  Names are never
// used twice, so every name's fate is that of its one add or delete.
struct Op {
    bool add;
    const char *name;
};
const std::vector<Op> workload = {
    {true, "QUINN"}, {false, "BOB"},   {true, "RAY"},  {true, "SAL"},   {false, "QUINN"},
    {true, "TOM"},   {false, "HAL"},   {true, "UMA"},  {false, "ADA"},  {true, "VAL"},
    {true, "WES"},   {false, "SAL"},   {true, "XAN"},  {false, "PAT"},  {true, "YUL"},
    {true, "ZED"},   {false, "MAY"},   {true, "ABE"},  {false, "WES"},  {true, "BEA"},
};

// The workload in a child with every write from the n-th on failing (n 0: none).
// Writes each operation's result to fd, one byte each.
int runWorkload(long failFrom, int fd) {
    if (failFrom > 0) plHostFailCallsFrom(PL_CALL_WRITE, failFrom);
    if (dbOpen("password", 0) != 2) return 2;
    for (const Op &op : workload) {
        int16_t r;
        if (op.add) {
            UserRecord rec = testsupport::userRecord(op.name, std::string("pw-") + op.name);
            r = dbAdd(&rec);
        } else {
            r = dbDelete(op.name);
        }
        char c = char(r);
        if (write(fd, &c, 1) != 1) return 3;
    }
    return 0;
}

// The base pair with PASSWORD.KEY marked dirty: authfix has to rebuild it.
void makeDirtyPair(const fs::path &dir) {
    testsupport::makePair(dir, base);
    std::string k = testsupport::readFile(dir / "PASSWORD.KEY");
    k[10] = 1;
    testsupport::writeBytes(dir / "PASSWORD.KEY", k);
}

long workloadWrites() {
    ScratchDir dir("sweep-count");
    testsupport::makePair(dir.path, base);
    long writes = -1;
    int p[2];
    if (pipe(p) != 0) return -1;
    int status = inChild(dir.path, [&] {
        long before = plHostFileCallsOf(PL_CALL_WRITE);
        int r = runWorkload(0, p[1]);
        long n = plHostFileCallsOf(PL_CALL_WRITE) - before;
        if (write(p[1], &n, sizeof n) != sizeof n) return 4;
        return r;
    });
    close(p[1]);
    std::vector<char> results(workload.size());
    if (status == 0 && read(p[0], results.data(), results.size()) == ssize_t(results.size()) &&
        read(p[0], &writes, sizeof writes) == sizeof writes) {
        close(p[0]);
        return writes;
    }
    close(p[0]);
    return -1;
}

TEST(AuthfixSweep, NoCommittedUserLostWhereverTheDiskFails) {
    long total = workloadWrites();
    ASSERT_GT(total, 50);
    int repaired = 0, sound = 0;
    for (long n = 1; n <= total + 1; n++) {
        SCOPED_TRACE("writes fail from the " + std::to_string(n) + "th on");
        ScratchDir dir("sweep");
        testsupport::makePair(dir.path, base);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        inChild(dir.path, [&] { return runWorkload(n, p[1]); });
        close(p[1]);
        std::vector<char> results(workload.size(), 0);
        ssize_t got = read(p[0], results.data(), results.size());
        close(p[0]);
        ASSERT_EQ(got, ssize_t(results.size()));

        // Users that must be there: added or in the base pair, and never offered for
        // deletion.  Users that must not be: deleted with success.
        std::set<std::string> must, mustNot, attempted;
        for (const auto &b : base) must.insert(b.first);
        for (size_t i = 0; i < workload.size(); i++) {
            const Op &op = workload[i];
            if (op.add && results[i] == 1) must.insert(op.name);
            if (!op.add) {
                attempted.insert(op.name);
                must.erase(op.name);
                if (results[i] == 1) mustNot.insert(op.name);
            }
        }

        std::map<std::string, std::string> users;
        try {
            users = testsupport::readUsers(dir.path);
            sound++;
        } catch (const std::exception &) {
            ASSERT_EQ(inChild(dir.path, runAuthfix), 0) << "authfix could not rebuild the pair";
            users = testsupport::readUsers(dir.path);
            repaired++;
        }
        for (const auto &m : must) {
            ASSERT_TRUE(users.count(m)) << m << " was committed and is gone";
            std::string pw = "pw-" + m;
            for (const auto &b : base)
                if (b.first == m) pw = b.second;
            EXPECT_EQ(users[m], pw) << m;
        }
        for (const auto &m : mustNot) ASSERT_FALSE(users.count(m)) << m << " was deleted and is back";
    }
    // Both outcomes must occur, or the sweep did not reach what it is for.
    EXPECT_GT(repaired, 0);
    EXPECT_GT(sound, 0);
    RecordProperty("failurePoints", int(total + 1));
    RecordProperty("repaired", repaired);
    RecordProperty("sound", sound);
}

// A new store on a disk that fails from the n-th write on, for every n, while it is
// made and its users added: whatever is left, authmaint takes it or authfix brings
// it back, never a pair that stays refused (a data file whose every add failed holds
// its header alone).
TEST(AuthfixSweep, NoNewStoreStaysRefusedWhereverTheDiskFails) {
    auto work = [](long failFrom) {
        if (failFrom > 0) plHostFailCallsFrom(PL_CALL_WRITE, failFrom);
        if (dbOpen("password", 1) != 1) return 2;
        for (const auto &b : base) {
            UserRecord rec = testsupport::userRecord(b.first, b.second);
            dbAdd(&rec);
        }
        dbClose();
        return 0;
    };
    ScratchDir counted("sweep-new-count");
    long total = inChild(counted.path, [&] {
        long before = plHostFileCallsOf(PL_CALL_WRITE);
        return work(0) == 0 ? int(std::min(plHostFileCallsOf(PL_CALL_WRITE) - before, 250L)) : 255;
    });
    ASSERT_GT(total, 20);
    ASSERT_LT(total, 250);
    int repaired = 0;
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE("writes fail from the " + std::to_string(n) + "th on");
        ScratchDir dir("sweep-new");
        inChild(dir.path, [&] { return work(n); });
        bool key = fs::exists(dir.path / "PASSWORD.KEY"), data = fs::exists(dir.path / "PASSWORD.DTA");
        if (!key && !data) continue;    // nothing made: the next start creates the pair
        try {
            testsupport::readUsers(dir.path);
            continue;
        } catch (const std::exception &) {
        }
        ASSERT_EQ(inChild(dir.path, runAuthfix), 0) << "authfix could not rebuild the pair";
        EXPECT_NO_THROW(testsupport::readUsers(dir.path));
        repaired++;
    }
    EXPECT_GT(repaired, 0);
}

// A disk that fills while authfix runs: it reports the failure, and the pair it found
// is still there, byte for byte, or (when only the last step failed) the new pair is
// in place; a run with room again finishes the job with every user.
TEST(AuthfixSweep, DiskFullDuringTheRepair) {
    ScratchDir made("sweep-made");
    makeDirtyPair(made.path);
    const std::string oldKey = testsupport::readFile(made.path / "PASSWORD.KEY");
    const std::string oldData = testsupport::readFile(made.path / "PASSWORD.DTA");
    int failed = 0;
    for (long n = 1;; n++) {
        SCOPED_TRACE("writes fail from the " + std::to_string(n) + "th on");
        ScratchDir dir("sweep-full");
        testsupport::writeBytes(dir.path / "PASSWORD.KEY", oldKey);
        testsupport::writeBytes(dir.path / "PASSWORD.DTA", oldData);
        int status = inChild(dir.path, [&] {
            plHostFailCallsFrom(PL_CALL_WRITE, n);
            return runAuthfix();
        });
        if (status == 0) break;     // n is past the repair's last write
        ASSERT_EQ(status, 1);
        failed++;
        bool unchanged = testsupport::readFile(dir.path / "PASSWORD.KEY") == oldKey &&
                         testsupport::readFile(dir.path / "PASSWORD.DTA") == oldData;
        if (unchanged) {
            for (const char *gone : {"PASSNEW.KEY", "PASSNEW.DTA", "PASSWORD.KBK", "PASSWORD.DBK"}) {
                EXPECT_FALSE(fs::exists(dir.path / gone)) << gone;
            }
        }
        // A copy that exists is a whole copy, and no part of one is left.
        if (fs::exists(dir.path / "PASSWORD.KBK")) {
            EXPECT_EQ(testsupport::readFile(dir.path / "PASSWORD.KBK"), oldKey);
        }
        if (fs::exists(dir.path / "PASSWORD.DBK")) {
            EXPECT_EQ(testsupport::readFile(dir.path / "PASSWORD.DBK"), oldData);
        }
        EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.KTM"));
        EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.DTM"));
        ASSERT_EQ(inChild(dir.path, runAuthfix), 0) << "a second run with room must finish";
        EXPECT_EQ(testsupport::readUsers(dir.path).size(), base.size());
        ASSERT_LT(n, 100000);
    }
    // Every write of a whole repair was the first to fail once.
    ScratchDir counted("sweep-count");
    testsupport::writeBytes(counted.path / "PASSWORD.KEY", oldKey);
    testsupport::writeBytes(counted.path / "PASSWORD.DTA", oldData);
    int writes = inChild(counted.path, [] {
        long before = plHostFileCallsOf(PL_CALL_WRITE);
        return runAuthfix() == 0 ? int(plHostFileCallsOf(PL_CALL_WRITE) - before) : 255;
    });
    EXPECT_GT(writes, 8);
    EXPECT_EQ(failed, writes);
}

// An earlier repair's copy is the only copy of its old pair: authfix stops and leaves
// it, even when every existence test from some call on fails and says it is not there
// (the copy is made with "create new", which refuses the name).
TEST(AuthfixSweep, AnEarlierCopyIsNeverReplaced) {
    ScratchDir made("sweep-made");
    makeDirtyPair(made.path);
    const std::string oldKey = testsupport::readFile(made.path / "PASSWORD.KEY");
    const std::string oldData = testsupport::readFile(made.path / "PASSWORD.DTA");
    const std::string earlier = "an earlier repair's copy";
    for (const char *copy : {"PASSWORD.KBK", "PASSWORD.DBK"}) {
        auto setUp = [&](const fs::path &dir) {
            testsupport::writeBytes(dir / "PASSWORD.KEY", oldKey);
            testsupport::writeBytes(dir / "PASSWORD.DTA", oldData);
            testsupport::writeBytes(dir / copy, earlier);
        };
        ScratchDir counted("sweep-count");
        setUp(counted.path);
        int tests = inChild(counted.path, [] {
            long before = plHostFileCallsOf(PL_CALL_EXISTS);
            return runAuthfix() == 1 ? int(plHostFileCallsOf(PL_CALL_EXISTS) - before) : 0;
        });
        ASSERT_GT(tests, 3) << copy;
        for (int n = 1; n <= tests; n++) {
            SCOPED_TRACE(std::string(copy) + ", existence tests fail from the " + std::to_string(n) + "th on");
            ScratchDir dir("sweep-copy");
            setUp(dir.path);
            int status = inChild(dir.path, [&] {
                plHostFailCallsFrom(PL_CALL_EXISTS, n);
                return runAuthfix();
            });
            EXPECT_EQ(status, 1);
            EXPECT_EQ(testsupport::readFile(dir.path / copy), earlier);
            EXPECT_EQ(testsupport::readFile(dir.path / "PASSWORD.KEY"), oldKey);
            EXPECT_EQ(testsupport::readFile(dir.path / "PASSWORD.DTA"), oldData);
        }
    }
}

// A pair another program holds, sound or marked dirty in the middle of a change (the
// holder of a dirty index holds it), is not rebuilt under it: authfix stops with status
// 1 and touches nothing, no copy made.
TEST(AuthfixSweep, APairInUseIsLeftAlone) {
    ScratchDir made("sweep-held");
    testsupport::makePair(made.path, base);
    const std::string key = testsupport::readFile(made.path / "PASSWORD.KEY");
    std::string dirty = key;
    dirty[10] = 1;
    const struct {
        const std::string &index;
        const char *held, *what;
    } cases[] = {{key, "PASSWORD.KEY", "index held"},
                 {key, "PASSWORD.DTA", "data file held"},
                 {dirty, "PASSWORD.KEY", "dirty index held"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("sweep-held");
        testsupport::writeBytes(dir.path / "PASSWORD.KEY", c.index);
        fs::copy_file(made.path / "PASSWORD.DTA", dir.path / "PASSWORD.DTA");
        const std::string data = testsupport::readFile(dir.path / "PASSWORD.DTA");
        testsupport::FileHolder holder((dir.path / c.held).string(), PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE);
        ASSERT_TRUE(holder.holds());
        EXPECT_EQ(inChild(dir.path, runAuthfix), 1);
        EXPECT_EQ(testsupport::readFile(dir.path / "PASSWORD.KEY"), c.index);
        EXPECT_EQ(testsupport::readFile(dir.path / "PASSWORD.DTA"), data);
        EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.KBK"));
        EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.DBK"));
    }
}

}  // namespace
