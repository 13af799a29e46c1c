// Files damaged on disk: kfcheck names the fault, and the engine either refuses the
// file at open or fails the operations that meet the damage with -1, without reading
// or writing outside a buffer (the test runs under AddressSanitizer and UBSan).
#include "tests/unit/keyfile/kftest.h"

#include "tools/kfcheck/kfcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

const int kKeys = 60;       // K000 .. K059 inserted, data record n + 1
const int kDeleted = 20;    // K000 .. K019 deleted again: free nodes and free records

std::string name(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "K%03d", n);
    return buf;
}

size_t recOff(const Bytes &file, uint32_t n) { return KF_HEADER_SIZE + size_t(n - 1) * diskHeader(file).recLen; }

void put3(Bytes &file, size_t off, uint32_t v) { numPut3(file.data() + off, int32_t(v)); }
void put4(Bytes &file, size_t off, uint32_t v) { numPut4(file.data() + off, v); }

// Offset of the child field of entry i of node n.
size_t childOff(const Bytes &file, uint32_t n, int i) {
    return recOff(file, n) + KF_NODE_HEAD + size_t(i) * (19 + 6) + 19;
}

// The user-database pair: a 19-byte name index and 40-byte data records, built by the
// engine and committed, with free records on both free lists.
class DamageTest : public KfTest {
protected:
    void SetUp() override {
        KfTest::SetUp();
        ASSERT_EQ(filCreate("D.KEY", 19, 1, 0), 0);
        ASSERT_EQ(filCreate("D.DTA", 40, 6, 0), 0);
        int16_t idx = filOpen("D.KEY"), dat = filOpen("D.DTA");
        ASSERT_EQ(idx, 0);
        ASSERT_EQ(dat, 1);
        uint8_t rec[40] = {};
        for (int n = 0; n < kKeys; n++) {
            ASSERT_EQ(recAlloc(dat), n + 1);
            ASSERT_EQ(btrInsert(idx, key(name(n), 19).data(), n + 1), n + 1);
            rec[0] = uint8_t(n);
            ASSERT_EQ(recWrite(dat, n + 1, rec), 40);
        }
        for (int n = 0; n < kDeleted; n++) {
            ASSERT_EQ(btrDelete(idx, key(name(n), 19).data()), n + 1);
            ASSERT_EQ(recFree(dat, n + 1), 0);
        }
        ASSERT_EQ(filCloseAll(), 0);
        index_ = readFile("D.KEY");
        data_ = readFile("D.DTA");
        KfHeader h = diskHeader(index_);
        ASSERT_NE(h.freeHead, 0u) << "the deletions released node records";
        root_ = h.rootRec;
        leaf_ = diskNode(index_, root_).left;
        ASSERT_NE(leaf_, 0u);
        KfCheckReport rep = kfCheck("D.KEY", "D.DTA");
        ASSERT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "D.KEY");
    }
    Bytes index_, data_;
    uint32_t root_ = 0, leaf_ = 0;
};

// Runs every index operation over the damaged index and returns the names of those
// that failed.  Every result must be -1, 0 or a data pointer of the file.
std::string runIndexOps(int16_t h) {
    std::string failed;
    auto note = [&](const char *op, int32_t r) {
        EXPECT_TRUE(r >= -1 && r <= kKeys) << op << " gave " << r;
        if (r == -1 && failed.find(op) == std::string::npos) failed += std::string(op) + " ";
    };
    Bytes out(20, 0);
    note("walk", btrFirst(h, out.data()));
    for (int i = 0; i < kKeys + 5; i++) note("walk", btrNext(h, out.data()));
    note("walk", btrLast(h, out.data()));
    for (int i = 0; i < kKeys + 5; i++) note("walk", btrPrev(h, out.data()));
    for (int n = 0; n < kKeys; n++) note("find", btrFind(h, key(name(n), 19).data()));
    for (int n = 0; n < kKeys; n++) note("nearest", btrNearest(h, key(name(n) + "A", 19).data(), out.data()));
    // New keys between the old ones fill leaves until they split and need new nodes.
    for (int n = 0; n < 40; n++) note("insert", btrInsert(h, key(name(20 + n % 40) + "B" + std::to_string(n), 19).data(), 1));
    for (int n = kDeleted; n < kKeys; n++) note("delete", btrDelete(h, key(name(n), 19).data()));
    return failed;
}

struct IndexDamage {
    const char *name;
    std::function<void(Bytes &, uint32_t root, uint32_t leaf)> damage;
    const char *fault;      // part of kfcheck's fault line
    const char *fails;      // operations that must fail; "open": refused at open
};

