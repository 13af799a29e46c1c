// authuser against the rest of the system: the files it writes are authmaint's for the
// same users, an import a full disk stops leaves the pair as it was, a pair authmaint
// holds is refused, CSV values of every awkward kind come back through an export and an
// import, and code page 437 becomes UTF-8 on Linux only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tests/emulated/authuser/authuser_run.h"
#include "tests/unit/authmaint/screen_run.h"

namespace {

using amtest::User;
using autest::Outcome;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

// The keys that type one user into authmaint's form from a cleared form (focus on
// User Name) and store it with Enter.  Tab visits Callback Source and Callback Phone
// only as the Callback and Source values enable them.
std::string typeUser(const User &u, const std::string &typedName) {
    std::string k = typedName + amtest::TAB + u.password + amtest::TAB;
    if (u.mode == CB_NONE) k += "N" + amtest::TAB;
    if (u.mode == CB_CALLER) k += "Y" + amtest::TAB + "C" + amtest::TAB;
    if (u.mode == CB_GATEWAY) k += "Y" + amtest::TAB + "G" + amtest::TAB + u.phone + amtest::TAB;
    return k + u.comment + amtest::ENTER + amtest::alt('c');
}

const std::vector<User> users = {
    {"DORA", "d0ra", "the first, with a comma", "", CB_NONE},
    {"ABE", "x", "", "5550100", CB_GATEWAY},
    {std::string(19, 'W'), std::string(19, 'p'), std::string(40, 'c'), std::string(19, '9'), CB_GATEWAY},
    {"CY", "pass word", "", "", CB_CALLER},
    {"BO", "b", "quote \" in it", "", CB_NONE},
};

std::vector<User> sorted(std::vector<User> u) {
    std::sort(u.begin(), u.end(), [](const User &a, const User &b) { return a.name < b.name; });
    return u;
}

std::vector<std::string> addArgs(const User &u, const std::string &typedName) {
    std::vector<std::string> a = {"add", typedName};
    if (u.mode == CB_CALLER) a.insert(a.end(), {"--callback", "caller"});
    if (u.mode == CB_GATEWAY) a.insert(a.end(), {"--callback", "gateway", "--phone", u.phone});
    if (!u.comment.empty()) a.insert(a.end(), {"--comment", u.comment});
    return a;
}

std::string lower(std::string s) {
    for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string csvOf(const std::vector<User> &list) {
    auto q = [](const std::string &v) {
        std::string o = "\"";
        for (char c : v) o += c == '"' ? std::string("\"\"") : std::string(1, c);
        return o + "\"";
    };
    std::string s = "name,password,callback,phone,comment\r\n";
    for (const User &u : list)
        s += q(lower(u.name)) + "," + q(u.password) + "," +
             (u.mode == CB_GATEWAY ? "gateway" : u.mode == CB_CALLER ? "caller" : "none") + "," + q(u.phone) + "," +
             q(u.comment) + "\r\n";
    return s;
}

const std::map<std::string, std::string> pairOf(const fs::path &dir) {
    auto f = autest::filesOf(dir);
    return {{"PASSWORD.KEY", f["PASSWORD.KEY"]}, {"PASSWORD.DTA", f["PASSWORD.DTA"]}};
}

// One authmaint session per user (typed in lower case: the form stores upper case)
// and one authuser add per user, on both builds: the same bytes, header and all.
TEST(AuthuserFiles, AddWritesWhatTheFormWrites) {
    ScratchDir form("authuser-form"), host("authuser-host"), dos("authuser-dos");
    for (const User &u : users) {
        std::string out;
        // A session on a store with users starts with the first one in the form: Clr.
        std::string clear = &u == &users[0] ? "" : amtest::alt('c');
        std::ofstream(form.path / "keys", std::ios::binary) << clear + typeUser(u, lower(u.name)) + amtest::QUIT;
        ASSERT_EQ(testsupport::runCommand("cd " + testsupport::shellQuote(form.path.string()) + " && " +
                                              testsupport::shellQuote(AUTHMAINT_HOST) + " < keys > /dev/null 2>&1",
                                          &out),
                  0);
        fs::remove(form.path / "keys");
        Outcome h = autest::runHost(host.path, addArgs(u, lower(u.name)), u.password + "\n");
        ASSERT_EQ(h.status, 0) << h.err;
        Outcome d = autest::runDos(dos.path, addArgs(u, lower(u.name)), u.password + "\r" + u.password + "\r");
        ASSERT_EQ(d.status, 0) << d.out;
    }
    EXPECT_EQ(amtest::readStore(form.path), sorted(users));
    EXPECT_EQ(autest::differences(pairOf(host.path), pairOf(form.path)), "") << "authuser add against authmaint";
    EXPECT_EQ(autest::differences(pairOf(dos.path), pairOf(form.path)), "") << "AUTHUSER.COM add against authmaint";
}

// All users typed in one authmaint session, and one import of them (into a directory
// without a pair: both make it): the same bytes but for what the headers keep of the
// session (the import opens the pair once more, and its last lookup is another).
TEST(AuthuserFiles, ImportWritesWhatTheFormWrites) {
    ScratchDir form("authuser-form"), host("authuser-host"), dos("authuser-dos");
    std::string keys;
    for (const User &u : users) keys += typeUser(u, u.name);
    std::ofstream(form.path / "keys", std::ios::binary) << keys + amtest::QUIT;
    std::string out;
    ASSERT_EQ(testsupport::runCommand("cd " + testsupport::shellQuote(form.path.string()) + " && " +
                                          testsupport::shellQuote(AUTHMAINT_HOST) + " < keys > /dev/null 2>&1",
                                      &out),
              0);
    fs::remove(form.path / "keys");
    for (const fs::path &d : {host.path, dos.path}) std::ofstream(d / "USERS.CSV", std::ios::binary) << csvOf(users);
    Outcome h = autest::runHost(host.path, {"import", "USERS.CSV"});
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out, "5 users imported: 5 added, 0 updated; 5 users in all\n");
    Outcome d = autest::runDos(dos.path, {"import", "USERS.CSV"});
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(amtest::readStore(host.path), sorted(users));
    auto formPair = autest::withoutSessionState(pairOf(form.path));
    EXPECT_EQ(autest::differences(autest::withoutSessionState(pairOf(host.path)), formPair), "");
    EXPECT_EQ(autest::differences(autest::withoutSessionState(pairOf(dos.path)), formPair), "");
    EXPECT_EQ(autest::differences(pairOf(dos.path), pairOf(host.path)), "") << "the two builds";
}

// While it lives, no file of this process or its children grows past bytes: a write
// that would is cut short, as DOS cuts it on a full disk.
struct FileLimit {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    explicit FileLimit(size_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small{rlim_t(bytes), old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    }
};

std::vector<User> numbered(int n, const std::string &prefix) {
    std::vector<User> u;
    for (int i = 0; i < n; i++) {
        char name[16];
        snprintf(name, sizeof name, "%s%04d", prefix.c_str(), i);
        u.push_back({name, "pw" + std::to_string(i), "comment " + std::to_string(i), "", CB_NONE});
    }
    return u;
}

// The disk fills while the new pair is built: the import fails, the live pair is left
// byte for byte, and nothing of the attempt stays behind.  The limits fall where the
// check pass, the real pass and the copies run out of room.
TEST(AuthuserImport, FullDiskLeavesThePairAsItWas) {
    const auto existing = numbered(40, "OLD");
    const auto added = numbered(200, "NEW");
    ScratchDir base("authuser-base");
    amtest::makeStore(base.path, existing);
    std::ofstream(base.path / "USERS.CSV", std::ios::binary) << csvOf(added);
    const auto before = autest::filesOf(base.path);
    const size_t dataSize = before.at("PASSWORD.DTA").size();
    for (size_t limit : {size_t(1000), dataSize - 100, dataSize + 30000, dataSize + 200 * 394 - 2000}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        ScratchDir host("authuser-host"), dos("authuser-dos");
        autest::copyFiles(before, host.path);
        autest::copyFiles(before, dos.path);
        Outcome h, d;
        {
            FileLimit l(limit);
            h = autest::runHost(host.path, {"import", "USERS.CSV"});
            d = autest::runDos(dos.path, {"import", "USERS.CSV"});
        }
        EXPECT_EQ(h.status, 1) << h.out << h.err;
        EXPECT_NE(h.err.find("disk full?"), std::string::npos) << h.err;
        EXPECT_EQ(d.status, 1) << d.out;
        EXPECT_EQ(autest::differences(autest::filesOf(host.path), before), "") << h.err;
        EXPECT_EQ(autest::differences(autest::filesOf(dos.path), before), "") << d.out;
    }
}

// Values that need quoting in CSV, or that a careless reader trims, come back from an
// export with passwords through an import: host to DOS and DOS to host.
TEST(AuthuserCsv, AwkwardValuesRoundTrip) {
    const std::vector<User> awkward = {
        {"A,B", "p,w", "commas, everywhere,", "", CB_NONE},
        {"QUOTE\"D", "\"", "\"quoted\" and \"\"doubled\"\"", "", CB_CALLER},
        {" LEAD", " p ", "  two leading blanks", "1 2", CB_GATEWAY},
        {"TRAIL ", "end ", "trailing blank ", "", CB_NONE},
        {"PLAIN", "plain", "", "", CB_NONE},
    };
    ScratchDir source("authuser-source");
    amtest::makeStore(source.path, awkward);
    for (bool fromDos : {false, true}) {
        SCOPED_TRACE(fromDos ? "AUTHUSER.COM exports, authuser imports" : "authuser exports, AUTHUSER.COM imports");
        ScratchDir from("authuser-from"), to("authuser-to");
        autest::copyFiles(pairOf(source.path), from.path);
        std::vector<std::string> exp = {"export", "ALL.CSV", "--with-passwords"};
        Outcome e = fromDos ? autest::runDos(from.path, exp) : autest::runHost(from.path, exp);
        ASSERT_EQ(e.status, 0) << e.out << e.err;
        fs::copy_file(from.path / "ALL.CSV", to.path / "ALL.CSV");
        Outcome i = fromDos ? autest::runHost(to.path, {"import", "ALL.CSV"}) : autest::runDos(to.path, {"import", "ALL.CSV"});
        ASSERT_EQ(i.status, 0) << i.out << i.err;
        EXPECT_EQ(amtest::readStore(to.path), sorted(awkward));
    }
}

// Export with passwords: a file for its owner alone.
TEST(AuthuserCsv, PasswordExportIsTheOwnersAlone) {
    ScratchDir dir("authuser-mode");
    amtest::makeStore(dir.path, users);
    Outcome e = autest::runHost(dir.path, {"export", "ALL.CSV", "--with-passwords"}, "", "umask 022 &&");
    ASSERT_EQ(e.status, 0) << e.err;
    struct stat st;
    ASSERT_EQ(stat((dir.path / "ALL.CSV").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A comment another program of the product stored with code page 437 letters: UTF-8
// in what the Linux build writes, the bytes as stored in what AUTHUSER.COM writes.
TEST(AuthuserCsv, CodePage437BecomesUtf8OnLinuxOnly) {
    ScratchDir host("authuser-host"), dos("authuser-dos");
    const User cafe{"CAFE", "pw", "caf\x82 \xC9\xCD\xBB", "", CB_NONE};     // é and a frame corner
    amtest::makeStore(host.path, {cafe});
    amtest::makeStore(dos.path, {cafe});
    ASSERT_EQ(autest::runHost(host.path, {"export", "OUT.CSV"}).status, 0);
    ASSERT_EQ(autest::runDos(dos.path, {"export", "OUT.CSV"}).status, 0);
    const std::string head = "name,password,callback,phone,comment\r\nCAFE,,none,,";
    EXPECT_EQ(testsupport::readFile(host.path / "OUT.CSV"), head + "\"caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\"\r\n");
    EXPECT_EQ(testsupport::readFile(dos.path / "OUT.CSV"), head + "\"caf\x82 \xC9\xCD\xBB\"\r\n");
    EXPECT_EQ(autest::runHost(host.path, {"show", "cafe"}).out,
              "Name:     CAFE\nCallback: none\nPhone:\nComment:  caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n");
}

// authmaint holds the pair for as long as it runs (its keys come through a pipe the
// test keeps open): every authuser command is refused with the reason, on both builds,
// and the pair is not touched.
TEST(AuthuserLock, PairHeldByAuthmaintIsRefused) {
    ScratchDir dir("authuser-lock");
    amtest::makeStore(dir.path, users);
    std::ofstream(dir.path / "USERS.CSV", std::ios::binary) << csvOf(numbered(3, "NEW"));
    std::string line = "cd " + testsupport::shellQuote(dir.path.string()) + " && exec " +
                       testsupport::shellQuote(AUTHMAINT_HOST) + " > /dev/null 2>&1";
    FILE *keys = popen(line.c_str(), "w");
    ASSERT_NE(keys, nullptr);
    // Wait until authmaint holds the index: a read that denies writers is refused then.
    std::string key = (dir.path / "PASSWORD.KEY").string();
    bool held = false;
    for (int i = 0; i < 2000 && !held; i++) {
        int h = plFileOpenShared(key.c_str(), PL_ACCESS_READ | PL_SHARE_DENY_WRITE);
        if (h >= 0) {
            plFileClose(h);
            usleep(5000);
        } else {
            held = plFileError() == PL_ERR_SHARING;
        }
    }
    ASSERT_TRUE(held) << "authmaint never took the pair";
    const auto before = autest::filesOf(dir.path);
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"show", "abe"}, {"delete", "abe"}, {"set", "abe", "--comment", "x"}, {"import", "USERS.CSV"}};
    for (const auto &args : commands) {
        SCOPED_TRACE(args[0]);
        Outcome h = autest::runHost(dir.path, args);
        EXPECT_EQ(h.status, 1);
        EXPECT_EQ(h.err, "authuser: PASSWORD files are in use by another program\n");
        Outcome d = autest::runDos(dir.path, args);
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(d.out, "authuser: PASSWORD files are in use by another program\r\n");
    }
    Outcome add = autest::runHost(dir.path, {"add", "zed"}, "pw\n");
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(autest::differences(autest::filesOf(dir.path), before), "");
    fputs(amtest::QUIT.c_str(), keys);
    EXPECT_EQ(pclose(keys), 0);
    EXPECT_EQ(amtest::readStore(dir.path), sorted(users));
}

}  // namespace

namespace {

// A file of 100 rows: the Linux build checks it in the pass that builds, with a table
// of the names (256 slots of 24 bytes, 6 KB); AUTHUSER.COM's near heap (about 4.5 KB,
// which the engine's node keys and the open check's buffers need too) cannot hold that
// table, so it checks on a copy of its own first.  Both report the same bad rows, and build the same pair from the
// good file.
TEST(AuthuserImport, LargeFileCheckedAlikeOnBothBuilds) {
    ScratchDir base("authuser-base");
    amtest::makeStore(base.path, users);
    auto many = numbered(100, "U");
    std::string good = csvOf(many);
    std::string bad = good + "\"u0007\",\"again\",\"none\",\"\",\"\"\r\n" + "dora,x,none,,\r\n" + "zz,,none,,\r\n" +
                      "u0007,third,none,,\r\n";
    for (bool withBad : {true, false}) {
        SCOPED_TRACE(withBad ? "bad rows" : "good rows");
        const std::string &csv = withBad ? bad : good;
        ScratchDir host("authuser-host"), dos("authuser-dos");
        for (const fs::path &d : {host.path, dos.path}) {
            autest::copyFiles(pairOf(base.path), d);
            std::ofstream(d / "USERS.CSV", std::ios::binary) << csv;
        }
        Outcome h = autest::runHost(host.path, {"import", "USERS.CSV"});
        Outcome d = autest::runDos(dos.path, {"import", "USERS.CSV"});
        EXPECT_EQ(d.status, h.status);
        EXPECT_EQ(d.out, autest::crlf(h.err + h.out));
        if (withBad) {
            EXPECT_EQ(h.status, 1);
            EXPECT_EQ(h.err,
                      "authuser: USERS.CSV line 102: user U0007 is named on line 9 already\n"
                      "authuser: USERS.CSV line 103: user DORA exists (--replace updates it)\n"
                      "authuser: USERS.CSV line 104: a new user needs a password\n"
                      "authuser: USERS.CSV line 105: user U0007 is named on line 9 already\n"
                      "authuser: USERS.CSV: 4 bad rows, nothing imported\n");
            EXPECT_EQ(autest::differences(autest::filesOf(host.path), autest::filesOf(base.path)), "USERS.CSV ");
        } else {
            EXPECT_EQ(h.status, 0) << h.err;
            EXPECT_EQ(autest::differences(pairOf(dos.path), pairOf(host.path)), "");
            EXPECT_EQ(amtest::readStore(host.path).size(), users.size() + many.size());
        }
    }
}

}  // namespace

#include <poll.h>
#include <pty.h>
#include <termios.h>

namespace {

std::vector<User> with(std::vector<User> list, const User &u) {
    list.push_back(u);
    return list;
}

// authuser add on a terminal (a pty): it asks twice, nothing typed is shown, and the
// terminal echoes again once it has ended.  Returns the status; *screen gets what the
// terminal showed, *echo whether its echo was on at the end.
int addOnTerminal(const fs::path &dir, const std::string &first, const std::string &second, std::string *screen,
                  bool *echo) {
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(AUTHUSER_HOST, AUTHUSER_HOST, "add", "tina", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Each answer is typed once its prompt is on the screen.
    const std::string prompts[2] = {"Password: ", "Again: "};
    const std::string answers[2] = {first + "\n", second + "\n"};
    int step = 0;
    char buf[256];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        screen->append(buf, size_t(n));
        if (step < 2 && screen->find(prompts[step], step == 0 ? 0 : screen->find(prompts[0])) != std::string::npos) {
            // The prompt is up: the echo is off before the answer is typed.
            if (write(master, answers[step].data(), answers[step].size()) < 0) break;
            step++;
        }
    }
    struct termios t;
    *echo = tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AuthuserTerminal, PasswordAskedTwiceWithoutEcho) {
    ScratchDir dir("authuser-pty");
    amtest::makeStore(dir.path, users);
    std::string screen;
    bool echo = false;
    EXPECT_EQ(addOnTerminal(dir.path, "s3cret", "s3cret", &screen, &echo), 0) << screen;
    EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Password: \r\nAgain: \r\n"), std::string::npos) << screen;
    EXPECT_TRUE(echo);
    EXPECT_EQ(amtest::readStore(dir.path), sorted(with(users, {"TINA", "s3cret", "", "", CB_NONE})));
}

TEST(AuthuserTerminal, TwoDifferentPasswordsAddNothing) {
    ScratchDir dir("authuser-pty");
    amtest::makeStore(dir.path, users);
    std::string screen;
    bool echo = false;
    EXPECT_EQ(addOnTerminal(dir.path, "one", "two", &screen, &echo), 2);
    EXPECT_NE(screen.find("the two passwords differ"), std::string::npos) << screen;
    EXPECT_TRUE(echo);
    EXPECT_EQ(amtest::readStore(dir.path), sorted(users));
}

}  // namespace

namespace {

// A pair others may read is refused on Linux, as authmaint refuses it: by the commands
// that open it through the store and by an import, which holds it itself.
TEST(AuthuserFiles, PairOthersMayReadIsRefused) {
    ScratchDir dir("authuser-exposed");
    amtest::makeStore(dir.path, users);
    std::ofstream(dir.path / "USERS.CSV", std::ios::binary) << csvOf(numbered(3, "NEW"));
    fs::permissions(dir.path / "PASSWORD.DTA", fs::perms::others_read, fs::perm_options::add);
    const auto before = autest::filesOf(dir.path);
    for (const auto &args : std::vector<std::vector<std::string>>{{"list"}, {"import", "USERS.CSV"}}) {
        SCOPED_TRACE(args[0]);
        Outcome h = autest::runHost(dir.path, args);
        EXPECT_EQ(h.status, 1);
        EXPECT_EQ(h.err, "authuser: Mode 0604 is too open: chmod o-rwx PASSWORD.KEY PASSWORD.DTA\n");
    }
    EXPECT_EQ(autest::differences(autest::filesOf(dir.path), before), "");
}

}  // namespace

namespace {

// The switches as each platform's users write them: --version on Linux (DOS programs
// have none), the usage with /? on DOS and --help on Linux.
TEST(AuthuserSwitches, VersionOnLinuxUsageOnBoth) {
    ScratchDir dir("authuser-switch");
    Outcome v = autest::runHost(dir.path, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "authuser (Velmo DOS tools) " VELMO_VERSION "\n");
    Outcome help = autest::runHost(dir.path, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: authuser COMMAND [ARGUMENTS]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("       authuser [--help | --version]\n"), std::string::npos) << help.out;
    Outcome dosHelp = autest::runDos(dir.path, {"add", "ann", "/?"});
    EXPECT_EQ(dosHelp.status, 0);
    EXPECT_EQ(dosHelp.out.rfind("Usage: authuser COMMAND [ARGUMENTS]\r\n", 0), 0u) << dosHelp.out;
    EXPECT_NE(dosHelp.out.find("       authuser [/?]\r\n"), std::string::npos) << dosHelp.out;
    Outcome dosVersion = autest::runDos(dir.path, {"--version"});
    EXPECT_EQ(dosVersion.status, 2);
    EXPECT_TRUE(autest::filesOf(dir.path).empty()) << "nothing is made";
}

}  // namespace

namespace {

// An import switches in a new pair: it keeps the old one's owner, group and mode, each
// file its own, as authfix's rebuilt pair does (a pair made for a group of operators
// stays theirs).
TEST(AuthuserImport, NewPairKeepsTheOldOnesAccess) {
    ScratchDir dir("authuser-access");
    amtest::makeStore(dir.path, users);
    std::ofstream(dir.path / "USERS.CSV", std::ios::binary) << csvOf(numbered(3, "NEW"));
    const std::string key = (dir.path / "PASSWORD.KEY").string(), data = (dir.path / "PASSWORD.DTA").string();
    ASSERT_EQ(chmod(key.c_str(), 0660), 0);
    ASSERT_EQ(chmod(data.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(key.c_str(), &before), 0);
    // Root can give the pair another group, which the new files must then carry.
    gid_t group = getuid() == 0 ? before.st_gid + 1 : before.st_gid;
    ASSERT_EQ(chown(key.c_str(), (uid_t)-1, group), 0);
    ASSERT_EQ(chown(data.c_str(), (uid_t)-1, group), 0);
    Outcome h = autest::runHost(dir.path, {"import", "USERS.CSV"});
    ASSERT_EQ(h.status, 0) << h.err;
    struct stat k, d;
    ASSERT_EQ(stat(key.c_str(), &k), 0);
    ASSERT_EQ(stat(data.c_str(), &d), 0);
    EXPECT_NE(k.st_ino, before.st_ino) << "a new index";
    EXPECT_EQ(k.st_mode & 07777, 0660u);
    EXPECT_EQ(d.st_mode & 07777, 0640u);
    EXPECT_EQ(k.st_gid, group);
    EXPECT_EQ(d.st_gid, group);
    EXPECT_EQ(k.st_uid, before.st_uid);
    EXPECT_EQ(autest::runHost(dir.path, {"count"}).out, std::to_string(users.size() + 3) + "\n");
}

// A reader that stops early (authuser list | head): the list ends with a write error,
// status 1, not with SIGPIPE, and the pair is let go and still sound.
TEST(AuthuserList, ReaderThatStopsEarlyEndsTheList) {
    ScratchDir dir("authuser-pipe");
    amtest::makeStore(dir.path, users);
    std::ofstream(dir.path / "USERS.CSV", std::ios::binary) << csvOf(numbered(3000, "NEW"));
    ASSERT_EQ(autest::runHost(dir.path, {"import", "USERS.CSV"}).status, 0);
    const auto before = autest::withoutHeaders(autest::filesOf(dir.path));
    // The test's own disposition of SIGPIPE would pass to the program: the default,
    // as a shell gives it.
    struct sigaction dfl, old;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    std::string out;
    int status = testsupport::runCommand(
        "cd " + testsupport::shellQuote(dir.path.string()) + " && { " + testsupport::shellQuote(AUTHUSER_HOST) +
            " list 2> .err; echo $? > .status; } | head -n 2",
        &out);
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.substr(0, 4), "NAME") << out;
    EXPECT_EQ(testsupport::readFile(dir.path / ".status"), "1\n");
    EXPECT_EQ(testsupport::readFile(dir.path / ".err"),
              "authuser: the list could not be written (closed pipe or disk full)\n");
    fs::remove(dir.path / ".err");
    fs::remove(dir.path / ".status");
    EXPECT_EQ(autest::differences(autest::withoutHeaders(autest::filesOf(dir.path)), before), "");
    EXPECT_EQ(autest::runHost(dir.path, {"count"}).out, std::to_string(users.size() + 3000) + "\n");
}

}  // namespace
