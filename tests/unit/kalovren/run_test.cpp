// Whole runs of the host build over simulated machines: the shared table of cases
// (run_cases.h) run in this process over the host hardware layer, so the machine's
// state and access log can be checked; and the kalovren program itself, which finds
// its machine through PCSIM_MACHINE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kalovren/kalovren.h"
#include "pcsim/pc.h"
#include "platform/host/host_pc.h"
#include "platform/host/textmode.h"
#include "tests/support/scratch.h"
#include "tests/unit/kalovren/run_cases.h"

#undef fopen

namespace fs = std::filesystem;

namespace {

using testsupport::ScratchDir;
using testsupport::readFile;

// kalMain with descriptor 1 captured into *fd1 and stdout, for the run, the stream
// makeStdout() opens (it may be one over descriptor 1 itself).
template <typename MakeStdout>
int runKalMain(const std::vector<std::string> &args, MakeStdout makeStdout, std::string *fd1) {
    std::vector<std::string> all = {"kalovren"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    fflush(stdout);
    std::string tmpl = (fs::temp_directory_path() / "kalout.XXXXXX").string();
    int fd = mkstemp(tmpl.data());
    unlink(tmpl.c_str());
    int saved = dup(1);
    dup2(fd, 1);
    FILE *old = stdout;
    stdout = makeStdout();
    int status = kalMain(static_cast<int>(all.size()), argv.data());
    fflush(stdout);
    fclose(stdout);
    stdout = old;
    dup2(saved, 1);
    close(saved);

    fd1->clear();
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) fd1->append(buf, static_cast<size_t>(n));
    close(fd);
    return status;
}

// kalMain with its console (formatted output and the direct path, both on descriptor
// 1) captured in text mode, as the program has it.
int runCaptured(const std::vector<std::string> &args, std::string *console) {
    return runKalMain(args, [] { plHostTextStdout(); return stdout; }, console);
}

class KalovrenHostRun : public ::testing::TestWithParam<kalcases::RunCase> {};

TEST_P(KalovrenHostRun, BytesStatusAndMachineState) {
    const kalcases::RunCase &c = GetParam();
    std::string error;
    pcsim::Pc *pc = pcsim::pcCreateFromText(c.machine, &error);
    ASSERT_NE(pc, nullptr) << error;
    hostPcInstall(pc);
    if (c.setup) c.setup(pc);
    ScratchDir dir;
    fs::path old = fs::current_path();
    fs::current_path(dir.path);
    if (c.blockReport) fs::create_directory(dir.path / "kalovren.ini");
    if (c.oldReport) std::ofstream(dir.path / "kalovren.ini", std::ios::binary) << *c.oldReport;

    kalcases::RunOutcome o;
    o.before = pcsim::pcState(pc);
    pcsim::pcClearAccessLog(pc);
    uint64_t start = pcsim::pcNow(pc);
    o.status = runCaptured(c.args, &o.console);
    o.elapsedNs = pcsim::pcNow(pc) - start;
    o.after = pcsim::pcState(pc);
    o.log = pcsim::pcAccessLog(pc);
    fs::current_path(old);
    o.reportExists = fs::is_regular_file(dir.path / "kalovren.ini");
    if (o.reportExists) o.report = readFile(dir.path / "kalovren.ini");
    kalcases::checkRun(c, o);
    EXPECT_TRUE(hostIntsEnabled());

    hostPcReset();
    pcsim::pcDestroy(pc);
}

INSTANTIATE_TEST_SUITE_P(Cases, KalovrenHostRun, ::testing::ValuesIn(kalcases::runCases()),
                         [](const ::testing::TestParamInfo<kalcases::RunCase> &i) { return std::string(i.param.name); });

// A board with more channels than the table holds: the first 32 are tested, and the
// channel numbers handed to the driver run on from the first one.  Host only: 32
// reply windows of four to five ticks are long for the emulator.
TEST(KalovrenBoardRun, CountCappedAt32) {
    std::string error;
    pcsim::Pc *pc = pcsim::pcCreateFromText("board channels=40 first=100 port=2A0 irq=7 address=C800 modems=0,31,32\n",
                                            &error);
    ASSERT_NE(pc, nullptr) << error;
    hostPcInstall(pc);
    ScratchDir dir;
    fs::path old = fs::current_path();
    fs::current_path(dir.path);
    std::string console;
    EXPECT_EQ(runCaptured({"/D"}, &console), 32);
    fs::current_path(old);
    std::string rows;
    for (int i = 1; i <= 32; ++i) {
        char b[16];
        snprintf(b, sizeof b, "\r\n%04X\t%s", i, i == 1 || i == 32 ? "Y" : "N");
        rows += b;
    }
    EXPECT_EQ(console, kalcases::BANNER + "\r\nDigiBoard:\r\nPort 2A0h\r\nIRQ 7\r\nAddress C800\r\nChannel\tModem" + rows);
    hostPcReset();
    pcsim::pcDestroy(pc);
}

// ---------------------------------------------------------------- the two console paths

// Formatted output and direct console output end up side by side on the console, so the
// bytes alone do not tell which path a text took; other software relies on it all the
// same (direct output is not buffered with the rest).  Here formatted output goes to a
// text-mode stream of the test's own and the direct path's bytes to descriptor 1.
ssize_t formattedWrite(void *cookie, const char *buf, size_t size) {
    std::string *out = static_cast<std::string *>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n') out->push_back('\r');
        out->push_back(buf[i]);
    }
    return static_cast<ssize_t>(size);
}

