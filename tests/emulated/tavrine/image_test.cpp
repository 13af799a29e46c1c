// TAVRINE.COM's image: the block in the file and as the installer leaves it, field by
// field against resident_block.h; the values the installer writes; the paragraphs
// kept; the INT 2Fh vector; the environment given back; the marker; the banner; and
// the code disassembled as 8086 code with nothing of a later processor in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "tests/emulated/tavrine/world.h"

namespace {

using namespace tavtest;

struct Installed {
    World w;
    std::vector<uint8_t> file = readBytes(TAVRINE_COM);
    uint16_t psp = 0;
    size_t blockAt = 0;     // file offset of the resident segment
    size_t dataAt = 0;      // file offset of the static data (the first banner text)
    Installed()
    {
        w.muxRows({{0xC5, "LINKSUP$"}});
        w.run();
        psp = w.install.psp;
        blockAt = size_t(w.res - psp) * 16 - 0x100;
        std::string f(file.begin(), file.end());
        dataAt = f.find("Quorvath Tessaline ");
    }
    ResidentBlock fileBlock() const
    {
        ResidentBlock b;
        std::memcpy(&b, file.data() + blockAt, sizeof b);
        return b;
    }
    uint16_t residentSize() const { return uint16_t(dataAt - blockAt); }
};

// Every field of two blocks, named in the failure.
void expectSameBlock(const ResidentBlock &got, const ResidentBlock &want, const char *what)
{
#define FIELD(f) EXPECT_EQ(0, std::memcmp(&got.f, &want.f, sizeof got.f)) << what << ": " #f
    FIELD(lslSignature);
    FIELD(blockSignature);
    FIELD(prevMux);
    FIELD(lslMuxId);
    FIELD(captureOff);
    FIELD(lslInitEntry);
    FIELD(lslStackEntry);
    FIELD(lslSecondEntry);
    FIELD(services);
    FIELD(stackClass);
    for (int c = 0; c < CLASS_COUNT; c++) {
        SCOPED_TRACE("class record " + std::to_string(c));
        FIELD(classRecords[c].stackId);
        FIELD(classRecords[c].classIndex);
        FIELD(classRecords[c].fn15Value);
        FIELD(classRecords[c].ownReceive);
        FIELD(classRecords[c].clientReceive);
        FIELD(classRecords[c].clientSend);
        FIELD(classRecords[c].stackReceive);
    }
    FIELD(ipxPrevMux);
    FIELD(ipxMuxVector);
    FIELD(ipxEntry);
    FIELD(ipxHook);
    FIELD(protocolNames);
    FIELD(stackRecord);
#undef FIELD
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got)) << what << ": whole block";
}

// The routine offsets the block itself names, each inside the resident code.
struct RoutineOffsets {
    uint16_t services[4], stubs[CLASS_COUNT], ipxMux;
};
RoutineOffsets routineOffsets(const ResidentBlock &b, uint16_t residentSize)
{
    RoutineOffsets r;
    for (int i = 0; i < 4; i++) r.services[i] = b.services[i].off;
    for (int c = 0; c < CLASS_COUNT; c++) r.stubs[c] = b.classRecords[c].ownReceive.off;
    r.ipxMux = b.ipxMuxVector.off;
    std::vector<uint16_t> all(r.services, r.services + 4);
    all.insert(all.end(), r.stubs, r.stubs + CLASS_COUNT);
    all.push_back(r.ipxMux);
    for (uint16_t off : all) {
        EXPECT_GE(off, RESIDENT_BLOCK_SIZE);
        EXPECT_LT(off, residentSize);
    }
    EXPECT_EQ(std::set<uint16_t>(all.begin(), all.end()).size(), all.size()) << "distinct routines";
    return r;
}

