// Every command of authuser on an empty and on a filled store, the Linux build and
// AUTHUSER.COM under dosrun alike: the same status, the same words (CR LF on DOS),
// the same files left behind, and the users the store then holds.
#include <gtest/gtest.h>

#include <optional>

#include "tests/emulated/authuser/authuser_run.h"
#include "tests/unit/authmaint/screen_run.h"

namespace {

using amtest::User;
using autest::crlf;
using autest::Outcome;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

// The starting store of the cases marked filledStore, and the base from which with() and without()
// build the expected users. It holds one user of each callback kind, only BOB with a phone. CARL's
// comment has a comma and quotes, so the CSV and JSON cases must quote and escape it. Keep the
// names in upper case and ascending order: the listings and the final comparison expect exactly
// this order.
const std::vector<User> filled = {
    {"ANN", "annpw", "first one", "", CB_NONE},
    {"BOB", "bobpw", "", "5551234", CB_GATEWAY},
    {"CARL", "carlpw", "a, \"b\"", "", CB_CALLER},
};

// One row of the table, filled by position, so a new field belongs at the end with a default, or
// every row has to change. The fields up to err are given in each row; after, file and fileBytes
// may be left off.
struct Case {
    const char *name;
    bool filledStore;
    std::vector<std::string> args;
    // Unset and empty differ. Unset gives the Linux build no input and expects no prompt on DOS,
    // so AddBadCallback also shows that the refusal comes before any question. A set value expects
    // both prompts even where the command is then refused, as in AddExists; the empty string in
    // AddEmptyPassword still sends the line ends.
    std::optional<std::string> password;    // typed (DOS) or one line of standard input (Linux)
    std::string csv;                        // IN.CSV, when not empty
    // In this table 0 is success, 1 a file that cannot be used or a bad import, 2 a command line
    // or value refused with the hint to --help, and 3 a user who is missing or already exists.
    int status;
    std::string out, err;                   // of the Linux build
    // A plain {} in a row leaves this unset, while std::vector<User>{} is a set value that expects
    // no users. Setting it also switches off the byte comparison at the end of the test, so leave
    // it unset for a command that must change nothing.
    std::optional<std::vector<User>> after = {}; // the users afterwards; unset: as before
    // Naming a file here also switches off the comparison with the files before the run, since an
    // exported file would count as a difference. ExportPasswordsNotOverAFile names its own input,
    // to show that the refused export left "keep" in it.
    std::string file = "", fileBytes = "";  // a file the run writes, and its bytes
};

// googletest finds this by argument lookup and prints the case's name in failure messages; without
// it the struct would be shown as a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The expected users after an add, set or import: the entry of the same name is replaced whole, or
// a new one is added. The match is exact, so the name is given as stored: "DAN", though the
// command says "Dan". The list is taken by value, which leaves filled untouched and lets calls be
// nested.
std::vector<User> with(std::vector<User> users, const User &changed) {
    bool replaced = false;
    for (User &u : users)
        if (u.name == changed.name) u = changed, replaced = true;
    if (!replaced) users.push_back(changed);
    // An appended user has to move to its place by name, as the vectors are later compared element
    // by element.
    std::sort(users.begin(), users.end(), [](const User &a, const User &b) { return a.name < b.name; });
    return users;
}

// A name that is not in the list leaves it as it was, with no error.
std::vector<User> without(std::vector<User> users, const std::string &name) {
    std::erase_if(users, [&](const User &u) { return u.name == name; });
    return users;
}

// The name column is 21 wide, callback 10 and phone 21, so the longest name or phone, 19
// characters, still leaves two blanks. This must stay defined above listFilled, which is built
// from it when the program starts.
const std::string header = "NAME                 CALLBACK  PHONE                COMMENT\n";
// Blanks are expected only up to the last value of a row: BOB has no comment, so his line ends
// right after the phone number.
const std::string listFilled = header +
                               "ANN                  none                           first one\n"
                               "BOB                  gateway   5551234\n"
                               "CARL                 caller                         a, \"b\"\n"
                               "3 users\n";
// Exported files have CR LF on both builds, as their bytes are compared directly, whereas list
// --csv prints LF on Linux and has no password column.
const std::string exportHeader = "name,password,callback,phone,comment\r\n";
// Each is one character beyond a limit: 19 for a name, 40 for a comment. AddLongestValues covers
// the other side, with values of exactly the permitted length.
const std::string long20(20, 'N'), long41(41, 'c');

const std::vector<Case> &cases() {
    static const std::vector<Case> c = {
        // Reading.
        {"ListEmpty", false, {"list"}, {}, "", 0, header + "0 users\n", ""},
        {"ListFilled", true, {"list"}, {}, "", 0, listFilled, ""},
        {"ListCsv", true, {"list", "--csv"}, {}, "", 0,
         "name,callback,phone,comment\nANN,none,,\"first one\"\nBOB,gateway,5551234,\nCARL,caller,,\"a, \"\"b\"\"\"\n", ""},
        {"ListJsonEmpty", false, {"LIST", "--json"}, {}, "", 0, "[]\n", ""},
        {"ListJson", true, {"list", "--json"}, {}, "", 0,
         "[\n  {\"name\": \"ANN\", \"callback\": \"none\", \"phone\": \"\", \"comment\": \"first one\"},\n"
         "  {\"name\": \"BOB\", \"callback\": \"gateway\", \"phone\": \"5551234\", \"comment\": \"\"},\n"
         "  {\"name\": \"CARL\", \"callback\": \"caller\", \"phone\": \"\", \"comment\": \"a, \\\"b\\\"\"}\n]\n",
         ""},
        {"ListBothForms", true, {"list", "--csv", "--json"}, {}, "", 2, "",
         "authuser: unknown argument: --json\nTry authuser --help\n"},
        {"CountEmpty", false, {"count"}, {}, "", 0, "0\n", ""},
        {"CountFilled", true, {"count"}, {}, "", 0, "3\n", ""},
        {"ShowGateway", true, {"show", "bob"}, {}, "", 0, "Name:     BOB\nCallback: gateway\nPhone:    5551234\nComment:\n", ""},
        {"ShowMissing", true, {"show", "zed"}, {}, "", 3, "", "authuser: no user ZED\n"},
        {"ShowEmpty", false, {"show", "ann"}, {}, "", 3, "", "authuser: no user ANN\n"},
        {"ShowNameTooLong", true, {"show", long20}, {}, "", 2, "",
         "authuser: the user name is longer than 19 characters\nTry authuser --help\n"},

        // add
        {"AddToEmpty", false, {"add", "ann", "--comment", "first one"}, "annpw", "", 0, "", "",
         std::vector<User>{filled[0]}},
        {"AddGateway", true, {"add", "Dan", "--callback", "gateway", "--phone", "99"}, "d", "", 0, "", "",
         with(filled, {"DAN", "d", "", "99", CB_GATEWAY})},
        {"AddExists", true, {"add", "ann"}, "x", "", 3, "", "authuser: user ANN exists (--replace replaces it)\n"},
        {"AddReplace", true, {"add", "ann", "--replace", "--callback", "caller"}, "new", "", 0, "", "",
         with(filled, {"ANN", "new", "", "", CB_CALLER})},
        {"AddGatewayWithoutPhone", true, {"add", "dan", "--callback", "gateway"}, "d", "", 2, "",
         "authuser: gateway callback needs a phone number\nTry authuser --help\n"},
        {"AddPhoneWithoutGateway", true, {"add", "dan", "--phone", "1"}, {}, "", 2, "",
         "authuser: a phone number needs --callback gateway\nTry authuser --help\n"},
        {"AddBadCallback", true, {"add", "dan", "--callback", "yes"}, {}, "", 2, "",
         "authuser: --callback takes none, caller or gateway, not yes\nTry authuser --help\n"},
        {"AddNameTooLong", true, {"add", long20}, {}, "", 2, "",
         "authuser: the user name is longer than 19 characters\nTry authuser --help\n"},
        {"AddNameWithBrace", true, {"add", "a{b"}, {}, "", 2, "",
         "authuser: the user name holds a character the form does not take (blank to z only)\nTry authuser --help\n"},
        {"AddLongestValues", true, {"add", std::string(19, 'z'), "--comment", std::string(40, 'c'), "--callback",
                                    "gateway", "--phone", std::string(19, '5')},
         std::string(19, 'p'), "", 0, "", "",
         with(filled, {std::string(19, 'Z'), std::string(19, 'p'), std::string(40, 'c'), std::string(19, '5'),
                       CB_GATEWAY})},
        {"AddCommentTooLong", true, {"add", "dan", "--comment", long41}, "d", "", 2, "",
         "authuser: the comment is longer than 40 characters\nTry authuser --help\n"},
        {"AddPasswordTooLong", true, {"add", "dan"}, std::string(20, 'p'), "", 2, "",
         "authuser: the password is longer than 19 characters\nTry authuser --help\n"},
        {"AddEmptyPassword", true, {"add", "dan"}, "", "", 2, "",
         "authuser: a password is required\nTry authuser --help\n"},
        {"AddNoName", true, {"add"}, {}, "", 2, "", "authuser: a user name is missing\nTry authuser --help\n"},

        // set
        {"SetComment", true, {"set", "carl", "--comment", "new one"}, {}, "", 0, "", "",
         with(filled, {"CARL", "carlpw", "new one", "", CB_CALLER})},
        {"SetPassword", true, {"set", "bob", "--password"}, "newpw", "", 0, "", "",
         with(filled, {"BOB", "newpw", "", "5551234", CB_GATEWAY})},
        {"SetNoneDropsPhone", true, {"set", "bob", "--callback", "none"}, {}, "", 0, "", "",
         with(filled, {"BOB", "bobpw", "", "", CB_NONE})},
        {"SetGateway", true, {"set", "ann", "--callback", "gateway", "--phone", "777"}, {}, "", 0, "", "",
         with(filled, {"ANN", "annpw", "first one", "777", CB_GATEWAY})},
        {"SetPhoneOfGateway", true, {"set", "bob", "--phone", "42"}, {}, "", 0, "", "",
         with(filled, {"BOB", "bobpw", "", "42", CB_GATEWAY})},
        {"SetGatewayWithoutPhone", true, {"set", "ann", "--callback", "gateway"}, {}, "", 2, "",
         "authuser: gateway callback needs a phone number\nTry authuser --help\n"},
        {"SetPhoneOfCaller", true, {"set", "carl", "--phone", "42"}, {}, "", 2, "",
         "authuser: a phone number needs --callback gateway\nTry authuser --help\n"},
        {"SetNothing", true, {"set", "bob"}, {}, "", 2, "",
         "authuser: nothing to change: name --password, --callback, --phone or --comment\nTry authuser --help\n"},
        {"SetMissing", true, {"set", "zed", "--comment", "x"}, {}, "", 3, "", "authuser: no user ZED\n"},
        {"SetOnEmpty", false, {"set", "ann", "--comment", "x"}, {}, "", 3, "", "authuser: no user ANN\n"},

        // delete
        {"Delete", true, {"delete", "Bob"}, {}, "", 0, "", "", without(filled, "BOB")},
        {"DeleteMissing", true, {"delete", "zed"}, {}, "", 3, "", "authuser: no user ZED\n"},
        {"DeleteOnEmpty", false, {"delete", "ann"}, {}, "", 3, "", "authuser: no user ANN\n"},

        // export
        {"ExportEmpty", false, {"export", "OUT.CSV"}, {}, "", 0, "", "", {}, "OUT.CSV", exportHeader},
        {"ExportFilled", true, {"export", "OUT.CSV"}, {}, "", 0, "", "", {}, "OUT.CSV",
         exportHeader + "ANN,,none,,\"first one\"\r\nBOB,,gateway,5551234,\r\nCARL,,caller,,\"a, \"\"b\"\"\"\r\n"},
        {"ExportWithPasswords", true, {"export", "OUT.CSV", "--with-passwords"}, {}, "", 0, "", "", {}, "OUT.CSV",
         exportHeader +
             "ANN,annpw,none,,\"first one\"\r\nBOB,bobpw,gateway,5551234,\r\nCARL,carlpw,caller,,\"a, \"\"b\"\"\"\r\n"},
        {"ExportPasswordsNotOverAFile", true, {"export", "IN.CSV", "--with-passwords"}, {}, "keep", 1, "",
         "authuser: IN.CSV: exists (passwords are written to a new file only)\n", {}, "IN.CSV", "keep"},
        {"ExportNotOverTheStore", true, {"export", "PASSWORD.DTA"}, {}, "", 2, "",
         "authuser: not over the user files: PASSWORD.DTA\nTry authuser --help\n"},

        // import
        {"ImportIntoEmpty", false, {"import", "IN.CSV"}, {},
         "name,password,callback,phone,comment\r\nann,annpw,none,,first one\r\nBob,bobpw,gateway,5551234,\r\n", 0,
         "2 users imported: 2 added, 0 updated; 2 users in all\n", "",
         std::vector<User>{filled[0], filled[1]}},
        {"ImportOneIntoEmpty", false, {"import", "IN.CSV"}, {}, "name,password\r\nann,annpw\r\n", 0,
         "1 user imported: 1 added, 0 updated; 1 user in all\n", "", std::vector<User>{{"ANN", "annpw", "", "", CB_NONE}}},
        // Columns in any order, some left out; an empty password keeps the old one.
        {"ImportReplaceKeepsWhatIsLeftOut", true, {"import", "IN.CSV", "--replace"}, {},
         "comment,name,password\nnew comment,ann,\n,dan,dpw\n", 0,
         "2 users imported: 1 added, 1 updated; 4 users in all\n", "",
         with(with(filled, {"ANN", "annpw", "new comment", "", CB_NONE}), {"DAN", "dpw", "", "", CB_NONE})},
        {"ImportBadRows", true, {"import", "IN.CSV"}, {},
         "name,password,callback,phone\n"
         "dan,d,gateway,\n"             // 2: no phone
         "ann,x,none,\n"                // 3: exists
         "eve,e,none,5\n"               // 4: phone without gateway
         "fay,,none,\n"                 // 5: no password
         "gil,g,sometimes,\n"           // 6: bad callback
         "hal,h\n"                      // 7: too few values
         "\"ivy,i,none,\n"              // 8: the file ends inside quotes
         , 1, "",
         "authuser: IN.CSV line 2: gateway callback needs a phone number\n"
         "authuser: IN.CSV line 3: user ANN exists (--replace updates it)\n"
         "authuser: IN.CSV line 4: a phone number needs gateway callback\n"
         "authuser: IN.CSV line 5: a new user needs a password\n"
         "authuser: IN.CSV line 6: callback must be none, caller or gateway\n"
         "authuser: IN.CSV line 7: 2 values, the header names 4\n"
         "authuser: IN.CSV line 8: the file ends inside a quoted value\n"
         "authuser: IN.CSV: 7 bad rows, nothing imported\n"},
        {"ImportRepeatedName", false, {"import", "IN.CSV"}, {}, "name,password\nann,a\nbob,b\nAnn,c\n", 1, "",
         "authuser: IN.CSV line 4: user ANN is named on line 2 already\n"
         "authuser: IN.CSV: 1 bad row, nothing imported\n",
         std::vector<User>{}},
        {"ImportUnknownColumn", true, {"import", "IN.CSV"}, {}, "name,pass\nann,a\n", 1, "",
         "authuser: IN.CSV line 1: unknown column \"pass\"\n"},
        {"ImportMissingFile", true, {"import", "NONE.CSV"}, {}, "", 1, "", "authuser: NONE.CSV: cannot be opened\n"},

        // The command line itself.
        {"NoCommand", false, {}, {}, "", 2, "", "authuser: a command is missing\nTry authuser --help\n"},
        {"UnknownCommand", false, {"purge"}, {}, "", 2, "", "authuser: unknown command: purge\nTry authuser --help\n"},
    };
    return c;
}

class AuthuserCase : public ::testing::TestWithParam<Case> {};

// Both builds run the same command on equal copies of one store. The Linux result is checked
// against the table and the DOS result mostly against the Linux one, so a failure on the Linux
// side often brings DOS failures with it.
TEST_P(AuthuserCase, BothBuildsAlike) {
    const Case &c = GetParam();
    ScratchDir base("authuser");
    amtest::makeStore(base.path, c.filledStore ? filled : std::vector<User>{});
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the files are read below. Binary mode keeps the line ends as the row gives them.
    if (!c.csv.empty()) std::ofstream(base.path / "IN.CSV", std::ios::binary) << c.csv;
    // Taken once and copied to both directories, so neither build sees what the other wrote; it is
    // also the reference for commands that must change nothing.
    const auto before = autest::filesOf(base.path);

    ScratchDir hostDir("authuser-host"), dosDir("authuser-dos");
    autest::copyFiles(before, hostDir.path);
    autest::copyFiles(before, dosDir.path);
    // The Linux build reads the password as one line, while DOS asks twice and each answer ends
    // with Return: "d" becomes "d\n" here and "d\rd\r" below.
    Outcome host = autest::runHost(hostDir.path, c.args, c.password ? *c.password + "\n" : "");
    Outcome dos = autest::runDos(dosDir.path, c.args, c.password ? *c.password + "\r" + *c.password + "\r" : "");

    EXPECT_EQ(host.status, c.status) << host.err;
    EXPECT_EQ(host.out, c.out);
    EXPECT_EQ(host.err, c.err);
    EXPECT_EQ(dos.status, host.status);
    // The typed characters do not appear between the prompts, so this also checks that the
    // password is not echoed.
    const std::string prompts = c.password ? "Password: \r\nAgain: \r\n" : "";
    // On DOS, messages and normal output are expected in one stream. No row has both out and err,
    // so their order here is not put to the test.
    EXPECT_EQ(dos.out, prompts + crlf(c.err) + crlf(c.out));

    // Only the Linux directory is examined from here on; the comparison on the next line is what
    // extends the later checks to DOS. The snapshot is taken before readStore opens the store, so
    // it shows only what the command left.
    const auto after = autest::filesOf(hostDir.path);
    EXPECT_EQ(autest::differences(autest::filesOf(dosDir.path), after), "") << "the two builds left different files";
    if (!c.file.empty()) {
        // This has to be an ASSERT: at() on the next line would throw if the file were missing.
        ASSERT_TRUE(after.count(c.file)) << c.file;
        EXPECT_EQ(after.at(c.file), c.fileBytes);
    }
    auto users = amtest::readStore(hostDir.path);
    EXPECT_EQ(users, c.after ? *c.after : (c.filledStore ? filled : std::vector<User>{}));
    // Stricter than comparing users: a record rewritten or moved would show here even if the same
    // users were read back. It covers the reading commands and most of the refused ones.
    if (!c.after && c.file.empty()) {
        EXPECT_EQ(autest::differences(autest::withoutHeaders(after), autest::withoutHeaders(before)), "")
            << "nothing but the headers may be written";
    }
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores, or googletest rejects it at start-up.
INSTANTIATE_TEST_SUITE_P(Cases, AuthuserCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
