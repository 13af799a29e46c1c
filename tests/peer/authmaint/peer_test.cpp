// AUTHMNT.COM in DOSBox, a PC and DOS nobody here wrote, with its keys from redirected
// standard input (AUTHMNT < KEYS.BIN, as a batch would run it): the same key scripts
// as the other builds' tests leave the same PASSWORD.KEY and PASSWORD.DTA, byte for
// byte, as the Linux build does, and the errorlevel is the Linux build's status.  A
// script without Quit ends where the redirected input does, with errorlevel 0.
// Skips where the dosbox command is missing.
#include <gtest/gtest.h>

#include "tests/peer/runner/dosbox_run.h"
#include "tests/support/password_pair.h"
#include "tests/unit/authmaint/screen_cases.h"

namespace {

using namespace amtest;
using testsupport::ScratchDir;

const char *const PEER_CASES[] = {
    "EnterStoresTheUserUpperCased",     "LongestValuesStoredExactly", "GatewayPhoneTypedInTheDisabledField",
    "DeleteShowsTheFollowingUser",      "QuitRestoresTheScreen",      "CallbackNoKeepsTextsAndStoresNoCallback",
    "DirtyIndexIsRefused",              "DirtyIndexMessage",          "CallbackYesWithoutSourceIsRefused",
    "ControlBytesInANameOnTheStatusLine",
};

ScriptCase findCase(const std::string &name) {
    for (const ScriptCase &c : scriptCases())
        if (name == c.name) return c;
    throw std::runtime_error("no key script " + name);
}

class Peer : public testing::TestWithParam<const char *> {};

TEST_P(Peer, SameFilesAsTheLinuxBuild) {
    if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    ScriptCase c = findCase(GetParam());
    ScratchDir fixture("authmaint-peer"), hostDir("authmaint-host");
    prepare(c, fixture.path);
    for (const auto &e : fs::directory_iterator(fixture.path)) fs::copy_file(e.path(), hostDir.path / e.path().filename());
    Files before = filesIn(fixture.path);

    peer::DosboxJob job;
    job.files.push_back({"AUTHMNT.COM", AUTHMNT_COM});
    for (const auto &e : fs::directory_iterator(fixture.path)) job.files.push_back({e.path().filename().string(), e.path()});
    job.texts.push_back({"KEYS.BIN", c.keys});
    job.commands.push_back("AUTHMNT < KEYS.BIN");
    peer::DosboxResult dos = peer::dosboxRun(job);
    ASSERT_TRUE(dos.ran) << dos.message;
    ASSERT_EQ(dos.statuses.size(), 1u);
    EXPECT_EQ(dos.statuses[0], c.end == CANNOT_OPEN ? 1 : 0);

    Outcome host = runHost(AUTHMAINT_HEADLESS, hostDir.path, c.keys);
    EXPECT_EQ(host.status, dos.statuses[0]);
    Files d = filesIn(dos.drive()), h = filesIn(hostDir.path);
    EXPECT_EQ(d.hasKey, h.hasKey);
    EXPECT_EQ(d.hasData, h.hasData);
    EXPECT_TRUE(d.key == h.key) << "PASSWORD.KEY differs";
    EXPECT_TRUE(d.data == h.data) << "PASSWORD.DTA differs";
    if (!c.users) {
        EXPECT_TRUE(d == before) << "the files changed";
    } else {
        EXPECT_EQ(readStore(dos.drive()), *c.users);
    }
}

// The command line as a DOS user gives it: /? prints the usage, errorlevel 0; any other
// argument errorlevel 2; no file is made either way.
TEST(PeerArguments, UsageAndRefusalTouchNothing) {
    if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    peer::DosboxJob job;
    job.files.push_back({"AUTHMNT.COM", AUTHMNT_COM});
    job.commands = {"AUTHMNT /? > USAGE.TXT", "AUTHMNT /X > REFUSED.TXT", "AUTHMNT --help > LINUX.TXT"};
    peer::DosboxResult dos = peer::dosboxRun(job);
    ASSERT_TRUE(dos.ran) << dos.message;
    EXPECT_EQ(dos.statuses, (std::vector<int>{0, 2, 2}));
    EXPECT_EQ(testsupport::readFile(dos.drive() / "USAGE.TXT").rfind("Usage: AUTHMNT [/?]\r\n", 0), 0u);
    EXPECT_FALSE(fs::exists(dos.drive() / "PASSWORD.KEY"));
    EXPECT_FALSE(fs::exists(dos.drive() / "PASSWORD.DTA"));
}

// 100,000 users, far more than the program's own segment could check: in DOSBox the
// check takes DOS's memory above the program (INT 21h 4Ah, 48h) and the pair opens;
// Quit leaves the same bytes as the Linux build's Quit.
TEST(PeerBigStore, AHundredThousandUsersOpenAndQuit) {
    if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    ScratchDir fixture("authmaint-peer-big"), hostDir("authmaint-host-big");
    testsupport::makeBigPair(fixture.path, 100000);
    for (const auto &e : fs::directory_iterator(fixture.path)) fs::copy_file(e.path(), hostDir.path / e.path().filename());
    peer::DosboxJob job;
    job.files.push_back({"AUTHMNT.COM", AUTHMNT_COM});
    for (const auto &e : fs::directory_iterator(fixture.path)) job.files.push_back({e.path().filename().string(), e.path()});
    job.texts.push_back({"KEYS.BIN", QUIT});
    job.commands.push_back("AUTHMNT < KEYS.BIN");
    job.cycles = 100000;
    job.timeoutSeconds = 120;
    peer::DosboxResult dos = peer::dosboxRun(job);
    ASSERT_TRUE(dos.ran) << dos.message;
    EXPECT_EQ(dos.statuses, std::vector<int>{0}) << "a refused pair ends with errorlevel 1";
    Outcome host = runHost(AUTHMAINT_HEADLESS, hostDir.path, QUIT);
    EXPECT_EQ(host.status, 0) << host.output;
    Files d = filesIn(dos.drive()), h = filesIn(hostDir.path);
    EXPECT_TRUE(d.key == h.key) << "PASSWORD.KEY differs";
    EXPECT_TRUE(d.data == h.data) << "PASSWORD.DTA differs";
}

INSTANTIATE_TEST_SUITE_P(Keys, Peer, testing::ValuesIn(PEER_CASES),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