TEST(Image, BlockInTheFileAgreesWithTheHeaderFieldByField)
{
    Installed t;
    ASSERT_EQ(t.w.install.end, dosrun::End::Resident) << t.w.install.message;
    ASSERT_NE(t.dataAt, std::string::npos);
    EXPECT_EQ((t.blockAt + 0x100) % 16, 0u) << "the resident segment starts on a paragraph";
    ResidentBlock b = t.fileBlock();
    RoutineOffsets r = routineOffsets(b, t.residentSize());
    expectSameBlock(b, residentBlockInitial(r.services, r.stubs, r.ipxMux, 0), "file");
}

TEST(Image, BlockAsLoadedHoldsTheResidentSegmentAndWhatTheInstallerLearnt)
{
    Installed t;
    ASSERT_EQ(t.w.install.end, dosrun::End::Resident) << t.w.install.message;
    RoutineOffsets r = routineOffsets(t.fileBlock(), t.residentSize());
    ResidentBlock want = residentBlockInitial(r.services, r.stubs, r.ipxMux, t.w.res);
    want.prevMux = {FAKE_MUX, FAKE_SEG};                // the vector before TAVRINE
    want.lslMuxId = 0xC5;
    want.lslInitEntry = World::fake(FAKE_INIT);
    want.lslStackEntry = World::fake(FAKE_STACK);
    want.lslSecondEntry = World::fake(FAKE_SECOND);
    expectSameBlock(t.w.block(), want, "loaded");
    // The resident code is the file's, byte for byte.
    std::vector<uint8_t> code = t.w.s->read(World::lin(t.w.res, RESIDENT_BLOCK_SIZE),
                                            t.residentSize() - RESIDENT_BLOCK_SIZE);
    EXPECT_TRUE(std::equal(code.begin(), code.end(),
                           t.file.begin() + t.blockAt + RESIDENT_BLOCK_SIZE));
    // Function 2 was asked once, with BX = 0002h, into a buffer that was all zeros.
    FakeLog init = t.w.log(FAKE_INIT);
    EXPECT_EQ(init.count, 1);
    EXPECT_EQ(init.reg[FR_BX], LSL_FN_INIT_PAIR);
    EXPECT_EQ(std::count(init.bytes, init.bytes + 8, 0), 8);
}

TEST(Image, KeepsThePspThroughTheStaticDataPlusTheMargin)
{
    Installed t;
    ASSERT_EQ(t.w.install.end, dosrun::End::Resident);
    EXPECT_EQ(t.w.install.exitStatus, 0);
    // The static data ends the image: (end - PSP + 16) / 16 + margin.
    size_t end = 0x100 + t.file.size();
    EXPECT_EQ(t.w.install.residentParagraphs, (end + 16) / 16 + TAVRINE_KEEP_MARGIN);
    EXPECT_GE(size_t(t.w.install.residentParagraphs) * 16, t.blockAt + 0x100 + t.residentSize())
        << "the resident segment lies inside what is kept";
}

TEST(Image, Int2FhPointsAtTheMultiplexFrontInTheResidentSegment)
{
    Installed t;
    ASSERT_EQ(t.w.install.end, dosrun::End::Resident);
    uint16_t seg, off;
    t.w.s->vector(0x2F, &seg, &off);
    EXPECT_EQ(seg, t.psp + (t.blockAt + 0x100) / 16);
    EXPECT_GE(off, RESIDENT_BLOCK_SIZE);
    EXPECT_LT(off, t.residentSize());
}

TEST(Image, EnvironmentIsGivenBackAndItsWordLeftInThePsp)
{
    World w;
    w.muxRows({{0xC5, "LINKSUP$"}});
    // The environment the next program gets sits where this one's did.
    dosrun::RunResult r = w.run();
    ASSERT_EQ(r.end, dosrun::End::Resident);
    uint16_t env = w.peek16(r.psp, 0x2C);
    ASSERT_NE(env, 0);
    uint32_t mcb = World::lin(uint16_t(env - 1), 0);
    EXPECT_TRUE(w.s->peek8(mcb) == 'M' || w.s->peek8(mcb) == 'Z');
    EXPECT_EQ(w.s->peek16(mcb + 1), 0) << "the environment's block is free";
    // The program's own block stays, owned by its PSP.
    uint32_t own = World::lin(uint16_t(r.psp - 1), 0);
    EXPECT_EQ(w.s->peek16(own + 1), r.psp);
    EXPECT_EQ(w.s->peek16(own + 3), r.residentParagraphs);
}