int runSplit(const std::vector<std::string> &args, std::string *direct, std::string *formatted) {
    formatted->clear();
    return runKalMain(args, [formatted] {
        cookie_io_functions_t io = {nullptr, formattedWrite, nullptr, nullptr};
        return fopencookie(formatted, "w", io);
    }, direct);
}

struct PathCase {
    const char *name;
    std::string machine;
    std::vector<std::string> args;
    bool blockReport;
    std::string direct, formatted;
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

const std::string BUILD = "Built Oct 13 1995 10:48:09\r\n";
const std::string FORMATTED_BANNER =
    "KALOVREN UART Detection Utility\r\nVersion  2.02.00  "
    "Copyright (C) 1995 Velmo Communications Inc. All rights reserved.\r\n\r\n";

class KalovrenConsolePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(KalovrenConsolePaths, EachTextOnItsOwnPath) {
    const PathCase &c = GetParam();
    std::string error;
    pcsim::Pc *pc = pcsim::pcCreateFromText(c.machine, &error);
    ASSERT_NE(pc, nullptr) << error;
    hostPcInstall(pc);
    ScratchDir dir;
    if (c.blockReport) fs::create_directory(dir.path / "kalovren.ini");
    fs::path old = fs::current_path();
    fs::current_path(dir.path);
    std::string direct, formatted;
    runSplit(c.args, &direct, &formatted);
    fs::current_path(old);
    EXPECT_EQ(direct, c.direct);
    EXPECT_EQ(formatted, c.formatted);
    hostPcReset();
    pcsim::pcDestroy(pc);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, KalovrenConsolePaths,
    ::testing::Values(
        PathCase{"UnknownOption", kalcases::M_DEFAULT, {"/X"}, false, "Invalid command line option.\r\n", ""},
        PathCase{"InvalidAddress", kalcases::M_DEFAULT, {"FF"}, false, "", "Invalid IO address specified: FF\r\n"},
        PathCase{"ReportCannotBeCreated", kalcases::M_DEFAULT, {"/F"}, true, "Report file open failed", ""},
        PathCase{"Usage", kalcases::M_DEFAULT, {"/?"}, false, BUILD, FORMATTED_BANNER + kalcases::USAGE},
        PathCase{"GivenPortsUnderWindows", "windows ax=1680\nuart 3F8 16550A irq=4\n", {"/V", "3F8"}, false,
                 BUILD + "Windows is running. Results may not be accurate!\r\nChecking ports: ",
                 FORMATTED_BANNER + "Possibly taken IRQ vectors: \r\n03F8  \r\nPort\tType\tIRQ\r\n03F8\t16550A\t4 "},
        PathCase{"ScanOfNothing", kalcases::M_EMPTY, {}, false, BUILD + "Scanning for UARTs...",
                 FORMATTED_BANNER + "No UARTs detected"},
        PathCase{"Board", kalcases::M_BOARD, {"/D"}, false, BUILD,
                 FORMATTED_BANNER + "\r\nDigiBoard:\r\nPort 320h\r\nIRQ 10\r\nAddress D800\r\nChannel\tModem"
                                    "\r\n0001\tN\r\n0002\tY\r\n0003\tN\r\n0004\tY"}),
    [](const ::testing::TestParamInfo<PathCase> &i) { return std::string(i.param.name); });

// A report whose bytes cannot be written when the file is closed (the disk is full):
// the run says so with status 255 instead of the 0 of a good report, and the report
// that was there stays as it was.  Host only: a file-size limit of a few bytes stands
// in for the full disk (its signal ignored, so the write fails with EFBIG).
TEST(KalovrenReportRun, CloseFailureEnds255) {
    std::string error;
    pcsim::Pc *pc = pcsim::pcCreateFromText(kalcases::M_DEFAULT, &error);
    ASSERT_NE(pc, nullptr) << error;
    hostPcInstall(pc);
    ScratchDir dir;
    { std::ofstream(dir.path / "kalovren.ini") << "old report\r\n"; }
    fs::path old = fs::current_path();
    fs::current_path(dir.path);
    struct rlimit was;
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit tiny = was;
    tiny.rlim_cur = 8;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tiny);
    std::string console;
    int status = runCaptured({"/F", "3F8"}, &console);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, oldHandler);
    fs::current_path(old);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(console, "");
    EXPECT_EQ(readFile(dir.path / "kalovren.ini"), "old report\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1)
        << "the unfinished new report is left behind";
    hostPcReset();
    pcsim::pcDestroy(pc);
}

