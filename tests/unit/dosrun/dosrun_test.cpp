// dosrun: the runner's DOS, BIOS, interrupt delivery and loading, through small
// .COM fixtures (this directory's .s files) and direct calls into a session.
#include "dosrun/dosrun.h"
#include "dosrun/internal.h"
#include "pcsim/pc.h"
#include "platform/host/share_lock.h"
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using dosrun::End;

namespace {

std::string fixture(const std::string &name)
{
    return std::string(DOSRUN_FIXTURE_DIR) + "/" + name + ".COM";
}

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void spit(const fs::path &p, const std::string &data)
{
    std::ofstream f(p, std::ios::binary);
    f << data;
}

// A fresh host directory per test, mapped as drive C:.
class DosrunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "dosrun-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        opt.directory = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // The options with a machine description written to a file (nullptr: the built-in machine).
    dosrun::Options onMachine(const char *description)
    {
        dosrun::Options o = opt;
        if (description) {
            spit(dir / "machine.txt", description);
            o.machineFile = (dir / "machine.txt").string();
        }
        return o;
    }

    dosrun::RunResult run(const std::string &name, const std::vector<std::string> &args = {})
    {
        dosrun::Session s(opt);
        return s.run(fixture(name), args);
    }

    // INT 21h in a session with no program, the DOS name (if any) at 9000:0000.
    dosrun::CallResult dos(dosrun::Session &s, uint16_t ax, const std::string &name = "",
                           uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
    {
        dosrun::Regs r;
        r.eax = ax;
        r.ebx = bx;
        r.ecx = cx;
        r.edx = dx;
        if (!name.empty()) {
            s.write(dosrun::Session::linear(0x9000, 0), name.c_str(), name.size() + 1);
            r.ds = 0x9000;
            r.edx = 0;
        }
        return s.interrupt(0x21, r);
    }

    fs::path dir;
    dosrun::Options opt;
};

// ---------------------------------------------------------------- ending a program

struct ExitCase {
    const char *arg;
    int status;
};

TEST_F(DosrunTest, ExitStatusEveryWay)
{
    const ExitCase cases[] = {{"0", 0}, {"1", 1}, {"42", 42}, {"255", 255},
                              {"r", 0},  // RET to PSP:0000, its INT 20h
                              {"t", 0}}; // INT 20h
    for (const ExitCase &c : cases) {
        dosrun::RunResult r = run("exit", {c.arg});
        EXPECT_EQ(r.end, End::Exit) << c.arg << ": " << r.message;
        EXPECT_EQ(r.exitStatus, c.status) << c.arg;
        EXPECT_GT(r.instructions, 0u) << c.arg;
    }
}

TEST_F(DosrunTest, ConsoleOutputInOrderAndOnScreen)
{
    std::string streamed;
    dosrun::Options o = opt;
    o.onOutput = [&](const char *p, size_t n) { streamed.append(p, n); };
    dosrun::Session s(o);
    dosrun::RunResult r = s.run(fixture("output"));
    ASSERT_EQ(r.end, End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 7);
    const std::string want = std::string("ABCDEF") + std::string("\x00\xFF\r\n", 4);
    EXPECT_EQ(r.output, want);
    EXPECT_EQ(streamed, want);
    // The console shows it through the BIOS teletype, as DOS's CON driver does.
    EXPECT_EQ(s.screenRow(0).substr(0, 8), std::string("ABCDEF\0\xFF", 8));
    // Only the INT frames (FLAGS, CS, IP) went on the stack below FFFEh.
    EXPECT_EQ(r.stackBytesUsed, 6u);
    EXPECT_EQ(r.stackLowest, 0xFFF8u);
}

// ---------------------------------------------------------------- program start

TEST_F(DosrunTest, ProgramSeesItsTailAndEnvironment)
{
    using namespace std::string_literals;
    struct {
        std::vector<std::string> args, env;
        std::string want;   // the tail, then the environment block through the name
    } cases[] = {
        {{}, opt.environment, "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0\x01\0C:\\PSP.COM\0"s},
        {{"a", "B c"}, {"X=1"}, " a B c" "X=1\0\0\x01\0C:\\PSP.COM\0"s},
        {{"/q"}, {}, " /q" "\0\0\x01\0C:\\PSP.COM\0"s},
    };
    for (auto &c : cases) {
        dosrun::Options o = opt;
        o.environment = c.env;
        dosrun::Session s(o);
        dosrun::RunResult r = s.run(fixture("psp"), c.args);
        ASSERT_EQ(r.end, End::Exit) << r.message;
        EXPECT_EQ(r.exitStatus, 0) << "1: tail not ended by CR, 2: no INT 20h at PSP:0000";
        EXPECT_EQ(r.output, c.want);
        // The memory-top word and the far-call entry to DOS.
        EXPECT_EQ(s.peek16(dosrun::Session::linear(r.psp, 2)), 0xA000);
        EXPECT_EQ(s.read(dosrun::Session::linear(r.psp, 0x50), 3),
                  (std::vector<uint8_t>{0xCD, 0x21, 0xCB}));
    }
    // 126 characters fit in the PSP; one more does not.
    dosrun::Session s(opt);
    EXPECT_EQ(s.run(fixture("psp"), {std::string(125, 'x')}).end, End::Exit);
    dosrun::RunResult r = s.run(fixture("psp"), {std::string(126, 'x')});
    EXPECT_EQ(r.end, End::LoadError);
    EXPECT_NE(r.message.find("command tail too long"), std::string::npos) << r.message;
}

// ---------------------------------------------------------------- files

TEST_F(DosrunTest, FileServicesEndToEnd)
{
    dosrun::RunResult r = run("files");
    ASSERT_EQ(r.end, End::Exit) << r.message;
    ASSERT_EQ(r.exitStatus, 0) << "first failing step of files.s";
    // test.dat was created upper case; truncated to 5 by a CX=0 write, then
    // extended to 8 the same way (the new bytes read as zeros); a create-new (5Bh) of
    // its name left it so.
    EXPECT_FALSE(fs::exists(dir / "test.dat"));
    EXPECT_EQ(slurp(dir / "TEST.DAT"), std::string("hello\0\0\0", 8));
    EXPECT_EQ(slurp(dir / "OUT.TXT"), "data");
    EXPECT_FALSE(fs::exists(dir / "RM.TMP"));
    ASSERT_TRUE(fs::exists(dir / "NEW.DAT"));
    EXPECT_EQ(fs::file_size(dir / "NEW.DAT"), 0u);
}

struct PathCase {
    const char *name;
    uint16_t error;   // 0: opens
};

TEST_F(DosrunTest, NamesMapIntoTheDirectoryOnly)
{
    // Drive C: is a directory below the test's own, which holds the file outside.
    fs::path drive = dir / "drive";
    fs::create_directory(drive);
    opt.directory = drive.string();
    spit(drive / "mixed.Txt", "m");
    fs::create_directory(drive / "Sub");
    spit(drive / "Sub" / "inner.dat", "i");
    spit(dir / "outside.dat", "o");
    const PathCase cases[] = {
        {"MIXED.TXT", 0},          {"mixed.txt", 0},        {"C:MIXED.TXT", 0},
        {"c:\\mixed.txt", 0},      {"SUB\\INNER.DAT", 0},   {"\\sub\\inner.dat", 0},
        {"MIXEDLONGNAME.TXT", 2},  // cut to MIXEDLON.TXT, which does not exist
        {"MISSING.TXT", 2},        {"NOSUCH\\X.DAT", 3},    {"..\\outside.dat", 3},
        {"SUB\\..\\MIXED.TXT", 3}, {".\\MIXED.TXT", 3},     {"D:MIXED.TXT", 3},
        {"A:\\MIXED.TXT", 3},      {"/etc/passwd", 3},      {"SUB/INNER.DAT", 3},
        {"MIX*.TXT", 3},           {"", 3},                 {"SUB", 5},
    };
    dosrun::Session s(opt);
    for (const PathCase &c : cases) {
        // Names go to 9000:0000; an empty one is a lone 00h byte.
        std::string name = c.name;
        s.write(dosrun::Session::linear(0x9000, 0), name.c_str(), name.size() + 1);
        dosrun::Regs in;
        in.eax = 0x3D00;
        in.ds = 0x9000;
        dosrun::CallResult r = s.interrupt(0x21, in);
        ASSERT_EQ(r.end, End::Returned) << c.name << ": " << r.message;
        if (c.error == 0) {
            EXPECT_FALSE(r.regs.carry()) << c.name << " error " << r.regs.ax();
            EXPECT_GE(r.regs.ax(), 5) << c.name;
            in.eax = 0x3E00;
            in.ebx = r.regs.ax();
            s.interrupt(0x21, in);
        } else {
            EXPECT_TRUE(r.regs.carry()) << c.name;
            EXPECT_EQ(r.regs.ax(), c.error) << c.name;
        }
    }
    // A create-new finds the existing file under its host spelling and refuses it.
    dosrun::CallResult again = dos(s, 0x5B00, "MIXED.TXT");
    EXPECT_TRUE(again.regs.carry());
    EXPECT_EQ(again.regs.ax(), 0x50);
    EXPECT_EQ(slurp(drive / "mixed.Txt"), "m");
    EXPECT_FALSE(fs::exists(drive / "MIXED.TXT"));
    // A create never lands outside either.
    dosrun::CallResult r = dos(s, 0x3C00, "..\\escape.dat");
    EXPECT_TRUE(r.regs.carry());
    EXPECT_FALSE(fs::exists(dir / "escape.dat"));
    EXPECT_FALSE(fs::exists(dir / "ESCAPE.DAT"));
}

// Links in the drive, with the kernel's resolution beneath the directory and with the
// component walk older kernels get: a link out is path not found either way (and
// nothing is made through it); a link that stays inside is followed by the first and
// refused by the walk, which follows none.
TEST_F(DosrunTest, LinksResolveBeneathTheDirectoryOnly)
{
    fs::path drive = dir / "drive";
    fs::create_directories(drive / "SUB");
    opt.directory = drive.string();
    spit(dir / "victim", "v");
    spit(drive / "IN.DAT", "i");
    fs::create_symlink("../victim", drive / "OUT.DAT");
    fs::create_symlink("../made", drive / "MADE.DAT");
    fs::create_symlink("..", drive / "UP");
    fs::create_symlink("../IN.DAT", drive / "SUB" / "IN.LNK");
    struct {
        uint16_t ax;
        const char *name;
        uint16_t beneath, walk;   // error, 0 for success
    } cases[] = {
        {0x3D00, "OUT.DAT", 3, 3},       {0x3D02, "OUT.DAT", 3, 3},     {0x3C00, "OUT.DAT", 3, 3},
        {0x3C00, "MADE.DAT", 3, 3},      {0x4300, "OUT.DAT", 3, 3},     {0x4100, "OUT.DAT", 3, 3},
        {0x3D00, "UP\\VICTIM", 3, 3},  {0x3C00, "UP\\NEW.DAT", 3, 3},
        {0x3D00, "SUB\\IN.LNK", 0, 3}, {0x4300, "SUB\\IN.LNK", 0, 3}, {0x3D00, "SUB\\..\\IN.DAT", 3, 3},
    };
    for (bool walk : {false, true}) {
        dosrun::hostfsWalkOnly(walk);
        dosrun::Session s(opt);
        for (auto &c : cases) {
            dosrun::CallResult r = dos(s, c.ax, c.name);
            uint16_t want = walk ? c.walk : c.beneath;
            EXPECT_EQ(r.regs.carry() ? r.regs.ax() : 0, want)
                << c.name << " AX=" << std::hex << c.ax << (walk ? " (walk)" : " (beneath)");
            if (!r.regs.carry() && (c.ax >> 8) == 0x3D) dos(s, 0x3E00, "", r.regs.ax());
        }
    }
    dosrun::hostfsWalkOnly(false);
    EXPECT_EQ(slurp(dir / "victim"), "v");
    EXPECT_FALSE(fs::exists(dir / "made"));
    EXPECT_FALSE(fs::exists(dir / "NEW.DAT"));
    EXPECT_TRUE(fs::is_symlink(drive / "OUT.DAT"));
}

TEST_F(DosrunTest, HandleErrors)
{
    spit(dir / "A.DAT", "abc");
    dosrun::Session s(opt);
    // Bad handles, a bad access code, a seek before the start, too many files.
    EXPECT_EQ(dos(s, 0x3F00, "", 9, 1).regs.ax(), 6);
    EXPECT_EQ(dos(s, 0x3E00, "", 200).regs.ax(), 6);
    EXPECT_EQ(dos(s, 0x3D07, "A.DAT").regs.ax(), 12);
    dosrun::CallResult h = dos(s, 0x3D02, "A.DAT");
    ASSERT_FALSE(h.regs.carry());
    dosrun::CallResult seek = dos(s, 0x4201, "", h.regs.ax(), 0xFFFF, 0xFFF0);
    EXPECT_TRUE(seek.regs.carry());
    EXPECT_EQ(dos(s, 0x4203, "", h.regs.ax()).regs.ax(), 1);
    int opened = 1;
    for (; opened < 30; opened++)
        if (dos(s, 0x3D00, "A.DAT").regs.carry()) break;
    EXPECT_EQ(opened, 15) << "handles 5 to 19";
    EXPECT_EQ(dos(s, 0x3D00, "A.DAT").regs.ax(), 4);
    // Device information: console handles and a file.
    EXPECT_EQ(dos(s, 0x4400, "", 1).regs.dx() & 0x80, 0x80);
    EXPECT_EQ(dos(s, 0x4400, "", h.regs.ax()).regs.dx() & 0x80, 0);
}

// The sharing bits of 3Dh as the Linux programs' locks: two opens of one run conflict
// as under SHARE, a Linux program's lock keeps the DOS program out (error 20h) and
// the DOS program's keeps the Linux program out, a 3Ch does not empty a file another
// open holds, and the lock goes with the handle and with the session.
TEST_F(DosrunTest, SharingModesAreHostLocks)
{
    spit(dir / "A.DAT", "data");
    // What a Linux program of this project does for mode: a descriptor, or -1 refused.
    auto hostOpen = [&](uint8_t mode) {
        int fd = ::open((dir / "A.DAT").c_str(), (mode & 7) ? O_RDWR : O_RDONLY);
        if (fd >= 0 && hostshare::lock(fd, mode) != 0) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    };
    struct Pair {
        const char *name;
        uint8_t first, second;
        bool secondOpens;
    } pairs[] = {
        {"TwoWritersDenyingWrites", 0x22, 0x22, false},
        {"WriterThenDenyAll", 0x22, 0x12, false},
        {"WriterThenCheckingReader", 0x22, 0x20, false},
        {"CheckingReaderThenWriter", 0x20, 0x22, false},
        {"TwoCheckingReaders", 0x20, 0x20, true},
        {"WriterThenPlainReader", 0x22, 0x40, true},
        {"DenyNoneTwice", 0x42, 0x42, true},
        {"CompatibilityTwice", 0x02, 0x02, true},
    };
    dosrun::Session s(opt);
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        dosrun::CallResult a = dos(s, uint16_t(0x3D00 | p.first), "A.DAT");
        ASSERT_FALSE(a.regs.carry());
        dosrun::CallResult b = dos(s, uint16_t(0x3D00 | p.second), "A.DAT");
        EXPECT_EQ(b.regs.carry(), !p.secondOpens);
        if (b.regs.carry())
            EXPECT_EQ(b.regs.ax(), 0x20);
        else
            dos(s, 0x3E00, "", b.regs.ax());
        // The Linux program's open of the same mode meets the same answer.
        int fd = hostOpen(p.second);
        EXPECT_EQ(fd >= 0, p.secondOpens);
        if (fd >= 0) ::close(fd);
        ASSERT_FALSE(dos(s, 0x3E00, "", a.regs.ax()).regs.carry());
        fd = hostOpen(p.second);
        EXPECT_GE(fd, 0) << "the lock went with the DOS handle";
        if (fd >= 0) ::close(fd);
    }

