// The command lines of the tools, as a new user gets them wrong: each row runs one
// program as a separate process (no shell between) and checks its exit status and
// what it says.  No tool may crash on bad input or silently accept it.
#include "keyfile/keyfile.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a row expects of its run.
struct Row {
    const char *name;                  // test name: tool_What
    std::vector<std::string> argv;     // {KAL}, {S} (the scratch directory) expanded
    std::vector<std::string> env;      // added to the environment ("NAME=value")
    int status;                        // exit status, or -signal when killed by one
    const char *says;                  // text expected on stdout or stderr ("" = none)
    int stderrLines = -1;              // exact number of lines on stderr (-1: any)
    int interrupt = 0;                 // signal sent once a scratch folder appears in TMPDIR
};

const std::string LONG_TAIL(160, 'a');

const Row ROWS[] = {
    // dosrun
    {"dosrun_KeyFileIsADirectory", {DOSRUN, "-k", ".", "{KAL}"}, {}, 66, "key file .: is a directory"},
    {"dosrun_KeysFromStandardInputAreNoFileName", {DOSRUN, "-k", "-", "{KAL}", "/?"}, {}, 0, "Usage: KALOVREN"},
    {"dosrun_MachineIsADirectory", {DOSRUN, "-m", ".", "{KAL}"}, {}, 66, "machine description .: is a directory"},
    // Every fault of the machine description says so: "dosrun: /dev/null: not a regular
    // file" would read as the program's own fault.
    {"dosrun_MachineIsADevice", {DOSRUN, "-m", "/dev/null", "{KAL}"}, {}, 66, "dosrun: machine description /dev/null: not a regular file", 1},
    {"dosrun_MachineIsMalformed", {DOSRUN, "-m", "plain", "{KAL}"}, {}, 66, "dosrun: machine description plain: line 1: ", 1},
    {"dosrun_DriveIsAPlainFile", {DOSRUN, "-d", "{S}/plain", "{KAL}"}, {}, 66, "plain: not a directory"},
    {"dosrun_TailLongerThanDosPasses", {DOSRUN, "{KAL}", LONG_TAIL}, {}, 64, "command tail too long (161 characters", 2},
    {"dosrun_HelpGivesTheLongTailItsStatus", {DOSRUN, "--help"}, {}, 0, "64  bad command line, also a command tail longer than 126"},
    {"dosrun_LongOptionWithJoinedValue", {DOSRUN, "--machine={S}/pc.txt", "{KAL}", "/?"}, {}, 0, "Usage: KALOVREN"},
    {"dosrun_LongOptionWithSeparateValue", {DOSRUN, "--machine", "{S}/pc.txt", "{KAL}", "/?"}, {}, 0, "Usage: KALOVREN"},
    {"dosrun_ShortOptionWithJoinedValue", {DOSRUN, "-n1000", "{KAL}"}, {}, 70, "instruction limit"},
    {"dosrun_UnknownOptionIsOneLineAndAPointer", {DOSRUN, "--bogus", "{KAL}"}, {}, 64, "dosrun: unknown option --bogus\nTry 'dosrun --help'", 2},
    {"dosrun_MissingValueIsOneLineAndAPointer", {DOSRUN, "-n"}, {}, 64, "option -n needs a value", 2},
    {"dosrun_BadCountIsOneLineAndAPointer", {DOSRUN, "-n", "1e3", "{KAL}"}, {}, 64, "bad instruction count '1e3'", 2},
    {"dosrun_ScreenFileIsADirectory", {DOSRUN, "-s", ".", "{KAL}"}, {}, 66, "screen file .: is a directory"},
    {"dosrun_VersionIsTheProjects", {DOSRUN, "--version", "{KAL}"}, {}, 0, "dosrun (Velmo DOS tools) " VELMO_VERSION "\n"},
    // kalovren
    {"kalovren_MachineIsADirectory", {KALOVREN}, {"PCSIM_MACHINE=."}, 2, "is a directory"},
    // --version answers before the simulated PC is built, so a bad machine cannot stop it.
    {"kalovren_VersionNeedsNoMachine", {KALOVREN, "--version"}, {"PCSIM_MACHINE=."}, 0, "kalovren (Velmo DOS tools) " VELMO_VERSION "\r\n"},
    // kfcheck
    {"kfcheck_IndexIsADirectory", {KFCHECK, "."}, {}, 2, "kfcheck: .: is a directory"},
    {"kfcheck_DataFileIsADirectory", {KFCHECK, "{S}/X.KEY", "."}, {}, 2, "kfcheck: .: is a directory"},
    {"kfcheck_HelpListsTheStatuses", {KFCHECK, "--help"}, {}, 0, "0  sound\n  1  damaged"},
    {"kfcheck_ShortHelpListsTheDirtyStatus", {KFCHECK, "-h"}, {}, 0, "3  structurally sound but marked dirty"},
    {"kfcheck_HelpListsTheInUseStatus", {KFCHECK, "--help"}, {}, 0, "4  in use: another program holds a file"},
    {"kfcheck_HelpListsTheLostReportStatus", {KFCHECK, "--help"}, {}, 0, "5  the report could not be written"},
    {"kfcheck_SwappedArguments", {KFCHECK, "{S}/X.DTA", "{S}/X.KEY"}, {}, 2, "the first argument must be the index"},
    {"kfcheck_MissingFile", {KFCHECK, "{S}/NONE.KEY"}, {}, 2, "NONE.KEY: No such file or directory"},
    {"kfcheck_ShortFile", {KFCHECK, "{S}/short"}, {}, 2, "short: too short for a keyed file (10 bytes"},
    {"kfcheck_NoFile", {KFCHECK}, {}, 2, "no file given", 2},
    {"kfcheck_SoundPair", {KFCHECK, "{S}/X.KEY", "{S}/X.DTA"}, {}, 0, "clean"},
    // the benchmarks
    {"kfbench_CountBeyondRange", {KFBENCH, "99999999999"}, {}, 2, "'99999999999' is not a number of users from 1 to", 2},
    {"kfbench_CountWithExponent", {KFBENCH, "1e3"}, {}, 2, "'1e3' is not a number of users", 2},
    {"kfbench_Help", {KFBENCH, "--help"}, {}, 0, "usage: kfbench [--durable-max N] [N ...]"},
    {"kfbench_DurableMaxWithoutCount", {KFBENCH, "--durable-max"}, {}, 2, "'' is not a number of users from 0 to", 2},
    {"kfbench_DurableMaxNotACount", {KFBENCH, "--durable-max", "-1", "1000"}, {}, 2, "'-1' is not a number of users from 0 to", 2},
    {"kfbench_InterruptedLeavesNoFolder", {KFBENCH, "1000000"}, {}, -SIGINT, "", -1, SIGINT},
    {"kalovrenbench_Help", {KALOVREN_BENCH, "--help"}, {}, 0, "usage: kalovren_bench"},
    {"kalovrenbench_UnexpectedArgument", {KALOVREN_BENCH, "x"}, {}, 2, "unexpected argument x", 2},
    {"kalovrenbench_TerminatedLeavesNoFolder", {KALOVREN_BENCH}, {}, -SIGTERM, "", -1, SIGTERM},
};