TEST(Image, MarkerStandsAheadOfTheMainRoutineAndStaysResident)
{
    Installed t;
    ASSERT_EQ(t.w.install.end, dosrun::End::Resident);
    std::string f(t.file.begin(), t.file.end());
    size_t at = f.find(std::string(TAVRINE_MARKER) + '\0');
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, t.blockAt) << "in the installer's code";
    // The main routine follows at once and starts with its call of the banner routine.
    EXPECT_EQ(t.file[at + sizeof TAVRINE_MARKER], 0xE8);
    std::vector<uint8_t> mem = t.w.s->read(World::lin(t.psp, uint16_t(0x100 + at)), sizeof TAVRINE_MARKER);
    EXPECT_EQ(0, std::memcmp(mem.data(), TAVRINE_MARKER, sizeof TAVRINE_MARKER));
}

TEST(Image, BannerIsTheOnlyOutputOfAnInstallation)
{
    Installed t;
    ASSERT_EQ(t.w.install.end, dosrun::End::Resident);
    EXPECT_EQ(t.w.install.output, TAVRINE_BANNER);
}

// The code parts of the image (not the marker, the block or the texts), disassembled:
// every instruction must be one the 8086 has, with no operand- or address-size prefix.
TEST(Image, CodeIsPlain8086)
{
    Installed t;
    ASSERT_EQ(t.w.install.end, dosrun::End::Resident);
    std::string f(t.file.begin(), t.file.end());
    size_t marker = f.find(TAVRINE_MARKER);
    ASSERT_NE(marker, std::string::npos);
    struct Range { size_t from, to; } code[] = {
        {0, marker},
        {marker + sizeof TAVRINE_MARKER, t.blockAt},
        {t.blockAt + RESIDENT_BLOCK_SIZE, t.dataAt},
    };
    // Opcode bytes that are not 8086 instructions (80186 and later, or the 386's
    // prefixes and two-byte opcodes).
    const std::set<int> later = {0x0F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
                                 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0xC0, 0xC1, 0xC8,
                                 0xC9, 0xD6, 0xF1};
    const std::set<int> prefixes = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3};
    int instructions = 0;
    for (const Range &r : code) {
        std::ostringstream cmd;
        cmd << OBJDUMP << " -D -b binary -m i8086 --insn-width=16 --start-address=" << r.from
            << " --stop-address=" << r.to << " " << TAVRINE_COM;
        std::string out;
        ASSERT_EQ(testsupport::runCommand(cmd.str(), &out), 0) << cmd.str();
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            // "  addr:\tbb bb bb \tmnemonic ..."
            size_t tab1 = line.find('\t');
            if (tab1 == std::string::npos || line.find(':') > tab1) continue;
            size_t tab2 = line.find('\t', tab1 + 1);
            std::istringstream bytes(line.substr(tab1 + 1, tab2 - tab1 - 1));
            std::string text = tab2 == std::string::npos ? "" : line.substr(tab2 + 1);
            std::string hex;
            bool first = true;
            while (bytes >> hex) {
                int b = std::stoi(hex, nullptr, 16);
                if (!first) break;
                if (prefixes.count(b)) continue;   // the opcode follows
                EXPECT_EQ(later.count(b), 0u) << "not an 8086 instruction: " << line;
                first = false;
            }
            EXPECT_EQ(text.find("(bad)"), std::string::npos) << line;
            if (tab2 != std::string::npos) instructions++;
        }
    }
    EXPECT_GT(instructions, 200);
}

}  // namespace