TEST_F(DamageTest, DamagedIndex) {
    const IndexDamage cases[] = {
        {"root count above 14", [](Bytes &f, uint32_t r, uint32_t) { f[recOff(f, r)] = 15; }, "15 entries",
         "walk find nearest insert delete"},
        {"leaf count 255", [](Bytes &f, uint32_t, uint32_t l) { f[recOff(f, l)] = 255; }, "255 entries",
         "walk find delete"},
        {"leaf without entries", [](Bytes &f, uint32_t, uint32_t l) { f[recOff(f, l)] = 0; }, "0 entries",
         "walk find delete"},
        {"child beyond the end of the file",
         [](Bytes &f, uint32_t r, uint32_t) { put3(f, recOff(f, r) + 1, 0xFFFFFF); }, "out of range",
         "walk find delete"},
        {"child names the root (a cycle)", [](Bytes &f, uint32_t r, uint32_t) { put3(f, recOff(f, r) + 1, r); },
         "reached twice", "walk find delete"},
        {"child names a free record",
         [](Bytes &f, uint32_t r, uint32_t) { put3(f, childOff(f, r, 0), diskHeader(f).freeHead); },
         "also on the free list", "walk find"},
        {"truncated last record",
         [](Bytes &f, uint32_t, uint32_t) { f.resize(f.size() - 100); }, "truncated record", ""},
        {"recLen one too large", [](Bytes &f, uint32_t, uint32_t) { f[6]++; }, "recLen", "open"},
        {"key longer than a node holds",
         [](Bytes &f, uint32_t, uint32_t) {
             f[0] = 40;
             f[1] = 0;
             f[6] = uint8_t((14 * 40 + 89) & 0xFF);
             f[7] = uint8_t((14 * 40 + 89) >> 8);
         },
         "does not fit", "open"},
        {"free list cycle",
         [](Bytes &f, uint32_t, uint32_t) {
             uint32_t head = diskHeader(f).freeHead;
             put4(f, recOff(f, head) + KF_MARKER_LEN, head);
         },
         "cycle", "insert"},
        {"freeHead beyond the end of the file", [](Bytes &f, uint32_t, uint32_t) { put4(f, 20, 5000); },
         "beyond the last record", "insert"},
        {"free list names a node in use", [](Bytes &f, uint32_t, uint32_t l) { put4(f, 20, l); },
         "no free marker", "insert"},
    };
    for (const IndexDamage &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = index_;
        c.damage(f, root_, leaf_);
        writeFile("D.KEY", f);
        KfCheckReport rep = kfCheck("D.KEY", "D.DTA");
        EXPECT_EQ(rep.status, KFC_DAMAGED);
        std::string text = kfCheckText(rep, "D.KEY");
        EXPECT_NE(text.find(c.fault), std::string::npos) << text;

        int16_t h = filOpen("D.KEY");
        if (std::string(c.fails) == "open") {
            EXPECT_EQ(h, -1) << "a header the engine cannot work with is refused";
            EXPECT_EQ(filHeader(0), nullptr);
            EXPECT_EQ(readFile("D.KEY"), f) << "nothing written";
            continue;
        }
        ASSERT_EQ(h, 0);
        std::string failed = runIndexOps(h);
        for (const char *op : {"walk", "find", "nearest", "insert", "delete"}) {
            if (std::strstr(c.fails, op)) {
                EXPECT_NE(failed.find(op), std::string::npos) << op << " must fail";
            }
        }
        filCloseAll();
        filDiscard();
    }
}

TEST_F(DamageTest, TruncatedNodeFailsItsReaders) {
    // Cut the file inside the node record with the highest number that is in the tree.
    KfHeader hd = diskHeader(index_);
    uint32_t last = hd.recsInUse + 1;
    while (last > 1 && diskNode(index_, last).count == 0x1B) last--;    // skip free records
    Bytes f(index_.begin(), index_.begin() + long(recOff(index_, last) + 100));
    writeFile("D.KEY", f);
    EXPECT_EQ(kfCheck("D.KEY").status, KFC_DAMAGED);
    int16_t h = filOpen("D.KEY");
    ASSERT_EQ(h, 0);
    Bytes out(20);
    int32_t r = btrFirst(h, out.data());
    bool failed = r == -1;
    for (int i = 0; i < kKeys && !failed; i++) failed = btrNext(h, out.data()) == -1;
    EXPECT_TRUE(failed) << "a walk over every node meets the cut one";
}

