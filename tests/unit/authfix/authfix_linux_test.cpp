// The Linux authfix and kfcheck where the world around them shows: another program
// holding the pair, owners and modes, a standard output that fails or a pipe that
// closes, a terminal, a hostile data file, a directory the user cannot write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/file_holder.h"
#include "tests/support/password_pair.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::readFile;
using testsupport::writeBytes;

namespace {

const std::vector<std::pair<std::string, std::string>> users = {
    {"ADA", "a1"}, {"BOB", "b2"}, {"CY", "c3"}, {"DEB", "d4"}, {"ED", "e5"},
};

// The pair of users with PASSWORD.KEY marked dirty: authfix has to rebuild it.
void makeDirtyPair(const fs::path &dir) {
    testsupport::makePair(dir, users);
    std::string k = readFile(dir / "PASSWORD.KEY");
    k[10] = 1;
    writeBytes(dir / "PASSWORD.KEY", k);
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs program with args in dir; fd 1 is what setupOut makes it (by default a file
// read back into out), fd 2 a file read back into err.  prepare runs in the child.
Outcome run(const fs::path &dir, const std::vector<std::string> &argv, std::function<void()> prepare = {},
        bool captureOut = true) {
    fs::path outFile = dir.parent_path() / (dir.filename().string() + ".out");
    fs::path errFile = dir.parent_path() / (dir.filename().string() + ".err");
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || dup2(e, 2) < 0) _exit(99);
        if (captureOut) {
            int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || dup2(o, 1) < 0) _exit(99);
        }
        if (prepare) prepare();
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(98);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (captureOut) r.out = readFile(outFile);
    r.err = readFile(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

bool sound(const fs::path &dir) {
    try {
        return testsupport::readUsers(dir).size() == users.size();
    } catch (const std::exception &) {
        return false;
    }
}

std::map<std::string, std::string> filesOf(const fs::path &dir) {
    std::map<std::string, std::string> m;
    for (const auto &e : fs::directory_iterator(dir)) m[e.path().filename().string()] = readFile(e.path());
    return m;
}

// ---------------------------------------------------------------- one writer at a time

// Another program holds a file of the pair as authmaint does (write access, writers
// denied): authfix refuses before it reads anything, kfcheck says the file may be
// changing; once it is let go both work.
TEST(AuthfixLinux, APairHeldByAnotherProgramIsRefused) {
    for (const char *held : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        SCOPED_TRACE(held);
        ScratchDir dir("authfix-lock");
        makeDirtyPair(dir.path);
        const auto before = filesOf(dir.path);
        testsupport::FileHolder other((dir.path / held).string(), PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE);
        ASSERT_TRUE(other.holds());

        Outcome r = run(dir.path, {AUTHFIX_HOST});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "AUTHFIX: PASSWORD files are in use by another program\n");
        EXPECT_EQ(filesOf(dir.path), before) << "nothing may be read into copies or written";

        Outcome k = run(dir.path, {KFCHECK, "PASSWORD.KEY", "PASSWORD.DTA"});
        EXPECT_EQ(k.status, 4);
        EXPECT_EQ(k.out, "");
        EXPECT_NE(k.err.find(std::string(held) + ": in use by another program that may be writing it"),
                  std::string::npos)
            << k.err;

        other.release();

        EXPECT_EQ(run(dir.path, {AUTHFIX_HOST}).status, 0);
        EXPECT_EQ(run(dir.path, {KFCHECK, "PASSWORD.KEY", "PASSWORD.DTA"}).status, 0);
        EXPECT_TRUE(sound(dir.path));
    }
}

// ---------------------------------------------------------------- owners and modes

struct Access {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Access &o) const { return uid == o.uid && gid == o.gid && mode == o.mode; }
};

Access accessOf(const fs::path &p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

void PrintTo(const Access &a, std::ostream *os) {
    char m[8];
    snprintf(m, sizeof m, "%04o", unsigned(a.mode));
    *os << a.uid << ":" << a.gid << " " << m;
}

void setAccess(const fs::path &p, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(chown(p.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

// A pair the product's group reads (0640, another owner and group) comes back with
// its owner, group and mode, and so do the copies; a missing index takes the data
// file's.  Bits that let others in are not kept: the store refuses such a file.
TEST(AuthfixLinux, TheRepairedPairKeepsItsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another owner needs root";
    const struct {
        const char *what;
        bool keyMissing;
        mode_t dataMode, keyMode, dataKept, keyKept;
    } cases[] = {{"index dirty", false, 0640, 0660, 0640, 0660},
                 {"index missing", true, 0640, 0660, 0640, 0640},
                 {"open to others", false, 0644, 0666, 0640, 0660}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool keyMissing = c.keyMissing;
        ScratchDir dir("authfix-mode");
        makeDirtyPair(dir.path);
        setAccess(dir.path / "PASSWORD.DTA", 4321, 4322, c.dataMode);
        setAccess(dir.path / "PASSWORD.KEY", 4331, 4332, c.keyMode);
        if (keyMissing) fs::remove(dir.path / "PASSWORD.KEY");
        const Access data{4321, 4322, c.dataKept};
        const Access key = keyMissing ? data : Access{4331, 4332, c.keyKept};
        Outcome r = run(dir.path, {AUTHFIX_HOST});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(accessOf(dir.path / "PASSWORD.DTA"), data);
        EXPECT_EQ(accessOf(dir.path / "PASSWORD.KEY"), key);
        EXPECT_EQ(accessOf(dir.path / "PASSWORD.DBK"), data);
        if (!keyMissing) {
            EXPECT_EQ(accessOf(dir.path / "PASSWORD.KBK"), key);
        }
        EXPECT_TRUE(sound(dir.path));
    }
}

// A repair stopped in its last step, but a file of it belongs to another user (one
// planted in a shared directory): nothing is switched.
TEST(AuthfixLinux, LeftoversOfAnotherOwnerAreLeft) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another owner needs root";
    ScratchDir made("authfix-made");
    testsupport::makePair(made.path, {{"EVE", "e"}});
    for (const char *planted : {"PASSWORD.KNW", "PASSWORD.DNW", "PASSWORD.KBK"}) {
        SCOPED_TRACE(planted);
        ScratchDir dir("authfix-plant");
        makeDirtyPair(dir.path);
        fs::copy_file(dir.path / "PASSWORD.KEY", dir.path / "PASSWORD.KBK");
        fs::copy_file(dir.path / "PASSWORD.DTA", dir.path / "PASSWORD.DBK");
        fs::copy_file(made.path / "PASSWORD.KEY", dir.path / "PASSWORD.KNW");
        fs::copy_file(made.path / "PASSWORD.DTA", dir.path / "PASSWORD.DNW");
        setAccess(dir.path / planted, 4321, 4321, 0600);
        const auto before = filesOf(dir.path);
        Outcome r = run(dir.path, {AUTHFIX_HOST});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "AUTHFIX: PASSWORD.KNW or PASSWORD.DNW exists, but not as the rest of an interrupted repair\n"
                  "(another user owns some of the files): nothing was changed; look at them and move them away\n");
        EXPECT_EQ(filesOf(dir.path), before);
    }
}

// ---------------------------------------------------------------- standard output

// The report lost to a full disk: the repair is done, the status says the report is
// not there.  kfcheck likewise.
TEST(AuthfixLinux, AReportThatCannotBeWrittenIsAFailure) {
    ScratchDir dir("authfix-full");
    makeDirtyPair(dir.path);
    auto toFull = [] {
        int f = open("/dev/full", O_WRONLY);
        if (f < 0 || dup2(f, 1) < 0) _exit(97);
    };
    Outcome r = run(dir.path, {AUTHFIX_HOST}, toFull, false);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "AUTHFIX: the report could not be written to standard output\n");
    EXPECT_TRUE(sound(dir.path));
    Outcome k = run(dir.path, {KFCHECK, "PASSWORD.KEY", "PASSWORD.DTA"}, toFull, false);
    EXPECT_EQ(k.status, 5);
    EXPECT_NE(k.err.find("kfcheck: the report could not be written"), std::string::npos) << k.err;
}

// A pipe whose reader is gone (authfix | head -c20 after head has ended): the repair
// is not killed halfway but finishes, and the status says the report was lost.
TEST(AuthfixLinux, AClosedPipeDoesNotStopTheRepair) {
    ScratchDir dir("authfix-pipe");
    makeDirtyPair(dir.path);
    Outcome r = run(
        dir.path, {AUTHFIX_HOST},
        [] {
            int p[2];
            if (pipe(p) != 0 || dup2(p[1], 1) < 0) _exit(97);
            close(p[0]);
            signal(SIGPIPE, SIG_DFL);
        },
        false);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(sound(dir.path));
    EXPECT_TRUE(fs::exists(dir.path / "PASSWORD.KBK"));
    EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.KNW"));
}

// ---------------------------------------------------------------- progress

// On a terminal the rebuild shows one line, redrawn in place; redirected, none.
TEST(AuthfixLinux, ProgressOnATerminalOnly) {
    ScratchDir dir("authfix-tty");
    testsupport::makePair(dir.path, {{"P10000", "p"}});
    fs::remove(dir.path / "PASSWORD.KEY");
    std::string more;
    for (int i = 1; i < 2500; i++) {
        std::string rec(394, '\0');
        rec.replace(0, 6, "P" + std::to_string(10000 + i));
        rec[40] = 1;
        more += rec;
    }
    writeBytes(dir.path / "PASSWORD.DTA", readFile(dir.path / "PASSWORD.DTA") + more);
    ScratchDir copy("authfix-tty2");
    fs::copy_file(dir.path / "PASSWORD.DTA", copy.path / "PASSWORD.DTA");

    // A raw terminal: the bytes arrive as the program wrote them.
    struct termios raw {};
    cfmakeraw(&raw);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(99);
        execl(AUTHFIX_HOST, AUTHFIX_HOST, static_cast<char *>(nullptr));
        _exit(98);
    }
    ASSERT_GT(pid, 0);
    std::string screen;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) screen.append(buf, size_t(n));
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    const std::string wipe = "\r" + std::string(40, ' ') + "\r";
    EXPECT_NE(screen.find("PASSWORD.DTA copied to PASSWORD.DBK\r\n"
                          "\rRebuilding: 1000 of 2500 records\rRebuilding: 2000 of 2500 records" +
                          wipe + "Rebuilt PASSWORD.KEY and PASSWORD.DTA: 2500 users recovered"),
              std::string::npos)
        << screen;

