// The key scripts of authmaint: each starts on a fixture (no files, users written
// through the store, or a damaged pair), types its keys and ends by Quit, by the store
// failing to open, or by running out of keys; then the screen, the exit and the users
// in the files are as the case says.  Both builds run the same table: the Linux build
// headless here, AUTHMNT.COM under dosrun in tests/emulated/authmaint/.
#ifndef TESTS_UNIT_AUTHMAINT_SCREEN_CASES_H
#define TESTS_UNIT_AUTHMAINT_SCREEN_CASES_H

#include <gtest/gtest.h>

#include <optional>

#include "tests/unit/authmaint/screen_run.h"
#include "tools/kfcheck/kfcheck.h"

namespace amtest {

enum class Setup {
    NoFiles,        // an empty directory: the program creates the pair
    Users,          // the fixture users, written through the store
    DirtyKey,       // the fixture with PASSWORD.KEY marked not cleanly closed
    TruncatedData,  // the fixture with PASSWORD.DTA cut inside its last record
    KeyOnly,        // the fixture with PASSWORD.DTA removed
};

// How the run ends.
enum End {
    QUITS = 0,          // a confirmed Quit: status 0
    CANNOT_OPEN = 1,    // "Can't open password files": status 1
    KEYS_RUN_OUT = -2,  // the keys end first: the program ends where it stands, status 0
};

struct Text {
    int row, col;       // 1-based
    std::string text;   // the characters from there
};
struct Attr {
    int row, col;
    uint8_t attr;
};

struct ScriptCase {
    const char *name;
    Setup setup;
    std::vector<User> fixture;
    std::string keys;
    End end;
    std::vector<Text> texts;
    std::vector<Attr> attrs;
    // The users in the files afterwards; none: the files are byte for byte as before.
    std::optional<std::vector<User>> users;
    const char *golden = nullptr;   // golden page tests/unit/authmaint/golden/NAME.txt
    std::optional<Cursor> cursor = std::nullopt;   // where the cursor stands at the end
};

// Where values start: column 26 of rows 13 to 18.
enum { VALUE_COL = 26, ROW_NAME = 13, ROW_PASS, ROW_CALLBACK, ROW_SOURCE, ROW_PHONE, ROW_COMMENT };
constexpr int HELP_ROW = 22, STATUS_ROW = 24, BOX_TEXT_ROW = 11;

inline const std::vector<User> &threeUsers() {
    static const std::vector<User> u = {
        {"ALICE", "apple", "first user", "", CB_NONE},
        {"CAROL", "cherry", "", "", CB_CALLER},
        {"EVE", "elder", "gateway user", "5551234", CB_GATEWAY},
    };
    return u;
}

const std::string NAME19 = "ABCDEFGHIJKLMNOPQRS";
const std::string PASS19 = "p2345678901234567Z9";
const std::string COMMENT40 = "Comment of forty characters, exactly 40!";
const std::string PHONE19 = "0049 30 1234567-890";

inline std::vector<ScriptCase> scriptCases() {
    const std::vector<User> three = threeUsers();
    const User alice = three[0], carol = three[1], eve = three[2];
    User aliceUpdated = alice;
    aliceUpdated.password = "zzzle";
    User eveNoCallback = eve;
    eveNoCallback.mode = CB_NONE;
    eveNoCallback.phone = "";
    return {
        // Start-up.
        {"EmptyDirectoryCreatesBothFiles", Setup::NoFiles, {}, "", KEYS_RUN_OUT,
         {{ROW_NAME, 25, "[                   ]"}, {ROW_CALLBACK, 25, "[N]"}, {HELP_ROW, 10, "Enter the user name "}},
         {{ROW_SOURCE, 10, 0x37}, {ROW_SOURCE, 19, 0x34}, {ROW_CALLBACK, VALUE_COL, 0x3E}},
         std::vector<User>{}, "start_empty", Cursor{ROW_NAME, VALUE_COL, 0x0707}},
        {"StartShowsTheSmallestName", Setup::Users, three, "", KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "ALICE "}, {ROW_PASS, VALUE_COL, "***** "}, {ROW_CALLBACK, VALUE_COL, "N]"},
          {ROW_COMMENT, VALUE_COL, "first user "}},
         {}, std::nullopt, "start_filled"},
        {"CallerUserLoadsWithSourceC", Setup::Users, three, alt('n'), KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "CAROL "}, {ROW_CALLBACK, VALUE_COL, "Y]"}, {ROW_SOURCE, VALUE_COL, "C]"},
          {ROW_PHONE, VALUE_COL, "    "}, {HELP_ROW, 10, "Next record "}},
         {{ROW_SOURCE, 10, 0x3F}, {ROW_PHONE, 10, 0x37}}, std::nullopt},

        // Typing and storing.
        {"EnterStoresTheUserUpperCased", Setup::NoFiles, {}, "bob" + TAB + "secret" + ENTER, KEYS_RUN_OUT,
         {{STATUS_ROW, 8, "Database updated for user bob "}, {ROW_NAME, VALUE_COL, "bob "},
          {ROW_PASS, VALUE_COL, "****** "}},
         {}, std::vector<User>{{"BOB", "secret", "", "", CB_NONE}}},
        {"LongestValuesStoredExactly", Setup::NoFiles, {},
         NAME19 + "T" + TAB + PASS19 + "X" + TAB + TAB + COMMENT40 + "Y" + ENTER, KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, NAME19 + "]"}, {ROW_PASS, VALUE_COL, std::string(19, '*') + "]"},
          {ROW_COMMENT, VALUE_COL, COMMENT40 + "]"}},
         {}, std::vector<User>{{NAME19, PASS19, COMMENT40, "", CB_NONE}}},
        {"LongestValuesShownFromTheStore", Setup::Users, {{NAME19, PASS19, COMMENT40, PHONE19, CB_GATEWAY}}, "",
         KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, NAME19 + "]"}, {ROW_PASS, VALUE_COL, std::string(19, '*') + "]"},
          {ROW_CALLBACK, VALUE_COL, "Y]"}, {ROW_SOURCE, VALUE_COL, "G]"}, {ROW_PHONE, VALUE_COL, PHONE19 + "]"},
          {ROW_COMMENT, VALUE_COL, COMMENT40 + "]"}},
         {{ROW_PHONE, 10, 0x3F}}, std::nullopt},
        {"UpdateRewritesTheExistingUser", Setup::Users, three, TAB + "zzz" + ENTER, KEYS_RUN_OUT,
         {{STATUS_ROW, 8, "Database updated for user ALICE "}}, {},
         std::vector<User>{aliceUpdated, carol, eve}},
        {"EnterStoresAnUnexpectedCallbackAsNone", Setup::NoFiles, {}, "bob" + TAB + "pw" + TAB + "x" + ENTER,
         KEYS_RUN_OUT, {{ROW_CALLBACK, VALUE_COL, "x]"}}, {},
         std::vector<User>{{"BOB", "pw", "", "", CB_NONE}}},
        {"GatewayWithoutPhoneAsks", Setup::NoFiles, {}, "bob" + TAB + "pw" + TAB + "y" + TAB + "g" + ENTER,
         KEYS_RUN_OUT, {{BOX_TEXT_ROW, 13, "You must enter a phone number for gateway callback"}}, {},
         std::vector<User>{}, "box_phone_needed"},
        {"GatewayPhoneTypedInTheDisabledField", Setup::NoFiles, {},
         "bob" + TAB + "pw" + TAB + "y" + TAB + "g" + ENTER + " " + "5551234" + ENTER, KEYS_RUN_OUT,
         {{ROW_PHONE, VALUE_COL, "5551234 "}, {STATUS_ROW, 8, "Database updated for user bob"}},
         {{ROW_PHONE, 10, 0x37}}, std::vector<User>{{"BOB", "pw", "", "5551234", CB_GATEWAY}}},
        // A callback needs its source: "Y" with none, or another letter, is the Source's
        // own message and nothing stored; the box gone, the focus is on Callback Source
        // (the cursor where it was when the focus was there already).
        {"CallbackYesWithoutSourceIsRefused", Setup::NoFiles, {}, "bob" + TAB + "pw" + TAB + "y" + ENTER,
         KEYS_RUN_OUT, {{9, 26, "Hit any key to continue"}, {BOX_TEXT_ROW, 26, "Valid entries are G or C"}}, {},
         std::vector<User>{}},
        {"CallbackYesWithAnotherSourceFocusesTheSource", Setup::NoFiles, {},
         "bob" + TAB + "pw" + TAB + "y" + TAB + "x" + ENTER + "k", KEYS_RUN_OUT,
         {{ROW_SOURCE, VALUE_COL, "x]"}, {HELP_ROW, 10, "Who supplies callback number"}, {STATUS_ROW, 8, "   "}},
         {}, std::vector<User>{}, nullptr, Cursor{ROW_SOURCE, VALUE_COL + 1, 0x0707}},
        // Records are written by other software too: a control byte in a value is drawn as
        // its glyph, never obeyed (a CR LF would start a line over the frame).
        {"ControlBytesInAValueAreGlyphs", Setup::Users, {{"MALLORY", "pw", "\r\nFAKE LINE\r\n", "", CB_NONE}}, "",
         KEYS_RUN_OUT,
         {{ROW_COMMENT, VALUE_COL, "\r\nFAKE LINE\r\n" + std::string(27, ' ') + "]"},
          {19, 8, "\xBA" + std::string(63, ' ') + "\xBA"}},
         {{ROW_COMMENT, VALUE_COL, 0x3E}, {ROW_COMMENT, VALUE_COL + 1, 0x3E}}, std::nullopt},
        {"ControlBytesInANameOnTheStatusLine", Setup::Users, {{"EVIL\r\nX", "pw", "", "", CB_NONE}}, ENTER,
         KEYS_RUN_OUT,
         {{STATUS_ROW, 8, "Database updated for user EVIL\r\nX "}, {25, 1, "\xC8\xCD\xCD\xCD"}},
         {{STATUS_ROW, 34, 0x3A}}, std::vector<User>{{"EVIL\r\nX", "pw", "", "", CB_NONE}}},
        {"CallbackNoKeepsTextsAndStoresNoCallback", Setup::Users, three,
         alt('n') + alt('n') + alt('b') + "n" + TAB + ENTER, KEYS_RUN_OUT,
         {{ROW_SOURCE, VALUE_COL, "G]"}, {ROW_PHONE, VALUE_COL, "5551234 "}},
         {{ROW_SOURCE, 10, 0x37}, {ROW_PHONE, 10, 0x37}}, std::vector<User>{alice, carol, eveNoCallback}},

        // The line editor.
        {"OverwriteAfterTwoLefts", Setup::NoFiles, {}, "abc" + LEFT + LEFT + "x", KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "axc "}}, {}, std::vector<User>{}, nullptr, Cursor{ROW_NAME, VALUE_COL + 2, 0x0707}},
        // A full field takes no more characters; the cursor stands on its closing bracket.
        {"FullFieldTakesNoMore", Setup::NoFiles, {}, NAME19 + "XY", KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, NAME19 + "]"}}, {}, std::vector<User>{}, nullptr,
         Cursor{ROW_NAME, VALUE_COL + 19, 0x0707}},
        {"BackspaceAtStartAndDeleteAtEndChangeNothing", Setup::NoFiles, {},
         "abc" + LEFT + LEFT + LEFT + BS + DEL + RIGHT + RIGHT + DEL, KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "bc "}}, {}, std::vector<User>{}},
        {"BracesBarTildeAndHighBytesAreNotStored", Setup::NoFiles, {}, "a{|}~\x7f\xb0\xff" "b", KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "ab "}}, {}, std::vector<User>{}},
        {"FocusMoveStartsTheCursorAtZero", Setup::NoFiles, {}, "abcdefgh" + TAB + "pw" + STAB + "X",
         KEYS_RUN_OUT, {{ROW_NAME, VALUE_COL, "Xbcdefgh "}}, {}, std::vector<User>{}, nullptr,
         Cursor{ROW_NAME, VALUE_COL + 1, 0x0707}},
        // A message box's going leaves the screen a whole redraw leaves: after the first
        // box the surface's blanks take the box's text colour; after the second the labels
        // show the enabled states Prev brought and the status line is blank.
        {"MessageBoxesLeaveTheRedrawnScreen", Setup::Users, three,
         alt('n') + alt('n') + alt('d') + "n" + alt('p') + alt('q') + "n", KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "CAROL "}, {HELP_ROW, 10, "Exit this program "}}, {{STATUS_ROW, 8, 0x30}},
         std::nullopt, "boxes_gone_browsing", Cursor{20, 17, 0x0007}},
        {"MessageBoxInTheMiddleOfTyping", Setup::NoFiles, {}, "bob" + TAB + TAB + "k" + "pw" + LEFT, KEYS_RUN_OUT,
         {{ROW_PASS, VALUE_COL, "** "}}, {}, std::vector<User>{}, "boxes_gone_typing",
         Cursor{ROW_PASS, VALUE_COL + 1, 0x0707}},
        {"MessageBoxKeepsTheCursor", Setup::NoFiles, {}, "bob" + TAB + "pw" + TAB + "x" + TAB + "k" + "y",
         KEYS_RUN_OUT, {{ROW_CALLBACK, VALUE_COL, "x]"}, {HELP_ROW, 10, "Is Callback allowed"}}, {},
         std::vector<User>{}, nullptr, Cursor{ROW_CALLBACK, VALUE_COL + 1, 0x0707}},

        // Focus and validation.
        {"TabFromAnEmptyNameIsRefused", Setup::NoFiles, {}, TAB, KEYS_RUN_OUT,
         {{9, 26, "Hit any key to continue"}, {BOX_TEXT_ROW, 25, "You must enter a user name"}}, {},
         std::vector<User>{}},
        // On a button the block cursor stands on its first letter.
        {"PrevReachableFromAnEmptyName", Setup::NoFiles, {}, alt('p'), KEYS_RUN_OUT,
         {{HELP_ROW, 10, "Previous record "}}, {}, std::vector<User>{}, nullptr, Cursor{20, 52, 0x0007}},
        {"InsHotKeyValidatesAnEmptyName", Setup::NoFiles, {}, alt('i'), KEYS_RUN_OUT,
         {{BOX_TEXT_ROW, 25, "You must enter a user name"}}, {}, std::vector<User>{}},
        {"AltSOnADisabledSourceDoesNothing", Setup::NoFiles, {}, "bob" + TAB + "pw" + TAB + "y" + alt('s'),
         KEYS_RUN_OUT, {{HELP_ROW, 10, "Is Callback allowed"}}, {{ROW_SOURCE, 10, 0x37}}, std::vector<User>{}},
        {"TabFromCallbackYesEnablesSource", Setup::NoFiles, {}, "bob" + TAB + "pw" + TAB + "y" + TAB,
         KEYS_RUN_OUT, {{HELP_ROW, 10, "Who supplies callback number"}, {ROW_CALLBACK, VALUE_COL, "y]"}},
         {{ROW_SOURCE, 10, 0x3F}, {ROW_SOURCE, 19, 0x3C}, {ROW_PHONE, 10, 0x37}}, std::vector<User>{},
         "source_enabled"},
        {"ClrLeavesTheEnabledStates", Setup::Users, three, alt('n') + alt('n') + alt('c'), KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "    "}, {ROW_CALLBACK, VALUE_COL, "N]"}, {HELP_ROW, 10, "Enter the user name"}},
         {{ROW_SOURCE, 10, 0x3F}, {ROW_PHONE, 10, 0x3F}}, std::nullopt},

        // Browsing and finding.
        {"NextOnTheLastShowsTheLast", Setup::Users, three, alt('n') + alt('n') + alt('n') + alt('n'), KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "EVE "}, {ROW_SOURCE, VALUE_COL, "G]"}, {ROW_PHONE, VALUE_COL, "5551234 "}}, {},
         std::nullopt},
        {"PrevOnTheFirstShowsTheFirst", Setup::Users, three, alt('n') + alt('p') + alt('p'), KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "ALICE "}}, {}, std::nullopt},
        {"FindBeyondTheLastShowsTheLast", Setup::Users, three, "zz" + alt('f'), KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "EVE "}, {HELP_ROW, 10, "Find closest match"}}, {}, std::nullopt},
        {"FindWithAnEmptyNameShowsTheFirst", Setup::Users, three, alt('n') + alt('c') + alt('q') + "n" + alt('f'),
         KEYS_RUN_OUT, {{ROW_NAME, VALUE_COL, "ALICE "}}, {}, std::nullopt},
        {"FindOnAnEmptyStore", Setup::NoFiles, {}, "bob" + alt('f'), KEYS_RUN_OUT,
         {{BOX_TEXT_ROW, 30, "Record not found"}}, {}, std::vector<User>{}},

        // Deleting.
        {"DeleteQuestionWithTheLongestName", Setup::Users, {{NAME19, "pw", "", "", CB_NONE}}, alt('d'),
         KEYS_RUN_OUT, {{BOX_TEXT_ROW, 7, "Are you sure you want to DELETE " + NAME19 + " ?? (y/n) "}}, {},
         std::nullopt, "box_delete_longest"},
        {"DeleteShowsTheFollowingUser", Setup::Users, three, alt('n') + alt('d') + "y", KEYS_RUN_OUT,
         {{STATUS_ROW, 8, "Deleted user CAROL "}, {ROW_NAME, VALUE_COL, "EVE "}}, {},
         std::vector<User>{alice, eve}},
        {"DeleteOfTheLastShowsTheNewLast", Setup::Users, three, alt('n') + alt('n') + alt('d') + "y",
         KEYS_RUN_OUT, {{ROW_NAME, VALUE_COL, "CAROL "}}, {}, std::vector<User>{alice, carol}},
        {"DeleteOfTheOnlyUserEmptiesTheForm", Setup::Users, {alice}, alt('d') + "y", KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "      "}, {ROW_CALLBACK, VALUE_COL, "N]"}, {STATUS_ROW, 8, "Deleted user ALICE"}},
         {}, std::vector<User>{}},
        {"DeleteAnsweredNoKeepsTheUser", Setup::Users, three, alt('d') + "x" + "n", KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "ALICE "}, {HELP_ROW, 10, "Delete this record"}}, {}, std::nullopt},
        {"DeleteOfAnUnknownName", Setup::NoFiles, {}, "bob" + alt('d') + "y", KEYS_RUN_OUT,
         {{BOX_TEXT_ROW, 27, "Delete failed code -1"}}, {}, std::vector<User>{}},
        {"DeleteUpperCasesTheName", Setup::NoFiles, {}, "bob" + alt('d') + "y" + "k", KEYS_RUN_OUT,
         {{ROW_NAME, VALUE_COL, "BOB "}}, {}, std::vector<User>{}},

        // Quit.
        {"QuitQuestion", Setup::NoFiles, {}, alt('q'), KEYS_RUN_OUT,
         {{9, 30, "Enter Yes or No"}, {BOX_TEXT_ROW, 18, "Do you really want to exit the program? "}}, {},
         std::vector<User>{}},
        {"QuitAnsweredNoStays", Setup::Users, three, alt('q') + "x" + "n", KEYS_RUN_OUT,
         {{HELP_ROW, 10, "Exit this program"}}, {}, std::nullopt},
        {"QuitRestoresTheScreen", Setup::Users, three, alt('c') + "zed" + TAB + "pw" + ENTER + QUIT, QUITS,
         {{1, 1, std::string(80, ' ')}, {13, 26, "      "}}, {{1, 1, 0x07}, {13, 26, 0x07}, {25, 80, 0x07}},
         std::vector<User>{alice, carol, eve, {"ZED", "pw", "", "", CB_NONE}}},

        // Files that cannot be used: nothing is changed.
        {"DirtyIndexIsRefused", Setup::DirtyKey, three, "k", CANNOT_OPEN, {{ROW_NAME, 25, "[   "}}, {},
         std::nullopt},
        {"DirtyIndexMessage", Setup::DirtyKey, three, "", CANNOT_OPEN,
         {{BOX_TEXT_ROW, 25, "Can't open password files"}}, {}, std::nullopt},
        {"TruncatedDataFileIsRefused", Setup::TruncatedData, three, "k", CANNOT_OPEN, {}, {}, std::nullopt},
        {"IndexWithoutDataFileIsRefused", Setup::KeyOnly, three, "k", CANNOT_OPEN, {}, {}, std::nullopt},
    };
}

