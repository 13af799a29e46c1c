// authfix on the pairs a power cut, a full disk or a damaged disk leaves behind: the
// Linux build and AUTHFIX.COM under dosrun get the same files, print the same report,
// end with the same status and leave the same bytes; the rebuilt pair holds the users
// expected and the store opens it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dosrun/dosrun.h"
#include "tests/support/file_holder.h"
#include "tests/support/password_pair.h"
#include "tests/support/scratch.h"
#include "tools/kfcheck/kfcheck.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::readFile;
using testsupport::writeBytes;

namespace {

constexpr size_t HDR = 208, REC = 394, NODE = 355;

// 30 users (an index of three nodes) added in a shuffled order, so record numbers are
// not in name order; U07 and U13 deleted again (two free records).
std::vector<std::pair<std::string, std::string>> baseUsers() {
    std::vector<std::pair<std::string, std::string>> u;
    for (int i = 0; i < 30; i++) {
        int k = (i * 7) % 30;
        char name[8], pw[8];
        snprintf(name, sizeof name, "U%02d", k);
        snprintf(pw, sizeof pw, "pw%02d", k);
        u.emplace_back(name, pw);
    }
    return u;
}
const std::vector<std::string> baseDeleted = {"U07", "U13"};

std::map<std::string, std::string> expectedUsers(const std::vector<std::string> &without = {}) {
    std::map<std::string, std::string> m;
    for (const auto &u : baseUsers()) m[u.first] = u.second;
    for (const auto &d : baseDeleted) m.erase(d);
    for (const auto &w : without) m.erase(w);
    return m;
}

// The record number a user got in the base pair (records are handed out in add order;
// the deletes free 2 records that nothing reuses).
size_t recordOf(const std::string &name) {
    auto u = baseUsers();
    for (size_t i = 0; i < u.size(); i++)
        if (u[i].first == name) return i + 1;
    return 0;
}

void patch(const fs::path &p, size_t offset, const std::string &bytes) {
    std::string s = readFile(p);
    s.replace(offset, bytes.size(), bytes);
    writeBytes(p, s);
}

void truncateTo(const fs::path &p, size_t size) { fs::resize_file(p, size); }

std::string rawRecord(const std::string &name, const std::string &encodedPassword) {
    std::string r(REC, '\0');
    r.replace(0, name.size(), name);
    r.replace(19, encodedPassword.size(), encodedPassword);
    r[40] = 1;   // CB_NONE
    return r;
}

void append(const fs::path &p, const std::string &bytes) { writeBytes(p, readFile(p) + bytes); }

const std::string dirtyFlag = std::string("\x01\x00", 2);

struct Case {
    const char *name;
    std::function<void(const fs::path &)> setup;   // on a directory holding the base pair
    int status;
    std::string output;                             // the whole report
    bool rebuilt;                                   // a new pair and the copies expected
    std::vector<std::string> lost;                  // base users not expected back
    std::vector<std::string> args = {};
    size_t fileLimit = 0;                           // bytes a file may grow to (0: no limit)
    std::map<std::string, std::string> added = {};  // users expected besides the base's (decoded)
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string crlf(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '\n') o += '\r';
        o += c;
    }
    return o;
}

const std::string copiedBoth = "PASSWORD.KEY and PASSWORD.DTA copied to PASSWORD.KBK and PASSWORD.DBK\n";
const std::string freeSkips = "Record 2 skipped: free\nRecord 20 skipped: free\n";
std::string rebuiltLine(int users, int skipped, int dups) {
    return "Rebuilt PASSWORD.KEY and PASSWORD.DTA: " + std::to_string(users) + " users recovered, " +
           std::to_string(skipped) + " records skipped, " + std::to_string(dups) + " duplicate names\n";
}
const std::string usage =
    "Usage: AUTHFIX\n"
    "Rebuilds PASSWORD.KEY and PASSWORD.DTA in the current directory from the user\n"
    "records in PASSWORD.DTA, when authmaint says \"Can't open password files\".\n"
    "The old files are kept as PASSWORD.KBK and PASSWORD.DBK.\n";

std::vector<std::string> allBaseUsers() {
    std::vector<std::string> all;
    for (const auto &u : baseUsers()) all.push_back(u.first);
    return all;
}

std::string decoded(std::string pw) {
    dbDecode(pw.data(), (int16_t)pw.size());
    return pw;
}