    Outcome r = run(copy.path, {AUTHFIX_HOST});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Rebuilding"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- hostile files

// A 4 GiB sparse data file: refused before anything is copied, and kfcheck checks it
// in a small part of its size.
TEST(AuthfixLinux, ADataFileLongerThanRecordsReachIsRefused) {
    ScratchDir dir("authfix-sparse");
    makeDirtyPair(dir.path);
    fs::resize_file(dir.path / "PASSWORD.DTA", uint64_t(4) << 30);
    Outcome r = run(dir.path, {AUTHFIX_HOST});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "AUTHFIX: PASSWORD.DTA is longer than a user file can be (10900931 records): nothing was "
                     "changed\n");
    EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.DBK"));
    EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.DTM"));

    Outcome k = run(dir.path, {KFCHECK, "PASSWORD.KEY", "PASSWORD.DTA"}, [] {
        rlimit small{rlim_t(64) << 20, rlim_t(64) << 20};
        setrlimit(RLIMIT_AS, &small);
    });
    EXPECT_EQ(k.status, 1) << k.err;
    EXPECT_NE(k.out.find("data file: truncated record 10900932"), std::string::npos) << k.out;
}

// A directory the user may not write in: the cause is the system's, not a guess.
TEST(AuthfixLinux, TheCauseOfAFailureIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    ScratchDir dir("authfix-ro");
    makeDirtyPair(dir.path);
    const uid_t nobody = 65534;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    setAccess(dir.path / "PASSWORD.KEY", nobody, nobody, 0600);
    setAccess(dir.path / "PASSWORD.DTA", nobody, nobody, 0600);
    const auto before = filesOf(dir.path);
    Outcome r = run(dir.path, {AUTHFIX_HOST}, [] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(96);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "AUTHFIX: cannot copy PASSWORD.KEY to PASSWORD.KBK: access denied\n");
    EXPECT_EQ(filesOf(dir.path), before);
}

}  // namespace
