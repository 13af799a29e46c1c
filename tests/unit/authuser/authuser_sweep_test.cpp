// An import is all or nothing wherever it fails: swept over every file call it makes,
// each failing once (a bad sector, a removed disk) or from there on (a full disk), in a
// child process so the store starts fresh and a failure leaves the files as a program
// that stops would.  After each, the pair holds exactly the users before the import or
// exactly those after it, and the store opens it (a switch left half done is finished
// by the next run).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "authuser/authuser.h"
#include "platform/host/host_faults.h"
#include "tests/support/in_child.h"
#include "tests/support/password_pair.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::inChild;

namespace {

int authuser(std::vector<std::string> args) {
    args.insert(args.begin(), "authuser");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return auMain(int(args.size()), argv.data());
}

const std::vector<std::pair<std::string, std::string>> base = {
    {"ADA", "a1"}, {"BOB", "b2"}, {"CY", "c3"}, {"DEB", "d4"}, {"ED", "e5"}};
// Three new users and two changed passwords.
const std::string csv = "name,password\r\nzed,z9\r\nada,new-a\r\nfay,f6\r\ned,new-e\r\ngus,g7\r\n";

std::map<std::string, std::string> usersBefore() {
    std::map<std::string, std::string> m(base.begin(), base.end());
    return m;
}

std::map<std::string, std::string> usersAfter() {
    auto m = usersBefore();
    m["ZED"] = "z9", m["ADA"] = "new-a", m["FAY"] = "f6", m["ED"] = "new-e", m["GUS"] = "g7";
    return m;
}

void prepare(const fs::path &dir) {
    testsupport::makePair(dir, base);
    testsupport::writeBytes(dir / "USERS.CSV", csv);
}

// The file calls of one import that fails nowhere.
long importCalls() {
    ScratchDir dir("authuser-sweep");
    prepare(dir.path);
    int p[2];
    if (pipe(p) != 0) return -1;
    int status = inChild(dir.path, [&] {
        long before = plHostFileCalls();
        int r = authuser({"import", "USERS.CSV", "--replace"});
        long n = plHostFileCalls() - before;
        return write(p[1], &n, sizeof n) == sizeof n ? r : 98;
    });
    close(p[1]);
    long calls = -1;
    if (status != 0 || read(p[0], &calls, sizeof calls) != sizeof calls) calls = -1;
    close(p[0]);
    return calls;
}

void sweep(bool lasting) {
    long total = importCalls();
    ASSERT_GT(total, 0);
    int failed = 0;
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE((lasting ? "every file call from call " : "file call ") + std::to_string(n));
        ScratchDir dir("authuser-sweep");
        prepare(dir.path);
        const std::string keyBefore = testsupport::readFile(dir.path / "PASSWORD.KEY");
        const std::string dataBefore = testsupport::readFile(dir.path / "PASSWORD.DTA");
        int status = inChild(dir.path, [&] {
            if (lasting) plHostFailCallsFrom(PL_CALL_WRITE, n);
            else plHostFailAfter(n);
            return authuser({"import", "USERS.CSV", "--replace"});
        });
        ASSERT_TRUE(status == 0 || status == 1) << "status " << status;
        if (status != 0) failed++;
        const std::string keyAfter = testsupport::readFile(dir.path / "PASSWORD.KEY");
        const std::string dataAfter = testsupport::readFile(dir.path / "PASSWORD.DTA");
        // The next run, on a sound disk, opens the pair (finishing a switch).
        ASSERT_EQ(inChild(dir.path, [] { return authuser({"count"}); }), 0);
        auto users = testsupport::readUsers(dir.path);
        if (status == 0) {
            EXPECT_EQ(users, usersAfter());
        } else if (users == usersBefore()) {
            // Stopped before the new pair was complete: the old one is as it was.
            EXPECT_EQ(keyAfter, keyBefore);
            EXPECT_EQ(dataAfter, dataBefore);
        } else {
            EXPECT_EQ(users, usersAfter());
        }
    }
    // The sweep reached both ends: failures that stop the import, and points past
    // which it still succeeds (a failed close of a file only read, say).
    EXPECT_GT(failed, 0);
    ::testing::Test::RecordProperty("failure_points", int(total));
}

TEST(AuthuserSweep, ImportIsAllOrNothingWhereverOneCallFails) { sweep(false); }

TEST(AuthuserSweep, ImportIsAllOrNothingWhereverTheDiskFills) { sweep(true); }

}  // namespace
