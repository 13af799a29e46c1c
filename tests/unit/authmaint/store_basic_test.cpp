// The store's records, lookups and steps: what goes into PASSWORD.DTA byte for byte,
// what comes back, and where the current position goes.
#include "tests/unit/authmaint/store_test.h"

#include <cstdio>

namespace {

using Basic = StoreTest;

// These strings fill their fields to the last byte: 19 characters for the name and the password,
// 40 for the comment. That leaves no room for a terminating zero, the case in which code that
// relies on one would run into the next field.
const std::string kName19 = "ABCDEFGHIJKLMNOPQRS";
const std::string kPass19 = "p4ss-w0rd-19-chars!";
const std::string kComment40 = "a comment of exactly forty characters..!";

// Record n of PASSWORD.DTA as it is on disk.
UserRecord diskRecord(uint32_t n) {
    // Records count from 1 and follow the header without gaps: record 1 starts at KF_HEADER_SIZE,
    // record 2 one USER_REC_LEN later. The bytes are copied as stored, so Password is still in its
    // encoded form here.
    std::vector<uint8_t> f = readFile("PASSWORD.DTA");
    UserRecord r;
    size_t at = KF_HEADER_SIZE + (n - 1) * USER_REC_LEN;
    EXPECT_GE(f.size(), at + USER_REC_LEN);
    std::memcpy(&r, f.data() + at, sizeof r);
    return r;
}

TEST_F(Basic, FullWidthFieldsRoundTripExactlyAndOnlyThePasswordIsTransformed) {
    ASSERT_EQ(open(), 1);
    UserRecord in = makeUser(kName19, kPass19, CB_GATEWAY, "0123456789012345678", kComment40);
    ASSERT_EQ(dbPut(&in), 1);

    UserRecord disk = diskRecord(1);
    // The length is passed explicitly because a full field has no zero at which a plain C string
    // would stop.
    EXPECT_EQ(std::string(disk.UserName, NAME_LEN), kName19);          // no terminator
    EXPECT_EQ(std::memcmp(disk.Comment, in.Comment, COMMENT_LEN), 0);
    EXPECT_EQ(std::memcmp(disk.CallbackPhone, in.CallbackPhone, PHONE_LEN), 0);
    EXPECT_EQ(disk.CallbackMode, CB_GATEWAY);
    // The sum is cut back to 8 bits, so a shifted character that passes 255 wraps round instead of
    // failing the comparison.
    for (int i = 0; i < PASS_LEN; i++)                                  // all 19 bytes moved
        EXPECT_EQ(uint8_t(disk.Password[i]), uint8_t(uint8_t(kPass19[size_t(i)]) + DB_PASS_SHIFT)) << i;

    // Closing and reopening makes the lookup work from the files. open() gives 1 when it creates
    // the pair and 2 when it finds one.
    ASSERT_EQ(close(), 1);
    ASSERT_EQ(open(), 2);
    UserRecord *out = dbFindOnStack(kName19.c_str(), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, &in, sizeof in), 0);
}

TEST_F(Basic, AShortPasswordIsTransformedUpToItsEndAndTheZerosAfterItStay) {
    ASSERT_EQ(open(), 1);
    UserRecord in = makeUser("BOB", "abc");
    ASSERT_EQ(dbPut(&in), 1);
    UserRecord disk = diskRecord(1);
    // The encoding stops at the first zero: for "abc" bytes 0 to 2 are shifted, and bytes 3
    // onwards must stay zero.
    EXPECT_EQ(uint8_t(disk.Password[2]), uint8_t('c' + DB_PASS_SHIFT));
    for (int i = 3; i < PASS_LEN; i++) EXPECT_EQ(disk.Password[i], 0) << i;
    char p[PASS_LEN] = "xyz";
    dbEncode(p, PASS_LEN);
    dbDecode(p, PASS_LEN);
    EXPECT_STREQ(p, "xyz");
}