    // A Linux program holds the file for writing.
    int held = hostOpen(0x22);
    ASSERT_GE(held, 0);
    EXPECT_EQ(dos(s, 0x3D22, "A.DAT").regs.ax(), 0x20);
    EXPECT_EQ(dos(s, 0x3D20, "A.DAT").regs.ax(), 0x20);
    EXPECT_EQ(dos(s, 0x3C00, "A.DAT").regs.ax(), 0x20);
    EXPECT_EQ(slurp(dir / "A.DAT"), "data") << "a held file is not emptied";
    dosrun::CallResult reader = dos(s, 0x3D40, "A.DAT");
    ASSERT_FALSE(reader.regs.carry()) << "a reader that denies nothing";
    dos(s, 0x3E00, "", reader.regs.ax());
    ::close(held);
    dosrun::CallResult create = dos(s, 0x3C00, "A.DAT");
    ASSERT_FALSE(create.regs.carry());
    dos(s, 0x3E00, "", create.regs.ax());
    EXPECT_EQ(slurp(dir / "A.DAT"), "");

    // Sharing modes DOS does not have; and a handle left open until the session ends.
    EXPECT_EQ(dos(s, 0x3D52, "A.DAT").regs.ax(), 12);
    EXPECT_EQ(dos(s, 0x3D72, "A.DAT").regs.ax(), 12);
    {
        dosrun::Session other(opt);
        ASSERT_FALSE(dos(other, 0x3DA2, "A.DAT").regs.carry()) << "deny-write, inherited bit set";
        EXPECT_EQ(dos(s, 0x3D22, "A.DAT").regs.ax(), 0x20) << "two runs on one directory";
        EXPECT_LT(hostOpen(0x22), 0);
    }
    int fd = hostOpen(0x22);
    EXPECT_GE(fd, 0) << "the lock went with the session";
    if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------- memory blocks

TEST_F(DosrunTest, MemoryBlocks)
{
    dosrun::Session s(opt);
    dosrun::CallResult a = dos(s, 0x4800, "", 0x100);
    ASSERT_FALSE(a.regs.carry());
    uint16_t seg = a.regs.ax();
    EXPECT_EQ(s.peek8(dosrun::Session::linear(seg - 1, 0)), 'M');
    EXPECT_EQ(s.peek16(dosrun::Session::linear(seg - 1, 3)), 0x100);
    dosrun::CallResult big = dos(s, 0x4800, "", 0xFFFF);
    EXPECT_TRUE(big.regs.carry());
    EXPECT_EQ(big.regs.ax(), 8);
    uint16_t largest = big.regs.bx();
    EXPECT_GT(largest, 0x8000);
    EXPECT_FALSE(dos(s, 0x4800, "", largest).regs.carry());
    // Resize within the chain: shrink, grow back, grow past what follows.
    dosrun::Regs in;
    in.eax = 0x4A00;
    in.es = seg;
    in.ebx = 0x10;
    EXPECT_FALSE(s.interrupt(0x21, in).regs.carry());
    in.ebx = 0x100;
    EXPECT_FALSE(s.interrupt(0x21, in).regs.carry());
    in.ebx = 0x101;
    dosrun::CallResult grow = s.interrupt(0x21, in);
    EXPECT_TRUE(grow.regs.carry());
    EXPECT_EQ(grow.regs.ax(), 8);
    EXPECT_EQ(grow.regs.bx(), 0x100);
    // Free, then free again: not a block any more.
    in.eax = 0x4900;
    EXPECT_FALSE(s.interrupt(0x21, in).regs.carry());
    dosrun::CallResult again = s.interrupt(0x21, in);
    EXPECT_TRUE(again.regs.carry());
    EXPECT_EQ(again.regs.ax(), 9);
    in.es = 0x1234;   // not in the chain
    EXPECT_EQ(s.interrupt(0x21, in).regs.ax(), 9);
}

// ---------------------------------------------------------------- keys

TEST_F(DosrunTest, KeyScriptPassesEveryByteThenEnds)
{
    const std::string keys("a\0b\xFF\r\x1B", 6);
    struct { const char *mode; End end; int status; } cases[] = {
        {"", End::KeysExhausted, 0},    // 07h
        {"a", End::KeysExhausted, 0},   // 08h
        {"r", End::Exit, 3},            // handle 0 reads until 0 bytes come back
    };
    for (auto &c : cases) {
        opt.keys = keys;
        dosrun::RunResult r = run("keys", {c.mode});
        EXPECT_EQ(r.end, c.end) << c.mode << ": " << r.message;
        EXPECT_EQ(r.output, keys) << c.mode;
        if (c.end == End::KeysExhausted) {
            EXPECT_NE(r.message.find("key script exhausted"), std::string::npos) << r.message;
        } else {
            EXPECT_EQ(r.exitStatus, c.status);
        }
    }
}

TEST_F(DosrunTest, DirectConsoleInputDoesNotWait)
{
    dosrun::Session s(opt);
    dosrun::CallResult none = dos(s, 0x0600, "", 0, 0, 0x00FF);
    EXPECT_EQ(none.end, End::Returned);
    EXPECT_TRUE(none.regs.zero());
    EXPECT_EQ(none.regs.ax() & 0xFF, 0);
    s.setKeys(std::string("\0x", 2));
    dosrun::CallResult k0 = dos(s, 0x0600, "", 0, 0, 0x00FF);
    EXPECT_FALSE(k0.regs.zero());
    EXPECT_EQ(k0.regs.ax() & 0xFF, 0);
    dosrun::CallResult k1 = dos(s, 0x0600, "", 0, 0, 0x00FF);
    EXPECT_FALSE(k1.regs.zero());
    EXPECT_EQ(k1.regs.ax() & 0xFF, 'x');
    EXPECT_EQ(s.keysLeft(), 0u);
}

// ---------------------------------------------------------------- interrupts

TEST_F(DosrunTest, VectorsHookAndChain)
{
    dosrun::RunResult r = run("vectors");
    ASSERT_EQ(r.end, End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 0) << "first failing step of vectors.s";
}

TEST_F(DosrunTest, TickAdvancesThroughIrq0OnlyWithInterruptsOn)
{
    dosrun::Session s(opt);
    uint32_t before = s.peek16(0x46C) | s.peek16(0x46E) << 16;
    dosrun::RunResult open = s.run(fixture("tick"));
    ASSERT_EQ(open.end, End::Exit) << open.message;
    EXPECT_EQ(open.exitStatus, 0) << "tick did not move with IF set";
    EXPECT_GT(open.simulatedNs, 0u);
    uint32_t after = s.peek16(0x46C) | s.peek16(0x46E) << 16;
    EXPECT_GT(after, before);

    dosrun::RunResult closed = run("tick", {"c"});
    ASSERT_EQ(closed.end, End::Exit) << closed.message;
    EXPECT_EQ(closed.exitStatus, 0) << "1: moved with IF clear; 3: not right after STI";
    // Simulated time follows the instructions, 100 ns each; the HLT found the
    // waiting interrupt (the one STI lets in after the next instruction) and did not
    // idle until another tick.
    EXPECT_GE(closed.simulatedNs, closed.instructions * dosrun::DOSRUN_NS_PER_INSN);
    EXPECT_LT(closed.simulatedNs, closed.instructions * dosrun::DOSRUN_NS_PER_INSN + 1000000);

    // HLT idles in simulated time until IRQ 0 wakes it: a tick's worth, in a
    // handful of instructions.
    dosrun::RunResult wait = run("tick", {"w"});
    ASSERT_EQ(wait.end, End::Exit) << wait.message;
    EXPECT_EQ(wait.exitStatus, 0) << "4: HLT returned without a tick";
    EXPECT_LT(wait.instructions, 100u);
    EXPECT_GE(wait.simulatedNs, pcsim::PC_TICK_NS);
}

TEST_F(DosrunTest, VideoBiosWritesTextMemory)
{
    dosrun::Session s(opt);
    dosrun::RunResult r = s.run(fixture("video"));
    ASSERT_EQ(r.end, End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 7) << "cursor column after 09h (stays) and two teletype bytes";
    EXPECT_EQ(s.screenCell(2, 5), 0x1E48);   // 'H' over the first X, attribute kept
    EXPECT_EQ(s.screenCell(2, 6), 0x1E69);   // 'i'
    EXPECT_EQ(s.screenCell(2, 7), 0x1E58);   // the third X
    EXPECT_EQ(s.screenCell(2, 8), 0x0720);
    EXPECT_EQ(s.peek8(0x451), 2);            // cursor row in the BIOS data area
    EXPECT_EQ(s.peek8(0x449), 3);            // mode 3
}

// -s FILE: the text page as the run left it, however it ended, and the same bytes the
// library gives a test through textPage() after the same run.
TEST_F(DosrunTest, ScreenFileHoldsTheTextPageHoweverTheRunEnds)
{
    auto quoted = [](const std::string &s) { return testsupport::shellQuote(s); };
    spit(dir / "keys.txt", "ok");
    struct {
        const char *how;
        std::string program, arg;
        std::string keys;
        uint64_t limit;
        int status;
        int row, col;        // a cell, with the character and attribute the run left there
                             // (at 15 instructions: the three X written, "Hi" not yet)
        uint16_t cell;
    } cases[] = {
        {"exit", "video", "", "", dosrun::DOSRUN_DEFAULT_LIMIT, 7, 2, 6, 0x1E69},
        {"key script exhausted", "keys", "", "ok", dosrun::DOSRUN_DEFAULT_LIMIT, 73, 0, 1, 0x076B},
        {"instruction limit", "video", "", "", 15, 70, 2, 5, 0x1E58},
        {"CPU fault", "fault", "u", "", dosrun::DOSRUN_DEFAULT_LIMIT, 72, 24, 79, 0x0720},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        dosrun::Options o = opt;
        o.keys = c.keys;
        o.instructionLimit = c.limit;
        dosrun::Session s(o);
        std::vector<std::string> args;
        if (!c.arg.empty()) args.push_back(c.arg);
        s.run(fixture(c.program), args);
        std::vector<uint8_t> page = s.textPage();
        ASSERT_EQ(page.size(), dosrun::DOSRUN_TEXT_PAGE_BYTES);
        size_t at = size_t(c.row * dosrun::DOSRUN_TEXT_COLS + c.col) * 2;
        EXPECT_EQ(page[at] | page[at + 1] << 8, c.cell) << "row " << c.row << " column " << c.col;

        fs::remove(dir / "screen");
        std::string cmd = quoted(DOSRUN_COMMAND) + " -n " + std::to_string(c.limit) +
                          (c.keys.empty() ? "" : " -k " + quoted((dir / "keys.txt").string())) + " -s " +
                          quoted((dir / "screen").string()) + " " + quoted(fixture(c.program)) + " " + c.arg +
                          " >/dev/null 2>&1";
        int st = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), c.status);
        std::string file = slurp(dir / "screen");
        EXPECT_EQ(file, std::string(page.begin(), page.end()));
    }
}