// 300 names, each in two records (passwords "a", then "b"), none in the old index:
// more than the rebuild settles in one round.
const int manyDups = 300;
std::string dupName(int i) {
    char n[8];
    snprintf(n, sizeof n, "D%03d", i);
    return n;
}
std::map<std::string, std::string> dupUsers() {
    std::map<std::string, std::string> m;
    for (int i = 0; i < manyDups; i++) m[dupName(i)] = decoded("b");
    return m;
}
std::string dupLines() {
    std::string out;
    for (int i = 0; i < 10; i++)
        out += "Duplicate name " + dupName(i) + ": records " + std::to_string(31 + i) + " and " +
               std::to_string(31 + manyDups + i) + "; kept record " + std::to_string(31 + manyDups + i) +
               ", the higher record number\n";
    return out + std::to_string(manyDups - 10) + " more duplicate names\n";
}

std::string invalidLines(int from, int count) {
    std::string out;
    for (int i = 0; i < count; i++) out += "Record " + std::to_string(from + i) + " skipped: not a valid user name\n";
    return out;
}

const std::vector<Case> &cases() {
    static const std::vector<Case> c = {
        {"SoundPairLeftAlone", [](const fs::path &) {}, 0, "PASSWORD files are sound, 28 users\n", false, {}},
        {"DirtyIndex", [](const fs::path &d) { patch(d / "PASSWORD.KEY", 10, dirtyFlag); }, 0,
         copiedBoth + freeSkips + rebuiltLine(28, 2, 0), true, {}},
        {"DirtyDataFile", [](const fs::path &d) { patch(d / "PASSWORD.DTA", 10, dirtyFlag); }, 0,
         copiedBoth + freeSkips + rebuiltLine(28, 2, 0), true, {}},
        {"TruncatedIndex", [](const fs::path &d) { truncateTo(d / "PASSWORD.KEY", HDR + NODE + 100); }, 0,
         copiedBoth + freeSkips + rebuiltLine(28, 2, 0), true, {}},
        {"IndexNodeDamaged",
         [](const fs::path &d) { patch(d / "PASSWORD.KEY", HDR + NODE + 4, std::string(19, 'Z')); }, 0,
         copiedBoth + freeSkips + rebuiltLine(28, 2, 0), true, {}},
        {"MissingIndex", [](const fs::path &d) { fs::remove(d / "PASSWORD.KEY"); }, 0,
         "PASSWORD.DTA copied to PASSWORD.DBK\n" + freeSkips + rebuiltLine(28, 2, 0), true, {}},
        // The data file cut in the middle of its last record (U23's, added last): that
        // user is gone with the bytes; every whole record comes back.
        {"DataCutInARecord",
         [](const fs::path &d) {
             patch(d / "PASSWORD.DTA", 10, dirtyFlag);
             truncateTo(d / "PASSWORD.DTA", HDR + 29 * REC + 100);
         },
         0, copiedBoth + freeSkips + "Record 30 skipped: cut short (100 of 394 bytes)\n" + rebuiltLine(27, 3, 0),
         true, {"U23"}},
        // A second record named U05 behind the others: the old index still points to the
        // first, which is kept.
        {"DuplicateNameIndexDecides",
         [](const fs::path &d) {
             patch(d / "PASSWORD.KEY", 10, dirtyFlag);
             append(d / "PASSWORD.DTA", rawRecord("U05", "XX"));
         },
         0,
         copiedBoth + freeSkips + "Duplicate name U05: records " + std::to_string(recordOf("U05")) +
             " and 31; kept record " + std::to_string(recordOf("U05")) + ", the one the old index points to\n" +
             rebuiltLine(28, 2, 1),
         true, {}},
        // Without the index the higher record number wins: U05 comes back with the
        // password of record 31 (checked below).
        {"DuplicateNameWithoutIndex",
         [](const fs::path &d) {
             fs::remove(d / "PASSWORD.KEY");
             append(d / "PASSWORD.DTA", rawRecord("U05", "XX"));
         },
         0,
         "PASSWORD.DTA copied to PASSWORD.DBK\n" + freeSkips + "Duplicate name U05: records " +
             std::to_string(recordOf("U05")) + " and 31; kept record 31, the higher record number\n" +
             rebuiltLine(28, 2, 1),
         true, {}},
        // Names the store never writes: lower case, a blank field, bytes after the end.
        {"InvalidNamesSkipped",
         [](const fs::path &d) {
             patch(d / "PASSWORD.KEY", 10, dirtyFlag);
             append(d / "PASSWORD.DTA", rawRecord("lower", "a") + std::string(REC, '\0') +
                                            rawRecord(std::string("AB\0C", 4), "b"));
         },
         0,
         copiedBoth + freeSkips +
             "Record 31 skipped: not a valid user name\nRecord 32 skipped: not a valid user name\n"
             "Record 33 skipped: not a valid user name\n" +
             rebuiltLine(28, 5, 0),
         true, {}},
        // The free list of the data file turned into a cycle: its records are free all
        // the same, and the new pair has no free list at all.
        {"DataFreeListCycle",
         [](const fs::path &d) {
             std::string self(4, '\0');
             self[0] = 20;   // record 20 links to itself
             patch(d / "PASSWORD.DTA", HDR + 19 * REC + 5, self);
         },
         0, copiedBoth + freeSkips + rebuiltLine(28, 2, 0), true, {}},
        {"CopyExists",
         [](const fs::path &d) {
             patch(d / "PASSWORD.KEY", 10, dirtyFlag);
             writeBytes(d / "PASSWORD.KBK", "an earlier copy");
         },
         1,
         "AUTHFIX: PASSWORD.KBK or PASSWORD.DBK exists (the copy an earlier repair made):\n"
         "move it somewhere safe first\n",
         false, {}},
        // The disk fills while the copies are made (each file may grow to 8,000 bytes:
        // the index's copy fits, the data file's does not): the copy made is removed
        // again and the pair stays as it was.
        {"DiskFullWhileCopying", [](const fs::path &d) { patch(d / "PASSWORD.KEY", 10, dirtyFlag); }, 1,
         "AUTHFIX: cannot copy PASSWORD.DTA to PASSWORD.DBK: disk full\n", false, {}, {}, 8000},
        {"NoDataFile", [](const fs::path &d) { fs::remove(d / "PASSWORD.DTA"); }, 1,
         "AUTHFIX: PASSWORD.DTA not found: there is nothing to rebuild from\n", false, {}},
        {"EmptyDataFile", [](const fs::path &d) { writeBytes(d / "PASSWORD.DTA", ""); }, 1,
         "AUTHFIX: PASSWORD.DTA holds no user records: there is nothing to rebuild from\n", false, {}},
        // A data file whose header is all that is left (every add of a new store
        // failed): an empty sound pair, not a refusal that locks the administrator out.
        {"HeaderOnlyDataFile", [](const fs::path &d) { truncateTo(d / "PASSWORD.DTA", HDR); }, 0,
         copiedBoth + rebuiltLine(0, 0, 0), true, allBaseUsers()},
        // Past a few lines of one kind, the rest are counted.
        {"ManyInvalidRecords",
         [](const fs::path &d) {
             patch(d / "PASSWORD.KEY", 10, dirtyFlag);
             std::string more;
             for (int i = 0; i < 12; i++) more += rawRecord("lower", "a");
             append(d / "PASSWORD.DTA", more);
         },
         0,
         copiedBoth + freeSkips + invalidLines(31, 10) + "2 more records skipped: not a valid user name\n" +
             rebuiltLine(28, 14, 0),
         true, {}},
        {"ManyDuplicateNames",
         [](const fs::path &d) {
             patch(d / "PASSWORD.KEY", 10, dirtyFlag);
             std::string a, b;
             for (int i = 0; i < manyDups; i++) {
                 a += rawRecord(dupName(i), "a");
                 b += rawRecord(dupName(i), "b");
             }
             append(d / "PASSWORD.DTA", a + b);
         },
         0, copiedBoth + freeSkips + dupLines() + rebuiltLine(28 + manyDups, 2, manyDups), true, {}, {}, 0,
         dupUsers()},
        // Mostly empty records (a sparse or foreign file): refused before anything is
        // copied.
        {"ManyEmptyRecords",
         [](const fs::path &d) {
             patch(d / "PASSWORD.KEY", 10, dirtyFlag);
             append(d / "PASSWORD.DTA", std::string(1001 * REC, '\0'));
         },
         1, "AUTHFIX: PASSWORD.DTA holds more than 1000 empty records: not a user file; nothing was changed\n",
         false, {}},
        // Parts of copies a stopped run left: only ever parts, made again whole.
        {"PartialCopiesOfAStoppedRun",
         [](const fs::path &d) {
             patch(d / "PASSWORD.KEY", 10, dirtyFlag);
             writeBytes(d / "PASSWORD.KTM", readFile(d / "PASSWORD.KEY").substr(0, 300));
             writeBytes(d / "PASSWORD.DTM", readFile(d / "PASSWORD.DTA").substr(0, 1000));
         },
         0, copiedBoth + freeSkips + rebuiltLine(28, 2, 0), true, {}},
        {"Help", [](const fs::path &) {}, 0, usage, false, {}, {"/?"}},
        {"UnknownArgument", [](const fs::path &) {}, 2, "AUTHFIX: unknown argument: /X\n" + usage, false, {},
         {"/X"}},
    };
    return c;
}

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome runHost(const fs::path &dir, const std::vector<std::string> &args) {
    std::string line = "cd '" + dir.string() + "' && exec 3</dev/null 4</dev/null && exec '" AUTHFIX_HOST "'";
    for (const auto &a : args) line += " '" + a + "'";
    Outcome o;
    o.status = testsupport::runCommand(line + " 2>&1", &o.output);
    // Standard error of the Linux build ends its lines with LF alone; standard output,
    // like everything on DOS, with CR LF.
    std::string plain;
    for (char ch : o.output)
        if (ch != '\r') plain += ch;
    o.output = crlf(plain);
    return o;
}

