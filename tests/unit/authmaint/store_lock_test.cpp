// One writer at a time: a pair held by another program is refused with DB_IN_USE at
// once, nothing of it read or written, and the holder's users are all there after;
// either file held is enough; a reader that denies nothing is let in; two programs
// creating the pair at once leave one sound pair and one program using it.
#include "tests/unit/authmaint/store_test.h"

#include "platform/host/host_faults.h"
#include "tests/support/file_holder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::FileHolder;

constexpr uint8_t RW_DENY_WRITE = PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE;
constexpr uint8_t R_DENY_WRITE = PL_ACCESS_READ | PL_SHARE_DENY_WRITE;
constexpr uint8_t R_DENY_NONE = PL_ACCESS_READ | PL_SHARE_DENY_NONE;

// fn run in a second program (a child process with the engine in its first-use state,
// the test process's handles not its own); its result, or -100 when it did not end.
int16_t inOtherProgram(const std::function<int16_t()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
        filDiscard();
        _exit((uint8_t)fn());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -100;
    return (int16_t)(int8_t)WEXITSTATUS(status);
}

using Lock = StoreTest;

void addUsers(std::initializer_list<const char *> names) {
    for (const char *n : names) {
        UserRecord u = makeUser(n);
        ASSERT_EQ(dbPut(&u), 1) << n;
    }
}

TEST_F(Lock, ASecondProgramIsRefusedAndTheFirstKeepsItsUsers) {
    ASSERT_EQ(open(), 1);
    addUsers({"ALICE", "BOB"});
    Bytes key = readFile("PASSWORD.KEY"), data = readFile("PASSWORD.DTA");
    struct Try {
        const char *what;
        std::function<int16_t()> run;
    } tries[] = {
        {"open", [] { return dbOpen("password", 0); }},
        {"open or create", [] { return dbOpen("password", 1); }},
        {"verify", [] { return (int16_t)dbVerify(nullptr); }},
    };
    for (const Try &t : tries) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(inOtherProgram(t.run), DB_IN_USE);
        EXPECT_EQ(readFile("PASSWORD.KEY"), key);
        EXPECT_EQ(readFile("PASSWORD.DTA"), data);
    }
    // The first session goes on as if nothing had happened.
    addUsers({"CAROL"});
    ASSERT_EQ(dbDelete("BOB"), 1);
    addUsers({"DAVE"});
    EXPECT_EQ(inOtherProgram([] { return dbOpen("password", 0); }), DB_IN_USE);
    ASSERT_EQ(close(), 1);
    // Closed, the pair is free for the next program, which finds every user.
    EXPECT_EQ(inOtherProgram([] {
                  if (dbOpen("password", 0) != 2) return (int16_t)-1;
                  return (int16_t)(storedNames() == std::vector<std::string>{"ALICE", "CAROL", "DAVE"} ? 2 : -2);
              }),
              2);
    EXPECT_EQ(kfCheck("PASSWORD.KEY", "PASSWORD.DTA").status, KFC_CLEAN);
}

TEST_F(Lock, EitherFileHeldRefusesThePairAndLeavesTheOtherFree) {
    ASSERT_EQ(open(), 1);
    addUsers({"ALICE"});
    ASSERT_EQ(close(), 1);
    struct Case {
        const char *held, *other;
        uint8_t mode;
    } cases[] = {
        {"PASSWORD.KEY", "PASSWORD.DTA", RW_DENY_WRITE},
        {"PASSWORD.DTA", "PASSWORD.KEY", RW_DENY_WRITE},
        {"PASSWORD.KEY", "PASSWORD.DTA", R_DENY_WRITE},   // a reader that keeps writers out
        {"PASSWORD.DTA", "PASSWORD.KEY", R_DENY_WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.held) + (c.mode == RW_DENY_WRITE ? " written" : " read"));
        FileHolder holder(c.held, c.mode);
        ASSERT_TRUE(holder.holds());
        EXPECT_EQ(open("password", 1), DB_IN_USE);
        EXPECT_EQ(dbVerify(nullptr), DB_IN_USE);
        // The refused open kept nothing: the other file can be taken at once.
        int h = plFileOpenShared(c.other, RW_DENY_WRITE);
        EXPECT_GE(h, 0);
        plFileClose(h);
        holder.release();
        EXPECT_EQ(open("password", 0), 2);
        EXPECT_EQ(close(), 1);
    }
}