TEST_F(DosrunTest, ResidentProgramServesTheNextOne)
{
    dosrun::Session s(opt);
    dosrun::RunResult tsr = s.run(fixture("tsr"));
    ASSERT_EQ(tsr.end, End::Resident) << tsr.message;
    EXPECT_EQ(tsr.exitStatus, 0);
    uint32_t size = uint32_t(fs::file_size(fixture("tsr")));
    EXPECT_EQ(tsr.residentParagraphs, (0x100 + size + 15) / 16);
    uint16_t seg = 0, off = 0;
    s.vector(0x61, &seg, &off);
    EXPECT_EQ(seg, tsr.psp);
    // The kept block in the chain is the program's, with its new size.
    EXPECT_EQ(s.peek16(dosrun::Session::linear(tsr.psp - 1, 1)), tsr.psp);
    EXPECT_EQ(s.peek16(dosrun::Session::linear(tsr.psp - 1, 3)), tsr.residentParagraphs);

    dosrun::RunResult caller = s.run(fixture("caller"));
    ASSERT_EQ(caller.end, End::Exit) << caller.message;
    EXPECT_EQ(caller.exitStatus, 42);
    EXPECT_GT(caller.psp, tsr.psp);

    // A test's own software interrupt into the resident code.
    dosrun::Regs in;
    in.eax = 99;
    dosrun::CallResult r = s.interrupt(0x61, in);
    ASSERT_EQ(r.end, End::Returned) << r.message;
    EXPECT_EQ(r.regs.ax(), 100);
    EXPECT_EQ(r.regs.cx(), 2) << "second call of the resident service";
    // A far call: the PSP's INT 21h / RETF entry at 50h.
    in.eax = 0x3000;
    dosrun::CallResult c = s.call(tsr.psp, 0x50, in);
    ASSERT_EQ(c.end, End::Returned) << c.message;
    EXPECT_EQ(c.regs.ax() & 0xFF, 5);
}