Outcome runDos(const fs::path &dir, const std::vector<std::string> &args) {
    dosrun::Options opt;
    opt.directory = dir.string();
    dosrun::Session s(opt);
    dosrun::RunResult r = s.run(AUTHFIX_COM, args);
    Outcome o;
    o.status = r.end == dosrun::End::Exit ? r.exitStatus : -1;
    o.output = r.output;
    if (r.end != dosrun::End::Exit) o.output += "[" + r.message + "]";
    return o;
}

std::map<std::string, std::string> filesOf(const fs::path &dir) {
    std::map<std::string, std::string> m;
    for (const auto &e : fs::directory_iterator(dir)) m[e.path().filename().string()] = readFile(e.path());
    return m;
}

// While it lives, no file of this process or its children grows past bytes (0: no
// limit): a write that would is cut short, as DOS cuts it on a full disk.
struct FileLimit {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    bool set = false;
    explicit FileLimit(size_t bytes) {
        if (bytes == 0) return;
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small{rlim_t(bytes), old.rlim_max};
        set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileLimit() {
        if (!set) return;
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    }
};

// The names of the files that differ between two directories' contents, or "".
std::string differences(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b) {
    std::string d;
    for (const auto &f : a)
        if (!b.count(f.first) || b.at(f.first) != f.second) d += f.first + " ";
    for (const auto &f : b)
        if (!a.count(f.first)) d += f.first + " ";
    return d;
}

class AuthfixCase : public ::testing::TestWithParam<Case> {};

TEST_P(AuthfixCase, BothBuildsRepairAlike) {
    const Case &c = GetParam();
    ScratchDir base("authfix");
    testsupport::makePair(base.path, baseUsers(), baseDeleted);
    c.setup(base.path);
    const auto before = filesOf(base.path);

    ScratchDir hostDir("authfix-host"), dosDir("authfix-dos");
    for (const auto &f : before) {
        writeBytes(hostDir.path / f.first, f.second);
        writeBytes(dosDir.path / f.first, f.second);
    }
    Outcome host, dos;
    {
        FileLimit limit(c.fileLimit);
        host = runHost(hostDir.path, c.args);
        dos = runDos(dosDir.path, c.args);
    }
    EXPECT_EQ(host.status, c.status) << host.output;
    EXPECT_EQ(host.output, crlf(c.output));
    EXPECT_EQ(dos.status, host.status);
    EXPECT_EQ(dos.output, host.output);

    const auto after = filesOf(hostDir.path);
    EXPECT_EQ(differences(filesOf(dosDir.path), after), "") << "the two builds left different files";

    if (!c.rebuilt) {
        EXPECT_EQ(differences(after, before), "") << "nothing may be written";
        return;
    }
    // The copies are the old files, byte for byte; nothing of the build is left over.
    if (before.count("PASSWORD.KEY")) {
        EXPECT_EQ(after.at("PASSWORD.KBK"), before.at("PASSWORD.KEY"));
    }
    EXPECT_EQ(after.at("PASSWORD.DBK"), before.at("PASSWORD.DTA"));
    for (const char *gone :
         {"PASSNEW.KEY", "PASSNEW.DTA", "PASSWORD.KNW", "PASSWORD.DNW", "PASSWORD.KTM", "PASSWORD.DTM"}) {
        EXPECT_EQ(after.count(gone), 0u) << gone;
    }

    KfCheckReport k = kfCheck((hostDir.path / "PASSWORD.KEY").string(), (hostDir.path / "PASSWORD.DTA").string());
    EXPECT_EQ(k.status, KFC_CLEAN) << kfCheckText(k, "PASSWORD.KEY");
    auto users = testsupport::readUsers(hostDir.path);
    auto want = expectedUsers(c.lost);
    want.insert(c.added.begin(), c.added.end());
    if (std::string(c.name) == "DuplicateNameWithoutIndex") {
        std::string pw = "XX";
        dbDecode(pw.data(), (int16_t)pw.size());
        want["U05"] = pw;
    }
    EXPECT_EQ(users, want);

    // Run again: the pair is sound now and stays as it is.
    Outcome again = runHost(hostDir.path, {});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, crlf("PASSWORD files are sound, " + std::to_string(want.size()) + " users\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AuthfixCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// PASSWORD.KNW / PASSWORD.DNW found at the start.  A switch is finished only when it
// is plainly a repair stopped in its last step; anything else is reported and left as
// it is, and the pair with it.
struct Leftover {
    const char *name;
    // On a directory holding the damaged base pair (PASSWORD.KEY marked dirty), its
    // copies, and a complete new pair of two users as PASSWORD.KNW / PASSWORD.DNW.
    std::function<void(const fs::path &)> setup;
    bool finished;
    std::string why;    // the reason given when it is not finished
};

void PrintTo(const Leftover &l, std::ostream *os) { *os << l.name; }

const std::vector<Leftover> &leftovers() {
    static const std::vector<Leftover> c = {
        {"StoppedBeforeTheSwitch", [](const fs::path &) {}, true, ""},
        {"StoppedAfterTheIndexWasRemoved", [](const fs::path &d) { fs::remove(d / "PASSWORD.KEY"); }, true, ""},
        {"StoppedAfterTheDataFileWasReplaced",
         [](const fs::path &d) {
             fs::remove(d / "PASSWORD.KEY");
             fs::remove(d / "PASSWORD.DTA");
             fs::rename(d / "PASSWORD.DNW", d / "PASSWORD.DTA");
         },
         true, ""},
        // Planted beside a sound pair: the pair is kept, whoever made the files.
        {"BesideASoundPair",
         [](const fs::path &d) { patch(d / "PASSWORD.KEY", 10, std::string("\0\0", 2)); }, false,
         "the PASSWORD files are sound"},
        {"NoCopies",
         [](const fs::path &d) {
             fs::remove(d / "PASSWORD.KBK");
             fs::remove(d / "PASSWORD.DBK");
         },
         false, "the copies PASSWORD.KBK and PASSWORD.DBK are missing"},
        {"NewIndexDamaged", [](const fs::path &d) { patch(d / "PASSWORD.KNW", 10, dirtyFlag); }, false,
         "they do not check out"},
        {"OnlyTheNewDataFile", [](const fs::path &d) { fs::remove(d / "PASSWORD.KNW"); }, false,
         "PASSWORD.KNW is missing"},
        {"NewDataFileMissingBesideTheIndex", [](const fs::path &d) { fs::remove(d / "PASSWORD.DNW"); }, false,
         "PASSWORD.DNW is missing"},
    };
    return c;
}

class AuthfixLeftover : public ::testing::TestWithParam<Leftover> {};

TEST_P(AuthfixLeftover, FinishedOnlyWhenPlainlyInterrupted) {
    const Leftover &c = GetParam();
    ScratchDir made("authfix-new");
    testsupport::makePair(made.path, {{"ANN", "a"}, {"BEN", "b"}});
    for (bool dos : {false, true}) {
        SCOPED_TRACE(dos ? "AUTHFIX.COM" : "authfix");
        ScratchDir dir("authfix-left");
        testsupport::makePair(dir.path, baseUsers(), baseDeleted);
        fs::copy_file(dir.path / "PASSWORD.KEY", dir.path / "PASSWORD.KBK");
        fs::copy_file(dir.path / "PASSWORD.DTA", dir.path / "PASSWORD.DBK");
        patch(dir.path / "PASSWORD.KEY", 10, dirtyFlag);
        fs::copy_file(made.path / "PASSWORD.KEY", dir.path / "PASSWORD.KNW");
        fs::copy_file(made.path / "PASSWORD.DTA", dir.path / "PASSWORD.DNW");
        c.setup(dir.path);
        const auto before = filesOf(dir.path);
        Outcome o = dos ? runDos(dir.path, {}) : runHost(dir.path, {});
        if (c.finished) {
            EXPECT_EQ(o.status, 0) << o.output;
            EXPECT_EQ(o.output, crlf("Finishing a repair that was interrupted\nPASSWORD files are sound, 2 users\n"));
            EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.KNW"));
            EXPECT_FALSE(fs::exists(dir.path / "PASSWORD.DNW"));
            EXPECT_EQ(testsupport::readUsers(dir.path).size(), 2u);
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.output, crlf("AUTHFIX: PASSWORD.KNW or PASSWORD.DNW exists, but not as the rest of an "
                                     "interrupted repair\n(" +
                                     c.why + "): nothing was changed; look at them and move them away\n"));
            EXPECT_EQ(differences(filesOf(dir.path), before), "") << "nothing may be written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Leftovers, AuthfixLeftover, ::testing::ValuesIn(leftovers()),
                         [](const ::testing::TestParamInfo<Leftover> &i) { return std::string(i.param.name); });

// AUTHFIX.COM on the console shows one progress line, redrawn in place, and wipes it
// before the report goes on; the Linux build with its output redirected shows none.
TEST(AuthfixCom, ProgressOnTheConsole) {
    ScratchDir base("authfix-prog");
    testsupport::makePair(base.path, {{"P10000", "p"}});
    fs::remove(base.path / "PASSWORD.KEY");
    std::string more;
    for (int i = 1; i < 2000; i++) more += rawRecord("P" + std::to_string(10000 + i), "p");
    append(base.path / "PASSWORD.DTA", more);
    const std::string data = readFile(base.path / "PASSWORD.DTA");
    const std::string report = "PASSWORD.DTA copied to PASSWORD.DBK\n";
    const std::string done = rebuiltLine(2000, 0, 0);

    ScratchDir dosDir("authfix-prog-dos"), hostDir("authfix-prog-host");
    writeBytes(dosDir.path / "PASSWORD.DTA", data);
    writeBytes(hostDir.path / "PASSWORD.DTA", data);
    Outcome dos = runDos(dosDir.path, {});
    EXPECT_EQ(dos.status, 0);
    EXPECT_EQ(dos.output, crlf(report) + "\rRebuilding: 1000 of 2000 records\rRebuilding: 2000 of 2000 records\r" +
                              std::string(40, ' ') + "\r" + crlf(done));
    Outcome host = runHost(hostDir.path, {});
    EXPECT_EQ(host.output, crlf(report + done));
    EXPECT_EQ(readFile(dosDir.path / "PASSWORD.KEY"), readFile(hostDir.path / "PASSWORD.KEY"));
    EXPECT_EQ(readFile(dosDir.path / "PASSWORD.DTA"), readFile(hostDir.path / "PASSWORD.DTA"));
}

// Another program holds a file of the pair as authmaint does (on a file server, or
// the Linux authmaint beside dosrun): AUTHFIX.COM refuses before it reads anything.
TEST(AuthfixCom, APairHeldByAnotherProgramIsRefused) {
    for (const char *held : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        SCOPED_TRACE(held);
        ScratchDir dir("authfix-held");
        testsupport::makePair(dir.path, baseUsers(), baseDeleted);
        patch(dir.path / "PASSWORD.KEY", 10, dirtyFlag);
        const auto before = filesOf(dir.path);
        testsupport::FileHolder other((dir.path / held).string(), PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE);
        ASSERT_TRUE(other.holds());
        Outcome o = runDos(dir.path, {});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.output, crlf("AUTHFIX: PASSWORD files are in use by another program\n"));
        EXPECT_EQ(differences(filesOf(dir.path), before), "") << "nothing may be copied or written";
        other.release();
        EXPECT_EQ(runDos(dir.path, {}).status, 0);
    }
}

}  // namespace
