// How the programs are started, beyond their options: with a standard descriptor closed
// (`authmaint <&-`, `authfix >&-`, `dosrun ... >&-`), each program's first open would
// take that number, making the user file the keyboard or the report's destination; and
// authmaint's arguments on both builds, which touch no file.  Each row a separate run,
// no shell between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/password_pair.h"
#include "tests/support/scratch.h"
#include "tools/kfcheck/kfcheck.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
    int status = -1000;
    std::string out, err;
};

// argv run in dir, standard input from /dev/null, output and error into files; the
// descriptors in closed are closed instead; env added to the environment.
Ran run(const std::vector<std::string> &argv, const fs::path &dir, const std::vector<int> &closed = {},
        const std::string &env = "") {
    fs::path outFile = dir.parent_path() / "stdout", errFile = dir.parent_path() / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        close(in), close(out), close(err);
        for (int fd : closed) close(fd);
        if (!env.empty()) putenv(const_cast<char *>(env.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Ran r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1000;
    r.out = testsupport::readFile(outFile);
    r.err = testsupport::readFile(errFile);
    return r;
}

std::vector<std::pair<std::string, std::string>> someUsers() {
    return {{"USER01", "first"}, {"USER02", "second"}, {"USER03", "third"}};
}

bool pairIsSound(const fs::path &dir) {
    KfCheckReport r = kfCheck((dir / "PASSWORD.KEY").string(), (dir / "PASSWORD.DTA").string());
    return r.status == KFC_CLEAN;
}

class ClosedDescriptor : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(work); }
    testsupport::ScratchDir scratch{"startfd"};
    fs::path work = scratch.path / "work";
};

