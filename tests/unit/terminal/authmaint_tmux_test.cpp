// The Linux authmaint in a real terminal (tmux), used as an administrator uses it: users
// typed in, stored with Enter, browsed with Next and Prev, found, deleted, and the program
// left with Quit; Ctrl-C in the middle of editing; a pair of files it can't open; a
// terminal too small for its screen.  Every time the terminal settings come back as they
// were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/terminal/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using termtest::TmuxRun;
using termtest::TmuxSession;

// 0-based rows of the form.
constexpr int ROW_NAME = 12, ROW_PASSWORD = 13, ROW_COMMENT = 17, ROW_HELP = 21, ROW_STATUS = 23;

class AuthmaintTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!termtest::haveTmux()) {
            GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
        }
    }
    TmuxRun authmaint(int cols = 80, int rows = 25) {
        TmuxRun run;
        run.program = AUTHMAINT;
        run.dir = dir_.path;
        run.cols = cols;
        run.rows = rows;
        return run;
    }
    void expectTerminalBack(TmuxSession &t, int status) {
        EXPECT_EQ(t.waitStatus(), status);
        EXPECT_FALSE(t.sttyBefore().empty());
        EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
        ASSERT_TRUE(t.waitText(TmuxSession::DONE)) << t.screen();
        EXPECT_EQ(t.screen().find("User Information"), std::string::npos) << t.screen();
    }
    // kfcheck on the pair: 0 when both files are sound.
    int kfcheck() {
        std::string out;
        return testsupport::runCommand(std::string(KFCHECK) + " " + termtest::quote((dir_.path / "PASSWORD.KEY").string()) +
                                           " " + termtest::quote((dir_.path / "PASSWORD.DTA").string()),
                                       &out);
    }
    bool rowHas(TmuxSession &t, int row, const std::string &text) {
        return t.waitScreen([&](const std::string &) { return t.row(row).find(text) != std::string::npos; });
    }
    testsupport::ScratchDir dir_{"authterm"};
};

