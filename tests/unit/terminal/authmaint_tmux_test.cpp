// The Linux authmaint in a real terminal (tmux), used as an administrator uses it: users
// typed in, stored with Enter, browsed with Next and Prev, found, deleted, and the program
// left with Quit; Ctrl-C in the middle of editing; a pair of files it can't open; a
// terminal too small for its screen.  Every time the terminal settings come back as they
// were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/password_pair.h"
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

// The program holds decoded passwords: a crash leaves no core dump of them.
TEST_F(AuthmaintTerminal, NoCoreDump) {
    TmuxSession t(authmaint());
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    pid_t pid = t.programPid();
    ASSERT_GT(pid, 0);
    std::string limits = testsupport::readFile("/proc/" + std::to_string(pid) + "/limits");
    size_t at = limits.find("Max core file size");
    ASSERT_NE(at, std::string::npos) << limits;
    std::istringstream line(limits.substr(at + strlen("Max core file size"), limits.find('\n', at) - at));
    std::string soft, hard;
    line >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
    kill(pid, SIGSEGV);
    expectTerminalBack(t, 128 + SIGSEGV);
    for (const auto &e : fs::directory_iterator(dir_.path))
        EXPECT_EQ(e.path().filename().string().rfind("core", 0), std::string::npos) << e.path();
}

// A record another program wrote with control bytes in a field: the terminal shows
// their glyphs in the field (CR as the note, LF as the inverse circle), and nothing of
// the value lands on another row.
TEST_F(AuthmaintTerminal, ControlBytesShowAsGlyphs) {
    {
        testsupport::InDir in(dir_.path);
        ASSERT_EQ(dbOpen("password", 1), 1);
        UserRecord r = testsupport::userRecord("MALLORY", "pw", "\r\nFAKE LINE\r\n");
        ASSERT_EQ(dbAdd(&r), 1);
        ASSERT_EQ(dbClose(), 1);
    }
    TmuxSession t(authmaint());
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    EXPECT_NE(t.row(ROW_COMMENT).find("[♪◙FAKE LINE♪◙ "), std::string::npos) << t.row(ROW_COMMENT);
    EXPECT_EQ(t.screen().find("FAKE LINE"), t.screen().find("♪◙FAKE LINE") + strlen("♪◙")) << t.screen();
    EXPECT_EQ(t.row(ROW_COMMENT + 1).find("FAKE"), std::string::npos) << t.row(ROW_COMMENT + 1);
    t.keys("M-q");
    ASSERT_TRUE(t.waitText("Do you really want to exit the program?")) << t.screen();
    t.keys("y");
    expectTerminalBack(t, 0);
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
    for (const char *name : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        std::ofstream(dir_.path / name) << junk;
        fs::permissions(dir_.path / name, fs::perms::owner_read | fs::perms::owner_write);
    }
    TmuxSession t(authmaint());
    ASSERT_TRUE(t.waitText("Can't open password files")) << t.screen();
    t.keys("x");
    expectTerminalBack(t, 1);
    EXPECT_EQ(testsupport::readFile(dir_.path / "PASSWORD.KEY"), junk);
    EXPECT_EQ(testsupport::readFile(dir_.path / "PASSWORD.DTA"), junk);
}

// The keyboard never goes deaf: whatever bytes came before, in either locale, the name
// field holds nothing they made and Alt-Q then y ends the program.
struct DeafCase {
    const char *name;
    const char *lang;
    const char *bytes;
    const char *quit;   // the Alt-Q as typed: ESC q (tmux's M-q) or the meta byte
};

const DeafCase DEAF_CASES[] = {
    {"AsciiMetaNoHotKey", "C", "\xEA", "M-q"},  // Alt-J: no entry has it
    {"AsciiUtf8Letter", "C", "\xC3\xA9", "M-q"},
    {"AsciiUtf8Euro", "C", "\xE2\x82\xAC", "M-q"},
    {"AsciiMetaQuit", "C", "\xC3\xA9", "\xF1"},
    {"AsciiUnknownCsi", "C", "\x1B[1;9Z", "M-q"},
    {"Utf8Latin1Byte", "C.UTF-8", "\xE9", "M-q"},
    {"Utf8CutShort", "C.UTF-8", "\xE2\x82", "M-q"},
    {"Utf8Euro", "C.UTF-8", "\xE2\x82\xAC", "M-q"},
    {"Utf8MetaByte", "C.UTF-8", "\xF1", "M-q"},
    {"Utf8UnknownCsi", "C.UTF-8", "\x1B[1;9Z", "M-q"},
};

void PrintTo(const DeafCase &c, std::ostream *os) { *os << c.name; }

class AuthmaintKeys : public AuthmaintTerminal, public ::testing::WithParamInterface<DeafCase> {};

