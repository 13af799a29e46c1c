// Keyed files and records: the on-disk header, create/open/flush/close, the dirty
// protocol, records and the free list.
#include "tests/unit/keyfile/kftest.h"

#include "platform/host/host_faults.h"
#include "platform/platform.h"
#include "tests/support/file_holder.h"

#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

TEST_F(KfTest, WorkedExampleIsByteExact) {
    ASSERT_EQ(filCreate("T.KEY", 19, 1, 0), 0);
    Bytes fresh = readFile("T.KEY");
    ASSERT_EQ(fresh.size(), 208u);
    int16_t h = filOpen("T.KEY");
    ASSERT_EQ(h, 0);
    Bytes alice = key("ALICE", 19);
    ASSERT_EQ(btrInsert(h, alice.data(), 1), 1);
    ASSERT_EQ(filFlush(h), 0);

    Bytes f = readFile("T.KEY");
    ASSERT_EQ(f.size(), 563u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{0x13, 0, 1, 0, 7, 0, 0x63, 1}));
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 28),
              (Bytes{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    Bytes rec1(f.begin() + 208, f.begin() + 208 + 4 + 19 + 6);
    Bytes want{1, 0, 0, 0};
    want.insert(want.end(), alice.begin(), alice.end());
    want.insert(want.end(), {0, 0, 0, 0, 0, 1});
    EXPECT_EQ(rec1, want);
    // The rest of the header: what the engine holds in memory, written whole.
    KfHeader hd = diskHeader(f);
    EXPECT_STREQ(hd.fileName, "T.KEY");
    EXPECT_EQ(hd.openCount, 1);
    EXPECT_EQ(hd.dupKeys, 0);
    EXPECT_EQ(std::memcmp(hd.curKey, alice.data(), 19), 0);
    ASSERT_EQ(filClose(h), 0);
}

struct CreateCase {
    const char *name;
    int16_t length, fileType, dupKeys;
    int16_t result;
    uint16_t itemLen, recLen, dupFlag;
};

TEST_F(KfTest, CreateShapes) {
    const CreateCase cases[] = {
        {"user index", 19, 1, 0, 0, 19, 355, 0},
        {"user data", 394, 6, 0, 0, 394, 394, 0},
        {"dup bit in type", 19, 0x81, 0, 0, 22, 397, 1},
        {"dup argument", 19, 1, 1, 0, 22, 397, 1},
        {"dup key 27", 27, 1, 1, 0, 30, 509, 1},
        {"dup key 28", 28, 0x81, 0, -1, 0, 0, 0},
        {"unique key 30", 30, 0, 0, 0, 30, 509, 0},
        {"unique key 31 overruns the node buffer", 31, 1, 0, -1, 0, 0, 0},
        {"key length 0", 0, 1, 0, -1, 0, 0, 0},
        {"int16 key of 1 byte", 1, 3, 0, -1, 0, 0, 0},
        {"int16 key of 2 bytes", 2, 3, 0, 0, 2, 117, 0},
        {"int32 key of 3 bytes", 3, 4, 0, -1, 0, 0, 0},
        {"int32 dup key of 4 bytes", 4, 0x84, 0, 0, 7, 187, 1},
        {"data record under marker and link", 8, 6, 0, -1, 0, 0, 0},
        {"data record of 9", 9, 6, 0, 0, 9, 9, 0},
        {"data file ignores dup length", 30, 0x86, 0, 0, 30, 30, 1},
    };
    int i = 0;
    for (const CreateCase &c : cases) {
        std::string name = "F" + std::to_string(i++) + ".KEY";
        ASSERT_EQ(filCreate(name.c_str(), c.length, c.fileType, c.dupKeys), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_FALSE(plFileExists(name.c_str())) << c.name << ": nothing created";
            continue;
        }
        Bytes f = readFile(name);
        ASSERT_EQ(f.size(), 208u) << c.name;
        KfHeader h = diskHeader(f);
        EXPECT_EQ(h.itemLen, c.itemLen) << c.name;
        EXPECT_EQ(h.recLen, c.recLen) << c.name;
        EXPECT_EQ(h.dupKeys, c.dupFlag) << c.name;
        EXPECT_EQ(h.fileType, uint16_t(c.fileType & 0x7F)) << c.name;
        EXPECT_EQ(h.seven, 7) << c.name;
        EXPECT_EQ(h.rootRec | h.freeHead | h.recsInUse | h.keyCount | h.dirty | h.openCount, 0u) << c.name;
        EXPECT_STREQ(h.fileName, name.c_str()) << c.name;
    }
}

TEST_F(KfTest, BadPathsAndExistingFile) {
    ASSERT_EQ(filCreate("T.KEY", 19, 1, 0), 0);
    Bytes before = readFile("T.KEY");
    EXPECT_EQ(filCreate("T.KEY", 19, 1, 0), -1);
    EXPECT_EQ(readFile("T.KEY"), before) << "creation never overwrites";
    EXPECT_EQ(filOpen("NONE.KEY"), -1);
    EXPECT_EQ(filCreate("NODIR/T.KEY", 19, 1, 0), -1);
    std::string longName(65, 'A');
    EXPECT_EQ(filCreate(longName.c_str(), 19, 1, 0), -1) << "longer than fileName holds";
    EXPECT_EQ(filOpen(longName.c_str()), -1);
    EXPECT_EQ(filHeader(0), nullptr);
}

// The existence test can say "no such file" for a file that is there (the call
// fails; another program makes the file between the test and the create).  The create
// itself refuses the name then, so a committed file keeps every byte.
TEST_F(KfTest, CreateNeverEmptiesAFileTheExistenceTestMissed) {
    ASSERT_EQ(filCreate("U.KEY", 19, 1, 0), 0);
    int16_t h = filOpen("U.KEY");
    ASSERT_EQ(btrInsert(h, key("ALICE", 19).data(), 1), 1);
    ASSERT_EQ(filClose(h), 0);
    Bytes before = readFile("U.KEY");
    ASSERT_EQ(before.size(), 563u);
    long creates = plHostFileCallsOf(PL_CALL_CREATE);
    plHostFailCall(PL_CALL_EXISTS, 1);
    EXPECT_EQ(filCreate("U.KEY", 19, 1, 0), -1);
    plHostFailAfter(-1);
    EXPECT_EQ(plHostFileCallsOf(PL_CALL_CREATE), creates + 1) << "the create was tried and refused";
    EXPECT_EQ(readFile("U.KEY"), before);
    h = filOpen("U.KEY");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(btrFind(h, key("ALICE", 19).data()), 1);
    EXPECT_EQ(filClose(h), 0);
}

// filAbandon after reads and an insertion held in the node cache: nothing of either
// file reaches the disk, the cache keeps nothing of the handle (a later commit of the
// other file would otherwise write it, or fail on it), and the slot is free again.
TEST_F(KfTest, AbandonWritesNothingAndFreesTheSlot) {
    for (const char *name : {"A.KEY", "B.KEY"}) {
        ASSERT_EQ(filCreate(name, 19, 1, 0), 0);
        int16_t h = filOpen(name);
        for (int i = 0; i < 20; i++) ASSERT_EQ(btrInsert(h, key("K" + std::to_string(10 + i), 19).data(), i + 1), i + 1);
        ASSERT_EQ(filClose(h), 0);
    }
    Bytes a = readFile("A.KEY"), b = readFile("B.KEY");
    int16_t ha = filOpen("A.KEY"), hb = filOpen("B.KEY");
    ASSERT_EQ(ha, 0);
    ASSERT_EQ(hb, 1);
    uint8_t out[19];
    EXPECT_EQ(btrFirst(ha, out), 1);
    EXPECT_EQ(btrFind(ha, key("K29", 19).data()), 20);
    EXPECT_EQ(btrFind(hb, key("K15", 19).data()), 6);
    ASSERT_EQ(btrInsert(ha, key("K99", 19).data(), 21), 21);
    EXPECT_EQ(filAbandon(ha), 0);
    EXPECT_EQ(readFile("A.KEY"), a) << "neither the insertion nor the header is written";
    EXPECT_EQ(filHeader(ha), nullptr);
    EXPECT_EQ(filAbandon(ha), -1) << "no longer open";
    EXPECT_EQ(filFlush(hb), 0) << "no node of the abandoned handle left to write";
    EXPECT_EQ(filOpen("A.KEY"), ha) << "the slot is free again";
    EXPECT_EQ(btrFind(ha, key("K99", 19).data()), 0) << "read from the file, not from the cache";
    EXPECT_EQ(filAbandon(hb), 0);
    Bytes flushed = readFile("B.KEY");
    EXPECT_EQ(Bytes(flushed.begin() + KF_HEADER_SIZE, flushed.end()), Bytes(b.begin() + KF_HEADER_SIZE, b.end()));
    EXPECT_EQ(filClose(ha), 0);
    EXPECT_EQ(filAbandon(-1), -1);
    EXPECT_EQ(filAbandon(KF_MAX_FILES), -1);
}

// A creation that fails part way (every call of it failing in turn, as a single
// fault and as a full disk from then on) removes what it made: the name is free again
// and the next try, with the fault gone, makes the file.
TEST_F(KfTest, FailedCreateLeavesNothingBehind) {
    const struct {
        PlHostFileCall kind;
        const char *name;
    } kinds[] = {{PL_CALL_CREATE, "create"}, {PL_CALL_CLOSE, "close"}, {PL_CALL_OPEN, "open"}, {PL_CALL_WRITE, "write"}};
    long counts[PL_CALL_KINDS];
    for (const auto &k : kinds) counts[k.kind] = plHostFileCallsOf(k.kind);
    ASSERT_EQ(filCreate("C.DTA", 394, 6, 0), 0);
    for (const auto &k : kinds) counts[k.kind] = plHostFileCallsOf(k.kind) - counts[k.kind];
    Bytes made = readFile("C.DTA");
    ASSERT_EQ(std::remove("C.DTA"), 0);
    for (bool lasting : {false, true}) {
        for (const auto &k : kinds) {
            ASSERT_GE(counts[k.kind], 1) << k.name;
            for (long n = 1; n <= counts[k.kind]; n++) {
                SCOPED_TRACE(std::string(k.name) + " call " + std::to_string(n) + (lasting ? " on" : ""));
                if (lasting) plHostFailCallsFrom(k.kind, n);
                else plHostFailCall(k.kind, n);
                EXPECT_EQ(filCreate("C.DTA", 394, 6, 0), -1);
                plHostFailAfter(-1);
                closeStrayFds();    // a failed close keeps its descriptor
                EXPECT_FALSE(plFileExists("C.DTA")) << "a half-made file stays";
                ASSERT_EQ(filCreate("C.DTA", 394, 6, 0), 0) << "the second try";
                EXPECT_EQ(readFile("C.DTA"), made);
                ASSERT_EQ(plFileRemove("C.DTA"), 0);
            }
        }
    }
    EXPECT_EQ(plFileRemove("C.DTA"), -1) << "no such file";
}

TEST_F(KfTest, HandleSlots) {
    ASSERT_EQ(filCreate("A.KEY", 19, 1, 0), 0);
    ASSERT_EQ(filCreate("B.DTA", 394, 6, 0), 0);
    ASSERT_EQ(filCreate("C.DTA", 20, 6, 0), 0);
    EXPECT_EQ(filOpen("A.KEY"), 0);
    EXPECT_EQ(filOpen("B.DTA"), 1);
    EXPECT_EQ(filOpen("C.DTA"), -1) << "a third open file";
    EXPECT_EQ(filItemLen(0), 19);
    EXPECT_EQ(filItemLen(1), 394);
    EXPECT_EQ(filClose(0), 0);
    EXPECT_EQ(filHeader(0), nullptr);
    EXPECT_EQ(filOpen("C.DTA"), 0) << "the lowest free slot";
    EXPECT_EQ(filCloseAll(), 0);
    EXPECT_EQ(filHeader(0), nullptr);
    EXPECT_EQ(filHeader(1), nullptr);
    // Operations on a free or impossible handle fail instead of touching a slot.
    uint8_t buf[400] = {};
    EXPECT_EQ(recRead(0, 1, buf), 0);
    EXPECT_EQ(recAlloc(1), -1);
    EXPECT_EQ(btrFind(0, buf), -1);
    EXPECT_EQ(btrFirst(-1, buf), -1);
    EXPECT_EQ(filClose(2), -1);
}

TEST_F(KfTest, DirtyFileRefusedByOpenAcceptedByRaw) {
    ASSERT_EQ(filCreate("D.DTA", 16, 6, 0), 0);
    int16_t h = filOpen("D.DTA");
    uint8_t rec[16] = {1, 2, 3};
    ASSERT_EQ(recAlloc(h), 1);
    ASSERT_EQ(recWrite(h, 1, rec), 16);
    EXPECT_EQ(diskHeader(readFile("D.DTA")).dirty, 1) << "the first write after an open marks the file";
    filDiscard();   // the program stops without a commit
    Bytes crashed = readFile("D.DTA");
    EXPECT_EQ(filOpen("D.DTA"), -1);
    EXPECT_EQ(readFile("D.DTA"), crashed) << "nothing written";
    EXPECT_EQ(filHeader(0), nullptr) << "the slot stays free";
    h = filOpenRaw("D.DTA");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(filFlush(h), 0);
    EXPECT_EQ(diskHeader(readFile("D.DTA")).dirty, 0);
    EXPECT_EQ(filClose(h), 0);
    EXPECT_GE(filOpen("D.DTA"), 0);
}

// A handle opened with a sharing mode keeps it through every commit, so another
// program is kept out after a flush as before it.  On Linux the commit keeps the
// handle itself open, and with it the lock: no reopen is asked for (an open that would
// fail is never reached) and the file is never nobody's.  (On DOS the commit is the
// close and a reopen with the same mode, and a reopen another program refuses is a
// failure with filInUse.)
TEST_F(KfTest, SharingModeLastsThroughTheCommitsReopen) {
    using testsupport::FileHolder;
    const uint8_t writer = PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE;
    ASSERT_EQ(filCreate("S.DTA", 16, 6, 0), 0);
    {
        FileHolder other("S.DTA", writer);
        ASSERT_TRUE(other.holds());
        EXPECT_EQ(filOpenShared("S.DTA", writer), -1);
        EXPECT_EQ(filInUse(), 1);
        EXPECT_EQ(filHeader(0), nullptr) << "the slot stays free";
        EXPECT_EQ(filOpen("S.DTA"), 0) << "compatibility mode asks for nothing";
        EXPECT_EQ(filInUse(), 0);
        filAbandon(0);
    }
    EXPECT_EQ(filOpen("NONE.DTA"), -1);
    EXPECT_EQ(filInUse(), 0) << "a missing file is not one in use";

    int16_t h = filOpenShared("S.DTA", writer);
    ASSERT_EQ(h, 0);
    uint8_t rec[16] = {1, 2, 3};
    ASSERT_EQ(recAlloc(h), 1);
    ASSERT_EQ(recWrite(h, 1, rec), 16);
    ASSERT_EQ(filFlush(h), 0);
    EXPECT_FALSE(FileHolder("S.DTA", writer).holds()) << "still held after the commit";

    rec[0] = 9;
    ASSERT_EQ(recWrite(h, 1, rec), 16);
    long opens = plHostFileCallsOf(PL_CALL_OPEN);
    plHostFailCall(PL_CALL_OPEN, 1);
    EXPECT_EQ(filFlush(h), 0);
    plHostFailAfter(-1);
    EXPECT_EQ(plHostFileCallsOf(PL_CALL_OPEN), opens) << "no reopen";
    EXPECT_EQ(filInUse(), 0);
    Bytes committed = readFile("S.DTA");
    EXPECT_EQ(diskHeader(committed).dirty, 0);
    EXPECT_EQ(committed[KF_HEADER_SIZE], 9);
    EXPECT_FALSE(FileHolder("S.DTA", writer).holds()) << "held through the commit";
    EXPECT_EQ(filClose(h), 0);
    EXPECT_TRUE(FileHolder("S.DTA", writer).holds()) << "closed, the file is free";
}

TEST_F(KfTest, OpenCountGrowsPerOpen) {
    ASSERT_EQ(filCreate("D.DTA", 16, 6, 0), 0);
    for (int i = 1; i <= 3; i++) {
        int16_t h = filOpen("D.DTA");
        ASSERT_EQ(filClose(h), 0);
        EXPECT_EQ(diskHeader(readFile("D.DTA")).openCount, i);
    }
}

TEST_F(KfTest, RecordsAndFreeList) {
    ASSERT_EQ(filCreate("D.DTA", 16, 6, 0), 0);
    int16_t h = filOpen("D.DTA");
    uint8_t rec[16];
    for (int32_t n = 1; n <= 10; n++) {
        ASSERT_EQ(recAlloc(h), n) << "empty free list: recsInUse + 1";
        std::memset(rec, int(n), sizeof rec);
        ASSERT_EQ(recWrite(h, n, rec), 16);
    }
    Bytes f = readFile("D.DTA");
    ASSERT_EQ(f.size(), 208u + 160u);
    EXPECT_EQ(f[208 + 4 * 16], 5) << "record n at 208 + (n - 1) x recLen";
    EXPECT_EQ(recRead(h, 11, rec), 0) << "past the end of the file";
    EXPECT_EQ(recRead(h, 0, rec), 0);
    EXPECT_EQ(recRead(h, 10, rec), 16);
    EXPECT_EQ(rec[0], 10);

    ASSERT_EQ(recFree(h, 5), 0);
    ASSERT_EQ(recFree(h, 9), 0);
    EXPECT_EQ(filHeader(h)->freeHead, 9u);
    EXPECT_EQ(filHeader(h)->recsInUse, 8u);
    f = readFile("D.DTA");
    Bytes free9(f.begin() + 208 + 8 * 16, f.begin() + 208 + 9 * 16);
    EXPECT_EQ(free9, (Bytes{0x1B, 0x64, 0x65, 0x6C, 0x1B, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(recAlloc(h), 9) << "last in, first out";
    EXPECT_EQ(recAlloc(h), 5);
    EXPECT_EQ(filHeader(h)->freeHead, 0u);
    EXPECT_EQ(recAlloc(h), 11);
    EXPECT_EQ(filCount(h), 11);
    ASSERT_EQ(filClose(h), 0);
}

TEST_F(KfTest, IndexFreeRecordsGoThroughTheCache) {
    ASSERT_EQ(filCreate("T.KEY", 19, 1, 0), 0);
    int16_t h = filOpen("T.KEY");
    ASSERT_EQ(btrInsert(h, key("A", 19).data(), 1), 1);
    ASSERT_EQ(btrDelete(h, key("A", 19).data()), 1);
    KfHeader *f = filHeader(h);
    EXPECT_EQ(f->rootRec, 0u);
    EXPECT_EQ(f->keyCount, 0u);
    EXPECT_EQ(f->recsInUse, 0u);
    EXPECT_EQ(f->freeHead, 1u);
    EXPECT_EQ(readFile("T.KEY").size(), 208u) << "nothing reaches the file before the commit";
    ASSERT_EQ(filFlush(h), 0);
    Bytes file = readFile("T.KEY");
    ASSERT_EQ(file.size(), 563u);
    EXPECT_EQ(Bytes(file.begin() + 208, file.begin() + 217), (Bytes{0x1B, 0x64, 0x65, 0x6C, 0x1B, 0, 0, 0, 0}));
    EXPECT_EQ(btrInsert(h, key("B", 19).data(), 2), 2);
    EXPECT_EQ(f->rootRec, 1u) << "the freed node record is reused";
    ASSERT_EQ(filClose(h), 0);
}

}  // namespace