// ---------------------------------------------------------------- the simulated PC

struct UartCase {
    const char *machine;   // description text; nullptr: the built-in machine
    int status;
    const char *output;
};

TEST_F(DosrunTest, PortsAndInterruptsReachTheUartModel)
{
    const UartCase cases[] = {
        {nullptr, 0, "AT\r\r\nOK\r\n"},   // COM1: 16550A on IRQ 4, a modem (10 ms delay)
        {"uart 3F8 16450 irq=4 device=modem\n", 0, "AT\r\r\nOK\r\n"},
        {"uart 3F8 16550A irq=none device=modem\n", 2, ""},   // not wired: no interrupt
    };
    for (const UartCase &c : cases) {
        dosrun::Session s(onMachine(c.machine));
        ASSERT_TRUE(s.ok()) << s.error();
        dosrun::RunResult r = s.run(fixture("uart"));
        ASSERT_EQ(r.end, End::Exit) << r.message;
        EXPECT_EQ(r.exitStatus, c.status) << (c.machine ? c.machine : "built-in");
        EXPECT_EQ(r.output, c.output);
        // The program's OUTs reached the model: the last three bytes written to the
        // data register are the command.
        std::string sent;
        for (const pcsim::PcAccess &a : pcsim::pcAccessLog(s.pc()))
            if (a.write && a.port == 0x3F8) sent += char(a.value);
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent.substr(sent.size() - 3), "AT\r");
    }
}

