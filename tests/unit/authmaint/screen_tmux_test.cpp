// The Linux authmaint in a real terminal (tmux), as an administrator would use it: a
// session of typing, Tab, Enter, Next, Prev, Find, Delete and Quit; Ctrl-C at the
// form; a terminal too small.  Each time the terminal settings are back as they were
// and the files are sound.  Skips where tmux is missing.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/unit/authmaint/screen_run.h"
#include "tests/unit/terminal/tmux_session.h"
#include "tools/kfcheck/kfcheck.h"

namespace {

using amtest::User;
using termtest::TmuxRun;
using termtest::TmuxSession;
using testsupport::ScratchDir;

class Tmux : public testing::Test {
protected:
    void SetUp() override {
        if (!termtest::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    }
    TmuxRun run() {
        TmuxRun r;
        r.program = AUTHMAINT_LINUX;
        r.dir = dir.path;
        return r;
    }
    void expectSound() {
        KfCheckReport r = kfCheck((dir.path / "PASSWORD.KEY").string(), (dir.path / "PASSWORD.DTA").string());
        EXPECT_EQ(r.status, KFC_CLEAN) << kfCheckText(r, "PASSWORD.KEY");
    }
    ScratchDir dir{"authmaint-tmux"};
};

// The value shown in a field's row (13 to 18, 1-based), up to its closing bracket.
std::string value(TmuxSession &t, int row) {
    std::string r = t.row(row - 1);
    size_t open = r.find('['), close = r.find(']', open);
    return open == std::string::npos || close == std::string::npos ? "" : r.substr(open + 1, close - open - 1);
}
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(Tmux, APersonsSession) {
    TmuxSession t(run());
    ASSERT_TRUE(t.waitText("Enter the user name"));
    t.type("bob");
    t.keys("Tab");
    t.type("secret");
    t.keys("Tab Tab");                       // over Callback "N" to Comment
    ASSERT_TRUE(t.waitText("Optional comment"));
    t.type("first user");
    t.keys("Enter");
    ASSERT_TRUE(t.waitText("Database updated for user bob"));
    t.keys("M-c");
    t.type("carl");
    t.keys("Tab");
    t.type("pw");
    t.keys("Enter");
    ASSERT_TRUE(t.waitText("Database updated for user carl"));
    t.keys("M-p");                           // Prev from CARL: BOB
    ASSERT_TRUE(t.waitScreen([&](const std::string &) { return trimmed(value(t, 13)) == "BOB"; }));
    EXPECT_EQ(trimmed(value(t, 18)), "first user");
    EXPECT_EQ(trimmed(value(t, 14)), "******");
    t.keys("M-n");
    ASSERT_TRUE(t.waitScreen([&](const std::string &) { return trimmed(value(t, 13)) == "CARL"; }));
    t.keys("M-u");
    t.type("D");                             // over "CARL": "DARL", past the last: CARL
    t.keys("M-f");
    ASSERT_TRUE(t.waitText("Find closest match"));
    EXPECT_EQ(trimmed(value(t, 13)), "CARL");
    t.keys("M-p M-d");
    ASSERT_TRUE(t.waitText("Are you sure you want to DELETE BOB ?? (y/n)"));
    t.type("y");
    ASSERT_TRUE(t.waitText("Deleted user BOB"));
    EXPECT_EQ(trimmed(value(t, 13)), "CARL");
    t.keys("M-q");
    ASSERT_TRUE(t.waitText("Do you really want to exit the program?"));
    t.type("y");
    EXPECT_EQ(t.waitStatus(), 0);
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
    EXPECT_EQ(t.stderrText(), "");
    expectSound();
    EXPECT_EQ(amtest::readStore(dir.path), (std::vector<User>{{"CARL", "pw", "", "", CB_NONE}}));
}

TEST_F(Tmux, CtrlCAtTheForm) {
    TmuxSession t(run());
    ASSERT_TRUE(t.waitText("Enter the user name"));
    t.type("eve");
    t.keys("Tab");
    t.type("pw");
    t.keys("Enter");
    ASSERT_TRUE(t.waitText("Database updated for user eve"));
    t.keys("C-c");
    EXPECT_EQ(t.waitStatus(), 128 + SIGINT);
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
    // Every change was committed when its call returned: the files are clean.
    expectSound();
    EXPECT_EQ(amtest::readStore(dir.path), (std::vector<User>{{"EVE", "pw", "", "", CB_NONE}}));
}

TEST_F(Tmux, TooSmallATerminalLeavesNoFiles) {
    TmuxRun r = run();
    r.cols = 79;
    TmuxSession t(r);
    EXPECT_EQ(t.waitStatus(), 1);
    EXPECT_NE(t.stderrText().find("the terminal is 79 columns by 25 rows"), std::string::npos) << t.stderrText();
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "PASSWORD.KEY"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "PASSWORD.DTA"));
}

}  // namespace