TEST_F(AuthmaintTerminal, AdministratorSession) {
    TmuxSession t(authmaint());
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    EXPECT_NE(t.screen().find("Velmo Authentication Maintenance Utility"), std::string::npos);
    EXPECT_NE(t.row(0).find("╓███"), std::string::npos) << t.row(0);   // glyphs, not bytes
    EXPECT_EQ(t.cursor(), "25 12 1");   // in the User Name field

    // A first user, with Tab through the fields and Enter from the Comment.
    t.type("alice");
    t.keys("Tab");
    ASSERT_TRUE(rowHas(t, ROW_HELP, "Enter the user password")) << t.row(ROW_HELP);
    t.type("secret");
    t.keys("Tab");
    ASSERT_TRUE(rowHas(t, ROW_HELP, "Is Callback allowed")) << t.row(ROW_HELP);
    t.keys("Tab");   // Callback Source and Phone are disabled: on to the Comment
    ASSERT_TRUE(rowHas(t, ROW_HELP, "Optional comment")) << t.row(ROW_HELP);
    t.type("first user");
    t.keys("Enter");
    ASSERT_TRUE(rowHas(t, ROW_STATUS, "Database updated for user alice")) << t.row(ROW_STATUS);
    EXPECT_NE(t.row(ROW_PASSWORD).find("[******"), std::string::npos) << t.row(ROW_PASSWORD);

    // A second one after Clr (Alt-C); Shift-Tab back from the password to the name.
    t.keys("M-c");
    ASSERT_TRUE(rowHas(t, ROW_NAME, "[                   ]")) << t.row(ROW_NAME);
    t.type("bob");
    t.keys("Tab");
    t.type("pw2");
    t.keys("BTab");
    ASSERT_TRUE(rowHas(t, ROW_HELP, "Enter the user name")) << t.row(ROW_HELP);
    t.keys("Enter");
    ASSERT_TRUE(rowHas(t, ROW_STATUS, "Database updated for user bob")) << t.row(ROW_STATUS);

    // Prev and Next: the users in name order, as stored (upper case).
    t.keys("M-p");
    ASSERT_TRUE(rowHas(t, ROW_NAME, "[ALICE")) << t.row(ROW_NAME);
    EXPECT_TRUE(rowHas(t, ROW_COMMENT, "[first user")) << t.row(ROW_COMMENT);
    t.keys("M-n");
    ASSERT_TRUE(rowHas(t, ROW_NAME, "[BOB")) << t.row(ROW_NAME);

    // Find the nearest name to "al", the name edited with Delete, Left and Backspace.
    t.keys("M-u DC DC DC");
    t.type("axl");
    t.keys("Left BSpace");
    ASSERT_TRUE(rowHas(t, ROW_NAME, "[al ")) << t.row(ROW_NAME);
    t.keys("M-f");
    ASSERT_TRUE(rowHas(t, ROW_NAME, "[ALICE")) << t.row(ROW_NAME);

    // Delete it, confirmed; the form shows the user after it.
    t.keys("M-d");
    ASSERT_TRUE(t.waitText("Are you sure you want to DELETE ALICE ?? (y/n)")) << t.screen();
    t.keys("y");
    ASSERT_TRUE(rowHas(t, ROW_STATUS, "Deleted user ALICE")) << t.row(ROW_STATUS);
    EXPECT_TRUE(rowHas(t, ROW_NAME, "[BOB")) << t.row(ROW_NAME);

    // Quit, first declined, then confirmed.
    t.keys("M-q");
    ASSERT_TRUE(t.waitText("Do you really want to exit the program?")) << t.screen();
    t.keys("n");
    ASSERT_TRUE(t.waitText("Exit this program")) << t.screen();
    t.keys("M-q");
    ASSERT_TRUE(t.waitText("Do you really want to exit the program?")) << t.screen();
    t.keys("y");
    expectTerminalBack(t, 0);
    EXPECT_EQ(t.stderrText(), "");

    EXPECT_EQ(kfcheck(), 0);
    for (const char *name : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        struct stat st;
        ASSERT_EQ(stat((dir_.path / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;   // they hold recoverable passwords
    }
}

// Ctrl-C while a user is half typed: the program ends as the break ends it on DOS, the
// terminal comes back, and the files hold what was stored before.
TEST_F(AuthmaintTerminal, CtrlCWhileEditing) {
    TmuxSession t(authmaint());
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    t.type("carol");
    t.keys("Tab");
    t.type("pw");
    t.keys("Enter");
    ASSERT_TRUE(rowHas(t, ROW_STATUS, "Database updated for user carol")) << t.row(ROW_STATUS);
    t.keys("M-c");
    t.type("dave");
    ASSERT_TRUE(rowHas(t, ROW_NAME, "[dave")) << t.row(ROW_NAME);
    t.keys("C-c");
    expectTerminalBack(t, 128 + SIGINT);
    EXPECT_EQ(kfcheck(), 0);
}

// Damaged files: the message box, a key, status 1, and the terminal back; the files as
// they were.
TEST_F(AuthmaintTerminal, FilesThatCannotBeOpened) {
    std::string junk(600, 'x');
    std::ofstream(dir_.path / "PASSWORD.KEY") << junk;
    std::ofstream(dir_.path / "PASSWORD.DTA") << junk;
    TmuxSession t(authmaint());
    ASSERT_TRUE(t.waitText("Can't open password files")) << t.screen();
    t.keys("x");
    expectTerminalBack(t, 1);
    EXPECT_EQ(testsupport::readFile(dir_.path / "PASSWORD.KEY"), junk);
    EXPECT_EQ(testsupport::readFile(dir_.path / "PASSWORD.DTA"), junk);
}

// A terminal smaller than the screen: refused with both sizes named, before any file is
// made.
TEST_F(AuthmaintTerminal, TooSmallTerminal) {
    TmuxSession t(authmaint(80, 24));
    EXPECT_EQ(t.waitStatus(), 1);
    EXPECT_EQ(t.stderrText(),
              "authmaint: the terminal is 80 columns by 24 rows; the program needs at least 80 "
              "columns by 25 rows\n");
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
    EXPECT_FALSE(fs::exists(dir_.path / "PASSWORD.KEY"));
    EXPECT_FALSE(fs::exists(dir_.path / "PASSWORD.DTA"));
}

}  // namespace