// The pair's bytes would otherwise be typed as keys (users with guessable passwords
// added): with nothing to read, nothing is typed, the form ends as it started (the test
// build leaves its screen in AUTHMAINT_SCREEN) and the files stay as they were.
TEST_F(ClosedDescriptor, AuthmaintWithoutStandardInput) {
    testsupport::makePair(work, someUsers());
    std::string key = testsupport::readFile(work / "PASSWORD.KEY");
    std::string data = testsupport::readFile(work / "PASSWORD.DTA");
    fs::path page = scratch.path / "page";
    Ran reference = run({AUTHMAINT_HEADLESS}, work, {}, "AUTHMAINT_SCREEN=" + page.string());
    ASSERT_EQ(reference.status, 0) << reference.err;
    std::string started = testsupport::readFile(page);
    ASSERT_FALSE(started.empty());
    for (const std::vector<int> &closed : {std::vector<int>{0}, std::vector<int>{0, 1, 2}}) {
        SCOPED_TRACE(closed.size() == 1 ? "<&-" : "<&- >&- 2>&-");
        fs::remove(page);
        Ran r = run({AUTHMAINT_HEADLESS}, work, closed, "AUTHMAINT_SCREEN=" + page.string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(testsupport::readFile(page) == started) << "keys were typed";
        EXPECT_EQ(testsupport::readFile(work / "PASSWORD.KEY"), key) << "PASSWORD.KEY changed";
        EXPECT_EQ(testsupport::readFile(work / "PASSWORD.DTA"), data) << "PASSWORD.DTA changed";
    }
}

// The report would otherwise go into a file the repair has open: authfix's own (Linux),
// or one dosrun opened for AUTHFIX.COM (whose console output dosrun writes to its own
// standard output).  The fixture's skipped records make the report long enough to be
// written out while the files are open.
TEST_F(ClosedDescriptor, RepairWithoutStandardOutput) {
    std::vector<std::pair<std::string, std::string>> users;
    for (int i = 1; i <= 150; ++i) users.push_back({"USER" + std::to_string(1000 + i), "pw" + std::to_string(i)});
    for (bool dos : {false, true}) {
        SCOPED_TRACE(dos ? "AUTHFIX.COM under dosrun" : "authfix");
        fs::remove_all(work);
        fs::create_directory(work);
        testsupport::makePair(work, users);
        {
            std::fstream k(work / "PASSWORD.KEY", std::ios::in | std::ios::out | std::ios::binary);
            k.seekp(10);   // the header's dirty flag: not closed cleanly
            k.put(1);
            // Records 2 to 140 get a lower-case name, which the repair skips and reports.
            std::fstream d(work / "PASSWORD.DTA", std::ios::in | std::ios::out | std::ios::binary);
            for (int n = 2; n <= 140; ++n) {
                d.seekp(208 + (n - 1) * USER_REC_LEN);
                d.put('u');
            }
        }
        std::vector<std::string> argv = {AUTHFIX};
        if (dos) argv = {DOSRUN, "-d", work.string(), AUTHFIX_COM};
        Ran r = run(argv, work, {1});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(pairIsSound(work));
        EXPECT_EQ(testsupport::readUsers(work).size(), 11u);
        for (const auto &e : fs::directory_iterator(work)) {
            std::string bytes = testsupport::readFile(e.path());
            EXPECT_EQ(bytes.find("skipped"), std::string::npos) << "the report went into " << e.path().filename();
            EXPECT_EQ(bytes.find("Rebuilt"), std::string::npos) << "the report went into " << e.path().filename();
        }
    }
}

// authmaint's command line: the platform's usage and version switches print and end
// with 0; anything else is refused with the usage and status 2; either way no file is
// made (the program makes the pair when neither file exists).
struct ArgCase {
    const char *name;
    std::vector<std::string> args;   // after the program; DOS rows run AUTHMNT.COM under dosrun
    bool dos;
    int status;
    const char *out, *err;           // what each starts with
};

// Standard output is a text-mode stream on both builds (CR LF); standard error is not.
const std::string HOST_USAGE = "Usage: authmaint [--help | --version]\r\n";
const std::string DOS_USAGE = "Usage: AUTHMNT [/?]\r\n";

const ArgCase ARG_CASES[] = {
    {"Help", {"--help"}, false, 0, HOST_USAGE.c_str(), ""},
    {"ShortHelp", {"-h"}, false, 0, HOST_USAGE.c_str(), ""},
    {"Version", {"--version"}, false, 0, "authmaint (Velmo DOS tools) " VELMO_VERSION "\r\n", ""},
    {"UnknownOption", {"--bogus"}, false, 2, "", "authmaint: unexpected argument: --bogus\nUsage: authmaint"},
    {"DosSwitchOnLinux", {"/?"}, false, 2, "", "authmaint: unexpected argument: /?\n"},
    {"HelpWithMore", {"--help", "x"}, false, 2, "", "authmaint: unexpected argument: --help\n"},
    {"DosHelp", {"/?"}, true, 0, DOS_USAGE.c_str(), ""},
    {"DosUnknownSwitch", {"/X"}, true, 2, "AUTHMNT: unexpected argument: /X\r\nUsage: AUTHMNT", ""},
    {"DosLinuxOption", {"--help"}, true, 2, "AUTHMNT: unexpected argument: --help\r\n", ""},
};

void PrintTo(const ArgCase &c, std::ostream *os) { *os << c.name; }

class AuthmaintArguments : public ::testing::TestWithParam<ArgCase> {};

TEST_P(AuthmaintArguments, PrintOrRefuseTouchingNothing) {
    const ArgCase &c = GetParam();
    testsupport::ScratchDir scratch("startargs");
    fs::path work = scratch.path / "work";
    fs::create_directory(work);
    std::vector<std::string> argv;
    if (c.dos) argv = {DOSRUN, "-d", work.string(), AUTHMNT_COM};
    else argv = {AUTHMAINT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Ran r = run(argv, work);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out.compare(0, strlen(c.out), c.out), 0) << r.out;
    EXPECT_EQ(r.err.compare(0, strlen(c.err), c.err), 0) << r.err;
    EXPECT_TRUE(fs::is_empty(work)) << "a file was made: " << fs::directory_iterator(work)->path();
}

INSTANTIATE_TEST_SUITE_P(Rows, AuthmaintArguments, ::testing::ValuesIn(ARG_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
