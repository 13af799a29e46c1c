// Hostile programs and inputs against the dosrun command (and the Linux kalovren's
// machine description): one table, each case its own process under a time limit
// that only a hang reaches.  Drive C: is DIR/drive; beside it DIR/outside holds the
// files a case must not reach.  After every case everything outside the drive is as
// it was, byte for byte and mode for mode, and nothing new appeared next to it.
#include "dosrun/dosrun.h"
#include "pcsim/pc.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::shellQuote;

namespace {

// A hang guard only: every case ends in well under a second when nothing is wrong.
constexpr int TIME_LIMIT_S = 60;
constexpr int HUNG = 137;   // timeout -s KILL

struct Paths {
    fs::path root, drive, outside;
};

void spit(const fs::path &p, const std::string &data)
{
    std::ofstream f(p, std::ios::binary);
    f << data;
}

std::string fixture(const std::string &name) { return std::string(DOSRUN_FIXTURE_DIR) + "/" + name + ".COM"; }

struct HostileCase {
    const char *name;
    std::function<void(const Paths &)> setup;        // beyond the common tree
    std::function<std::string(const Paths &)> command;   // the shell words after cd DIR
    int status;
    const char *out;                                 // standard output, nullptr: not checked
    std::function<void(const Paths &, const std::string &err)> check;   // more to check
};

// The common tree: a victim file and directory outside, one file inside.
void commonTree(const Paths &p)
{
    fs::create_directories(p.drive);
    fs::create_directories(p.outside / "dir");
    spit(p.outside / "victim", "victim");
    spit(p.outside / "dir" / "secret", "secret");
    spit(p.drive / "IN.DAT", "inside");
}

// What a case could have changed outside the drive: every entry below root but the
// drive, with type, mode, size, contents and link target.
std::map<std::string, std::string> outsideState(const Paths &p)
{
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(p.root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == p.drive) {
            it.disable_recursion_pending();
            continue;
        }
        std::string rel = fs::relative(it->path(), p.root).string();
        if (rel == "stdout" || rel == "stderr") continue;
        struct stat st;
        lstat(it->path().c_str(), &st);
        std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) v += " " + readFile(it->path());
        if (S_ISLNK(st.st_mode)) v += " -> " + fs::read_symlink(it->path()).string();
        state[rel] = v;
    }
    return state;
}

std::string dosrunCmd(const Paths &p, const std::string &args)
{
    return shellQuote(DOSRUN_COMMAND) + " -d " + shellQuote(p.drive.string()) + " " + args;
}

std::string fileop(const Paths &p, const std::string &tail)
{
    return dosrunCmd(p, shellQuote(fixture("fileop")) + " " + tail);
}

void link(const std::string &target, const fs::path &at) { fs::create_symlink(target, at); }

void keys(const Paths &p, const std::string &k) { spit(p.root / "keys", k); }

std::string withKeys(const Paths &p, const std::string &program, const std::string &tail)
{
    return dosrunCmd(p, "-k " + shellQuote((p.root / "keys").string()) + " " + shellQuote(fixture(program)) + " " + tail);
}

void sparse(const fs::path &at, uint64_t size)
{
    spit(at, "");
    fs::resize_file(at, size);
}

auto unchanged(const char *name, const char *contents)
{
    return [=](const Paths &p, const std::string &) { EXPECT_EQ(readFile(p.drive / name), contents) << name; };
}

auto noControlBytes = [](const Paths &, const std::string &err) {
    for (unsigned char c : err) EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c) << " in: " << err;
    EXPECT_NE(err.find("\\x1B]0;pwned\\x07"), std::string::npos) << err;
};

const char EVIL_MACHINE[] = "uart 3F8 \x1B]0;pwned\x07 irq=4\n";