TEST_F(Lock, AReaderThatDeniesNothingIsLetIn) {
    ASSERT_EQ(open(), 1);
    addUsers({"ALICE"});
    for (const char *f : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        SCOPED_TRACE(f);
        FileHolder reader(f, R_DENY_NONE);
        EXPECT_TRUE(reader.holds());
        FileHolder writer(f, RW_DENY_WRITE);
        EXPECT_FALSE(writer.holds());
        EXPECT_EQ(writer.error(), PL_ERR_SHARING);
    }
    // And a pair opened while such a reader is in.
    ASSERT_EQ(close(), 1);
    FileHolder reader("PASSWORD.KEY", R_DENY_NONE);
    ASSERT_TRUE(reader.holds());
    EXPECT_EQ(open("password", 0), 2);
}

// On DOS a commit closes and reopens each file, and another program may take one in
// that moment.  On Linux the commit keeps both files open: no reopen is asked for (an
// open that would fail is never reached), the change succeeds, and the pair is held
// before, during and after it.
TEST_F(Lock, TheCommitsKeepThePairHeld) {
    ASSERT_EQ(open(), 1);
    addUsers({"ALICE"});
    UserRecord bob = makeUser("BOB");
    long opens = plHostFileCallsOf(PL_CALL_OPEN);
    plHostFailCall(PL_CALL_OPEN, 1);
    EXPECT_EQ(dbPut(&bob), 1);
    plHostFailAfter(-1);
    EXPECT_EQ(plHostFileCallsOf(PL_CALL_OPEN), opens) << "no reopen";
    for (const char *f : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        FileHolder other(f, RW_DENY_WRITE);
        EXPECT_FALSE(other.holds()) << f;
    }
    EXPECT_EQ(inOtherProgram([] { return dbOpen("password", 0); }), DB_IN_USE);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"ALICE", "BOB"}));
    ASSERT_EQ(close(), 1);
    EXPECT_EQ(kfCheck("PASSWORD.KEY", "PASSWORD.DTA").status, KFC_CLEAN);
    ASSERT_EQ(open("password", 0), 2);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"ALICE", "BOB"}));
}

// Two programs started on an empty directory at the same moment, each holding what
// it opened until both have answered: one uses the pair (it made it, or opened the
// other's once whole), the other is refused; the pair is sound either way.
TEST_F(Lock, TwoCreatorsAtOnceLeaveOneSoundPairAndOneUser) {
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::string sub = "r" + std::to_string(round);
        fs::create_directory(sub);
        int start[2], answers[2], done[2];
        ASSERT_EQ(pipe(start), 0);
        ASSERT_EQ(pipe(answers), 0);
        ASSERT_EQ(pipe(done), 0);
        pid_t pids[2];
        for (pid_t &pid : pids) {
            pid = fork();
            if (pid == 0) {
                filDiscard();
                if (chdir(sub.c_str()) != 0) _exit(1);
                char b;
                ::close(start[1]);
                if (read(start[0], &b, 1) != 0) _exit(1);   // both go when the pipe closes
                int8_t r = (int8_t)dbOpen("password", 1);
                if (write(answers[1], &r, 1) != 1) _exit(1);
                if (read(done[0], &b, 1) != 1) _exit(1);
                if (r > 0) dbClose();
                _exit(0);
            }
        }
        ::close(start[0]);
        ::close(start[1]);
        int8_t r[2];
        for (int8_t &one : r) ASSERT_EQ(read(answers[0], &one, 1), 1);
        ASSERT_EQ(write(done[1], "xx", 2), 2);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
        for (int *p : {answers, done}) {
            ::close(p[0]);
            ::close(p[1]);
        }
        int users = (r[0] > 0) + (r[1] > 0);
        EXPECT_EQ(users, 1) << int(r[0]) << " " << int(r[1]);
        for (int8_t one : r) EXPECT_TRUE(one == 1 || one == 2 || one == DB_IN_USE || one == -2) << int(one);
        KfCheckReport rep = kfCheck((sub + "/PASSWORD.KEY").c_str(), (sub + "/PASSWORD.DTA").c_str());
        EXPECT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "PASSWORD.KEY");
    }
}

}  // namespace
