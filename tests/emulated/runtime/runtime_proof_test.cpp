// The DOS runtime against the host C library: the proof program built for both must
// print the same bytes, under dosrun and in DOSBox, whatever command tail it is given
// and in a memory block smaller than 64 KB; the vector and tick program must pass
// under dosrun and in DOSBox.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dosrun/dosrun.h"
#include "tests/peer/runner/dosbox_run.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {
using testsupport::ScratchDir;

// What the proof reads from its redirected standard input.
const std::string PROOF_INPUT = "keys-for-stdin";

// Runs a host program in dir with PROOF_INPUT as its standard input; its standard
// output and exit status.
std::string runHost(const fs::path &dir, const std::string &cmd, int *status) {
    ScratchDir inputDir;
    fs::path input = inputDir.path / "input";
    std::ofstream(input, std::ios::binary) << PROOF_INPUT;
    std::string out;
    *status = testsupport::runCommand("cd " + testsupport::shellQuote(dir.string()) + " && exec " + cmd + " < " +
                                         testsupport::shellQuote(input.string()),
                                     &out);
    return out;
}

size_t countFiles(const fs::path &dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(RuntimeProof, HostAndDosrunPrintTheSameBytes) {
    ScratchDir hostDir, dosDir;
    int hostStatus = 0;
    std::string host = runHost(hostDir.path, testsupport::shellQuote(RTPROOF_HOST) + " a B", &hostStatus);
    ASSERT_EQ(hostStatus, 7) << host;
    ASSERT_NE(host.find("failures 0\r\n"), std::string::npos) << host;

    dosrun::Options opt;
    opt.directory = dosDir.path.string();
    opt.keys = PROOF_INPUT;
    dosrun::Session session(opt);
    dosrun::RunResult r = session.run(RTPROOF_COM, {"a", "B"});
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.output, host);
    // Both removed what they wrote.
    EXPECT_EQ(countFiles(hostDir.path), 0u);
    EXPECT_EQ(countFiles(dosDir.path), 0u);
}

TEST(RuntimeProof, HostAndDosboxPrintTheSameBytes) {
    if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    ScratchDir hostDir;
    int hostStatus = 0;
    std::string host = runHost(hostDir.path, testsupport::shellQuote(RTPROOF_HOST) + " a B", &hostStatus);
    ASSERT_EQ(hostStatus, 7) << host;

    peer::DosboxJob job;
    job.files = {{"RTPROOF.COM", RTPROOF_COM}};
    job.texts = {{"IN.TXT", PROOF_INPUT}};
    job.commands = {"RTPROOF a B < IN.TXT > OUT.TXT"};
    peer::DosboxResult r = peer::dosboxRun(job);
    ASSERT_TRUE(r.ran) << r.message;
    EXPECT_EQ(r.statuses, std::vector<int>{7});
    EXPECT_EQ(r.file("OUT.TXT"), host);
    // Only the program, its input and its output are left: the proof removed its files.
    EXPECT_EQ(countFiles(r.drive()), 3u);
}

