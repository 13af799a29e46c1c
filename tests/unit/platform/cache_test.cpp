// The block cache of a handle that holds its file's write lock: reads come from the
// cache and always give what the file holds, whichever of this process's handles
// wrote it, across block boundaries, after a cut and a hole, after a length change
// made behind the layer's back; and a read served whole from the cache makes no
// system call.
#include "platform/host/host_faults.h"
#include "platform/platform.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

constexpr uint8_t LOCKED = PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE;

using Bytes = std::vector<uint8_t>;

// Steps on two handles of one file: C holds the lock (cached), P does not (a plain
// open, as a checking tool makes while the store has the file).
enum Op { WRITE, CUT, READ };
struct Step {
    char who;           // 'C' or 'P'
    Op op;
    uint32_t offset;    // WRITE, READ: where; CUT: the new length
    uint32_t count;     // WRITE: bytes (a pattern from seed); READ: bytes asked for
    uint8_t seed;
};

// Writes and reads that cross the 4 KiB blocks, a cut inside a cached block, a write
// past the end that leaves a hole, a read past the end.
const Step steps[] = {
    {'C', READ, 0, 9000, 0},            // caches blocks 0-2
    {'P', WRITE, 4000, 200, 1},         // across the end of block 0 (cached)
    {'C', READ, 3990, 300, 0},
    {'C', WRITE, 8190, 10, 2},          // across blocks 1 and 2
    {'P', READ, 8180, 40, 0},
    {'P', WRITE, 20000, 5000, 3},       // past the end: a hole to 20000
    {'C', READ, 8000, 20000, 0},        // the hole reads as zeros
    {'P', CUT, 6000, 0, 0},             // inside block 1
    {'C', READ, 5000, 4000, 0},         // 1000 bytes
    {'C', WRITE, 7000, 100, 4},         // a hole 6000-7000 again in a cached block
    {'C', READ, 0, 65535, 0},
    {'P', READ, 0, 65535, 0},
    {'C', READ, 7100, 10, 0},           // at the end: nothing
    {'C', CUT, 0, 0, 0},
    {'C', READ, 0, 100, 0},
    {'P', WRITE, 0, 12288, 5},          // exactly three blocks
    {'C', READ, 4096, 4096, 0},
    {'C', READ, 12287, 2, 0},
};

Bytes pattern(uint32_t count, uint8_t seed) {
    Bytes b(count);
    for (uint32_t i = 0; i < count; i++) b[i] = uint8_t(seed * 37 + i * 11 + i / 251);
    return b;
}

class BlockCache : public ::testing::Test {
protected:
    void SetUp() override {
        path = (dir.path / "CACHED.DAT").string();
        int h = plFileCreate(path.c_str());
        ASSERT_GE(h, 0);
        Bytes start = pattern(10000, 9);
        ASSERT_EQ(plFileWrite(h, start.data(), uint16_t(start.size())), int(start.size()));
        ASSERT_EQ(plFileClose(h), 0);
        model = start;
    }
    // What a read of count bytes at offset must give: the model's bytes there.
    Bytes expected(uint32_t offset, uint32_t count) const {
        if (offset >= model.size()) return {};
        size_t end = std::min<size_t>(model.size(), size_t(offset) + count);
        return Bytes(model.begin() + offset, model.begin() + long(end));
    }
    Bytes read(int h, uint32_t offset, uint32_t count) {
        Bytes b(count);
        EXPECT_EQ(plFileSeek(h, offset), 0);
        int n = plFileRead(h, b.data(), uint16_t(count));
        EXPECT_GE(n, 0);
        b.resize(size_t(std::max(n, 0)));
        return b;
    }
    testsupport::ScratchDir dir{"blockcache"};
    std::string path;
    Bytes model;
};