TEST_F(DamageTest, StaleCursorFromTheFile) {
    // The cursor fields are written with every header and come back at open; garbage
    // there must not lead a step outside the file or the cursor's own arrays.
    Bytes f = index_;
    put4(f, 28, 0xFFFF);
    writeFile("D.KEY", f);
    int16_t h = filOpen("D.KEY");
    ASSERT_EQ(h, 0);
    Bytes out(20);
    EXPECT_EQ(btrNext(h, out.data()), -1) << "depth 65535";
    filDiscard();
    f = index_;
    f[28] = 10;
    f[29] = 0;
    for (int i = 0; i < 10; i++) put4(f, 30 + 4 * i, 0xFFFFFFFF);
    std::memset(f.data() + 70, 0xFF, 31);
    writeFile("D.KEY", f);
    h = filOpen("D.KEY");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(btrNext(h, out.data()), -1) << "path beyond the file";
    EXPECT_EQ(btrPrev(h, out.data()), -1);
    EXPECT_EQ(btrDelete(h, nullptr), 0) << "curKey names no key";
    EXPECT_EQ(btrFirst(h, out.data()), kDeleted + 1) << "a positioning call repairs the cursor";
    EXPECT_EQ(btrNext(h, out.data()), kDeleted + 2);
}

struct DataDamage {
    const char *name;
    std::function<void(Bytes &)> damage;
    const char *fault;
};

TEST_F(DamageTest, DamagedDataFile) {
    KfHeader hd = diskHeader(data_);
    ASSERT_EQ(hd.freeHead, uint32_t(kDeleted));
    const DataDamage cases[] = {
        {"free record links to itself",
         [](Bytes &f) { put4(f, recOff(f, kDeleted) + KF_MARKER_LEN, kDeleted); }, "cycle"},
        {"two free records link to each other",
         [](Bytes &f) { put4(f, recOff(f, kDeleted - 1) + KF_MARKER_LEN, kDeleted); }, "cycle"},
        {"freeHead beyond the end of the file", [](Bytes &f) { put4(f, 20, 0x7FFFFFFF); }, "beyond the last record"},
        {"free list names a record in use", [](Bytes &f) { put4(f, 20, kKeys); }, "no free marker"},
    };
    for (const DataDamage &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = data_;
        c.damage(f);
        writeFile("D.DTA", f);
        KfCheckReport rep = kfCheck("D.DTA");
        EXPECT_EQ(rep.status, KFC_DAMAGED);
        std::string text = kfCheckText(rep, "D.DTA");
        EXPECT_NE(text.find(c.fault), std::string::npos) << text;
        // The user store's insertion: allocate, then write the record.  A damaged free
        // list must end in -1 before one record is handed out twice.
        int16_t h = filOpen("D.DTA");
        ASSERT_EQ(h, 0);
        std::vector<int32_t> given;
        uint8_t rec[40] = {0x55};
        bool failed = false;
        for (int i = 0; i < kDeleted + 2 && !failed; i++) {
            int32_t n = recAlloc(h);
            if (n == -1) {
                failed = true;
                break;
            }
            ASSERT_GE(n, 1);
            EXPECT_EQ(std::count(given.begin(), given.end(), n), 0) << "record " << n << " handed out twice";
            given.push_back(n);
            ASSERT_EQ(recWrite(h, n, rec), 40);
        }
        EXPECT_TRUE(failed);
        filDiscard();
    }
}

TEST_F(DamageTest, DamagedDataHeaderAndTruncatedRecord) {
    Bytes f = data_;
    f[6]++;     // recLen no longer itemLen
    writeFile("D.DTA", f);
    EXPECT_EQ(filOpen("D.DTA"), -1);
    EXPECT_EQ(kfCheck("D.DTA").status, KFC_DAMAGED);

    f = data_;
    f.resize(f.size() - 10);
    writeFile("D.DTA", f);
    EXPECT_EQ(kfCheck("D.DTA").status, KFC_DAMAGED);
    int16_t h = filOpen("D.DTA");
    ASSERT_EQ(h, 0);
    uint8_t rec[40];
    EXPECT_EQ(recRead(h, kKeys, rec), 0) << "the cut record";
    EXPECT_EQ(recRead(h, kKeys - 1, rec), 40);

    writeFile("D.DTA", Bytes(data_.begin(), data_.begin() + 100));
    filDiscard();
    EXPECT_EQ(filOpen("D.DTA"), -1) << "shorter than a header";
    EXPECT_EQ(kfCheck("D.DTA").status, KFC_UNREADABLE);
}

