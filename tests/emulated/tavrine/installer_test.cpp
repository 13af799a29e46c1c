// TAVRINE's installer under dosrun: which multiplex answer it takes for the LSL (none,
// the first and the last ID, decoys, IDs below the range, arguments), what it prints,
// its exit, and a second copy installed in front of the first with calls passing along
// the chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/emulated/tavrine/contract.h"

namespace {

using namespace tavtest;

struct InstallCase {
    const char *name;
    std::vector<std::pair<uint8_t, std::string>> answers;   // multiplex ID, text
    std::vector<std::string> args;
    int found;                                              // the ID taken; -1 none
};

// Failures name the case, not its bytes.
void PrintTo(const InstallCase &c, std::ostream *os) { *os << c.name; }

const InstallCase INSTALL_CASES[] = {
    {"NoLsl", {}, {}, -1},
    {"OnlyOtherTextAnswers", {{0xC0, "NOVELL$$"}, {0xE0, "LINUSUP$"}}, {}, -1},
    {"LslBelowTheRangeIsNeverAsked", {{0xBF, "LINKSUP$"}}, {}, -1},
    {"LslOnC0h", {{0xC0, "LINKSUP$"}}, {}, 0xC0},
    {"LslOnFFh", {{0xFF, "LINKSUP$"}}, {}, 0xFF},
    {"OtherTextPassedOver", {{0xC2, "IPXODI$$"}, {0xC7, "LINKSUP$"}}, {}, 0xC7},
    {"TextStartingLinkIsTakenForTheLsl", {{0xC2, "LINKXYZ"}, {0xC7, "LINKSUP$"}}, {}, 0xC2},
    {"ArgumentsChangeNothing", {{0xD3, "LINKSUP$"}}, {"/U", "junk", "C0"}, 0xD3},
};

class Install : public ::testing::TestWithParam<InstallCase> {};

TEST_P(Install, ScanResult)
{
    const InstallCase &c = GetParam();
    World w;
    w.muxRows(c.answers);
    uint32_t vectorBefore = w.s->peek16(0x2F * 4) | uint32_t(w.s->peek16(0x2F * 4 + 2)) << 16;
    dosrun::RunResult r = w.run(c.args);
    uint32_t vectorAfter = w.s->peek16(0x2F * 4) | uint32_t(w.s->peek16(0x2F * 4 + 2)) << 16;
    uint32_t pspMcb = World::lin(uint16_t(r.psp - 1), 0);
    if (c.found < 0) {
        EXPECT_EQ(r.end, dosrun::End::Exit) << r.message;
        EXPECT_EQ(r.exitStatus, TAVRINE_EXIT_NO_LSL);
        EXPECT_EQ(r.output, std::string(TAVRINE_BANNER) + TAVRINE_NO_LSL)
            << "the message ends with a bare line feed";
        EXPECT_EQ(vectorAfter, vectorBefore) << "INT 2Fh untouched";
        EXPECT_EQ(w.s->peek16(pspMcb + 1), 0) << "nothing kept";
        EXPECT_EQ(w.count(FAKE_INIT), 0);
        return;
    }
    ASSERT_EQ(r.end, dosrun::End::Resident) << r.message;
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, TAVRINE_BANNER);
    EXPECT_EQ(w.s->peek16(pspMcb + 1), r.psp);
    ResidentBlock b = w.block();
    EXPECT_EQ(b.lslMuxId, c.found);
    EXPECT_EQ(b.lslInitEntry.off, fakeEntry(FAKE_INIT));
    EXPECT_EQ(b.lslInitEntry.seg, FAKE_SEG);
    EXPECT_EQ(b.lslStackEntry.off, fakeEntry(FAKE_STACK));
    EXPECT_EQ(b.lslSecondEntry.off, fakeEntry(FAKE_SECOND));
    EXPECT_EQ(b.prevMux.off, uint16_t(vectorBefore));
    EXPECT_EQ(b.prevMux.seg, uint16_t(vectorBefore >> 16));
    EXPECT_EQ(w.count(FAKE_INIT), 1);
    // What a stack loaded afterwards finds for that ID.
    Regs in;
    in.eax = uint16_t(c.found << 8);
    CallOutcome o = w.interrupt(uint16_t(vectorAfter), in);
    EXPECT_EQ(o.r.regs.ax() & 0xFF, 0xFF);
    EXPECT_EQ(o.r.regs.es, w.res);
    EXPECT_EQ(o.r.regs.si(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Install, ::testing::ValuesIn(INSTALL_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

// A second run finds the first copy answering for the LSL and installs in front of
// it; registrations, packets, sends and other calls pass along both.
TEST(SecondCopy, ChainsInFrontOfTheFirstAndBothPassCallsAlong)
{
    World w;
    w.muxRows({{0xC9, "LINKSUP$"}, {0xC3, "OTHER$$$"}});
    ASSERT_EQ(w.run().end, dosrun::End::Resident);
    uint16_t first = w.res;
    ResidentBlock one = w.block();
    uint16_t seg, firstMux;
    w.s->vector(0x2F, &seg, &firstMux);
    Regs in;
    in.eax = 0xC900;
    uint16_t firstInit = w.interrupt(firstMux, in).r.regs.bx();
    dosrun::RunResult r2 = w.run();
    ASSERT_EQ(r2.end, dosrun::End::Resident) << r2.message;
    uint16_t second = w.res;
    ASSERT_NE(second, first);
    EXPECT_GT(r2.psp, first) << "loaded above the first copy";
    ResidentBlock two = w.block();
    EXPECT_EQ(two.lslMuxId, 0xC9);
    EXPECT_EQ(two.prevMux.seg, first);
    EXPECT_EQ(two.prevMux.off, firstMux);
    EXPECT_EQ(two.lslInitEntry.seg, first);
    EXPECT_EQ(two.lslInitEntry.off, firstInit);
    EXPECT_EQ(two.lslStackEntry.seg, first);
    EXPECT_EQ(std::memcmp(&two.lslSecondEntry, &one.lslSecondEntry, 4), 0);
    // The first copy's stackFront, as the first copy's initFront hands it out.
    in = Regs();
    in.ebx = LSL_FN_INIT_PAIR;
    in.es = SCRATCH_SEG_LOW;
    w.callAt(first, firstInit, in, false);
    EXPECT_EQ(two.lslStackEntry.off, w.peek16(SCRATCH_SEG_LOW, 0));

    // The installation check is answered by the second copy; another ID reaches the
    // handler behind both.
    uint16_t secondMux;
    w.s->vector(0x2F, &seg, &secondMux);
    in.eax = 0xC900;
    CallOutcome o = w.interrupt(secondMux, in);
    EXPECT_EQ(o.r.regs.es, second);
    uint16_t secondInit = o.r.regs.bx();
    in.eax = 0xC300;
    o = w.callAt(second, secondMux, in, true);
    EXPECT_EQ(o.r.regs.ax(), 0xC3FF);
    EXPECT_EQ(o.r.regs.es, FAKE_SEG);

    // An initialization call other than 2 reaches the LSL through both.
    w.clearLogs();
    in = Regs();
    in.ebx = 0x0001;
    in.ecx = 0x1234;
    w.callAt(second, secondInit, in, false);
    EXPECT_EQ(w.count(FAKE_INIT), 1);
    EXPECT_EQ(w.log(FAKE_INIT).reg[FR_CX], 0x1234);

    // A stack registers "IP" through the second copy's stackFront.
    in = Regs();
    in.ebx = LSL_FN_INIT_PAIR;
    in.es = SCRATCH_SEG_LOW;
    in.esi = 0x0200;
    w.callAt(second, secondInit, in, false);
    uint16_t secondStack = w.peek16(SCRATCH_SEG_LOW, 0x0200);
    w.pokeBytes(0x4000, 0, {2, 'I', 'P'});
    in = Regs();
    in.ebx = LSL_FN_REGISTER;
    in.es = 0x2100;
    in.esi = 0x0010;
    FarPointer handler = World::fake(FAKE_HOOK2);
    std::vector<uint8_t> regBlock = {0x00, 0x00, 0x00, 0x40};
    regBlock.resize(8);
    std::memcpy(regBlock.data() + 4, &handler, 4);
    w.pokeBytes(in.es, in.si(), regBlock);
    Regs lsl;
    lsl.ebx = 4;
    lsl.eflags = FLAG_ZF | 2;
    w.fakeReturns(FAKE_STACK, lsl, 1u << FR_BX | 1u << FR_FLAGS | 1u << FR_AX);
    w.clearLogs();
    o = w.callAt(second, secondStack, in, false);
    EXPECT_EQ(o.r.regs.bx(), 4);
    EXPECT_TRUE(o.r.regs.zero());
    FakeLog l = w.log(FAKE_STACK);
    ASSERT_EQ(l.count, 1);
    FarPointer seen;
    std::memcpy(&seen, l.bytes + REG_RECEIVE, 4);
    EXPECT_EQ(seen.seg, first) << "the LSL gets the first copy's stub";
    EXPECT_EQ(seen.off, one.classRecords[CLASS_IP].ownReceive.off);
    std::vector<uint8_t> now(8);
    for (int k = 0; k < 8; k++) now[k] = w.peek8(in.es, uint16_t(in.si() + k));
    EXPECT_EQ(now, regBlock) << "the stack gets its block back";
    ResidentBlock b1 = w.block(first), b2 = w.block(second);
    EXPECT_EQ(b1.stackRecord[4], classRecordOffset(CLASS_IP));
    EXPECT_EQ(b2.stackRecord[4], classRecordOffset(CLASS_IP));
    EXPECT_EQ(b1.classRecords[CLASS_IP].stackReceive.seg, second);
    EXPECT_EQ(b2.classRecords[CLASS_IP].stackReceive.seg, FAKE_SEG);

    // A packet the LSL delivers to the first copy's stub reaches the stack's handler.
    w.clearLogs();
    in = Regs();
    in.ecx = 0x5555;
    in.edx = 0x6666;
    w.callAt(first, seen.off, in, false);
    ASSERT_EQ(w.count(FAKE_HOOK2), 1);
    EXPECT_EQ(w.log(FAKE_HOOK2).reg[FR_CX], 0x5555);
    EXPECT_EQ(w.log(FAKE_HOOK2).reg[FR_DX], 0x6666);
    EXPECT_EQ(w.log(FAKE_HOOK2).reg[FR_BX], classRecordOffset(CLASS_IP));

    // A send through both reaches the LSL with the stack's registers; a client hook in
    // the second copy consumes another.
    w.pokeBytes(0x2200, ECB_STACK_ID, {4, 0});
    in = Regs();
    in.ebx = LSL_FN_SEND;
    in.es = 0x2200;
    in.edi = 0x7777;
    w.fakeReturns(FAKE_STACK, Regs(), 0);
    w.clearLogs();
    w.callAt(second, secondStack, in, false);
    ASSERT_EQ(w.count(FAKE_STACK), 1);
    EXPECT_EQ(w.log(FAKE_STACK).reg[FR_DI], 0x7777);
    EXPECT_EQ(w.log(FAKE_STACK).reg[FR_BX], LSL_FN_SEND);
    b2.classRecords[CLASS_IP].clientSend = World::fake(FAKE_HOOK);
    w.s->write(World::lin(second, 0), &b2, sizeof b2);
    Regs consume;
    consume.eax = 0x0042;
    w.fakeReturns(FAKE_HOOK, consume, 1u << FR_AX);
    w.clearLogs();
    o = w.callAt(second, secondStack, in, false);
    EXPECT_EQ(o.r.regs.ax(), 0x0042);
    EXPECT_EQ(w.count(FAKE_STACK), 0);
    EXPECT_FALSE(o.r.regs.flags() & FLAG_IF);
}

}  // namespace