TEST_F(Basic, StoringAnExistingNameUpdatesItsRecordInPlace) {
    ASSERT_EQ(open(), 1);
    UserRecord first = makeUser("ALICE", "one", CB_CALLER);
    UserRecord second = makeUser("ALICE", "two", CB_NONE, "", "changed");
    ASSERT_EQ(dbPut(&first), 1);
    ASSERT_EQ(dbPut(&second), 1);
    // Two puts under one name leave a count of 1, so the second overwrote the first record.
    EXPECT_EQ(filCount(1), 1);
    UserRecord *r = dbFind("ALICE", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(field(r->Password), "two");
    EXPECT_EQ(field(r->Comment), "changed");
    EXPECT_EQ(dbAdd(&first), -2);               // the name is indexed already
    EXPECT_EQ(filCount(1), 1);                  // and no record was taken for it
}

// With exact set, only an identical name matches. With exact 0, the result is the first stored
// name not below the one asked for, or the last name when all are below: "BZ" falls between BOB
// and CAROL and gives CAROL.
struct FindCase {
    const char *label;
    const char *name;       // null: the current user
    int16_t exact;
    const char *want;       // null: none
};

// GoogleTest calls this to show a failing parameter by its label instead of as raw bytes.
void PrintTo(const FindCase &c, std::ostream *os) { *os << c.label; }

class Find : public StoreTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(Find, FindsOnTheCallersStackAndOnTheLookupStackAlike) {
    const FindCase &c = GetParam();
    ASSERT_EQ(open(), 1);
    // The names go in unsorted, so the nearest-match cases depend on the index order and not on
    // the order of insertion.
    for (const char *n : {"CAROL", "ALICE", "EVE", "BOB", "DAVE"}) {
        UserRecord u = makeUser(n);
        ASSERT_EQ(dbPut(&u), 1);
    }
    for (int onStack = 0; onStack < 2; onStack++) {
        SCOPED_TRACE(onStack ? "dbFindOnStack" : "dbFind");
        // Each lookup moves or clears the current user, so it is set again for both passes; the
        // case with a null name expects CAROL.
        ASSERT_NE(dbFind("CAROL", 1), nullptr);     // the current user before the lookup
        UserRecord *r = onStack ? dbFindOnStack(c.name, c.exact) : dbFind(c.name, c.exact);
        if (c.want == nullptr) {
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(field(r->UserName), c.want);
            EXPECT_EQ(field(r->Password), "secret");
        }
    }
    // The lookups must have used some of the separate stack without reaching into its guard area.
    EXPECT_GT(dbStackUsed(), 0u);
    EXPECT_LE(dbStackUsed(), unsigned(LOOKUP_STACK_SIZE - LOOKUP_STACK_GUARD));
}

const FindCase kFinds[] = {
    {"ExactStored", "DAVE", 1, "DAVE"},
    {"ExactAbsent", "DAVID", 1, nullptr},
    {"ExactIsCaseSensitive", "dave", 1, nullptr},
    {"ExactEmptyName", "", 1, nullptr},
    {"NearestBetween", "BZ", 0, "CAROL"},
    {"NearestBelowAll", "A", 0, "ALICE"},
    {"NearestAboveAllIsTheLast", "ZZZ", 0, "EVE"},
    {"NearestEmptyNameIsTheFirst", "", 0, "ALICE"},
    {"NoNameIsTheCurrentUser", nullptr, 0, "CAROL"},
    {"NearestFullWidthName", "DAVEDAVEDAVEDAVEDAV", 0, "EVE"},
};
// The label becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Store, Find, ::testing::ValuesIn(kFinds),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(Basic, AfterAFailedExactLookupTheCurrentUserIsNone) {
    ASSERT_EQ(open(), 1);
    UserRecord u = makeUser("ALICE");
    ASSERT_EQ(dbPut(&u), 1);
    EXPECT_EQ(dbFind("NOBODY", 1), nullptr);
    EXPECT_EQ(dbFind(nullptr, 0), nullptr);     // re-reading record 0 gives none
}

TEST_F(Basic, NextAndPrevWalkInNameOrderAndStayOnTheEnds) {
    ASSERT_EQ(open(), 1);
    for (const char *n : {"CAROL", "ALICE", "BOB"}) {
        UserRecord u = makeUser(n);
        ASSERT_EQ(dbPut(&u), 1);
    }
    ASSERT_EQ(close(), 1);
    ASSERT_EQ(open(), 2);                       // the current user is the first
    ASSERT_NE(dbFindOnStack(nullptr, 0), nullptr);
    EXPECT_EQ(field(dbFindOnStack(nullptr, 0)->UserName), "ALICE");
    std::vector<std::string> seen;
    // Four steps over three names go past the end: from ALICE to BOB and CAROL, then CAROL again
    // instead of null. The walk back starts from that CAROL.
    for (int i = 0; i < 4; i++) seen.push_back(field(dbNext()->UserName));
    EXPECT_EQ(seen, (std::vector<std::string>{"BOB", "CAROL", "CAROL", "CAROL"}));
    seen.clear();
    for (int i = 0; i < 4; i++) seen.push_back(field(dbPrev()->UserName));
    EXPECT_EQ(seen, (std::vector<std::string>{"BOB", "ALICE", "ALICE", "ALICE"}));
}

TEST_F(Basic, AnEmptyStoreFindsAndStepsToNothing) {
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(dbFindOnStack(nullptr, 0), nullptr);
    EXPECT_EQ(dbFindOnStack("A", 0), nullptr);
    EXPECT_EQ(dbFind("A", 1), nullptr);
    EXPECT_EQ(dbNext(), nullptr);
    EXPECT_EQ(dbPrev(), nullptr);
    EXPECT_EQ(dbDelete("A"), -1);
}

TEST_F(Basic, DeleteRemovesTheUserAndItsRecordIsTakenAgain) {
    ASSERT_EQ(open(), 1);
    for (const char *n : {"ALICE", "BOB", "CAROL"}) {
        UserRecord u = makeUser(n);
        ASSERT_EQ(dbPut(&u), 1);
    }
    EXPECT_EQ(dbDelete("BOB"), 1);
    EXPECT_EQ(dbDelete("BOB"), -1);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"ALICE", "CAROL"}));
    UserRecord d = makeUser("DAVE");
    ASSERT_EQ(dbPut(&d), 1);
    // BOB was the second user stored and so had record 2; DAVE now occupies it, although his name
    // sorts last.
    EXPECT_EQ(field(diskRecord(2).UserName), "DAVE");
    ASSERT_EQ(close(), 1);
    KfCheckReport rep = kfCheck("PASSWORD.KEY", "PASSWORD.DTA");
    EXPECT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "PASSWORD.KEY");
}

TEST_F(Basic, ALongerNameOrBaseIsABrokenContract) {
    ASSERT_EQ(open(), 1);
    // The name has 20 characters, one over the limit. EXPECT_DEATH runs the call in a child
    // process, so the abort does not end this test, and the doubled backslashes make the
    // parentheses literal in the pattern.
    EXPECT_DEATH(dbFind("ABCDEFGHIJKLMNOPQRST", 1), "strlen\\( UserName \\) <= NAME_LEN");
    EXPECT_DEATH(dbOpen("ABCDEFGHIJKLMNOP", 1), "strlen");
}

}  // namespace