std::string expand(std::string s, const fs::path &scratch) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"{KAL}", KALOVREN_COM}, {"{S}", scratch.string()}}) {
        for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    }
    return s;
}

void spit(const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

bool hasEntries(const fs::path &dir) { return fs::directory_iterator(dir) != fs::directory_iterator(); }

struct Ran {
    int status = -1000;   // exit status, or -signal
    std::string out, err;
};

// Runs argv in cwd with env added and standard input from /dev/null; with interrupt,
// sends that signal once something appears in tmpdir (the program's TMPDIR).
Ran run(const std::vector<std::string> &argv, const std::vector<std::string> &env, const fs::path &cwd,
        const fs::path &tmpdir, int interrupt) {
    fs::path outFile = tmpdir.parent_path() / "stdout", errFile = tmpdir.parent_path() / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Ran r;
    if (pid < 0) return r;
    int st = 0;
    if (interrupt) {
        // The benchmark makes its folder first thing; it would run for minutes more.
        while (!hasEntries(tmpdir) && waitpid(pid, &st, WNOHANG) == 0) usleep(2000);
        kill(pid, interrupt);
    }
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1000;
    r.out = testsupport::readFile(outFile);
    r.err = testsupport::readFile(errFile);
    return r;
}

class CommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(CommandLine, StatusAndMessage) {
    const Row &row = GetParam();
    testsupport::ScratchDir scratch("cmdline");
    fs::path work = scratch.path / "work", tmp = scratch.path / "tmp";
    fs::create_directory(work);
    fs::create_directory(tmp);
    spit(work / "plain", "not a directory\n");
    spit(work / "short", "0123456789");
    spit(work / "pc.txt", "uart 3F8 16550A irq=4 device=modem\n");
    // An empty user file pair, as authmaint creates it (the header keeps the name).
    fs::path old = fs::current_path();
    fs::current_path(work);
    EXPECT_GE(filCreate("X.KEY", 19, 1, 0), 0);
    EXPECT_GE(filCreate("X.DTA", 394, KF_TYPE_DATA, 0), 0);
    filCloseAll();
    fs::current_path(old);

    std::vector<std::string> argv;
    for (const std::string &a : row.argv) argv.push_back(expand(a, work));
    Ran r = run(argv, row.env, work, tmp, row.interrupt);

    EXPECT_EQ(r.status, row.status) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << "expected \"" << row.says << "\" in:\n"
                                                                 << r.out << r.err;
    if (row.stderrLines >= 0) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), row.stderrLines) << r.err;
        EXPECT_EQ(r.err.find("\n  -"), std::string::npos) << "a usage error printed the whole help:\n" << r.err;
    }
    EXPECT_FALSE(hasEntries(tmp)) << "left behind in the temporary directory: " << fs::directory_iterator(tmp)->path();
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