struct OutsideCase {
    const char *machine;
    uint8_t vector;
    uint16_t ax, dx;
    uint16_t mask, want;   // AX & mask after the call
};

TEST_F(DosrunTest, Int14AndInt2FAnsweredByTheMachine)
{
    const OutsideCase cases[] = {
        {nullptr, 0x2F, 0x1600, 0, 0xFFFF, 0x1600},                  // no Windows
        {"windows ax=0A03\n", 0x2F, 0x1600, 0, 0xFFFF, 0x0A03},
        {nullptr, 0x14, 0x0300, 0, 0x6000, 0x6000},                  // COM1 idle: THR, TSR empty
        {"# no serial ports\n", 0x14, 0x0300, 0, 0xFF00, 0x8000},   // time-out
        {"board channels=8 first=0 port=0140 irq=5 address=D000\n", 0x14, 0x0601, 0x0004,
         0xFFFF, 8},                                                 // the board's driver
    };
    for (const OutsideCase &c : cases) {
        dosrun::Session s(onMachine(c.machine));
        ASSERT_TRUE(s.ok()) << s.error();
        dosrun::Regs in;
        in.eax = c.ax;
        in.edx = c.dx;
        dosrun::CallResult r = s.interrupt(c.vector, in);
        ASSERT_EQ(r.end, End::Returned) << r.message;
        EXPECT_EQ(r.regs.ax() & c.mask, c.want)
            << (c.machine ? c.machine : "built-in") << " INT " << int(c.vector);
    }
}