TEST_P(AuthmaintKeys, NextKeyWorks) {
    const DeafCase &c = GetParam();
    TmuxRun run = authmaint();
    run.lang = c.lang;
    TmuxSession t(run);
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    t.type(c.bytes);
    t.type("ab");
    ASSERT_TRUE(rowHas(t, ROW_NAME, "[ab ")) << t.row(ROW_NAME);
    if (c.quit[0] == 'M') t.keys(c.quit);
    else t.type(c.quit);
    ASSERT_TRUE(t.waitText("Do you really want to exit the program?")) << t.screen();
    t.keys("y");
    expectTerminalBack(t, 0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AuthmaintKeys, ::testing::ValuesIn(DEAF_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// 24 rows, the size of most terminals: every row the administrator reads or edits is
// there (row 25 holds only the frame's bottom line, left out).
TEST_F(AuthmaintTerminal, TwentyFourRows) {
    TmuxSession t(authmaint(80, 24));
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    t.type("bob");
    t.keys("Tab");
    t.type("pw");
    t.keys("Enter");
    ASSERT_TRUE(rowHas(t, ROW_STATUS, "Database updated for user bob")) << t.screen();
    EXPECT_NE(t.row(0).find("Velmo Authentication Maintenance Utility"), std::string::npos);
    t.keys("M-q");
    ASSERT_TRUE(t.waitText("Do you really want to exit the program?")) << t.screen();
    t.keys("y");
    expectTerminalBack(t, 0);
    EXPECT_EQ(kfcheck(), 0);
}

// Made smaller while it runs: a notice of the size needed instead of a clipped form, keys
// typed meanwhile change nothing, and the form comes back whole once the size is enough.
TEST_F(AuthmaintTerminal, ShrunkWhileRunning) {
    TmuxSession t(authmaint());
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    t.type("al");
    ASSERT_TRUE(rowHas(t, ROW_NAME, "[al ")) << t.row(ROW_NAME);
    t.resize(60, 20);
    ASSERT_TRUE(t.waitText("The terminal is 60 columns by 20 rows;")) << t.screen();
    EXPECT_NE(t.screen().find("authmaint needs at least 80 by 24."), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find("User Name"), std::string::npos) << t.screen();
    t.type("zz");
    t.keys("M-c Tab M-q");
    t.resize(80, 25);
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    EXPECT_TRUE(rowHas(t, ROW_NAME, "[al ")) << t.row(ROW_NAME);
    EXPECT_EQ(t.screen().find("Do you really want"), std::string::npos) << t.screen();
    t.keys("M-q");
    ASSERT_TRUE(t.waitText("Do you really want to exit the program?")) << t.screen();
    t.keys("y");
    expectTerminalBack(t, 0);
}

// Terminals it can't draw on (dumb has no cursor addressing), and a standard output that is no terminal: refused with a
// message and status 1, before any file is made, the terminal as it was.
struct RefusedCase {
    const char *name;
    const char *term;
    const char *redirect;   // after the program on its command line
    const char *says;
};

const RefusedCase REFUSED_CASES[] = {
    {"DumbTerminal", "dumb", "", "authmaint: can't use the terminal type 'dumb'\n"},
    {"UnknownType", "no-such-terminal", "", "authmaint: can't use the terminal type 'no-such-terminal'\n"},
    {"OutputIntoAFile", "tmux-256color", " > out.log",
     "authmaint: standard input is a terminal but standard output is not; run it on the terminal, "
     "or with its keys from a file on standard input\n"},
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class AuthmaintRefused : public AuthmaintTerminal, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AuthmaintRefused, BeforeAnyFile) {
    const RefusedCase &c = GetParam();
    TmuxRun run = authmaint();
    run.term = c.term;
    // The redirection goes into the pane's command line after the program's own name.
    run.program = termtest::quote(AUTHMAINT) + c.redirect;
    TmuxSession t(run);
    EXPECT_EQ(t.waitStatus(), 1);
    EXPECT_EQ(t.stderrText(), c.says);
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
    EXPECT_FALSE(fs::exists(dir_.path / "PASSWORD.KEY"));
    EXPECT_FALSE(fs::exists(dir_.path / "PASSWORD.DTA"));
}

INSTANTIATE_TEST_SUITE_P(Terminals, AuthmaintRefused, ::testing::ValuesIn(REFUSED_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// LINES and COLUMNS in the environment do not shrink the form: the size drawn is the
// terminal's, the size that was checked.
TEST_F(AuthmaintTerminal, SizeFromTheTerminalNotTheEnvironment) {
    TmuxRun run = authmaint();
    run.program = "env COLUMNS=20 LINES=10 " + termtest::quote(AUTHMAINT);
    TmuxSession t(run);
    ASSERT_TRUE(t.waitText("Enter the user name")) << t.screen();
    EXPECT_NE(t.row(0).find("Velmo Authentication Maintenance Utility ███"), std::string::npos) << t.row(0);
    EXPECT_NE(t.row(ROW_NAME).find("User Name"), std::string::npos) << t.screen();
    t.keys("M-q");
    ASSERT_TRUE(t.waitText("Do you really want to exit the program?")) << t.screen();
    t.keys("y");
    expectTerminalBack(t, 0);
}

// A terminal smaller than the screen: refused with both sizes named, before any file is
// made.
TEST_F(AuthmaintTerminal, TooSmallTerminal) {
    TmuxSession t(authmaint(80, 23));
    EXPECT_EQ(t.waitStatus(), 1);
    EXPECT_EQ(t.stderrText(),
              "authmaint: the terminal is 80 columns by 23 rows; the program needs at least 80 "
              "columns by 24 rows\n");
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
    EXPECT_FALSE(fs::exists(dir_.path / "PASSWORD.KEY"));
    EXPECT_FALSE(fs::exists(dir_.path / "PASSWORD.DTA"));
}

}  // namespace