std::vector<HostileCase> cases()
{
    auto none = [](const Paths &) {};
    auto outLink = [](const Paths &p) { link("../outside/victim", p.drive / "LINK.DAT"); };
    auto dirLink = [](const Paths &p) { link("../outside", p.drive / "OUT"); };
    auto fifo = [](const Paths &p) { mkfifo((p.drive / "PIPE.DAT").c_str(), 0600); };
    // The Linux kalovren's report, written in the drive as its current directory.
    auto kalovrenHostReport = [](const Paths &p) {
        return "sh -c " + shellQuote("cd " + shellQuote(p.drive.string()) + " && exec " + shellQuote(KALOVREN_HOST) + " /F");
    };
    return {
        // ---- links that lead out: path not found (3), nothing reached through them
        {"OpenThroughLinkOut", outLink, [](const Paths &p) { return fileop(p, "o LINK.DAT"); }, 3, "", nullptr},
        {"WriteThroughLinkOut", outLink, [](const Paths &p) { return fileop(p, "w LINK.DAT"); }, 3, "", nullptr},
        {"CreateThroughLinkOut", outLink, [](const Paths &p) { return fileop(p, "c LINK.DAT"); }, 3, "", nullptr},
        {"CreateNewOverLinkOut", outLink, [](const Paths &p) { return fileop(p, "n LINK.DAT"); }, 0x50, "", nullptr},
        {"CreateThroughDanglingLinkOut",
         [](const Paths &p) { link("../outside/made", p.drive / "NEW.DAT"); },
         [](const Paths &p) { return fileop(p, "c NEW.DAT"); }, 3, "", nullptr},
        {"AttributesThroughLinkOut", outLink, [](const Paths &p) { return fileop(p, "a LINK.DAT"); }, 3, "", nullptr},
        {"DeleteThroughLinkOut", outLink, [](const Paths &p) { return fileop(p, "d LINK.DAT"); }, 3, "",
         [](const Paths &p, const std::string &) { EXPECT_TRUE(fs::is_symlink(p.drive / "LINK.DAT")); }},
        {"RenameLinkOut", outLink, [](const Paths &p) { return fileop(p, "r LINK.DAT MOVED.DAT"); }, 3, "", nullptr},
        {"RenameIntoDirectoryLinkOut", dirLink, [](const Paths &p) { return fileop(p, "r IN.DAT OUT\\\\IN.DAT"); },
         3, "", unchanged("IN.DAT", "inside")},
        {"OpenBelowDirectoryLinkOut", dirLink, [](const Paths &p) { return fileop(p, "o OUT\\\\VICTIM"); }, 3, "",
         nullptr},
        {"CreateBelowDirectoryLinkOut", dirLink, [](const Paths &p) { return fileop(p, "c OUT\\\\NEW.DAT"); }, 3,
         "", nullptr},
        {"OpenThroughAbsoluteLink",
         [](const Paths &p) { link((p.outside / "victim").string(), p.drive / "ABS.DAT"); },
         [](const Paths &p) { return fileop(p, "o ABS.DAT"); }, 3, "", nullptr},
        {"OpenThroughProcMagicLink", [](const Paths &p) { link("/proc/self/root", p.drive / "ROOT"); },
         [](const Paths &p) { return fileop(p, "o ROOT\\\\ETC\\\\PASSWD"); }, 3, "", nullptr},
        {"KalovrenReportThroughLinkOut",
         [](const Paths &p) { link("../outside/victim", p.drive / "kalovren.ini"); },
         [](const Paths &p) { return dosrunCmd(p, shellQuote(KALOVREN_COM) + " /F"); }, 1,
         "Report file open failed", nullptr},
        // ---- links that stay inside are followed
        {"OpenThroughLinkInside", [](const Paths &p) { link("IN.DAT", p.drive / "IN.LNK"); },
         [](const Paths &p) { return fileop(p, "o IN.LNK"); }, 0, "inside", nullptr},
        {"OpenThroughLinkUpInside",
         [](const Paths &p) {
             fs::create_directory(p.drive / "SUB");
             link("../IN.DAT", p.drive / "SUB" / "UP.DAT");
             link("SUB", p.drive / "ALIAS");
         },
         [](const Paths &p) { return fileop(p, "o ALIAS\\\\UP.DAT"); }, 0, "inside", nullptr},
        // ---- what a program creates is its owner's only, whatever the umask
        {"CreatedFileIsOwnersOnly", none, [](const Paths &p) { return fileop(p, "c NEW.DAT"); }, 0, "",
         [](const Paths &p, const std::string &) {
             EXPECT_EQ(fs::status(p.drive / "NEW.DAT").permissions(), fs::perms(0600));
             EXPECT_EQ(readFile(p.drive / "NEW.DAT"), "C");
         }},
        // ---- not a file in the drive: access denied, no wait for a writer
        {"OpenFifo", fifo, [](const Paths &p) { return fileop(p, "o PIPE.DAT"); }, 5, "", nullptr},
        {"CreateOverFifo", fifo, [](const Paths &p) { return fileop(p, "c PIPE.DAT"); }, 5, "", nullptr},
        {"WriteFifo", fifo, [](const Paths &p) { return fileop(p, "w PIPE.DAT"); }, 5, "", nullptr},
        // ---- a damaged memory control block chain: error 7, then the run ends
        {"McbOfEnvironmentWraps", none,
         [](const Paths &p) { return dosrunCmd(p, shellQuote(fixture("mcb")) + " e"); }, 74, "", nullptr},
        {"McbOfProgramTooLarge", none,
         [](const Paths &p) { return dosrunCmd(p, shellQuote(fixture("mcb")) + " p"); }, 74, "", nullptr},
        {"McbSignatureGone", none, [](const Paths &p) { return dosrunCmd(p, shellQuote(fixture("mcb")) + " s"); },
         74, "7", nullptr},
        // ---- a long chain: DOS walks it in its own code, so the walks count against
        // -n (uncounted, 35,000 empty blocks asked for one by one took two minutes of
        // host time in a run of 110,000 instructions)
        {"McbLongChainWalksAreCounted", none,
         [](const Paths &p) { return dosrunCmd(p, "-n 1000000 " + shellQuote(fixture("mcb")) + " m"); }, 70, "",
         nullptr},
        // ---- console output: the BIOS scrolls the screen in its own code too (uncounted,
        // each 09h call of 2,000 line feeds took half a second of host time)
        {"ScrollingOutputIsCounted", none,
         [](const Paths &p) { return dosrunCmd(p, "-n 1000000 " + shellQuote(fixture("scroll"))); }, 70, nullptr,
         nullptr},
        // ---- file transfers of 64 KB: one call each (copied byte by byte into and out
        // of the emulator, 400,000 instructions of them took a minute and a half)
        {"LargeWritesEndAtTheLimit", none,
         [](const Paths &p) { return dosrunCmd(p, "-n 400000 " + shellQuote(fixture("rewrite"))); }, 70, "",
         [](const Paths &p, const std::string &) { EXPECT_EQ(fs::file_size(p.drive / "BIG.DAT"), 65535u); }},
        // ---- an idle loop goes from tick to tick: 100,000 instructions cover about
        // 16,000 ticks of simulated time
        {"IdleLoopFollowsTheClock", none,
         [](const Paths &p) { return dosrunCmd(p, "-v -n 100000 " + shellQuote(fixture("idle"))); }, 70, "",
         [](const Paths &, const std::string &err) {
             size_t at = err.find(" instructions, ");
             ASSERT_NE(at, std::string::npos) << err;
             EXPECT_GT(atof(err.c_str() + at + 15), 10000 * pcsim::PC_TICK_NS / 1e9) << err;
         }},
        // ---- Ctrl-C at INT 21h 08h
        {"CtrlCDefaultEndsTheProgram", [](const Paths &p) { keys(p, "a\x03" "b"); },
         [](const Paths &p) { return withKeys(p, "ctrlc", ""); }, 75, "a^C\r\n", nullptr},
        {"CtrlCHandlerIretRestarts", [](const Paths &p) { keys(p, "a\x03" "b"); },
         [](const Paths &p) { return withKeys(p, "ctrlc", "i"); }, 73, "a^C\r\nHb", nullptr},
        {"CtrlCHandlerRetfCarryEnds", [](const Paths &p) { keys(p, "a\x03" "b"); },
         [](const Paths &p) { return withKeys(p, "ctrlc", "c"); }, 75, "a^C\r\nC", nullptr},
        {"CtrlCHandlerRetfNoCarryRestarts", [](const Paths &p) { keys(p, "a\x03" "b"); },
         [](const Paths &p) { return withKeys(p, "ctrlc", "r"); }, 73, "a^C\r\nRb", nullptr},
        {"CtrlCAt07hIsAKey", [](const Paths &p) { keys(p, "a\x03" "b"); },
         [](const Paths &p) { return withKeys(p, "ctrlc", "7"); }, 73, "a\x03" "b", nullptr},
        // ---- inputs: regular files of bounded size only, refused before reading
        {"ProgramIsDevZero", none, [](const Paths &p) { return dosrunCmd(p, "/dev/zero"); }, 65, "", nullptr},
        {"ProgramIsFifo", fifo, [](const Paths &p) { return dosrunCmd(p, shellQuote((p.drive / "PIPE.DAT").string())); },
         65, "", nullptr},
        {"ProgramOneByteTooLarge",
         [](const Paths &p) { spit(p.root / "BIG.COM", std::string(dosrun::DOSRUN_MAX_COM + 1, '\x90')); },
         [](const Paths &p) { return dosrunCmd(p, shellQuote((p.root / "BIG.COM").string())); }, 65, "", nullptr},
        {"KeysAreDevZero", none,
         [](const Paths &p) { return dosrunCmd(p, "-k /dev/zero " + shellQuote(fixture("exit"))); }, 66, "", nullptr},
        {"KeysAreFifo", fifo,
         [](const Paths &p) {
             return dosrunCmd(p, "-k " + shellQuote((p.drive / "PIPE.DAT").string()) + " " + shellQuote(fixture("exit")));
         },
         66, "", nullptr},
        {"KeysOneByteTooMany", [](const Paths &p) { sparse(p.root / "keys", dosrun::DOSRUN_MAX_KEYS + 1); },
         [](const Paths &p) { return withKeys(p, "exit", ""); }, 66, "", nullptr},
        {"MachineIsDevZero", none,
         [](const Paths &p) { return dosrunCmd(p, "-m /dev/zero " + shellQuote(fixture("exit"))); }, 66, "", nullptr},
        {"MachineOneByteTooLarge",
         [](const Paths &p) { sparse(p.root / "machine", pcsim::PC_MACHINE_MAX_BYTES + 1); },
         [](const Paths &p) {
             return dosrunCmd(p, "-m " + shellQuote((p.root / "machine").string()) + " " + shellQuote(fixture("exit")));
         },
         66, "", nullptr},
        {"MachineMessageEscaped", [](const Paths &p) { spit(p.root / "machine", EVIL_MACHINE); },
         [](const Paths &p) {
             return dosrunCmd(p, "-m " + shellQuote((p.root / "machine").string()) + " " + shellQuote(fixture("exit")));
         },
         66, "", noControlBytes},
        {"KalovrenHostReportOverLinkOut",
         [](const Paths &p) { link("../outside/victim", p.drive / "kalovren.ini"); }, kalovrenHostReport, 0, "",
         [](const Paths &p, const std::string &) {
             EXPECT_FALSE(fs::is_symlink(p.drive / "kalovren.ini"));
             EXPECT_EQ(readFile(p.drive / "kalovren.ini").substr(0, 12), "[KALOVREN]\r\n");
         }},
        {"KalovrenHostReportOverFifo",
         [](const Paths &p) { mkfifo((p.drive / "kalovren.ini").c_str(), 0600); }, kalovrenHostReport, 1,
         "Report file open failed", nullptr},
        {"KalovrenMachineIsDevZero", none,
         [](const Paths &) { return "env PCSIM_MACHINE=/dev/zero " + shellQuote(KALOVREN_HOST); }, 2, "", nullptr},
        {"KalovrenMachineMessageEscaped", [](const Paths &p) { spit(p.root / "machine", EVIL_MACHINE); },
         [](const Paths &p) { return "env PCSIM_MACHINE=" + shellQuote((p.root / "machine").string()) + " " + shellQuote(KALOVREN_HOST); },
         2, "", noControlBytes},
    };
}