TEST_F(DosrunTest, BadMachineDescriptionIsRefused)
{
    spit(dir / "bad.txt", "uart 3F8 16551\n");
    struct { std::string file; const char *words; } cases[] = {
        {(dir / "none.txt").string(), "none.txt"},
        {(dir / "bad.txt").string(), "line 1"},
    };
    for (auto &c : cases) {
        dosrun::Options o = opt;
        o.machineFile = c.file;
        dosrun::Session s(o);
        EXPECT_FALSE(s.ok());
        EXPECT_NE(s.error().find(c.words), std::string::npos) << s.error();
        dosrun::RunResult r = s.run(fixture("exit"), {"0"});
        EXPECT_EQ(r.end, End::LoadError);
        EXPECT_EQ(s.interrupt(0x21, dosrun::Regs()).end, End::LoadError);
    }
}

// ---------------------------------------------------------------- limits and faults

TEST_F(DosrunTest, InstructionLimitStopsAHang)
{
    opt.instructionLimit = 10000;
    dosrun::RunResult r = run("loop");
    EXPECT_EQ(r.end, End::InstructionLimit);
    EXPECT_EQ(r.instructions, 10000u);
    EXPECT_EQ(r.simulatedNs, 10000u * dosrun::DOSRUN_NS_PER_INSN);
}