// Somebody else's link under the report's name (a shared directory, an unpacked
// archive): the report replaces the link and never writes or truncates what it points
// at; a report already there keeps its permission bits.
TEST(KalovrenReportRun, ReportReplacesALinkNeverWritesThroughIt) {
    std::string error;
    pcsim::Pc *pc = pcsim::pcCreateFromText(kalcases::M_DEFAULT, &error);
    ASSERT_NE(pc, nullptr) << error;
    hostPcInstall(pc);
    ScratchDir dir;
    fs::create_directory(dir.path / "work");
    { std::ofstream(dir.path / "victim") << "victim"; }
    fs::create_symlink("../victim", dir.path / "work" / "kalovren.ini");
    fs::path old = fs::current_path();
    fs::current_path(dir.path / "work");
    std::string console;
    EXPECT_EQ(runCaptured({"/F", "3F8"}, &console), 0);
    fs::permissions("kalovren.ini", fs::perms(0640));
    EXPECT_EQ(runCaptured({"/F", "3F8"}, &console), 0);
    fs::current_path(old);
    EXPECT_EQ(readFile(dir.path / "victim"), "victim");
    fs::path report = dir.path / "work" / "kalovren.ini";
    EXPECT_FALSE(fs::is_symlink(report));
    EXPECT_EQ(readFile(report).substr(0, 12), "[KALOVREN]\r\n");
    EXPECT_EQ(fs::status(report).permissions(), fs::perms(0640));
    hostPcReset();
    pcsim::pcDestroy(pc);
}

// ---------------------------------------------------------------- the program itself

const kalcases::RunCase &caseNamed(const std::string &name) {
    static const std::vector<kalcases::RunCase> all = kalcases::runCases();
    for (const kalcases::RunCase &c : all)
        if (name == c.name) return c;
    abort();
}

// Runs the kalovren program in dir with PCSIM_MACHINE set to machineFile ("" = unset).
int runProgram(const fs::path &dir, const std::string &machineFile, const std::vector<std::string> &args,
               std::string *out) {
    using testsupport::shellQuote;
    std::string cmd = "cd " + shellQuote(dir.string()) + " && " +
                      (machineFile.empty() ? "env -u PCSIM_MACHINE" : "env PCSIM_MACHINE=" + shellQuote(machineFile)) +
                      " " + shellQuote(KALOVREN_HOST);
    for (const std::string &a : args) cmd += " " + shellQuote(a);
    return testsupport::runCommand(cmd, out);
}

TEST(KalovrenProgram, DefaultMachineWithoutSetting) {
    const kalcases::RunCase &c = caseNamed("ScanDefaultMachineWithModemTest");
    ScratchDir dir;
    std::string out;
    EXPECT_EQ(runProgram(dir.path, "", c.args, &out), c.status);
    EXPECT_EQ(out, *c.console);
}

TEST(KalovrenProgram, MachineFromTheSetting) {
    for (const char *name : {"ModemsEchoOkSilentAndFlood", "EveryTypeInReport"}) {
        const kalcases::RunCase &c = caseNamed(name);
        ScratchDir dir;
        fs::path machine = dir.path / "machine.txt";
        std::ofstream(machine) << c.machine;
        fs::create_directory(dir.path / "run");
        std::string out;
        EXPECT_EQ(runProgram(dir.path / "run", machine.string(), c.args, &out), c.status) << name;
        if (c.console) {
            EXPECT_EQ(out, *c.console) << name;
        }
        if (c.report) {
            EXPECT_EQ(readFile(dir.path / "run" / "kalovren.ini"), *c.report) << name;
        }
    }
}

// The description is read before the banner: a bad one ends the run with status 2, a
// message naming the file (and the line) on standard error and nothing on standard
// output.
TEST(KalovrenProgram, UnreadableMachineDescriptionEndsTheRun) {
    const struct {
        const char *name;
        const char *text;   // null: no such file
        const char *message;
    } cases[] = {
        {"unknown UART type", "uart 3F8 16551\n", "machine.txt: line 1: "},
        {"bad third line", "uart 3F8 16550A\nuart 2F8 16450\nmodem\n", "machine.txt: line 3: "},
        {"missing file", nullptr, "machine.txt: "},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        fs::path machine = dir.path / "machine.txt";
        if (c.text) std::ofstream(machine) << c.text;
        fs::path err = dir.path / "stderr.txt";
        std::string out;
        std::string cmd = "cd '" + dir.path.string() + "' && env PCSIM_MACHINE='" + machine.string() + "' '" KALOVREN_HOST
                          "' 3F8 2>'" + err.string() + "'";
        EXPECT_EQ(testsupport::runCommand(cmd, &out), 2) << c.name;
        EXPECT_EQ(out, "") << c.name << ": nothing before the error";
        std::string message = readFile(err);
        EXPECT_EQ(message.rfind("PCSIM_MACHINE: ", 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

}  // namespace
