// One writer at a time, as administrators meet it: a session of authmaint holds the
// pair, a second one started on it (the Linux build in a terminal or run by a script,
// or AUTHMNT.COM under dosrun, which takes the same host locks as two PCs on one file
// server) shows "PASSWORD files are in use by another program" (a script's run on
// standard error), ends with status 1 and leaves both files byte for byte; the first session goes on and every user it stored is there
// after.  The pair is free again however the first session ends (Quit, Ctrl-C, SIGHUP,
// a crash), and a session stopped with Ctrl-Z still holds it: the second is refused,
// never left waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/unit/terminal/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using termtest::quote;
using termtest::TmuxRun;
using termtest::TmuxSession;

constexpr int ROW_NAME = 12, ROW_STATUS = 23;
const std::string IN_USE = "PASSWORD files are in use by another program";

// PC key bytes, as AUTHMNT.COM reads them.
std::string alt(uint8_t scan) { return std::string(1, '\0') + char(scan); }
const std::string ALT_C = alt(46), ALT_Q = alt(16);

uint32_t le(const std::string &s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
    return v;
}

// Users in the committed pair: the index's key count when both files are marked clean,
// else -1.
long committedUsers(const fs::path &dir) {
    std::string k = testsupport::readFile(dir / "PASSWORD.KEY"), d = testsupport::readFile(dir / "PASSWORD.DTA");
    if (k.size() < 208 || d.size() < 208 || le(k, 10, 2) != 0 || le(d, 10, 2) != 0) return -1;
    return long(le(k, 16, 4));
}