inline void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

inline std::string caseName(const testing::TestParamInfo<ScriptCase> &info) { return info.param.name; }

// The fixture of a case in dir.
inline void prepare(const ScriptCase &c, const fs::path &dir) {
    if (c.setup == Setup::NoFiles) return;
    makeStore(dir, c.fixture);
    fs::path key = dir / "PASSWORD.KEY", data = dir / "PASSWORD.DTA";
    switch (c.setup) {
    case Setup::DirtyKey: {
        std::fstream f(key, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(10);
        f.put(1);
        break;
    }
    case Setup::TruncatedData:
        fs::resize_file(data, fs::file_size(data) - 100);
        break;
    case Setup::KeyOnly:
        fs::remove(data);
        break;
    default:
        break;
    }
}

struct Files {
    std::string key, data;
    bool hasKey = false, hasData = false;
    bool operator==(const Files &) const = default;
};

inline Files filesIn(const fs::path &dir) {
    Files f;
    f.hasKey = fs::exists(dir / "PASSWORD.KEY");
    f.hasData = fs::exists(dir / "PASSWORD.DTA");
    if (f.hasKey) f.key = testsupport::readFile(dir / "PASSWORD.KEY");
    if (f.hasData) f.data = testsupport::readFile(dir / "PASSWORD.DTA");
    return f;
}

inline fs::path goldenPath(const char *name) {
    return fs::path(AUTHMAINT_GOLDEN_DIR) / (std::string(name) + ".txt");
}

// The checks every build's run of a case must pass: the page, the files, kfcheck.
// before: the files as the fixture left them.
inline void checkRun(const ScriptCase &c, const std::string &page, const Cursor &cursor, const fs::path &dir,
                     const Files &before) {
    ASSERT_EQ(page.size(), PAGE_SIZE);
    if (c.cursor) {
        EXPECT_EQ(cursor, *c.cursor);
    }
    for (const Text &t : c.texts)
        EXPECT_EQ(textAt(page, t.row, t.col, int(t.text.size())), t.text) << "row " << t.row << " column " << t.col;
    for (const Attr &a : c.attrs)
        EXPECT_EQ(int(attrAt(page, a.row - 1, a.col - 1)), int(a.attr)) << "row " << a.row << " column " << a.col;
    if (c.golden) {
        std::string want = testsupport::readFile(goldenPath(c.golden));
        if (const char *update = getenv("AUTHMAINT_UPDATE_GOLDEN"); update && *update) {
            std::ofstream(goldenPath(c.golden), std::ios::binary) << pageText(page);
        } else {
            EXPECT_EQ(pageText(page), want) << "golden page " << c.golden;
        }
    }
    Files after = filesIn(dir);
    if (!c.users) {
        EXPECT_TRUE(after == before) << "the files changed";
    } else {
        ASSERT_TRUE(after.hasKey && after.hasData);
        EXPECT_EQ(readStore(dir), *c.users);
    }
    if (after.hasKey && after.hasData && c.setup != Setup::DirtyKey && c.setup != Setup::TruncatedData) {
        KfCheckReport r = kfCheck((dir / "PASSWORD.KEY").string(), (dir / "PASSWORD.DTA").string());
        EXPECT_EQ(r.status, KFC_CLEAN) << kfCheckText(r, "PASSWORD.KEY");
        KfCheckReport d = kfCheck((dir / "PASSWORD.DTA").string());
        EXPECT_EQ(d.status, KFC_CLEAN) << kfCheckText(d, "PASSWORD.DTA");
    }
}

}  // namespace amtest

#endif