TEST_F(BlockCache, InterleavedWritesAndReadsOnTwoHandles) {
    int c = plFileOpenShared(path.c_str(), LOCKED);
    int p = plFileOpen(path.c_str());
    ASSERT_GE(c, 0);
    ASSERT_GE(p, 0);
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        const Step &s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        int h = s.who == 'C' ? c : p;
        switch (s.op) {
        case WRITE: {
            Bytes b = pattern(s.count, s.seed);
            ASSERT_EQ(plFileSeek(h, s.offset), 0);
            ASSERT_EQ(plFileWrite(h, b.data(), uint16_t(s.count)), int(s.count));
            if (model.size() < s.offset + s.count) model.resize(s.offset + s.count, 0);
            std::copy(b.begin(), b.end(), model.begin() + s.offset);
            break;
        }
        case CUT:
            ASSERT_EQ(plFileSeek(h, s.offset), 0);
            ASSERT_EQ(plFileWrite(h, "", 0), 0);
            model.resize(s.offset, 0);
            break;
        case READ:
            EXPECT_EQ(read(h, s.offset, s.count), expected(s.offset, s.count));
            break;
        }
        // Both handles, and the file itself, agree with the model after every step.
        EXPECT_EQ(plFileLength(c), long(model.size()));
        EXPECT_EQ(read(c, 0, 65535), expected(0, 65535));
        std::string disk = testsupport::readFile(path);
        EXPECT_EQ(Bytes(disk.begin(), disk.end()), model);
    }
    EXPECT_EQ(plFileClose(p), 0);
    EXPECT_EQ(plFileClose(c), 0);
}

// Another program that ignores the lock changes the file's length: the cache learns
// it at the next length query, and at the next read that finds the file shorter than
// it knew.  (A change that keeps the length, read whole from the cache, is not seen:
// the lock is what rules it out.)
TEST_F(BlockCache, ALengthChangedBehindTheLayerDropsTheBlocks) {
    int c = plFileOpenShared(path.c_str(), LOCKED);
    ASSERT_GE(c, 0);
    EXPECT_EQ(read(c, 0, 10000), model);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    Bytes other = pattern(10500, 7);
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), ssize_t(other.size()));
    EXPECT_EQ(plFileLength(c), 10500);
    EXPECT_EQ(read(c, 0, 20000), other);

    EXPECT_EQ(plFileLength(c), 10500);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    EXPECT_EQ(plFileLength(c), 0);
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), ssize_t(other.size()));
    EXPECT_EQ(plFileLength(c), 10500);
    EXPECT_EQ(read(c, 0, 100), Bytes(other.begin(), other.begin() + 100)) << "block 0 cached again";
    ASSERT_EQ(ftruncate(fd, 3000), 0);
    EXPECT_EQ(read(c, 0, 20000), Bytes(other.begin(), other.begin() + 3000)) << "blocks 1 and 2 are not there";
    EXPECT_EQ(plFileLength(c), 3000);
    close(fd);
    EXPECT_EQ(plFileClose(c), 0);
}

// A read the cache holds whole costs no system call; a handle without the lock reads
// the file every time; the blocks go with the last locking handle.
TEST_F(BlockCache, CachedReadsMakeNoSystemCall) {
    int c = plFileOpenShared(path.c_str(), LOCKED);
    int p = plFileOpenShared(path.c_str(), PL_ACCESS_READ | PL_SHARE_DENY_NONE);
    ASSERT_GE(c, 0);
    ASSERT_GE(p, 0);
    long before = plHostSysCalls();
    EXPECT_EQ(read(c, 100, 9000), expected(100, 9000));
    EXPECT_EQ(plHostSysCalls() - before, 1) << "three blocks not cached: one read";
    before = plHostSysCalls();
    for (uint32_t at = 0; at < 9000; at += 394) EXPECT_EQ(read(c, at, 394), expected(at, 394));
    EXPECT_EQ(plHostSysCalls() - before, 0);
    before = plHostSysCalls();
    EXPECT_EQ(read(p, 100, 394), expected(100, 394));
    EXPECT_EQ(plHostSysCalls() - before, 1);
    EXPECT_EQ(plFileClose(c), 0);

    // A new locking handle starts from an empty cache.
    c = plFileOpenShared(path.c_str(), LOCKED);
    ASSERT_GE(c, 0);
    before = plHostSysCalls();
    EXPECT_EQ(read(c, 100, 394), expected(100, 394));
    EXPECT_EQ(plHostSysCalls() - before, 1);
    EXPECT_EQ(plFileClose(c), 0);
    EXPECT_EQ(plFileClose(p), 0);
}