// Polls until pred holds or a generous while has passed.
bool waitFor(const std::function<bool()> &pred) {
    for (int i = 0; i < 400; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

char procState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// The status as a shell reports it: the exit status, or 128 + the signal.
int shellStatus(int wstatus) {
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

// The builds a session runs on; Headless is the Linux build with its keys on a pipe
// (a script), as a second session only.
enum class Build { Linux, Dosrun, Headless };
const char *name(Build b) { return b == Build::Linux ? "Linux" : b == Build::Dosrun ? "Dosrun" : "Headless"; }

// The first session: the one that holds the pair.
class Holder {
public:
    virtual ~Holder() = default;
    // Stores a user (password "pw") and returns once the pair holds it, committed.
    virtual bool addUser(const std::string &user) = 0;
    virtual void quit() = 0;        // Alt-Q, y
    virtual void ctrlC() = 0;
    virtual void ctrlZ() = 0;       // stopped, as Ctrl-Z stops it
    virtual void resume() = 0;
    virtual pid_t pid() = 0;
    virtual int status() = 0;       // shell status once it ended, -1 if it did not
};

// The Linux authmaint in a terminal.
class LinuxHolder : public Holder {
public:
    explicit LinuxHolder(const fs::path &dir) : t_(run(dir)) { ready_ = t_.waitText("Enter the user name"); }
    bool addUser(const std::string &user) override {
        if (!ready_) return false;
        t_.type(user);
        t_.keys("Tab");
        t_.type("pw");
        t_.keys("Enter");
        bool stored = t_.waitScreen([&](const std::string &) {
            return t_.row(ROW_STATUS).find("Database updated for user " + user) != std::string::npos;
        });
        t_.keys("M-c");
        return stored && t_.waitScreen([&](const std::string &) {
                   return t_.row(ROW_NAME).find("[                   ]") != std::string::npos;
               });
    }
    void quit() override {
        t_.keys("M-q");
        if (t_.waitText("Do you really want to exit the program?")) t_.keys("y");
    }
    void ctrlC() override { t_.keys("C-c"); }
    // SIGSTOP, what Ctrl-Z comes to under a job-control shell: the pane's shell has
    // none, and its process group, orphaned, would have the terminal's stop discarded.
    void ctrlZ() override { kill(pid(), SIGSTOP); }
    void resume() override { kill(pid(), SIGCONT); }
    pid_t pid() override {
        if (pid_ <= 0) pid_ = t_.programPid();
        return pid_;
    }
    int status() override { return t_.waitStatus(); }

private:
    static TmuxRun run(const fs::path &dir) {
        TmuxRun r;
        r.program = AUTHMAINT;
        r.dir = dir;
        return r;
    }
    TmuxSession t_;
    bool ready_ = false;
    pid_t pid_ = -1;
};

// AUTHMNT.COM under dosrun, its keys written into a pipe as they are typed.
class DosrunHolder : public Holder {
public:
    explicit DosrunHolder(const fs::path &dir) : dir_(dir), scratch_("lockdos") {
        int p[2];
        if (pipe(p) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(p[0], 0);
            close(p[0]);
            close(p[1]);
            int out = open((scratch_.path / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            execl(DOSRUN, DOSRUN, "-d", dir.c_str(), "-n", "0", "-k", "-", AUTHMNT_COM, (char *)nullptr);
            _exit(127);
        }
        close(p[0]);
        keys_ = p[1];
    }
    ~DosrunHolder() override {
        if (keys_ >= 0) close(keys_);
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool addUser(const std::string &user) override {
        long before = std::max(committedUsers(dir_), 0L);
        send(user + "\t" + "pw" + "\r" + ALT_C);
        return waitFor([&] { return committedUsers(dir_) == before + 1; });
    }
    void quit() override { send(ALT_Q + "y"); }
    void ctrlC() override { kill(pid_, SIGINT); }
    void ctrlZ() override { kill(pid_, SIGSTOP); }
    void resume() override { kill(pid_, SIGCONT); }
    pid_t pid() override { return pid_; }
    int status() override {
        if (!ended_) {
            bool done = waitFor([&] {
                int st;
                if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
                status_ = shellStatus(st);
                return true;
            });
            ended_ = done;
        }
        return ended_ ? status_ : -1;
    }

private:
    void send(const std::string &bytes) {
        if (write(keys_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) ADD_FAILURE() << "keys not written";
    }
    fs::path dir_;
    testsupport::ScratchDir scratch_;
    pid_t pid_ = -1;
    int keys_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

std::unique_ptr<Holder> holder(Build b, const fs::path &dir) {
    if (b == Build::Linux) return std::make_unique<LinuxHolder>(dir);
    return std::make_unique<DosrunHolder>(dir);
}

class AuthmaintLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!termtest::haveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    }

    // A second session started on the held pair: refused with the message and status
    // 1, at once, both files as they were.
    void expectRefused(Build second) {
        SCOPED_TRACE(std::string("second session: ") + name(second));
        std::string key = testsupport::readFile(dir_.path / "PASSWORD.KEY");
        std::string data = testsupport::readFile(dir_.path / "PASSWORD.DTA");
        if (second == Build::Linux) {
            TmuxRun r;
            r.program = AUTHMAINT;
            r.dir = dir_.path;
            TmuxSession t(r);
            EXPECT_TRUE(t.waitText(IN_USE)) << t.screen();
            EXPECT_EQ(t.screen().find("Can't open password files"), std::string::npos);
            t.keys("x");
            EXPECT_EQ(t.waitStatus(), 1);
            EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
        } else if (second == Build::Headless) {
            testsupport::ScratchDir run("lockhead");
            for (const char *keys : {"", "x"}) {
                std::string out;
                int st = testsupport::runCommand("cd " + quote(dir_.path.string()) + " && printf " + quote(keys) +
                                                     " | timeout 60 " + quote(AUTHMAINT) + " 2>" +
                                                     quote((run.path / "stderr").string()),
                                                 &out);
                EXPECT_EQ(st, 1) << "keys '" << keys << "'";
                EXPECT_EQ(testsupport::readFile(run.path / "stderr"), "authmaint: " + IN_USE + "\n");
            }
        } else {
            // Without keys the run ends in the message box (73: a key waited for), with
            // one it ends with status 1.  Bounded, so that a second session left
            // waiting fails instead of hanging.
            testsupport::ScratchDir run("lockdos2");
            std::ofstream(run.path / "none", std::ios::binary) << "";
            std::ofstream(run.path / "key", std::ios::binary) << "x";
            for (const char *keys : {"none", "key"}) {
                std::string out;
                int st = testsupport::runCommand(
                    "timeout 60 " + quote(DOSRUN) + " -d " + quote(dir_.path.string()) + " -k " +
                        quote((run.path / keys).string()) + " -s " + quote((run.path / "screen").string()) + " " +
                        quote(AUTHMNT_COM) + " 2>&1",
                    &out);
                EXPECT_EQ(st, std::string(keys) == "key" ? 1 : 73) << out;
                std::string page = testsupport::readFile(run.path / "screen"), text;
                for (size_t i = 0; i < page.size(); i += 2) text += page[i];
                if (std::string(keys) == "none") {
                    EXPECT_NE(text.find(IN_USE), std::string::npos) << out;
                    EXPECT_EQ(text.find("Can't open password files"), std::string::npos);
                }
            }
        }
        EXPECT_EQ(testsupport::readFile(dir_.path / "PASSWORD.KEY"), key);
        EXPECT_EQ(testsupport::readFile(dir_.path / "PASSWORD.DTA"), data);
    }

    // The pair free and sound with users users in it: kfcheck clean, and a session
    // (headless, no keys) opens it.
    void expectFreeWith(long users) {
        EXPECT_EQ(committedUsers(dir_.path), users);
        std::string out;
        EXPECT_EQ(testsupport::runCommand(quote(KFCHECK) + " " + quote((dir_.path / "PASSWORD.KEY").string()) + " " +
                                              quote((dir_.path / "PASSWORD.DTA").string()),
                                          &out),
                  0)
            << out;
        EXPECT_EQ(testsupport::runCommand("cd " + quote(dir_.path.string()) + " && " + quote(AUTHMAINT) +
                                              " </dev/null >/dev/null 2>&1",
                                          &out),
                  0)
            << "the pair is still held";
    }

    testsupport::ScratchDir dir_{"authlock"};
};

TEST_F(AuthmaintLock, ASecondSessionIsRefusedOnEveryPairOfBuilds) {
    for (Build first : {Build::Linux, Build::Dosrun}) {
        for (Build second : {Build::Linux, Build::Dosrun, Build::Headless}) {
            SCOPED_TRACE(std::string(name(first)) + " holds, " + name(second) + " second");
            fs::remove(dir_.path / "PASSWORD.KEY");
            fs::remove(dir_.path / "PASSWORD.DTA");
            std::unique_ptr<Holder> h = holder(first, dir_.path);
            ASSERT_TRUE(h->addUser("alice"));
            ASSERT_TRUE(h->addUser("bob"));
            expectRefused(second);
            // The first session goes on; all its users are there after.
            ASSERT_TRUE(h->addUser("carol"));
            h->quit();
            EXPECT_EQ(h->status(), 0);
            expectFreeWith(3);
        }
    }
}

struct Ending {
    const char *name;
    std::function<void(Holder &)> end;
    int status;
};

TEST_F(AuthmaintLock, ThePairIsFreeHoweverTheHolderEnds) {
    const Ending endings[] = {
        {"Quit", [](Holder &h) { h.quit(); }, 0},
        {"CtrlC", [](Holder &h) { h.ctrlC(); }, 128 + SIGINT},
        {"Hangup", [](Holder &h) { kill(h.pid(), SIGHUP); }, 128 + SIGHUP},
        {"Killed", [](Holder &h) { kill(h.pid(), SIGKILL); }, 128 + SIGKILL},
        {"Crashed", [](Holder &h) { kill(h.pid(), SIGSEGV); }, 128 + SIGSEGV},
    };
    for (Build first : {Build::Linux, Build::Dosrun}) {
        for (const Ending &e : endings) {
            SCOPED_TRACE(std::string(name(first)) + " " + e.name);
            std::unique_ptr<Holder> h = holder(first, dir_.path);
            long before = std::max(committedUsers(dir_.path), 0L);
            ASSERT_TRUE(h->addUser("user" + std::to_string(before)));
            ASSERT_GT(h->pid(), 0);
            e.end(*h);
            EXPECT_EQ(h->status(), e.status);
            expectFreeWith(before + 1);
        }
    }
}

// Ctrl-Z: the stopped session still holds the pair; a second one is refused at once
// (never waits for the lock), and the first goes on after fg.
TEST_F(AuthmaintLock, AStoppedSessionStillHoldsAndTheSecondIsNotLeftWaiting) {
    for (Build first : {Build::Linux, Build::Dosrun}) {
        SCOPED_TRACE(std::string(name(first)) + " stopped");
        fs::remove(dir_.path / "PASSWORD.KEY");
        fs::remove(dir_.path / "PASSWORD.DTA");
        std::unique_ptr<Holder> h = holder(first, dir_.path);
        ASSERT_TRUE(h->addUser("alice"));
        h->ctrlZ();
        ASSERT_TRUE(waitFor([&] { return procState(h->pid()) == 'T'; })) << procState(h->pid());
        expectRefused(first == Build::Linux ? Build::Dosrun : Build::Linux);
        h->resume();
        ASSERT_TRUE(h->addUser("bob"));
        h->quit();
        EXPECT_EQ(h->status(), 0);
        expectFreeWith(2);
    }
}

}  // namespace