struct FaultCase {
    const char *arg;
    End end;
    const char *words;
};

TEST_F(DosrunTest, FaultsAndUnsupportedServicesEndTheRun)
{
    const FaultCase cases[] = {
        {"", End::Unsupported, "unsupported DOS service INT 21h AH=5Fh"},
        {"d", End::CpuFault, "divide error"},
        {"u", End::CpuFault, "invalid instruction"},
        {"h", End::CpuFault, "HLT with interrupts disabled"},
    };
    for (const FaultCase &c : cases) {
        dosrun::RunResult r = run("fault", {c.arg});
        EXPECT_EQ(r.end, c.end) << c.arg << ": " << r.message;
        EXPECT_NE(r.message.find(c.words), std::string::npos) << c.arg << ": " << r.message;
    }
    dosrun::Session s(opt);
    dosrun::Regs in;
    in.eax = 0x1200;
    dosrun::CallResult v = s.interrupt(0x10, in);
    EXPECT_EQ(v.end, End::Unsupported);
    EXPECT_NE(v.message.find("INT 10h AH=12h"), std::string::npos) << v.message;
}

TEST_F(DosrunTest, BadProgramFilesAreRefused)
{
    fs::create_directory(dir / "DIR.COM");
    spit(dir / "PROG.EXE", std::string("MZ") + std::string(100, '\0'));
    std::string exact(dosrun::DOSRUN_MAX_COM, '\x90');
    exact.replace(0, 5, "\xB8\x05\x4C\xCD\x21");   // mov ax,4C05h; int 21h
    spit(dir / "EXACT.COM", exact);
    spit(dir / "BIG.COM", exact + "x");
    struct { const char *file; const char *words; } cases[] = {
        {"NONE.COM", "No such file"},
        {"DIR.COM", "directory"},
        {"PROG.EXE", ".EXE"},
        {"BIG.COM", "too large"},
    };
    for (auto &c : cases) {
        dosrun::Session s(opt);
        dosrun::RunResult r = s.run((dir / c.file).string());
        EXPECT_EQ(r.end, End::LoadError) << c.file;
        EXPECT_NE(r.message.find(c.words), std::string::npos) << c.file << ": " << r.message;
    }
    dosrun::Session s(opt);
    dosrun::RunResult r = s.run((dir / "EXACT.COM").string());
    EXPECT_EQ(r.end, End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 5);
}

