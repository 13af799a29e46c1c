// A commit on Linux reaches the disk in order: the records and nodes, a sync, the
// clean header, a sync; the file stays open.  The host file layer syncs a file written
// since its last sync before it closes it, and a created file's directory, and
// nothing else.  Seen through the system calls themselves: fdatasync, fsync, pwrite
// and close are wrapped at link time (--wrap), and each call on a file of the test's
// directory is logged with the file's name ("." for the directory itself) and, for a
// write, its offset.
#include "keyfile/kfint.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" int __real_fdatasync(int fd);
extern "C" int __real_close(int fd);
extern "C" int __real_fsync(int fd);
extern "C" ssize_t __real_pwrite(int fd, const void *buf, size_t count, off_t offset);

namespace {

std::string watched;                // the test's directory; empty: log nothing
std::vector<std::string> calls;     // "sync NAME", "close NAME"
bool syncFails;

void record(const char *what, int fd) {
    if (watched.empty()) return;
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return;
    fs::path p(std::string(target, size_t(n)));
    if (p.parent_path() == watched) calls.push_back(std::string(what) + " " + p.filename().string());
    else if (p == watched && std::strcmp(what, "close") != 0) calls.push_back(std::string(what) + " .");
}

}  // namespace

extern "C" int __wrap_fdatasync(int fd) {
    record("sync", fd);
    if (syncFails) {
        errno = EIO;
        return -1;
    }
    return __real_fdatasync(fd);
}

extern "C" int __wrap_fsync(int fd) {
    record("fsync", fd);
    return __real_fsync(fd);
}

extern "C" ssize_t __wrap_pwrite(int fd, const void *buf, size_t count, off_t offset) {
    record(("write " + std::to_string(offset)).c_str(), fd);
    return __real_pwrite(fd, buf, count, offset);
}

extern "C" int __wrap_close(int fd) {
    record("close", fd);
    return __real_close(fd);
}

namespace {

using Calls = std::vector<std::string>;

class KeyfileSync : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PL_NO_SYNC");
        filDiscard();
        old_ = fs::current_path();
        std::string tmpl = (fs::temp_directory_path() / "kfsyncXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = fs::canonical(tmpl);
        fs::current_path(dir_);
        ASSERT_EQ(filCreate("S.KEY", 19, 1, 0), 0);
        ASSERT_EQ(filCreate("S.DTA", 394, 6, 0), 0);
        idx_ = filOpen("S.KEY");
        dat_ = filOpen("S.DTA");
        ASSERT_EQ(idx_, 0);
        ASSERT_EQ(dat_, 1);
    }
    void TearDown() override {
        watched.clear();
        syncFails = false;
        unsetenv("PL_NO_SYNC");
        filDiscard();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // The user store's insertion and its commit, with the calls it makes.
    Calls insertAndCommit(const char *name, int16_t *flushed = nullptr) {
        std::vector<uint8_t> k(19, 0), rec(394, 0);
        std::memcpy(k.data(), name, std::strlen(name));
        std::memcpy(rec.data(), name, std::strlen(name));
        int32_t d = recAlloc(dat_);
        EXPECT_EQ(btrInsert(idx_, k.data(), d), d);
        EXPECT_EQ(recWrite(dat_, d, rec.data()), 394);
        calls.clear();
        watched = dir_.string();
        int16_t a = filFlush(idx_), b = filFlush(dat_);
        watched.clear();
        if (flushed) *flushed = a == 0 && b == 0 ? 0 : -1;
        else EXPECT_TRUE(a == 0 && b == 0);
        return calls;
    }
    fs::path dir_, old_;
    int16_t idx_ = -1, dat_ = -1;
};

// The index's commit writes its dirty header and its root node (the cache's write-back),
// the data file's record and dirty header were written by the insertion: each is
// synced before its clean header is written, and again after it.
TEST_F(KeyfileSync, EachCommitSyncsTheDataBeforeTheCleanHeaderAndAfterIt) {
    const Calls both{"write 0 S.KEY", "write 208 S.KEY", "sync S.KEY", "write 0 S.KEY", "sync S.KEY",
                     "sync S.DTA",    "write 0 S.DTA",   "sync S.DTA"};
    EXPECT_EQ(insertAndCommit("ALICE"), both);
    EXPECT_EQ(insertAndCommit("BOB"), both);
    setenv("PL_NO_SYNC", "1", 1);
    EXPECT_EQ(insertAndCommit("CAROL"), (Calls{"write 0 S.KEY", "write 208 S.KEY", "write 0 S.KEY", "write 0 S.DTA"}))
        << "PL_NO_SYNC=1 turns it off";
    setenv("PL_NO_SYNC", "0", 1);
    EXPECT_EQ(insertAndCommit("DAVE"), both);
    // A commit with nothing new to sync before the header.
    calls.clear();
    watched = dir_.string();
    EXPECT_EQ(filFlush(dat_), 0);
    watched.clear();
    EXPECT_EQ(calls, (Calls{"write 0 S.DTA", "sync S.DTA"}));
}

// The new file's name reaches the disk with its directory at the first close, its
// header with the file at the second.
TEST_F(KeyfileSync, ACreatedFileAndItsDirectoryAreSynced) {
    watched = dir_.string();
    calls.clear();
    ASSERT_EQ(filCreate("N.DTA", 394, 6, 0), 0);
    EXPECT_EQ(calls, (Calls{"fsync .", "close N.DTA", "write 0 N.DTA", "sync N.DTA", "close N.DTA"}));
}

TEST_F(KeyfileSync, AFileOnlyReadIsNotSynced) {
    ASSERT_EQ(filCloseAll(), 0);
    watched = dir_.string();
    calls.clear();
    int h = plFileOpen("S.KEY");
    ASSERT_GE(h, 5);
    char buf[208];
    ASSERT_EQ(plFileSeek(h, 0), 0);
    ASSERT_EQ(plFileRead(h, buf, sizeof buf), 208);
    ASSERT_EQ(plFileClose(h), 0);
    EXPECT_EQ(calls, (Calls{"close S.KEY"}));
}

// A sync that fails is a commit that may not be on the disk: the flush says so before
// the clean header is written, and the retry syncs again.
TEST_F(KeyfileSync, AFailedSyncFailsTheCommit) {
    syncFails = true;
    int16_t flushed = 0;
    EXPECT_EQ(insertAndCommit("ALICE", &flushed),
              (Calls{"write 0 S.KEY", "write 208 S.KEY", "sync S.KEY", "sync S.DTA"}));
    EXPECT_EQ(flushed, -1);
    syncFails = false;
    calls.clear();
    watched = dir_.string();
    EXPECT_EQ(filFlush(idx_), 0);
    EXPECT_EQ(filFlush(dat_), 0);
    watched.clear();
    EXPECT_EQ(calls, (Calls{"sync S.KEY", "write 0 S.KEY", "sync S.KEY", "sync S.DTA", "write 0 S.DTA", "sync S.DTA"}));
    EXPECT_EQ(filCloseAll(), 0);
}

}  // namespace
