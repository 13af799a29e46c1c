// Opening and creating the pair: the results for each set of files present, and every
// damaged, truncated or dirty pair refused with both files left byte for byte as they
// were.
#include "tests/unit/authmaint/store_test.h"

#include "platform/host/host_faults.h"

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

bool exists(const char *p) { return fs::exists(p); }

// A sound pair of five users, closed.
void makePair() {
    // Result 1 means both files were newly made, while an existing pair gives 2, so the directory
    // must hold neither file when this is called. It calls dbOpen directly, which leaves the
    // fixture's open_ untouched, hence its own dbClose below.
    ASSERT_EQ(dbOpen("password", 1), 1);
    for (const char *n : {"ALICE", "BOB", "CAROL", "DAVE", "EVE"}) {
        UserRecord u = makeUser(n);
        ASSERT_EQ(dbPut(&u), 1);
    }
    ASSERT_EQ(dbClose(), 1);
}

using Open = StoreTest;

TEST_F(Open, ANewPairIsCreatedEmptyAndOpenedAsExistingAfterwards) {
    // Without the create flag a missing pair is refused with -1 and no file appears.
    EXPECT_EQ(open("password", 0), -1);
    EXPECT_FALSE(exists("PASSWORD.KEY"));
    ASSERT_EQ(open("password", 1), 1);
    EXPECT_EQ(dbFindOnStack(nullptr, 0), nullptr);
    ASSERT_EQ(close(), 1);
    // 208 bytes is the header alone: an empty index has no node yet and an empty data file no
    // record.
    EXPECT_EQ(fs::file_size("PASSWORD.KEY"), 208u);
    EXPECT_EQ(fs::file_size("PASSWORD.DTA"), 208u);
    KfHeader k = diskHeader(readFile("PASSWORD.KEY")), d = diskHeader(readFile("PASSWORD.DTA"));
    EXPECT_EQ(k.recLen, 355);
    EXPECT_EQ(k.fileType, 1);
    EXPECT_EQ(d.recLen, 394);
    EXPECT_EQ(d.fileType, 6);
    EXPECT_EQ(open("password", 0), 2);
    EXPECT_EQ(close(), 1);
    // Left open on purpose: open_ is now true, so TearDown closes it.
    EXPECT_EQ(open(nullptr, 0), 2);             // no base name: PASSWORD
}

// With create the refusal is -2, without it -1; in both cases the missing half must not be made.
TEST_F(Open, ALoneFileIsNotPairedWithANewOne) {
    for (const char *lone : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        SCOPED_TRACE(lone);
        makePair();
        const char *other = std::string(lone) == "PASSWORD.KEY" ? "PASSWORD.DTA" : "PASSWORD.KEY";
        fs::remove(other);
        Bytes before = readFile(lone);
        EXPECT_EQ(open("password", 1), -2);
        EXPECT_EQ(open("password", 0), -1);
        EXPECT_FALSE(exists(other));
        EXPECT_EQ(readFile(lone), before);
        // Clears the directory so that makePair in the next round can create a pair again.
        fs::remove(lone);
    }
}

TEST_F(Open, AHalfMadePairIsRemovedAgain) {
    // The index is created first, so failing the second create leaves a lone PASSWORD.KEY for
    // dbOpen to clean up.
    plHostFailCall(PL_CALL_CREATE, 2);          // the data file's
    EXPECT_EQ(open("password", 1), -2);
    plHostFailCall(PL_CALL_CREATE, 0);
    EXPECT_FALSE(exists("PASSWORD.KEY"));
    EXPECT_FALSE(exists("PASSWORD.DTA"));
    // A leftover file would make this -2, as for a lone file.
    EXPECT_EQ(open("password", 1), 1);
}

// One way to spoil a sound pair: apply edits the named file's bytes in memory, and the test writes
// them back.
struct Damage {
    const char *label;
    const char *file;
    std::function<void(Bytes &)> apply;
};