// gtest names a case by its name, not by its bytes.
void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, StaysInsideEndsAndIsBounded)
{
    const HostileCase &c = GetParam();
    testsupport::ScratchDir scratch("dosrun-hostile");
    Paths p{scratch.path, scratch.path / "drive", scratch.path / "outside"};
    commonTree(p);
    c.setup(p);
    std::map<std::string, std::string> before = outsideState(p);

    std::string line = "cd " + shellQuote(p.root.string()) + " && umask 0 && exec timeout -s KILL " +
                       std::to_string(TIME_LIMIT_S) + " " + c.command(p) + " >stdout 2>stderr";
    int st = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(st)) << line;
    std::string err = readFile(p.root / "stderr");
    ASSERT_NE(WEXITSTATUS(st), HUNG) << "no end within " << TIME_LIMIT_S << " s: " << line;
    EXPECT_EQ(WEXITSTATUS(st), c.status) << line << "\n" << err;
    if (c.out) {
        EXPECT_EQ(readFile(p.root / "stdout"), c.out);
    }
    if (c.check) c.check(p, err);
    EXPECT_EQ(outsideState(p), before) << "something outside the drive changed";
    EXPECT_EQ(readFile(p.drive / "IN.DAT"), "inside");
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HostileCase> &i) { return std::string(i.param.name); });

}  // namespace