// The command tail as DOS leaves it in the PSP, split the way the host's shell splits
// the same line: every argument a full tail can hold, tabs and runs of blanks.
TEST(RuntimeProof, CommandTailsSplitAsOnTheHost) {
    std::string most;   // 63 one-letter arguments: " a b ..." fills all 126 places
    for (int i = 0; i < 63; ++i) {
        most += most.empty() ? "" : " ";
        most += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789x"[i];
    }
    struct Case {
        const char *name;
        std::string tail;
    };
    const Case cases[] = {
        {"no arguments", ""},
        {"63 arguments", most},
        {"tabs and runs of blanks", "one\ttwo   three \t\t four\t"},
        {"blanks before and after", "   lead trail   "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir hostDir, dosDir;
        int hostStatus = 0;
        std::string host = runHost(hostDir.path, testsupport::shellQuote(RTPROOF_HOST) + " " + c.tail, &hostStatus);
        ASSERT_EQ(hostStatus, 7) << host;
        dosrun::Options opt;
        opt.directory = dosDir.path.string();
        opt.keys = PROOF_INPUT;
        dosrun::Session session(opt);
        std::vector<std::string> args;
        if (!c.tail.empty()) args.push_back(c.tail);   // the tail exactly, one blank before it
        dosrun::RunResult r = session.run(RTPROOF_COM, args);
        ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
        EXPECT_EQ(r.exitStatus, 7);
        EXPECT_EQ(r.output, host);
    }
}

// The dosrun command hands each argument its shell split to the program whole, as a
// DOS user would type it: blanks, tabs and quotes inside, empty ones, backslashes
// before a quote and at the end (paths), next to plain ones that go as they are.
TEST(RuntimeProof, DosrunGivesEachShellArgumentWhole) {
    const std::vector<std::vector<std::string>> cases = {
        {"--comment", "Night shift"},
        {"say \"hi\" twice"},
        {"", "after an empty one"},
        {"tab\there", "a\"b"},
        {"C:\\DIR\\", "a b\\", "a b\\\\"},
        {"x\\\"y z", "\\\""},
        {"plain", "C:\\path\\FILE.TXT"},
    };
    for (const std::vector<std::string> &args : cases) {
        std::string quoted;
        for (const std::string &a : args) quoted += " " + testsupport::shellQuote(a);
        SCOPED_TRACE(quoted);
        ScratchDir hostDir, dosDir, inputDir;
        int hostStatus = 0, dosStatus = 0;
        std::string host = runHost(hostDir.path, testsupport::shellQuote(RTPROOF_HOST) + quoted, &hostStatus);
        ASSERT_EQ(hostStatus, 7) << host;
        fs::path input = inputDir.path / "input";
        std::ofstream(input, std::ios::binary) << PROOF_INPUT;
        std::string dos;
        dosStatus = testsupport::runCommand(testsupport::shellQuote(DOSRUN) + " -d " + testsupport::shellQuote(dosDir.path.string()) +
                                                " -k " + testsupport::shellQuote(input.string()) + " " +
                                                testsupport::shellQuote(RTPROOF_COM) + quoted,
                                            &dos);
        EXPECT_EQ(dosStatus, 7);
        EXPECT_EQ(dos, host);
    }
}

// A failed assertion: the standard message after whatever stdout still held, status 3.
TEST(RuntimeProof, AssertionMessageComesAfterPendingOutput) {
    ScratchDir dir;
    dosrun::Options opt;
    opt.directory = dir.path.string();
    dosrun::Session session(opt);
    dosrun::RunResult r = session.run(RTPROOF_COM, {"assert"});
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 3);
    const std::string head = "argc 2 [assert]\r\npending Assertion failed: argc == 1, file ";
    ASSERT_EQ(r.output.substr(0, head.size()), head) << r.output;
    std::string rest = r.output.substr(head.size());
    size_t line = rest.find("rtproof.cpp, line ");
    ASSERT_NE(line, std::string::npos) << r.output;
    std::string number = rest.substr(line + 18);
    ASSERT_GE(number.size(), 3u) << r.output;
    EXPECT_EQ(number.substr(number.size() - 2), "\r\n");
    EXPECT_EQ(number.find_first_not_of("0123456789"), number.size() - 2) << r.output;
}