// A read-ahead hint reads nothing, makes no system call and is no file call (fault
// injection counts file calls), whatever it names: blocks cached, blocks not cached,
// the end of the file and past it, a handle without the lock, a closed or unknown
// handle.  The reads after it give the file's bytes, and blocks it named that were not
// cached still cost their read: the hint did not cache them.
TEST_F(BlockCache, ReadAheadHintsChangeNothing) {
    int c = plFileOpenShared(path.c_str(), LOCKED);
    int p = plFileOpenShared(path.c_str(), PL_ACCESS_READ | PL_SHARE_DENY_NONE);
    ASSERT_GE(c, 0);
    ASSERT_GE(p, 0);
    EXPECT_EQ(read(c, 0, 4096), expected(0, 4096));     // block 0 cached, 1 and 2 not
    struct Hint {
        const char *what;
        int handle;
        uint32_t offset;
        uint16_t count;
    };
    const Hint hints[] = {
        {"a cached block", c, 100, 394},
        {"across a cached and an uncached block", c, 3900, 394},
        {"uncached blocks", c, 4096, 5000},
        {"the last byte", c, 9999, 1},
        {"past the end", c, 20000, 394},
        {"at the top of the offsets", c, 0xFFFFFFFFu, 0xFFFF},
        {"nothing", c, 100, 0},
        {"a handle without the lock", p, 0, 394},
        {"no handle", 200, 0, 394},
        {"a handle number below the first", 2, 0, 394},
    };
    for (const Hint &h : hints) {
        long sys = plHostSysCalls(), calls = plHostFileCalls();
        plFileWillRead(h.handle, h.offset, h.count);
        EXPECT_EQ(plHostSysCalls(), sys) << h.what;
        EXPECT_EQ(plHostFileCalls(), calls) << h.what;
    }
    long before = plHostSysCalls();
    EXPECT_EQ(read(c, 0, 4096), expected(0, 4096));
    EXPECT_EQ(plHostSysCalls() - before, 0) << "block 0 still cached";
    before = plHostSysCalls();
    EXPECT_EQ(read(c, 4096, 5904), expected(4096, 5904));
    EXPECT_EQ(plHostSysCalls() - before, 1) << "blocks 1 and 2 were not read by the hints";
    EXPECT_EQ(plFileClose(c), 0);
    EXPECT_EQ(plFileClose(p), 0);
}

// A file made again under the name of a cached one is refused while the lock holds it
// (plFileCreate would empty it, as SHARE refuses); the cached file reads as before.
TEST_F(BlockCache, ATruncatingCreateOfTheCachedFileIsRefused) {
    int c = plFileOpenShared(path.c_str(), LOCKED);
    ASSERT_GE(c, 0);
    EXPECT_EQ(read(c, 0, 10000), model);
    EXPECT_EQ(plFileCreate(path.c_str()), -1);
    EXPECT_EQ(plFileError(), PL_ERR_SHARING);
    EXPECT_EQ(read(c, 0, 10000), model);
    std::string disk = testsupport::readFile(path);
    EXPECT_EQ(Bytes(disk.begin(), disk.end()), model);
    EXPECT_EQ(plFileClose(c), 0);
}

// A test that closes a handle's descriptor behind the layer leaves the handle in the
// table; the file may then change or go, and its inode number come back for another.
// A handle opened since must read the file as it is, not the blocks the lost one left.
TEST_F(BlockCache, ADescriptorClosedBehindTheLayerLeavesNoBlocksBehind) {
    int c = plFileOpenShared(path.c_str(), LOCKED);
    ASSERT_GE(c, 0);
    EXPECT_EQ(read(c, 0, 10000), model);
    for (int fd = 3; fd < 1024; fd++) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == path) close(fd);
    }
    Bytes other = pattern(10000, 3);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), ssize_t(other.size()));
    close(fd);
    // The lost descriptor's number taken by something else, as a test's own files do.
    int filler = open("/dev/null", O_RDONLY);
    int again = plFileOpenShared(path.c_str(), LOCKED);
    ASSERT_GE(again, 0);
    EXPECT_EQ(read(again, 0, 10000), other);
    EXPECT_EQ(plFileClose(again), 0);
    close(filler);
}

}  // namespace
