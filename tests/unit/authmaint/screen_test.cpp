// The Linux build of authmaint, headless: the table of key scripts with their screens
// and files, and a sweep of every key typed in every entry.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tests/unit/authmaint/screen_cases.h"

namespace {

using namespace amtest;
using testsupport::ScratchDir;

class Script : public testing::TestWithParam<ScriptCase> {};

TEST_P(Script, ScreenExitAndFiles) {
    const ScriptCase &c = GetParam();
    ScratchDir dir("authmaint");
    prepare(c, dir.path);
    Files before = filesIn(dir.path);
    Outcome o = runHost(AUTHMAINT_HEADLESS, dir.path, c.keys);
    EXPECT_EQ(o.status, c.end == CANNOT_OPEN ? 1 : 0);
    std::string rest;
    std::vector<std::string> messages = messageLines(o.output, AUTHMAINT_HEADLESS, &rest);
    EXPECT_EQ(rest, "");
    // A box still on the screen at the end was the last message written.
    if (textAt(o.page, BOX_TEXT_ROW - 2, 26, 23) == "Hit any key to continue") {
        std::string shown = textAt(o.page, BOX_TEXT_ROW, 7, 63);
        shown.erase(0, shown.find_first_not_of(' '));
        shown.erase(shown.find_last_not_of(' ') + 1);
        ASSERT_FALSE(messages.empty());
        std::string last = messages.back();
        last.erase(last.find_last_not_of(' ') + 1);
        EXPECT_EQ(last, shown);
    }
    checkRun(c, o.page, o.cursor, dir.path, before);
}

INSTANTIATE_TEST_SUITE_P(Keys, Script, testing::ValuesIn(scriptCases()), caseName);

// Headless, a box's text is one line on standard error, also when it holds a name with
// control bytes from a record another program wrote.
TEST(MessageLines, OneLineEvenWithControlBytes) {
    ScratchDir dir("authmaint-lines");
    makeStore(dir.path, {{"EVIL\r\nX", "pw", "", "", CB_NONE}});
    Outcome o = runHost(AUTHMAINT_HEADLESS, dir.path, alt('d') + "n" + QUIT);
    EXPECT_EQ(o.status, 0);
    std::string rest;
    std::vector<std::string> lines = messageLines(o.output, AUTHMAINT_HEADLESS, &rest);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(lines, (std::vector<std::string>{"Are you sure you want to DELETE EVIL^M^JX ?? (y/n) ",
                                               "Do you really want to exit the program? "}));
}

// A pair that lets users other than its owner and group in holds passwords that may be
// anyone's (another user's pair in a shared directory): refused with its mode and the
// fix, nothing read or written.  Group access stays allowed: the product's other
// software may read the files through a group.
struct ModeCase {
    const char *name;
    fs::perms key, data;
    const char *refusedMode;   // nullptr: opened
};

const fs::perms OWNER = fs::perms::owner_read | fs::perms::owner_write;
const fs::perms GROUP_READ = OWNER | fs::perms::group_read;
const ModeCase MODE_CASES[] = {
    {"IndexReadableByOthers", OWNER | fs::perms::group_read | fs::perms::others_read, OWNER, "0644"},
    {"DataWritableByOthers", OWNER, OWNER | fs::perms::others_write, "0602"},
    {"DataSearchableByOthers", OWNER, OWNER | fs::perms::others_exec, "0601"},
    {"GroupMayRead", GROUP_READ, GROUP_READ, nullptr},
};

class OpenToOthers : public testing::TestWithParam<ModeCase> {};

TEST_P(OpenToOthers, RefusedWithTheModeAndTheFix) {
    const ModeCase &c = GetParam();
    ScratchDir dir("authmaint-mode");
    makeStore(dir.path, threeUsers());
    fs::permissions(dir.path / "PASSWORD.KEY", c.key);
    fs::permissions(dir.path / "PASSWORD.DTA", c.data);
    Files before = filesIn(dir.path);
    // No keys: a box is still up when the input ends.
    Outcome o = runHost(AUTHMAINT_HEADLESS, dir.path, "");
    std::string rest;
    std::vector<std::string> messages = messageLines(o.output, AUTHMAINT_HEADLESS, &rest);
    EXPECT_EQ(rest, "");
    if (!c.refusedMode) {
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(textAt(o.page, ROW_NAME, VALUE_COL, 6), "ALICE ");
        return;
    }
    std::string want = std::string("Mode ") + c.refusedMode + " is too open: chmod o-rwx PASSWORD.KEY PASSWORD.DTA";
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(messages, std::vector<std::string>{want});
    EXPECT_EQ(textAt(o.page, BOX_TEXT_ROW, (64 - int(want.size())) / 2 + 6, int(want.size())), want);
    EXPECT_TRUE(filesIn(dir.path) == before) << "the files changed";
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenToOthers, testing::ValuesIn(MODE_CASES),
                         [](const testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

// A disk that fills up in the middle of Ins or Del, or fails the closes of Quit: the
// box names the store's code, and the files afterwards are either refused as not
// cleanly closed or sound and holding the users of before or after the change, never
// anything else.
struct FullDisk {
    const char *name;
    bool closes;            // the closes fail, else the writes
    std::string before;     // keys up to the change
    std::string change;     // the keys that make it
    std::string message;    // the box text, up to the code
    std::vector<User> after;
};

class FullDiskCase : public testing::TestWithParam<FullDisk> {};

TEST_P(FullDiskCase, CodeShownAndFilesNeverSilentlyWrong) {
    const FullDisk &c = GetParam();
    ScratchDir dir("authmaint-full");
    makeStore(dir.path, threeUsers());
    fs::path count = dir.path / ".calls";
    // The calls made before the change, then the same keys with the failures after them.
    {
        ScratchDir dry("authmaint-full");
        for (const char *n : {"PASSWORD.KEY", "PASSWORD.DTA"}) fs::copy_file(dir.path / n, dry.path / n);
        runHost(AUTHMAINT_HEADLESS, dry.path, c.before, "AUTHMAINT_CALLS='" + count.string() + "'");
    }
    long writes = -1, closes = -1;
    std::istringstream(testsupport::readFile(count)) >> writes >> closes;
    ASSERT_GE(closes, 0);
    std::string fault = c.closes ? "close " + std::to_string(closes) : "write " + std::to_string(writes);
    Outcome o = runHost(AUTHMAINT_HEADLESS, dir.path, c.before + c.change, "AUTHMAINT_FAIL='" + fault + "'");
    EXPECT_EQ(o.status, 0) << o.output;
    std::string shown = textAt(o.page, BOX_TEXT_ROW, 7, 63);
    EXPECT_NE(shown.find(c.message + "-"), std::string::npos) << shown;

    Outcome again = runHost(AUTHMAINT_HEADLESS, dir.path, "k");
    if (again.status == 1) {
        KfCheckReport k = kfCheck((dir.path / "PASSWORD.KEY").string()), d = kfCheck((dir.path / "PASSWORD.DTA").string());
        EXPECT_TRUE(k.dirty || d.dirty) << "refused, but neither file is marked not cleanly closed";
    } else {
        ASSERT_EQ(again.status, 0);
        KfCheckReport r = kfCheck((dir.path / "PASSWORD.KEY").string(), (dir.path / "PASSWORD.DTA").string());
        EXPECT_EQ(r.status, KFC_CLEAN) << kfCheckText(r, "PASSWORD.KEY");
        std::vector<User> users = readStore(dir.path);
        EXPECT_TRUE(users == threeUsers() || users == c.after) << "the files hold neither the users of before nor after";
    }
}

std::vector<FullDisk> fullDiskCases() {
    const std::vector<User> three = threeUsers();
    return {
        {"Insert", false, alt('c') + "zed" + TAB + "pw", ENTER, "Database update failed ",
         {three[0], three[1], three[2], {"ZED", "pw", "", "", CB_NONE}}},
        {"Update", false, TAB + "zzz", ENTER, "Database update failed ",
         {{"ALICE", "zzzle", "first user", "", CB_NONE}, three[1], three[2]}},
        {"Delete", false, alt('d'), "y", "Delete failed code ", {three[1], three[2]}},
        // The box waits for its key: the run ends there, as the input does.
        {"QuitWithFailingCloses", true, alt('n'), QUIT, "File close failed, code ", three},
    };
}

INSTANTIATE_TEST_SUITE_P(Keys, FullDiskCase, testing::ValuesIn(fullDiskCases()),
                         [](const testing::TestParamInfo<FullDisk> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

using namespace amtest;
using testsupport::ScratchDir;

// Every plain byte and every extended code, typed in every entry after a few random
// characters: the program never fails, no field's text grows past its brackets, the
// rest of the screen stays as drawn, and the files change only through Ins (Enter,
// Alt-I).  The keys after the swept one close any message box it opened: ESC passes a
// "Hit any key" box and is ignored by a Yes/No box, which "n" then answers.
struct FieldLayout {
    int row, width;
};
const FieldLayout FIELDS[] = {{13, 19}, {14, 19}, {15, 1}, {16, 1}, {17, 19}, {18, 40}};
constexpr int ENTRIES = 13;
const char *const ENTRY_NAMES[ENTRIES] = {"UserName", "Password", "Callback", "Source", "Phone", "Comment", "Quit",
                                            "Clr",      "Ins",      "Del",      "Next",   "Prev",  "Find"};
const char FIELD_HOT_KEYS[] = "uwbshm";
constexpr int NEXT_BUTTON = 10;

// From the third user, whose callback fields are enabled: a field by its hot key from
// the Next button, a button by Tab or Shift-Tab from there (a button's hot key would
// press it).
std::string keysToEntry(int entry) {
    std::string keys = alt('n') + alt('n');
    if (entry < 6) return keys + alt(FIELD_HOT_KEYS[entry]);
    for (int i = NEXT_BUTTON; i < entry; ++i) keys += TAB;
    for (int i = entry; i < NEXT_BUTTON; ++i) keys += STAB;
    return keys;
}

class Sweep : public testing::TestWithParam<int> {};

void expectFormIntact(const std::string &page, const std::string &reference, const std::string &what) {
    ASSERT_EQ(page.size(), PAGE_SIZE) << what;
    for (int r : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 19, 20, 21, 23, 25})
        EXPECT_EQ(textAt(page, r, 1, COLS), textAt(reference, r, 1, COLS)) << what << ": row " << r;
    for (const FieldLayout &f : FIELDS) {
        EXPECT_EQ(textAt(page, f.row, 1, 25), textAt(reference, f.row, 1, 25)) << what << ": label of row " << f.row;
        EXPECT_EQ(charAt(page, f.row - 1, 25 + f.width), ']') << what << ": row " << f.row;
        EXPECT_EQ(textAt(page, f.row, 27 + f.width, COLS), textAt(reference, f.row, 27 + f.width, COLS))
            << what << ": right of row " << f.row;
        for (int c = 0; c < f.width; ++c) {
            uint8_t ch = charAt(page, f.row - 1, 25 + c);
            EXPECT_TRUE(ch >= 32 && ch <= 122) << what << ": row " << f.row << " shows byte " << int(ch);
        }
    }
}

TEST_P(Sweep, EveryKeyInTheEntry) {
    const int entry = GetParam();
    ScratchDir fixture("authmaint-sweep");
    makeStore(fixture.path, threeUsers());
    Files before = filesIn(fixture.path);
    const std::string toEntry = keysToEntry(entry);
    const std::string closeBoxes = "\x1b" "n";

    Outcome reference;
    {
        ScratchDir dir("authmaint-sweep");
        for (const char *n : {"PASSWORD.KEY", "PASSWORD.DTA"}) fs::copy_file(fixture.path / n, dir.path / n);
        reference = runHost(AUTHMAINT_HEADLESS, dir.path, toEntry);
        ASSERT_TRUE(filesIn(dir.path) == before);
    }
    std::mt19937 random(7 + entry);
    std::vector<std::string> keys;
    for (int b = 0; b < 256; ++b) keys.push_back(std::string(1, char(b)));
    for (int code = 0; code < 256; ++code) keys.push_back(std::string(1, char(random() % 2 ? 0xE0 : 0)) + char(code));
    for (const std::string &key : keys) {
        std::string prefix;
        for (int n = int(random() % 6); n > 0; --n) prefix += char(32 + random() % 91);
        std::string what = std::string(ENTRY_NAMES[entry]) + ", key " + std::to_string(uint8_t(key[0])) +
                           (key.size() > 1 ? " " + std::to_string(uint8_t(key[1])) : "") + " after '" + prefix + "'";
        ScratchDir dir("authmaint-sweep");
        for (const char *n : {"PASSWORD.KEY", "PASSWORD.DTA"}) fs::copy_file(fixture.path / n, dir.path / n);
        Outcome o = runHost(AUTHMAINT_HEADLESS, dir.path, toEntry + prefix + key + closeBoxes);
        ASSERT_EQ(o.status, 0) << what << "\n" << o.output;
        std::string rest;
        messageLines(o.output, AUTHMAINT_HEADLESS, &rest);
        ASSERT_EQ(rest, "") << what;
        expectFormIntact(o.page, reference.page, what);
        bool insert = key == ENTER || key.substr(1) == alt('i').substr(1);
        if (!insert) {
            EXPECT_TRUE(filesIn(dir.path) == before) << what << ": the files changed";
        }
        KfCheckReport r = kfCheck((dir.path / "PASSWORD.KEY").string(), (dir.path / "PASSWORD.DTA").string());
        EXPECT_EQ(r.status, KFC_CLEAN) << what << "\n" << kfCheckText(r, "PASSWORD.KEY");
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, Sweep, testing::Range(0, ENTRIES),
                         [](const testing::TestParamInfo<int> &i) { return std::string(ENTRY_NAMES[i.param]); });

}  // namespace