// A .COM gets the largest free block, which may hold less than 64 KB: DOS then puts SP
// at the block's end.  With room for .bss and the stack the proof runs as on the host
// (heap and stack below that SP); without it the program says so and ends with status 8
// before touching memory past the block.  KEEPMEM stays resident leaving the free
// paragraphs given.
TEST(RuntimeProof, SmallMemoryBlocks) {
    ScratchDir hostDir;
    int hostStatus = 0;
    std::string host = runHost(hostDir.path, testsupport::shellQuote(RTPROOF_HOST), &hostStatus);
    ASSERT_EQ(hostStatus, 7) << host;
    // Paragraphs a block needs for the image with the PSP and 200h bytes more, the least
    // dosrun loads a .COM into; the environment block and two arena headers come out of
    // what KEEPMEM leaves as well.
    size_t image = fs::file_size(RTPROOF_COM);
    uint16_t loadable = uint16_t((0x200 + image + 15) / 16 + 8);
    struct Case {
        const char *name;
        uint16_t leave;      // paragraphs left free by KEEPMEM
        int status;          // of RTPROOF
        const char *output;  // expected console bytes; nullptr: the host's
    };
    const Case cases[] = {
        {"32 KB block", 0x0800, 7, nullptr},
        {"block without room for .bss and stack", loadable, 8, "Not enough memory\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dosrun::Options opt;
        opt.directory = dir.path.string();
        opt.keys = PROOF_INPUT;
        dosrun::Session session(opt);
        char leave[8];
        snprintf(leave, sizeof leave, "%X", c.leave);
        dosrun::RunResult kept = session.run(KEEPMEM_COM, {leave});
        ASSERT_EQ(kept.end, dosrun::End::Resident) << kept.message;
        dosrun::RunResult r = session.run(RTPROOF_COM);
        ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_EQ(r.output, c.output ? std::string(c.output) : host);
        EXPECT_LT(r.regs.esp & 0xFFFF, uint32_t(c.leave) * 16) << "not loaded into the small block";
    }
}

TEST(RuntimeProof, VectorsTicksAndFarMemoryUnderDosrun) {
    ScratchDir dir;
    dosrun::Options opt;
    opt.directory = dir.path.string();
    dosrun::Session session(opt);
    uint16_t seg = 0, off = 0;
    session.vector(0x08, &seg, &off);
    dosrun::RunResult r = session.run(VECTICK_COM);
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output,
              "hooked 1\r\ntimer hits at least 3: 1\r\nregisters survive: 1\r\nrestored 1\r\nticks advanced: 1\r\n"
              "far memory: 1\r\nfar gather: 1\r\nfar compare: 1\r\ncarry clear: 1\r\n");
    uint16_t seg2 = 0, off2 = 0;
    session.vector(0x08, &seg2, &off2);
    EXPECT_EQ(seg2, seg);
    EXPECT_EQ(off2, off);
}

// The same in DOSBox: its timer, interrupt controller and DOS, not our models.
TEST(RuntimeProof, VectorsTicksAndFarMemoryInDosbox) {
    if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    peer::DosboxJob job;
    job.files = {{"VECTICK.COM", VECTICK_COM}};
    job.commands = {"VECTICK > OUT.TXT"};
    peer::DosboxResult r = peer::dosboxRun(job);
    ASSERT_TRUE(r.ran) << r.message;
    EXPECT_EQ(r.statuses, std::vector<int>{0});
    EXPECT_EQ(r.file("OUT.TXT"),
              "hooked 1\r\ntimer hits at least 3: 1\r\nregisters survive: 1\r\nrestored 1\r\n"
              "ticks advanced: 1\r\nfar memory: 1\r\nfar gather: 1\r\nfar compare: 1\r\ncarry clear: 1\r\n");
}

// Console keys (INT 21h 07h) redirected from a file in DOSBox: every byte, 00h
// included, then -1 at the end of the file.
TEST(RuntimeProof, ConsoleKeysEndWithTheRedirectedFileInDosbox) {
    if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    peer::DosboxJob job;
    job.files = {{"VECTICK.COM", VECTICK_COM}};
    job.texts = {{"KEYS.BIN", std::string("a\0\x1A\r", 4)}};
    job.commands = {"VECTICK keys < KEYS.BIN > OUT.TXT"};
    peer::DosboxResult r = peer::dosboxRun(job);
    ASSERT_TRUE(r.ran) << r.message;
    EXPECT_EQ(r.statuses, std::vector<int>{0});
    EXPECT_EQ(r.file("OUT.TXT"), "97\r\n0\r\n26\r\n13\r\n-1\r\n");
}
