// DOS sharing modes on Linux: a second open that SHARE would refuse is refused with
// error 32, in this process and in another, and the refusal ends with the first handle.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

class Sharing : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sharing-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/SHARED.DAT";
        int h = plFileCreate(path.c_str());
        ASSERT_GE(h, 0);
        ASSERT_EQ(plFileWrite(h, "data", 4), 4);
        ASSERT_EQ(plFileClose(h), 0);
    }
    void TearDown() override {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, path;
};

constexpr uint8_t RW_DENY_WRITE = PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE;
constexpr uint8_t RW_DENY_ALL = PL_ACCESS_READWRITE | PL_SHARE_DENY_ALL;
constexpr uint8_t RW_DENY_NONE = PL_ACCESS_READWRITE | PL_SHARE_DENY_NONE;
constexpr uint8_t R_DENY_WRITE = PL_ACCESS_READ | PL_SHARE_DENY_WRITE;
constexpr uint8_t R_DENY_NONE = PL_ACCESS_READ | PL_SHARE_DENY_NONE;

struct Pair {
    const char *name;
    uint8_t first, second;
    bool secondOpens;
};

const Pair pairs[] = {
    {"TwoWritersDenyingWrites", RW_DENY_WRITE, RW_DENY_WRITE, false},
    {"WriterThenDenyAll", RW_DENY_WRITE, RW_DENY_ALL, false},
    {"WriterThenCheckingReader", RW_DENY_WRITE, R_DENY_WRITE, false},
    {"CheckingReaderThenWriter", R_DENY_WRITE, RW_DENY_WRITE, false},
    {"TwoCheckingReaders", R_DENY_WRITE, R_DENY_WRITE, true},
    {"WriterThenPlainReader", RW_DENY_WRITE, R_DENY_NONE, true},
    {"DenyNoneTwice", RW_DENY_NONE, RW_DENY_NONE, true},
    {"CompatibilityTwice", PL_ACCESS_READWRITE, PL_ACCESS_READWRITE, true},
};

TEST_F(Sharing, SecondOpenInThisProcess) {
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        int a = plFileOpenShared(path.c_str(), p.first);
        ASSERT_GE(a, 0);
        int b = plFileOpenShared(path.c_str(), p.second);
        if (p.secondOpens) {
            EXPECT_GE(b, 0);
            if (b >= 0) { EXPECT_EQ(plFileClose(b), 0); }
        } else {
            EXPECT_EQ(b, -1);
            EXPECT_EQ(plFileError(), PL_ERR_SHARING);
        }
        ASSERT_EQ(plFileClose(a), 0);
        // The lock went with the handle.
        b = plFileOpenShared(path.c_str(), p.second);
        EXPECT_GE(b, 0);
        if (b >= 0) { EXPECT_EQ(plFileClose(b), 0); }
    }
}

// The status of a child that opens the file with mode: 0 opened, 32 refused, 1 other.
int openInChild(const std::string &path, uint8_t mode) {
    pid_t pid = fork();
    if (pid == 0) {
        int h = plFileOpenShared(path.c_str(), mode);
        _exit(h >= 0 ? 0 : plFileError() == PL_ERR_SHARING ? 32 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Sharing, SecondOpenInAnotherProcess) {
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        int a = plFileOpenShared(path.c_str(), p.first);
        ASSERT_GE(a, 0);
        EXPECT_EQ(openInChild(path, p.second), p.secondOpens ? 0 : 32);
        ASSERT_EQ(plFileClose(a), 0);
        EXPECT_EQ(openInChild(path, p.second), 0);
    }
}

// A create that empties (3Ch) is refused while another open holds the file, in this
// process or another, and leaves its bytes; once the file is let go it empties it.
TEST_F(Sharing, CreateDoesNotEmptyAHeldFile) {
    for (uint8_t mode : {RW_DENY_WRITE, R_DENY_WRITE}) {
        SCOPED_TRACE(int(mode));
        int a = plFileOpenShared(path.c_str(), mode);
        ASSERT_GE(a, 0);
        EXPECT_EQ(plFileCreate(path.c_str()), -1);
        EXPECT_EQ(plFileError(), PL_ERR_SHARING);
        pid_t pid = fork();
        if (pid == 0) _exit(plFileCreate(path.c_str()) < 0 && plFileError() == PL_ERR_SHARING ? 0 : 1);
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char buf[8] = {};
        EXPECT_EQ(plFileRead(a, buf, sizeof buf), 4);
        EXPECT_EQ(std::string(buf), "data");
        ASSERT_EQ(plFileClose(a), 0);
    }
    int h = plFileCreate(path.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(plFileLength(h), 0);
    EXPECT_EQ(plFileClose(h), 0);
}

TEST_F(Sharing, ErrorCodesOfFailedOpens) {
    EXPECT_EQ(plFileOpenShared((dir + "/MISSING.DAT").c_str(), RW_DENY_WRITE), -1);
    EXPECT_EQ(plFileError(), PL_ERR_NOT_FOUND);
    EXPECT_EQ(plFileOpen((dir + "/NO/SUCH.DAT").c_str()), -1);
    EXPECT_EQ(plFileError(), PL_ERR_NOT_FOUND);
    EXPECT_EQ(plFileCreateNew(path.c_str()), -1);
    EXPECT_EQ(plFileError(), PL_ERR_EXISTS);
}

}  // namespace