// Copying with memcpy works at unaligned offsets; the caller must keep at + 4 within the buffer.
void put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
uint32_t get32(const Bytes &b, size_t at) { uint32_t v; std::memcpy(&v, b.data() + at, 4); return v; }

// Offsets assume makePair's five users. The data file is 208 + 5 * 394 = 2178 bytes, so cutting
// 100 ends inside the fifth record. Index entries are 25 bytes apart from 208 + 4, so the swap
// turns ALICE and BOB into BLICE and AOB. The last row reads PASSWORD.DTA when applied, so the
// pair must exist by then.
const Damage kDamage[] = {
    {"IndexMarkedDirty", "PASSWORD.KEY", [](Bytes &b) { b[10] = 1; }},
    {"DataMarkedDirty", "PASSWORD.DTA", [](Bytes &b) { b[10] = 1; }},
    {"IndexTruncatedInTheHeader", "PASSWORD.KEY", [](Bytes &b) { b.resize(100); }},
    {"IndexTruncatedInANode", "PASSWORD.KEY", [](Bytes &b) { b.resize(b.size() - 200); }},
    {"DataTruncatedInARecord", "PASSWORD.DTA", [](Bytes &b) { b.resize(b.size() - 100); }},
    {"DataEmpty", "PASSWORD.DTA", [](Bytes &b) { b.clear(); }},
    {"IndexKeyCountTooHigh", "PASSWORD.KEY", [](Bytes &b) { put32(b, 16, get32(b, 16) + 1); }},
    {"IndexKeyCountTooLow", "PASSWORD.KEY", [](Bytes &b) { put32(b, 16, get32(b, 16) - 1); }},
    {"IndexRootBeyondTheFile", "PASSWORD.KEY", [](Bytes &b) { put32(b, 24, 9); }},
    {"IndexKeysOutOfOrder", "PASSWORD.KEY", [](Bytes &b) { std::swap(b[208 + 4], b[208 + 4 + 25]); }},
    {"IndexPointsAtTheWrongRecord", "PASSWORD.KEY", [](Bytes &b) { b[208 + 4 + 22 + 2] ^= 3; }},
    {"DataRecordRenamed", "PASSWORD.DTA", [](Bytes &b) { b[208] = 'Z'; }},
    {"DataFreeListBroken", "PASSWORD.DTA", [](Bytes &b) { put32(b, 20, 3); }},
    {"DataRecordLengthChanged", "PASSWORD.DTA", [](Bytes &b) { b[0] = 200; b[6] = 200; }},
    {"IndexIsADataFile", "PASSWORD.KEY", [](Bytes &b) { b = readFile("PASSWORD.DTA"); }},
};

void PrintTo(const Damage &c, std::ostream *os) { *os << c.label; }

// StoreTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Refused : public StoreTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(Refused, IsRefusedAndBothFilesStayAsTheyWere) {
    const Damage &d = GetParam();
    makePair();
    Bytes damaged = readFile(d.file);
    d.apply(damaged);
    writeFile(d.file, damaged);
    // Both files are read after the damage is written, so the comparison also covers the undamaged
    // one.
    Bytes key = readFile("PASSWORD.KEY"), data = readFile("PASSWORD.DTA");
    EXPECT_EQ(open("password", 0), -1);
    // Even with create set, a damaged pair must not be replaced by a new one.
    EXPECT_EQ(open("password", 1), -2);
    EXPECT_EQ(readFile("PASSWORD.KEY"), key);
    EXPECT_EQ(readFile("PASSWORD.DTA"), data);
    // Nothing of the refused pair stays open or cached: a sound pair opens after it.
    fs::remove("PASSWORD.KEY");
    fs::remove("PASSWORD.DTA");
    makePair();
    EXPECT_EQ(open("password", 0), 2);
    EXPECT_EQ(storedNames().size(), 5u);
}

// Labels become test names, so each must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Store, Refused, ::testing::ValuesIn(kDamage),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