TEST_F(DamageTest, IndexPointsIntoTheDataFile) {
    Bytes f = index_;
    // A data pointer of the first leaf: once beyond the data file, once a free record.
    size_t dataField = recOff(f, leaf_) + KF_NODE_HEAD + 19 + 3;
    put3(f, dataField, 5000);
    writeFile("D.KEY", f);
    KfCheckReport rep = kfCheck("D.KEY", "D.DTA");
    EXPECT_EQ(rep.status, KFC_DAMAGED);
    EXPECT_NE(kfCheckText(rep, "D.KEY").find("data pointer 5000"), std::string::npos);
    put3(f, dataField, 3);
    writeFile("D.KEY", f);
    rep = kfCheck("D.KEY", "D.DTA");
    EXPECT_NE(kfCheckText(rep, "D.KEY").find("free data record"), std::string::npos) << kfCheckText(rep, "D.KEY");
    EXPECT_EQ(kfCheck("D.KEY").status, KFC_CLEAN) << "the index alone is sound";
    EXPECT_EQ(kfCheck("D.KEY", "NONE.DTA").status, KFC_UNREADABLE);
}

TEST_F(KfTest, DuplicateSequenceAboveDupSeq) {
    ASSERT_EQ(filCreate("S.KEY", 8, 0x80, 0), 0);
    int16_t h = filOpen("S.KEY");
    for (int32_t d = 1; d <= 3; d++) ASSERT_EQ(btrInsert(h, key("SAME", 8).data(), d), d);
    ASSERT_EQ(filClose(h), 0);
    std::vector<uint8_t> f = readFile("S.KEY");
    ASSERT_EQ(diskHeader(f).dupSeq, 2u);
    EXPECT_EQ(kfCheck("S.KEY").status, KFC_CLEAN);
    f[103] = 1;     // dupSeq 1: the next duplicate would get sequence 2 a second time
    writeFile("S.KEY", f);
    KfCheckReport rep = kfCheck("S.KEY");
    EXPECT_NE(kfCheckText(rep, "S.KEY").find("above dupSeq"), std::string::npos) << kfCheckText(rep, "S.KEY");
}

}  // namespace

namespace {

struct PairVerdict {
    const char *name;
    std::function<void(Bytes &index, Bytes &data)> change;
    bool withData;          // checked as a pair, or the index alone
    int status;
    std::vector<const char *> lines;    // each in kfcheck's text
};

// The dirty flag is a verdict of its own, beside the structure's: a sound pair marked
// dirty is not "clean", since filOpen refuses it.
TEST_F(DamageTest, DirtyFlagAndRecordCountVerdicts) {
    const PairVerdict cases[] = {
        {"sound pair", [](Bytes &, Bytes &) {}, true, KFC_CLEAN, {"  clean\n"}},
        {"index marked dirty", [](Bytes &i, Bytes &) { i[10] = 1; }, true, KFC_DIRTY,
         {"  sound\n", "  marked dirty: the engine refuses to open it\n"}},
        {"data file marked dirty", [](Bytes &, Bytes &d) { d[10] = 1; }, true, KFC_DIRTY,
         {"  sound\n", "  data file marked dirty: the engine refuses to open it\n"}},
        {"index alone marked dirty", [](Bytes &i, Bytes &d) { i[10] = d[10] = 1; }, false, KFC_DIRTY,
         {"  marked dirty"}},
        {"damaged and marked dirty",
         [](Bytes &i, Bytes &) {
             i[10] = 1;
             i[recOff(i, diskHeader(i).rootRec)] = 15;
         },
         true, KFC_DAMAGED, {"  damaged\n", "  marked dirty: the engine refuses to open it\n"}},
        {"data records counted past the end of the file",
         [](Bytes &, Bytes &d) { put4(d, 12, diskHeader(d).recsInUse + 1); }, true, KFC_DAMAGED,
         {"data file: 41 records in use and 20 free, but the file holds 60 records", "  damaged\n"}},
    };
    for (const PairVerdict &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes i = index_, d = data_;
        c.change(i, d);
        writeFile("D.KEY", i);
        writeFile("D.DTA", d);
        KfCheckReport rep = c.withData ? kfCheck("D.KEY", "D.DTA") : kfCheck("D.KEY");
        EXPECT_EQ(rep.status, c.status);
        std::string text = kfCheckText(rep, "D.KEY");
        for (const char *line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

}  // namespace