// ---------------------------------------------------------------- the command

TEST_F(DosrunTest, CommandStatusesAndOutput)
{
    auto quoted = [](const std::string &s) { return testsupport::shellQuote(s); };
    spit(dir / "com1.txt", "uart 3F8 16550A irq=4 device=modem\n");
    struct { std::string args; int status; } cases[] = {
        {quoted(fixture("exit")) + " 42", 42},
        {quoted(fixture("output")), 7},
        {"-n 1000 " + quoted(fixture("loop")), 70},
        {quoted(fixture("fault")), 71},
        {quoted(fixture("fault")) + " u", 72},
        {quoted(fixture("keys")), 73},
        {quoted((dir / "NONE.COM").string()), 65},
        {"-d " + quoted((dir / "nodir").string()) + " " + quoted(fixture("exit")), 66},
        {"--machine " + quoted((dir / "none.txt").string()) + " " + quoted(fixture("exit")), 66},
        {"--machine " + quoted((dir / "com1.txt").string()) + " " + quoted(fixture("uart")), 0},
        {"-q", 64},
        {"", 64},
    };
    for (auto &c : cases) {
        std::string cmd = quoted(DOSRUN_COMMAND) + " " + c.args + " >" + quoted((dir / "out").string()) + " 2>" +
                          quoted((dir / "err").string());
        int st = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st)) << c.args;
        EXPECT_EQ(WEXITSTATUS(st), c.status) << c.args << ": " << slurp(dir / "err");
        if (c.status >= 64) {
            EXPECT_FALSE(slurp(dir / "err").empty()) << c.args;
        }
    }
    std::string cmd = quoted(DOSRUN_COMMAND) + " -v " + quoted(fixture("output")) + " >" + quoted((dir / "out").string()) +
                      " 2>" + quoted((dir / "err").string());
    std::system(cmd.c_str());
    EXPECT_EQ(slurp(dir / "out"), std::string("ABCDEF\0\xFF\r\n", 10));
    EXPECT_NE(slurp(dir / "err").find("instructions"), std::string::npos);
}

}  // namespace
