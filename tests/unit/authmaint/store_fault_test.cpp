// A failing file call inside an add, an update or a delete, at every call the change
// makes: the store returns one of the change's documented codes (never a crash), and
// afterwards, whether the program stops at once or goes on and closes the store, the
// pair is refused as dirty or is sound and holds the users from before or after the
// change, never a mixture.
#include "tests/unit/authmaint/store_test.h"

#include "platform/host/host_faults.h"

#include <functional>
#include <set>

namespace {

using Names = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

struct Change {
    const char *label;
    std::function<int16_t()> run;
    std::set<int16_t> codes;    // the results allowed besides 1
    Names after;
    const char *checkUser;      // a user whose record must read back whole, or null
};

const Names kBefore = {"ALICE", "BOB", "CAROL", "DAVE", "EVE"};
UserRecord gNewUser = makeUser("FRANK", "frankspw", CB_GATEWAY, "5551234", "new");
UserRecord gUpdate = makeUser("CAROL", "changed", CB_CALLER, "", "updated");

const Change kChanges[] = {
    {"Add", [] { return dbAdd(&gNewUser); }, {-1, -2, -3, -4},
     {"ALICE", "BOB", "CAROL", "DAVE", "EVE", "FRANK"}, "FRANK"},
    {"Update", [] { return dbPut(&gUpdate); }, {-1, -2, -3, -4}, kBefore, "CAROL"},
    {"Delete", [] { return dbDelete("BOB"); }, {-2, -3, -4}, {"ALICE", "CAROL", "DAVE", "EVE"}, nullptr},
    {"DeleteAfterAFreedRecord", [] { return dbDelete("DAVE"); }, {-2, -3, -4},
     {"ALICE", "BOB", "CAROL", "EVE"}, nullptr},
};

void PrintTo(const Change &c, std::ostream *os) { *os << c.label; }

bool dirty(const char *path) {
    Bytes b = readFile(path);
    return b.size() >= KF_HEADER_SIZE && diskHeader(b).dirty != 0;
}

class Fault : public StoreTest, public ::testing::WithParamInterface<Change> {
protected:
    // The five users, written once and copied in for every run.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(dbOpen("password", 1), 1);
        for (const std::string &n : kBefore) {
            UserRecord u = makeUser(n);
            ASSERT_EQ(dbPut(&u), 1);
        }
        if (std::string(GetParam().label) == "DeleteAfterAFreedRecord") {
            // A free record on the data file's list, so the change takes it.
            UserRecord x = makeUser("XAVER");
            ASSERT_EQ(dbPut(&x), 1);
            ASSERT_EQ(dbDelete("XAVER"), 1);
        }
        ASSERT_EQ(dbClose(), 1);
        key_ = readFile("PASSWORD.KEY");
        data_ = readFile("PASSWORD.DTA");
    }

    // Sound or refused; if sound, the users of one side of the change: the side after
    // it when it succeeded, the side before it when it failed before its commit (-1 to
    // -3), either when the commit itself failed.
    void expectWholeState(const Change &c, int16_t result) {
        bool changed = result == 1;
        bool refused = dirty("PASSWORD.KEY") || dirty("PASSWORD.DTA");
        if (refused) {
            EXPECT_EQ(dbOpen("password", 0), -1);
            return;
        }
        KfCheckReport rep = kfCheck("PASSWORD.KEY", "PASSWORD.DTA");
        ASSERT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "PASSWORD.KEY");
        ASSERT_EQ(dbOpen("password", 0), 2);
        Names now = storedNames();
        if (changed)
            EXPECT_EQ(now, c.after);
        else if (result != -4)
            EXPECT_EQ(now, kBefore);
        else
            EXPECT_TRUE(now == kBefore || now == c.after) << ::testing::PrintToString(now);
        if (c.checkUser != nullptr && now == c.after) {
            // The user's record is whole: the new one, or for an update the old one.
            const UserRecord &want = std::string(c.checkUser) == "FRANK" ? gNewUser : gUpdate;
            UserRecord old = makeUser(c.checkUser);
            UserRecord *r = dbFind(c.checkUser, 1);
            ASSERT_NE(r, nullptr);
            bool isNew = std::memcmp(r, &want, sizeof want) == 0;
            bool isOld = &want == &gUpdate && std::memcmp(r, &old, sizeof old) == 0;
            EXPECT_TRUE(changed ? isNew : isNew || isOld) << field(r->Password);
        }
        EXPECT_EQ(dbClose(), 1);
    }

    Bytes key_, data_;

    // One run: the pair copied in and opened, the fault armed, the change made; then
    // the program stops at once or goes on to close the store (with the fault still
    // there).  False when the change made fewer calls than the fault needed.
    bool runOnce(const Change &c, const std::function<void()> &arm, long n, bool goOn) {
        writeFile("PASSWORD.KEY", key_);
        writeFile("PASSWORD.DTA", data_);
        filDiscard();
        closeStrayFds();
        EXPECT_EQ(dbOpen("password", 0), 2);
        long calls = plHostFileCalls();
        arm();
        int16_t r = c.run();
        bool faulted = plHostFileCalls() - calls >= n;
        if (!faulted) {
            plHostFailAfter(0);
            EXPECT_EQ(r, 1);
            EXPECT_EQ(dbClose(), 1);
            expectWholeState(c, r);
            return false;
        }
        EXPECT_TRUE(r == 1 || c.codes.count(r)) << "result " << r;
        if (goOn) dbClose();    // may fail: the handles are given up either way
        plHostFailAfter(0);
        filDiscard();           // the program ends; nothing more is written
        closeStrayFds();
        expectWholeState(c, r == 1 ? int16_t(-4) : r);
        filDiscard();
        return true;
    }
};

TEST_P(Fault, EveryFileCallFailingOnceLeavesAWholePair) {
    const Change &c = GetParam();
    bool more = true;
    for (long n = 1; more; n++) {
        for (int goOn = 0; goOn < 2; goOn++) {
            SCOPED_TRACE(::testing::Message() << "file call " << n << (goOn ? ", then closed" : ", then stopped"));
            more = runOnce(c, [n] { plHostFailAfter(n); }, n, goOn != 0);
        }
    }
}

// A full disk: from the n-th write on, every write fails.
TEST_P(Fault, ADiskFullFromAnyWriteOnLeavesAWholePair) {
    const Change &c = GetParam();
    bool more = true;
    for (long n = 1; more; n++) {
        for (int goOn = 0; goOn < 2; goOn++) {
            SCOPED_TRACE(::testing::Message() << "writes fail from write " << n << (goOn ? ", then closed" : ", then stopped"));
            long writes = plHostFileCallsOf(PL_CALL_WRITE);
            more = runOnce(c, [n] { plHostFailCallsFrom(PL_CALL_WRITE, n); }, 0, goOn != 0);
            if (plHostFileCallsOf(PL_CALL_WRITE) - writes < n) more = false;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Store, Fault, ::testing::ValuesIn(kChanges),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
