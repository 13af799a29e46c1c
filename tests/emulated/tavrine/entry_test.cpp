// Every resident entry of TAVRINE called under dosrun with random register files and
// flags (fixed seeds; ZF, IF and DF both ways), against fakes of the LSL, IPX, the
// stacks and a client: exactly the registers and flags each contract lets change, the
// caller's stack above the return address untouched, the stack used within bounds,
// and for stackFront the whole resident segment byte for byte against a model.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/emulated/tavrine/contract.h"

namespace {

using namespace tavtest;

// SetUp announces the LSL under this multiplex ID, and the tests put it in AH, so an installation
// check is AX = C500h.
constexpr uint8_t LSL_ID = 0xC5;
// Being a multiple of 8, 48 rounds give each combination of ZF, IF and DF six times. It is also a
// multiple of 3, so Registration, which takes the LSL's three answers in turn, meets all 24
// pairings of answer and flags twice.
constexpr int ROUNDS = 48;                 // random register files per case
constexpr int STACK_BOUND = 24;            // bytes of the caller's stack, own use
constexpr int REGISTER_STACK_BOUND = 22;   // ... on the registration path

// A stack ID of 10 or more: the edges every other call, random ones between.
uint16_t untrackedId(std::mt19937 &g, int i)
{
    // 10 is the first ID past the table, and 7FFFh and 8000h lie either side of the sign bit: a
    // signed comparison would take 8000h for less than 10 and index the table with it.
    const uint16_t edges[] = {10, 11, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
    // Odd calls walk the edges in order: i = 1 gives 10, i = 3 gives 11, i = 11 gives FFFFh and i
    // = 13 starts again.
    if (i % 2) return edges[(i / 2) % 6];
    // The modulus is the number of untracked IDs, so the sum runs from MAX_STACK_IDS to FFFFh and
    // never wraps to a tracked one.
    return uint16_t(MAX_STACK_IDS + g() % (0x10000 - MAX_STACK_IDS));
}

// Installs TAVRINE afresh for each test and learns the entry offsets by asking the resident code,
// as a real caller would. Tests copy the initial block, change the pointers they need and write it
// back before calling an entry.
class Entry : public ::testing::Test {
protected:
    World w;
    // Offsets in the resident segment. They stay 0 until SetUp has found them, each one through
    // the entry found before it, except ipxFront, which comes from the IPX multiplex handler.
    uint16_t muxFront = 0, initFront = 0, stackFront = 0, ipxFront = 0;
    // The resident block as installation left it, with the chain pointer that SetUp borrows
    // cleared again. It is both the starting point for a test's own block and the source of
    // expected pointers.
    ResidentBlock initial;
    // The fixture is built anew for every test, so each starts from the same seed and a failing
    // round repeats whichever tests are run with it.
    std::mt19937 g{8086};

    void SetUp() override
    {
        // The row has to exist before the program runs, so that the LSL's signature can be found
        // under this ID during installation.
        w.muxRows({{LSL_ID, "LINKSUP$"}});
        // A fatal failure in SetUp keeps the test body from running, so no test calls through
        // offsets that are still 0.
        ASSERT_EQ(w.run().end, dosrun::End::Resident);
        uint16_t seg;
        // Once TAVRINE is resident the multiplex vector points at its own front, so the vector's
        // offset is that entry.
        w.s->vector(0x2F, &seg, &muxFront);
        Regs in;
        in.eax = LSL_ID << 8;
        // AL = 0 is the installation check, answered with the offset of initFront in BX.
        initFront = w.interrupt(muxFront, in).r.regs.bx();
        in = Regs();
        // Function 2 writes two far pointers at ES:SI. The first word of the first one is the
        // offset of stackFront, read back below from offset 0 of the scratch segment.
        in.ebx = LSL_FN_INIT_PAIR;
        in.es = SCRATCH_SEG_LOW;
        w.call(initFront, in);
        stackFront = w.peek16(SCRATCH_SEG_LOW, 0);
        ResidentBlock b = w.block();
        // An answered IPX check calls the previous handler before it fills in its own answer, so
        // the chain needs somewhere to go. This fake stands there for the one call below.
        b.ipxPrevMux = World::fake(FAKE_IRET2);
        w.setBlock(b);
        in = Regs();
        in.eax = 0x7A00;
        // The check returns the IPX entry in ES:DI, and its offset is all that is needed here.
        ipxFront = w.interrupt(b.ipxMuxVector.off, in).r.regs.di();
        // The block is read back from memory instead of reusing b, so anything the calls above
        // changed is part of the snapshot.
        initial = w.block();
        initial.ipxPrevMux = {0, 0};
        w.setBlock(initial);
        // The discovery calls may have reached fakes, and the tests count calls from zero.
        w.clearLogs();
    }

    // Fake n returns a random register file; the one it will return.
    R16 fakeReturnsRandom(int n)
    {
        // A random second argument makes ZF, IF and DF random here as well, so that what a fake
        // returns does not follow the flags of the round's own input.
        Regs r = randomRegs(g, int(g()));
        // The mask has one bit for every register of the fake, so it loads them all. With a mask
        // of 0 it would return what it was given.
        w.fakeReturns(n, r, (1u << FAKE_REGS) - 1);
        return r16(r);
    }
    // For tests that must fix part of the answer first, such as ZF for a refusal or AX for a
    // hook's verdict. The result is the 16-bit view, with flags outside ALL_FLAGS dropped, ready
    // to compare.
    R16 fakeReturns(int n, Regs r)
    {
        w.fakeReturns(n, r, (1u << FAKE_REGS) - 1);
        return r16(r);
    }
    // Lays a far pointer out as it lies in memory, offset first and low byte first: 5678h:1234h
    // becomes 34 12 78 56. It serves for stack arguments as well as for expected bytes in the
    // resident segment.
    static std::vector<uint8_t> farArg(uint16_t off, uint16_t seg)
    {
        return {uint8_t(off), uint8_t(off >> 8), uint8_t(seg), uint8_t(seg >> 8)};
    }
    static std::vector<uint8_t> wordArg(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
    // The added 1 makes SCRATCH_SEG_HIGH itself a possible result.
    uint16_t scratchSeg() { return uint16_t(SCRATCH_SEG_LOW + g() % (SCRATCH_SEG_HIGH - SCRATCH_SEG_LOW + 1)); }
    static std::string round(const std::string &name, int i) { return name + " round " + std::to_string(i); }
};

// ---- lslMuxFront

TEST_F(Entry, MultiplexFrontChainsOtherIdsAnswersItsOwnAndSwallowsItsOtherFunctions)
{
    ResidentBlock b = initial;
    b.prevMux = World::fake(FAKE_IRET);
    w.setBlock(b);
    // Three blocks of ROUNDS calls: kind 0 has a foreign ID in AH, kind 1 the own ID with AL = 0,
    // kind 2 the own ID with another AL.
    for (int i = 0; i < 3 * ROUNDS; i++) {
        int kind = i / ROUNDS;
        Regs in = randomRegs(g, i);
        uint16_t al = in.ax() & 0xFF;
        if (kind == 0) {
            uint8_t ah;
            do ah = uint8_t(g()); while (ah == LSL_ID);
            in.eax = uint16_t(ah << 8 | al);
        } else {
            // A random AL of 0 would turn this into an installation check.
            if (kind == 2 && al == 0) al = 1;
            in.eax = uint16_t(LSL_ID << 8 | (kind == 1 ? 0 : al));
        }
        std::string what = round(kind == 0 ? "other ID" : kind == 1 ? "installation check" : "other function", i);
        w.clearLogs();
        // The fake is loaded in every round, so that a wrongly chained call shows up in the
        // registers as well as in the count.
        R16 prev = fakeReturnsRandom(FAKE_IRET);
        CallOutcome o = w.interrupt(muxFront, in, uint8_t(g()));
        expectStack(o, STACK_BOUND, what);
        R16 got = r16(o.r.regs), want = r16(in);
        want.ss = TEST_SS;
        want.sp = TEST_SP;
        if (kind == 0) {
            // The previous handler gets every register, the flags register and the frame.
            FakeLog l = w.log(FAKE_IRET);
            ASSERT_EQ(l.count, 1) << what;
            R16 seen = want;
            // The INT instruction itself clears IF and TF after pushing the flags, so any handler
            // starts with both off.
            seen.flags = uint16_t(want.flags & ~(FLAG_IF | FLAG_TF));
            // The 6 bytes are the interrupt frame: IP, CS and FLAGS. Nothing may lie below it,
            // because the front has to jump to the previous handler and leave it the original
            // frame for its IRET.
            seen.sp = uint16_t(TEST_SP - 6);
            expectRegs(r16(l), seen, C_ALL, what + ", previous handler");
            R16 back = prev;
            back.flags = want.flags;   // its IRET pops the caller's frame
            back.sp = TEST_SP;
            back.ss = TEST_SS;
            expectRegs(got, back, C_ALL, what);
        } else {
            EXPECT_EQ(w.count(FAKE_IRET), 0) << what;
            if (kind == 1) {
                // Only AL becomes FFh and AH keeps the ID, so AX = C500h returns as C5FFh.
                want.ax = uint16_t(in.ax() | 0xFF);
                // DX:BX is the far address of initFront, and ES:SI points at the signature at the
                // start of the resident segment.
                want.bx = initFront;
                want.dx = w.res;
                want.si = 0;
                want.es = w.res;
            }
            // For kind 2 nothing in want was changed after the call's own values were copied, so
            // the call must come back with each register and flag as it went in.
            expectRegs(got, want, C_ALL, what);
        }
    }
    ResidentBlock after = w.block();
    // None of the calls, answered or chained, may write to the resident block.
    EXPECT_EQ(0, std::memcmp(&after, &b, sizeof b));
    // What a caller of the installation check finds at ES:SI.
    std::vector<uint8_t> sig = w.s->read(World::lin(w.res, 0), 20);
    // The 20 bytes are two eight-character names followed by a four-character version, with no
    // terminator.
    EXPECT_EQ(std::string(sig.begin(), sig.end()), "LINKSUP$ZUB_LSL$1.10");
}

// ---- initFront

TEST_F(Entry, InitFrontFillsThePairForFunction2AndPassesEveryOtherFunction)
{
    for (int i = 0; i < 2 * ROUNDS; i++) {
        bool pair = i < ROUNDS;
        Regs in = randomRegs(g, i);
        if (pair) {
            in.ebx = LSL_FN_INIT_PAIR;
        } else {
            while (in.bx() == LSL_FN_INIT_PAIR) in.ebx = g() & 0xFFFF;
        }
        std::string what = round(pair ? "function 2" : "other function", i);
        // Random bytes around the buffer, which must stay.
        std::vector<uint8_t> around(24);
        // Eight guard bytes, the eight of the buffer, and eight more guard bytes: a write that
        // starts early or runs long lands in a guard.
        for (uint8_t &v : around) v = uint8_t(g());
        w.pokeBytes(in.es, uint16_t(in.si() - 8), around);
        w.clearLogs();
        // With an empty mask the fake leaves the registers alone, so one expectation, everything
        // as it went in, serves both halves of the test.
        w.fakeReturns(FAKE_INIT, Regs(), 0);   // the LSL answers with what it got
        CallOutcome o = w.call(initFront, in, {}, uint8_t(g()));
        expectStack(o, STACK_BOUND, what);
        R16 want = r16(in);
        want.ss = TEST_SS;
        want.sp = TEST_SP;
        expectRegs(r16(o.r.regs), want, C_ALL, what);
        std::vector<uint8_t> now(24);
        // Each offset wraps within the segment by itself, as it would on the machine: SI = 3 with
        // k = 0 reads FFFBh.
        for (int k = 0; k < 24; k++) now[k] = w.peek8(in.es, uint16_t(in.si() - 8 + k));
        if (pair) {
            EXPECT_EQ(w.count(FAKE_INIT), 0) << what << ": never reaches the LSL";
            std::vector<uint8_t> filled = around;
            // Two far pointers, offset before segment: TAVRINE's own stackFront in place of the
            // LSL's first entry, then the LSL's second entry as saved at installation.
            uint16_t words[4] = {stackFront, w.res, initial.lslSecondEntry.off, initial.lslSecondEntry.seg};
            // Index 8 of the 24 bytes corresponds to ES:SI.
            std::memcpy(filled.data() + 8, words, 8);
            EXPECT_EQ(now, filled) << what << ": exactly eight bytes written";
        } else {
            FakeLog l = w.log(FAKE_INIT);
            ASSERT_EQ(l.count, 1) << what;
            R16 seen = want;
            // Only the caller's 4-byte return address is on the stack, so the front must jump to
            // the LSL, which then returns straight to the caller.
            seen.sp = uint16_t(TEST_SP - 4);
            expectRegs(r16(l), seen, C_ALL, what + ", LSL");
            EXPECT_EQ(now, around) << what;
        }
    }
}

// ---- the four services

TEST_F(Entry, SendDirectGoesToTheLslAndGivesBackEveryGeneralRegisterAndTheFlags)
{
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        uint16_t ecbSeg = scratchSeg(), ecbOff = uint16_t(g());
        std::string what = round("sendDirect", i);
        w.clearLogs();
        R16 lsl = fakeReturnsRandom(FAKE_STACK);
        // The ECB pointer is passed on the stack. The service has to load it into ES:SI, where the
        // LSL expects it.
        CallOutcome o = w.call(initial.services[SERVICE_SEND_DIRECT].off, in, farArg(ecbOff, ecbSeg),
                               uint8_t(g()));
        expectStack(o, STACK_BOUND, what);
        R16 want = r16(in);
        FakeLog l = w.log(FAKE_STACK);
        ASSERT_EQ(l.count, 1) << what;
        R16 seen = want;
        seen.bx = LSL_FN_SEND;
        seen.es = ecbSeg;
        seen.si = ecbOff;
        // BP, SP and SS are left out because the service may build a frame of its own; everything
        // else, flags included, must arrive as the caller had it.
        expectRegs(r16(l), seen, C_ALL & ~(C_BP | C_SP | C_SS), what + ", LSL");
        // The four argument bytes stay on the stack, since removing them is the caller's job.
        want.sp = uint16_t(TEST_SP - 4);
        want.ss = TEST_SS;
        // The segment registers are not restored: DS and ES come back as the LSL left them.
        want.ds = lsl.ds;
        want.es = lsl.es;
        expectRegs(r16(o.r.regs), want, C_ALL, what);
    }
}

TEST_F(Entry, CallReceiverCallsWithInterruptsOffAndStoresTheReturnedPointer)
{
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        uint16_t outSeg = scratchSeg(), outOff = uint16_t(g());
        uint16_t argSeg = uint16_t(g()), argOff = uint16_t(g());
        // The arguments in memory order: where to store the result, the routine to call, and the
        // pointer it receives in DS:DI, 12 bytes in all.
        std::vector<uint8_t> args = farArg(outOff, outSeg);
        for (uint8_t v : farArg(fakeEntry(FAKE_HOOK), FAKE_SEG)) args.push_back(v);
        for (uint8_t v : farArg(argOff, argSeg)) args.push_back(v);
        std::string what = round("callReceiver", i);
        w.clearLogs();
        R16 routine = fakeReturnsRandom(FAKE_HOOK);
        uint16_t entrySp = uint16_t(TEST_SP - args.size());
        CallOutcome o = w.call(initial.services[SERVICE_CALL_RECEIVER].off, in, args, uint8_t(g()));
        expectStack(o, STACK_BOUND, what);
        FakeLog l = w.log(FAKE_HOOK);
        ASSERT_EQ(l.count, 1) << what;
        R16 seen = r16(in);
        seen.ds = argSeg;
        seen.di = argOff;
        // Only IF changes on the way in. The direction flag reaches the routine as the caller had
        // it, unlike in callEsr.
        seen.flags = uint16_t(seen.flags & ~FLAG_IF);
        expectRegs(r16(l), seen, C_ALL & ~(C_SP | C_SS), what + ", routine");
        // AX, BX, CX, DX, ES and the flags are the routine's, while SI, DI, BP and DS must be the
        // caller's again. The flags include IF, so the interrupt state afterwards is the one the
        // routine returned with.
        R16 want = routine;
        want.si = in.si();
        want.di = in.di();
        want.bp = in.bp();
        want.ds = in.ds;
        want.sp = entrySp;
        want.ss = TEST_SS;
        expectRegs(r16(o.r.regs), want, C_ALL, what);
        EXPECT_EQ(hex4(w.peek16(outSeg, outOff)), hex4(routine.si)) << what << ": *out offset";
        // The routine's result is ES:SI, stored offset first. The second word's offset wraps: with
        // outOff = FFFEh the segment goes to offset 0.
        EXPECT_EQ(hex4(w.peek16(outSeg, uint16_t(outOff + 2))), hex4(routine.es)) << what << ": *out segment";
    }
}

TEST_F(Entry, CallEsrCallsTheEcbsRoutineAndGivesBackTheCallersFlags)
{
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        uint16_t ecbSeg = scratchSeg(), ecbOff = uint16_t(g());
        // The routine's address is planted in the ECB itself, because the service receives just
        // the ECB and has to find the routine there.
        w.poke16(ecbSeg, uint16_t(ecbOff + ECB_ESR), fakeEntry(FAKE_HOOK));
        w.poke16(ecbSeg, uint16_t(ecbOff + ECB_ESR + 2), FAKE_SEG);
        std::string what = round("callEsr", i);
        w.clearLogs();
        R16 esr = fakeReturnsRandom(FAKE_HOOK);
        CallOutcome o = w.call(initial.services[SERVICE_CALL_ESR].off, in, farArg(ecbOff, ecbSeg),
                               uint8_t(g()));
        expectStack(o, STACK_BOUND, what);
        FakeLog l = w.log(FAKE_HOOK);
        ASSERT_EQ(l.count, 1) << what;
        R16 seen = r16(in);
        seen.es = ecbSeg;
        seen.si = ecbOff;
        // The routine is entered with interrupts off and string operations running upwards,
        // whatever the caller had set.
        seen.flags = uint16_t(seen.flags & ~(FLAG_IF | FLAG_DF));
        expectRegs(r16(l), seen, C_ALL & ~(C_BP | C_SP | C_SS), what + ", routine");
        R16 want = esr;
        want.si = in.si();
        want.di = in.di();
        want.bp = in.bp();
        // Here the caller gets its own flags back, so IF and DF return to what they were. DS and
        // ES, by contrast, stay as the routine left them.
        want.flags = r16(in).flags;
        want.sp = uint16_t(TEST_SP - 4);
        want.ss = TEST_SS;
        expectRegs(r16(o.r.regs), want, C_ALL, what);
    }
}

TEST_F(Entry, LslCall12CallsTheRealLslAndStoresItsPointer)
{
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        uint16_t outSeg = scratchSeg(), outOff = uint16_t(g()), value = uint16_t(g());
        std::vector<uint8_t> args = farArg(outOff, outSeg);
        // The word follows the far pointer, which makes six argument bytes; the caller finds them
        // still on the stack on return.
        for (uint8_t v : wordArg(value)) args.push_back(v);
        std::string what = round("lslCall12", i);
        w.clearLogs();
        R16 lsl = fakeReturnsRandom(FAKE_STACK);
        CallOutcome o = w.call(initial.services[SERVICE_LSL_CALL12].off, in, args, uint8_t(g()));
        expectStack(o, STACK_BOUND, what);
        FakeLog l = w.log(FAKE_STACK);
        ASSERT_EQ(l.count, 1) << what;
        R16 seen = r16(in);
        // The word argument travels in AX and the function number in BX. The remaining registers
        // compared must arrive unchanged.
        seen.ax = value;
        seen.bx = LSL_FN_12;
        expectRegs(r16(l), seen, C_ALL & ~(C_BP | C_SP | C_SS), what + ", LSL");
        // AX, BX, CX, DX, ES and the flags are the LSL's answer; SI, DI, BP and DS belong to the
        // caller and are put back.
        R16 want = lsl;
        want.si = in.si();
        want.di = in.di();
        want.bp = in.bp();
        want.ds = in.ds;
        want.sp = uint16_t(TEST_SP - 6);
        want.ss = TEST_SS;
        expectRegs(r16(o.r.regs), want, C_ALL, what);
        EXPECT_EQ(hex4(w.peek16(outSeg, outOff)), hex4(lsl.si)) << what;
        EXPECT_EQ(hex4(w.peek16(outSeg, uint16_t(outOff + 2))), hex4(lsl.es)) << what;
    }
}

// ---- stackFront: the model of the resident segment

class StackFront : public Entry {
protected:
    // Calls stackFront and checks the whole resident segment against before plus the
    // changes named.
    CallOutcome callStack(const Regs &in, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &changes,
                          int bound, const std::string &what)
    {
        // Taken right before the call, so the changes listed are measured against the state this
        // round starts from. Comparing the whole segment also catches stray writes outside the
        // block.
        std::vector<uint8_t> before = w.segment();
        CallOutcome o = w.call(stackFront, in, {}, uint8_t(g()));
        expectStack(o, bound, what);
        std::vector<uint8_t> want = before;
        for (const auto &c : changes)
            for (size_t k = 0; k < c.second.size(); k++) want[c.first + k] = c.second[k];
        std::vector<uint8_t> now = w.segment();
        for (size_t a = 0; a < now.size(); a++)
            if (now[a] != want[a]) {
                ADD_FAILURE() << what << ": resident segment byte " << hex4(uint16_t(a)) << " is "
                              << int(now[a]) << ", expected " << int(want[a]);
                // One wrong byte is enough to fail the call, and a shifted write would otherwise
                // report thousands.
                break;
            }
        return o;
    }
    // The LSL got the call with exactly the registers and flags of seen.
    void expectLslSaw(const R16 &seen, const std::string &what)
    {
        FakeLog l = w.log(FAKE_STACK);
        ASSERT_EQ(l.count, 1) << what << ": the LSL is called once";
        expectRegs(r16(l), seen, C_ALL, what + ", LSL");
    }
    static R16 asCalled(const Regs &in)
    {
        // The four bytes are the far return address of the call. An LSL that sees this SP was
        // reached by a jump with nothing left on the stack.
        R16 r = r16(in);
        r.ss = TEST_SS;
        r.sp = uint16_t(TEST_SP - 4);
        return r;
    }
    static R16 returned(R16 r)
    {
        // The far return has popped the address again and there are no arguments, so SP is back at
        // its starting value.
        r.ss = TEST_SS;
        r.sp = TEST_SP;
        return r;
    }
};

TEST_F(StackFront, OtherFunctionsPassOnWithEveryRegisterAndFlag)
{
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        // These three functions are the ones stackFront acts on, so a random BX that hits one is
        // drawn again.
        while (in.bx() == LSL_FN_REGISTER || in.bx() == LSL_FN_SEND || in.bx() == LSL_FN_15)
            in.ebx = g() & 0xFFFF;
        // Random values would hardly ever hit this function. It is tried by name because TAVRINE
        // has a service of its own for it, yet a stack's call must still pass through.
        if (i == 0) in.ebx = LSL_FN_12;
        std::string what = round("function " + hex4(in.bx()), i);
        w.clearLogs();
        R16 lsl = fakeReturnsRandom(FAKE_STACK);
        CallOutcome o = callStack(in, {}, STACK_BOUND, what);
        expectLslSaw(asCalled(in), what);
        expectRegs(r16(o.r.regs), returned(lsl), C_ALL, what);
    }
}

// None gives the records a hook with segment 0, PassOn makes the hook return SEND_PASS_ON in AX,
// and Consume makes it return anything else.
enum class SendHook { None, PassOn, Consume };
struct SendCase {
    const char *name;
    uint16_t stackId;      // in the ECB
    bool record;           // every stackRecord entry names the IPX record, else all but stackId
    SendHook hook;         // clientSend of every record
    int hookAx;            // consuming hook's AX; -1 random
};
// Failures name the case, not its bytes.
void PrintTo(const SendCase &c, std::ostream *os) { *os << c.name; }
// The IDs sit on both sides of the table's end, 9 and 10, and of the sign bit. Untracked cases
// have every table entry filled and a consuming hook installed, so a lookup past the end is not
// excused by an empty table.
const SendCase SEND_CASES[] = {
    {"StackIdFFFFhGoesToTheLslEvenWithAHook", 0xFFFF, true, SendHook::Consume, 0},
    {"NoRecordPassesOn", 3, false, SendHook::Consume, 0},
    {"RecordWithoutHookPassesOn", 3, true, SendHook::None, 0},
    {"UntrackedId10PassesOn", 10, true, SendHook::Consume, 0},
    {"UntrackedId7FFFhPassesOn", 0x7FFF, true, SendHook::Consume, 0},
    {"UntrackedId8000hPassesOn", 0x8000, true, SendHook::Consume, 0},
    {"UntrackedIdFFFEhPassesOn", 0xFFFE, true, SendHook::Consume, 0},
    {"HookPassesOnWith8701h", 3, true, SendHook::PassOn, 0},
    {"HookConsumesWith0", 3, true, SendHook::Consume, 0},
    {"HookConsumesWithOtherAx", 3, true, SendHook::Consume, -1},
    {"FirstTrackedIdConsumed", 0, true, SendHook::Consume, -1},
    {"LastTrackedIdConsumed", 9, true, SendHook::Consume, -1},
};

class Send : public StackFront, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Send, ReachesTheLslOrTheHook)
{
    const SendCase &c = GetParam();
    ResidentBlock b = initial;
    // Without a record, only the entry for this stack ID is left as installed. Its neighbours all
    // lead to a hook, so indexing the wrong entry shows.
    for (int id = 0; id < MAX_STACK_IDS; id++)
        if (c.record || id != c.stackId) b.stackRecord[id] = classRecordOffset(CLASS_IPX);
    // The absent hook has a non-zero offset, which pins down that presence is decided by the
    // segment alone.
    for (ClassRecord &r : b.classRecords)
        r.clientSend = c.hook == SendHook::None ? FarPointer{0x1234, 0} : World::fake(FAKE_HOOK);
    w.setBlock(b);
    // The prediction for the whole case: a record, a present hook and an ID inside the table are
    // all needed. ID 9 with both is hooked, ID 10 with both is not.
    bool hooked = c.record && c.hook != SendHook::None && c.stackId < MAX_STACK_IDS;
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        in.ebx = LSL_FN_SEND;
        // The ECB lies at ES:SI with both random, so the stack ID is planted anew in every round.
        w.poke16(in.es, uint16_t(in.si() + ECB_STACK_ID), c.stackId);
        std::string what = round(c.name, i);
        w.clearLogs();
        R16 lsl = fakeReturnsRandom(FAKE_STACK);
        Regs hookOut = randomRegs(g, int(g()));
        // AX is the hook's verdict: SEND_PASS_ON, the fixed value of the case, or a random one
        // drawn again while it equals SEND_PASS_ON, which would make a consuming hook pass on.
        if (c.hook == SendHook::PassOn) hookOut.eax = SEND_PASS_ON;
        else if (c.hookAx >= 0) hookOut.eax = uint16_t(c.hookAx);
        else while (hookOut.ax() == SEND_PASS_ON) hookOut.eax = g() & 0xFFFF;
        R16 hook = fakeReturns(FAKE_HOOK, hookOut);
        CallOutcome o = callStack(in, {}, STACK_BOUND, what);
        R16 got = r16(o.r.regs);
        if (!hooked) {
            EXPECT_EQ(w.count(FAKE_HOOK), 0) << what << ": no hook";
            expectLslSaw(asCalled(in), what);
            expectRegs(got, returned(lsl), C_ALL, what);
            continue;
        }
        FakeLog h = w.log(FAKE_HOOK);
        ASSERT_EQ(h.count, 1) << what;
        R16 hookSaw = asCalled(in);
        // The hook is told which class it serves by the offset of the class record in BX; the
        // function number that was there is known anyway.
        hookSaw.bx = classRecordOffset(CLASS_IPX);
        // Two far return addresses: the stack's call to the front and the front's call to the
        // hook.
        hookSaw.sp = uint16_t(TEST_SP - 8);
        expectRegs(r16(h), hookSaw, C_ALL, what + ", hook");
        if (c.hook == SendHook::PassOn) {
            // The LSL gets the registers as the hook left them, so a hook can alter a send before
            // passing it on. Only BX is reloaded, since the hook was given the record there.
            R16 seen = hook;
            seen.bx = LSL_FN_SEND;
            // The verdict is tested by comparing AX with SEND_PASS_ON. Equal operands leave ZF and
            // PF set and the other arithmetic flags clear, while IF and DF stay as the hook
            // returned them.
            seen.flags = withArith(hook.flags, cmpFlags(SEND_PASS_ON, SEND_PASS_ON));
            seen.ss = TEST_SS;
            seen.sp = uint16_t(TEST_SP - 4);
            expectLslSaw(seen, what);
            expectRegs(got, returned(lsl), C_ALL, what);
        } else {
            EXPECT_EQ(w.count(FAKE_STACK), 0) << what << ": the LSL never sees it";
            R16 want = returned(hook);
            // The stack gets the flags of comparing the hook's AX with 0, and interrupts off. AX =
            // 0 returns ZF and PF set; AX = 8000h returns SF and PF set and ZF clear.
            want.flags = withArith(uint16_t(hook.flags & ~FLAG_IF), cmpFlags(hook.ax, 0));
            expectRegs(got, want, C_ALL, what);
        }
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Send, ::testing::ValuesIn(SEND_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- registration

enum class Lsl { AcceptTracked, AcceptUntracked, Refuse };
// One protocol name as a stack might register it, with the class that should claim it. Each case
// is run against all three answers of the LSL.
struct RegisterCase {
    const char *name;
    std::vector<uint8_t> protocol;   // length byte, then the name
    bool captureOff;
    int classIndex;                  // -1: passed on untouched
};
// Failures name the case, not its bytes.
void PrintTo(const RegisterCase &c, std::ostream *os) { *os << c.name; }
// A name must match in length, case and every byte. EtherTypes are two bytes, high byte first: 08
// 00 counts as IP and 08 06 as ARP, while the near miss 08 05 passes on.
const RegisterCase REGISTER_CASES[] = {
    {"Ipx", {3, 'I', 'P', 'X'}, false, CLASS_IPX},
    {"Ip", {2, 'I', 'P'}, false, CLASS_IP},
    {"IpEtherType", {2, 0x08, 0x00}, false, CLASS_IP},
    {"Arp", {3, 'A', 'R', 'P'}, false, CLASS_ARP},
    {"ArpEtherType", {2, 0x08, 0x06}, false, CLASS_ARP},
    {"IpxWithLengthByte4", {4, 'I', 'P', 'X', 0}, false, -1},
    {"IpxInLowerCase", {3, 'i', 'p', 'x'}, false, -1},
    {"IpInMixedCase", {2, 'I', 'p'}, false, -1},
    {"IpWithLengthByte1", {1, 'I'}, false, -1},
    {"EmptyName", {0}, false, -1},
    {"Arpa", {4, 'A', 'R', 'P', 'A'}, false, -1},
    {"OtherEtherType", {2, 0x08, 0x05}, false, -1},
    {"IpWithCaptureOff", {2, 'I', 'P'}, true, -1},
};

class Registration : public StackFront, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Registration, InterceptedOrPassedOn)
{
    const RegisterCase &c = GetParam();
    for (int i = 0; i < ROUNDS; i++) {
        // Every round starts from the untouched block, because an accepted registration occupies
        // the class and the next round's would then pass on.
        ResidentBlock b = initial;
        // Any value from 1 to 255 is tried, so the test for the switch must be for non-zero, not
        // for 1.
        b.captureOff = c.captureOff ? uint8_t(1 + g() % 255) : 0;
        w.setBlock(b);
        Lsl lslDoes = Lsl(i % 3);
        Regs in = randomRegs(g, i);
        in.ebx = LSL_FN_REGISTER;
        // A segment spans 1000h paragraphs, so the block's highest possible segment, 2FFFh, ends
        // below 4000h, where the name's segments begin. Writing one can never overwrite the other.
        in.es = uint16_t(0x2000 + g() % 0x1000);     // the block and the name apart
        uint16_t nameSeg = uint16_t(0x4000 + g() % 0x1000), nameOff = uint16_t(g());
        w.pokeBytes(nameSeg, nameOff, c.protocol);
        std::vector<uint8_t> regBlock(16);
        for (uint8_t &v : regBlock) v = uint8_t(g());
        // The block's first four bytes point to the protocol name. The rest stays random, so any
        // byte the front alters by mistake is noticed.
        std::memcpy(regBlock.data(), farArg(nameOff, nameSeg).data(), 4);
        w.pokeBytes(in.es, in.si(), regBlock);
        FarPointer handler;
        // The random bytes at REG_RECEIVE act as the stack's receive handler. It is never called
        // here, only compared.
        std::memcpy(&handler, regBlock.data() + REG_RECEIVE, 4);

        Regs lslOut = randomRegs(g, int(g()));
        // The LSL's ZF decides: set means accepted, clear means refused.
        if (lslDoes == Lsl::Refuse) lslOut.eflags &= ~FLAG_ZF;
        else lslOut.eflags |= FLAG_ZF;
        if (lslDoes == Lsl::AcceptTracked) lslOut.ebx = g() % MAX_STACK_IDS;
        // i / 3 counts the rounds with this answer, 0 to 15, so all the edge IDs come up. Passing
        // i itself would reach just two of them, 10 and 8000h.
        if (lslDoes == Lsl::AcceptUntracked) lslOut.ebx = untrackedId(g, i / 3);
        // A random AX is seldom 0, yet AX = 0 decides the ZF the stack gets. As 7 and 3 share no
        // factor, the zero falls on each of the LSL's answers.
        if (i % 7 == 0) lslOut.eax = 0;
        w.clearLogs();
        R16 lsl = fakeReturns(FAKE_STACK, lslOut);
        std::string what = round(c.name, i) + (lslDoes == Lsl::Refuse ? " refused" : " accepted, ID " + hex4(lsl.bx));

        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> changes;
        // A refused or passed-on registration must leave the whole segment unchanged, so the list
        // stays empty.
        if (c.classIndex >= 0 && lslDoes != Lsl::Refuse) {
            uint16_t rec = classRecordOffset(c.classIndex);
            changes.push_back({uint16_t(rec + offsetof(ClassRecord, stackId)), wordArg(lsl.bx)});
            changes.push_back({uint16_t(rec + offsetof(ClassRecord, stackReceive)), farArg(handler.off, handler.seg)});
            // An accepted stack with an untracked ID is still noted in its class record, but the
            // tables indexed by ID have no room for it.
            if (lsl.bx < MAX_STACK_IDS) {
                changes.push_back({uint16_t(offsetof(ResidentBlock, stackClass) + lsl.bx), {uint8_t(c.classIndex)}});
                // stackClass holds a byte for each ID and stackRecord a word: ID 4 is at +4 in the
                // first and at +8 in the second.
                changes.push_back({uint16_t(offsetof(ResidentBlock, stackRecord) + 2 * lsl.bx), wordArg(rec)});
            }
        }
        CallOutcome o = callStack(in, changes, REGISTER_STACK_BOUND, what);
        FakeLog l = w.log(FAKE_STACK);
        // The fake copied these bytes while it was being called. That copy is the only place to
        // see the swapped pointer, since the front puts the stack's own back before returning.
        std::vector<uint8_t> seenBlock(l.bytes, l.bytes + 16);
        std::vector<uint8_t> nowBlock(16);
        for (int k = 0; k < 16; k++) nowBlock[k] = w.peek8(in.es, uint16_t(in.si() + k));
        EXPECT_EQ(nowBlock, regBlock) << what << ": the stack gets its block back as it gave it";
        if (c.classIndex < 0) {
            expectLslSaw(asCalled(in), what);
            EXPECT_EQ(seenBlock, regBlock) << what << ": the LSL sees the stack's own block";
            expectRegs(r16(o.r.regs), returned(lsl), C_ALL, what);
            continue;
        }
        R16 seen = asCalled(in);
        // Below the starting SP lie the stack's return address, 4 bytes, six bytes of the front's
        // own, and the return address of its call to the LSL, 4 more: 14 in all.
        seen.sp = uint16_t(TEST_SP - 4 - 6 - 4);
        expectLslSaw(seen, what);
        std::vector<uint8_t> swapped = regBlock;
        FarPointer stub = initial.classRecords[c.classIndex].ownReceive;
        // Only the receive pointer differs from the stack's block, so packets for this stack will
        // go to the class's stub first.
        std::memcpy(swapped.data() + REG_RECEIVE, &stub, 4);
        EXPECT_EQ(seenBlock, swapped) << what << ": the LSL sees the class's receiveStub";
        R16 want = returned(lsl);
        // Whether to record the stack follows the LSL's ZF, but the arithmetic flags the stack
        // sees come from comparing AX with 0: AX = 5 returns ZF clear even after an acceptance.
        want.flags = withArith(lsl.flags, cmpFlags(lsl.ax, 0));
        expectRegs(r16(o.r.regs), want, C_ALL, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Registration, ::testing::ValuesIn(REGISTER_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

// A class keeps its first stack; a refused registration leaves the class free.
TEST_F(StackFront, SecondStackOfAClassPassesOnAndARefusedOneLeavesTheClassFree)
{
    std::vector<uint8_t> name = {3, 'A', 'R', 'P'};
    w.pokeBytes(0x4000, 0, name);
    // Registers an ARP stack once and returns the receive pointer the LSL saw: the class's stub if
    // the call was intercepted, the random handler if it passed on.
    auto registerOnce = [&](bool accept, uint16_t id, const std::string &what) {
        Regs in = randomRegs(g, int(g()));
        in.ebx = LSL_FN_REGISTER;
        in.es = 0x2000;
        in.esi = 0x100;
        std::vector<uint8_t> blockBytes = farArg(0, 0x4000);
        for (uint8_t v : farArg(uint16_t(g()), uint16_t(g()))) blockBytes.push_back(v);
        w.pokeBytes(in.es, in.si(), blockBytes);
        Regs out = randomRegs(g, int(g()));
        out.eflags = accept ? (out.eflags | FLAG_ZF) : (out.eflags & ~FLAG_ZF);
        out.ebx = id;
        w.clearLogs();
        fakeReturns(FAKE_STACK, out);
        CallOutcome o = w.call(stackFront, in, {}, uint8_t(g()));
        expectStack(o, REGISTER_STACK_BOUND, what);
        FakeLog l = w.log(FAKE_STACK);
        return std::vector<uint8_t>(l.bytes + REG_RECEIVE, l.bytes + REG_RECEIVE + 4);
    };
    FarPointer stub = initial.classRecords[CLASS_ARP].ownReceive;
    std::vector<uint8_t> stubBytes = farArg(stub.off, stub.seg);
    // Even a refused call is intercepted, because the pointer has to be swapped before the LSL's
    // answer is known.
    EXPECT_EQ(registerOnce(false, 0, "refused"), stubBytes);
    ResidentBlock b = w.block();
    EXPECT_EQ(0, std::memcmp(&b, &initial, sizeof b)) << "a refused registration leaves the block as it was";
    EXPECT_EQ(registerOnce(true, 4, "first"), stubBytes);
    b = w.block();
    EXPECT_EQ(b.classRecords[CLASS_ARP].stackId, 4);
    EXPECT_EQ(b.stackRecord[4], classRecordOffset(CLASS_ARP));
    // Taken after the first registration, so the comparison at the end covers the second call
    // alone.
    std::vector<uint8_t> before = w.segment();
    std::vector<uint8_t> seen = registerOnce(true, 6, "second");
    EXPECT_NE(seen, stubBytes) << "the second stack of the class is not intercepted";
    EXPECT_EQ(w.segment(), before) << "the class keeps its first stack";
}

// ---- function 0015h

TEST_F(StackFront, Function15hNotesCxForARecordedStackOnly)
{
    // Two IDs get records of different classes, one of them the last in the table. IDs 5 and 0
    // stay without, which separates having a record from being within range.
    ResidentBlock b = initial;
    b.stackRecord[4] = classRecordOffset(CLASS_IP);
    b.stackRecord[9] = classRecordOffset(CLASS_ARP);
    w.setBlock(b);
    for (int i = 0; i < 4 * ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        in.ebx = LSL_FN_15;
        int kind = i / ROUNDS;
        const uint16_t ids[] = {4, 9, 5, 0};
        // The stack ID comes in AX. The fourth kind uses IDs past the table, which must not be
        // looked up at all.
        in.eax = kind < 3 ? ids[kind] : untrackedId(g, i);
        std::string what = round("stack ID " + hex4(in.ax()), i);
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> changes;
        if (kind < 2) {
            int cls = kind == 0 ? CLASS_IP : CLASS_ARP;
            // CX is stored in the record that the ID leads to, so ID 4 changes the IP record and
            // ID 9 the ARP one. For the other kinds the segment must stay as it was.
            changes.push_back({uint16_t(classRecordOffset(cls) + offsetof(ClassRecord, fn15Value)), wordArg(in.cx())});
        }
        w.clearLogs();
        R16 lsl = fakeReturnsRandom(FAKE_STACK);
        CallOutcome o = callStack(in, changes, STACK_BOUND, what);
        // Noting the value is a side effect: the call goes on to the LSL unchanged, recorded stack
        // or not.
        expectLslSaw(asCalled(in), what);
        expectRegs(r16(o.r.regs), returned(lsl), C_ALL, what);
    }
}

// ---- receiveStub

struct ReceiveCase {
    const char *name;
    int classIndex;
    FarPointer clientReceive;   // FAKE_HOOK when present
};
// Failures name the case, not its bytes.
void PrintTo(const ReceiveCase &c, std::ostream *os) { *os << c.name; }
// Each class has its own stub and is tried both ways. The case with an offset but segment 0 must
// count as having no client.
const ReceiveCase RECEIVE_CASES[] = {
    {"IpxWithoutClient", CLASS_IPX, {0, 0}},
    {"IpWithoutClient", CLASS_IP, {0, 0}},
    {"ArpWithoutClient", CLASS_ARP, {0, 0}},
    {"IpxHookWithSegment0IsAbsent", CLASS_IPX, {fakeEntry(FAKE_HOOK), 0}},
    {"IpxWithClient", CLASS_IPX, {fakeEntry(FAKE_HOOK), FAKE_SEG}},
    {"IpWithClient", CLASS_IP, {fakeEntry(FAKE_HOOK), FAKE_SEG}},
    {"ArpWithClient", CLASS_ARP, {fakeEntry(FAKE_HOOK), FAKE_SEG}},
};

class Receive : public Entry, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(Receive, ReachesTheClientOrTheStack)
{
    const ReceiveCase &c = GetParam();
    ResidentBlock b = initial;
    b.classRecords[c.classIndex].clientReceive = c.clientReceive;
    // The stack's handler is a different fake from the client's and is in place in every case, so
    // the counts tell which of the two was reached.
    b.classRecords[c.classIndex].stackReceive = World::fake(FAKE_HOOK2);
    w.setBlock(b);
    bool client = c.clientReceive.seg != 0;
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        std::string what = round(c.name, i);
        w.clearLogs();
        int reached = client ? FAKE_HOOK : FAKE_HOOK2;
        R16 out = fakeReturnsRandom(reached);
        CallOutcome o = w.call(b.classRecords[c.classIndex].ownReceive.off, in, {}, uint8_t(g()));
        // A bound of 0 means that the stub may not push a single byte, not even for a moment; it
        // has to jump to its target.
        expectStack(o, 0, what);
        EXPECT_EQ(w.count(client ? FAKE_HOOK2 : FAKE_HOOK), 0) << what;
        FakeLog l = w.log(reached);
        ASSERT_EQ(l.count, 1) << what;
        R16 seen = r16(in);
        seen.bx = classRecordOffset(c.classIndex);
        // Only a client gets the class index in DX; the stack's handler finds DX as the LSL passed
        // it.
        if (client) seen.dx = uint16_t(c.classIndex);
        // The stub compares the client's segment with 0 and jumps with those flags: an absent
        // client leaves ZF and PF set, a present one ZF clear.
        seen.flags = withArith(seen.flags, cmpFlags(c.clientReceive.seg, 0));
        seen.ss = TEST_SS;
        seen.sp = uint16_t(TEST_SP - 4);   // the LSL's return address is the top
        expectRegs(r16(l), seen, C_ALL, what + (client ? ", client" : ", stack"));
        // The stub is no longer involved on the way back, so the LSL gets exactly what the handler
        // returned.
        R16 want = out;
        want.ss = TEST_SS;
        want.sp = TEST_SP;
        expectRegs(r16(o.r.regs), want, C_ALL, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Receive, ::testing::ValuesIn(RECEIVE_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- ipxMuxFront

struct IpxMuxCase {
    const char *name;
    int ax, cx, dx;     // -1: random
    bool answered;
};
// Failures name the case, not its bytes.
void PrintTo(const IpxMuxCase &c, std::ostream *os) { *os << c.name; }
// 7AFFh counts only with the letters NetW in CX and DX. The near misses change one of the two by
// 1, swap them, or keep them and change the function.
const IpxMuxCase IPX_MUX_CASES[] = {
    {"Check7A00h", 0x7A00, -1, -1, true},
    {"Check7AFFhWithNetW", 0x7AFF, 0x4E65, 0x7457, true},
    {"Check7AFFhWithOtherDx", 0x7AFF, 0x4E65, 0x7458, false},
    {"Check7AFFhWithOtherCx", 0x7AFF, 0x4E64, 0x7457, false},
    {"Check7AFFhWithSwappedCxDx", 0x7AFF, 0x7457, 0x4E65, false},
    {"Function7A01h", 0x7A01, 0x4E65, 0x7457, false},
    {"OtherCall", -1, -1, -1, false},
};

class IpxMultiplex : public Entry, public ::testing::WithParamInterface<IpxMuxCase> {};

TEST_P(IpxMultiplex, AnsweredOrChained)
{
    const IpxMuxCase &c = GetParam();
    ResidentBlock b = initial;
    b.ipxPrevMux = World::fake(FAKE_IRET2);
    w.setBlock(b);
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        // A random AX must not be one of the two answered values. 7AFFh is avoided even though it
        // would also need matching CX and DX.
        if (c.ax >= 0) in.eax = uint16_t(c.ax);
        else while (in.ax() == 0x7A00 || in.ax() == 0x7AFF) in.eax = g() & 0xFFFF;
        if (c.cx >= 0) in.ecx = uint16_t(c.cx);
        if (c.dx >= 0) in.edx = uint16_t(c.dx);
        std::string what = round(c.name, i);
        w.clearLogs();
        R16 prev = fakeReturnsRandom(FAKE_IRET2);
        CallOutcome o = w.interrupt(b.ipxMuxVector.off, in, uint8_t(g()));
        expectStack(o, STACK_BOUND, what);
        FakeLog l = w.log(FAKE_IRET2);
        // The previous handler is reached in both outcomes; an answer is laid over what it
        // returns.
        ASSERT_EQ(l.count, 1) << what;
        R16 seen = r16(in);
        seen.flags = uint16_t(seen.flags & ~(FLAG_IF | FLAG_TF));
        seen.ss = TEST_SS;
        // An unanswered call is jumped on with its 6-byte frame. For an answered one the front
        // makes a second frame of 6 bytes, so that the previous handler's IRET comes back to it.
        seen.sp = uint16_t(TEST_SP - (c.answered ? 12 : 6));
        expectRegs(r16(l), seen, C_ALL, what + ", previous handler");
        R16 want = prev;
        // The flags come from the caller's interrupt frame, so those the previous handler returned
        // are lost on either path.
        want.flags = r16(in).flags;
        want.ss = TEST_SS;
        want.sp = TEST_SP;
        if (c.answered) {
            // ES:DI is replaced by TAVRINE's IPX entry. The other registers stay as the previous
            // handler set them.
            want.es = w.res;
            want.di = ipxFront;
        }
        expectRegs(r16(o.r.regs), want, C_ALL, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IpxMultiplex, ::testing::ValuesIn(IPX_MUX_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- ipxFront

struct IpxCase {
    const char *name;
    int bx;             // -1: random other
    FarPointer hook;
    bool hooked;
};
// Failures name the case, not its bytes.
void PrintTo(const IpxCase &c, std::ostream *os) { *os << c.name; }
// Functions 2 and 8002h go to a hook if its segment is not 0. Function 3 has a hook installed and
// must still go to IPX.
const IpxCase IPX_CASES[] = {
    {"Function0002hToTheHook", 0x0002, {fakeEntry(FAKE_HOOK), FAKE_SEG}, true},
    {"Function8002hToTheHook", 0x8002, {fakeEntry(FAKE_HOOK), FAKE_SEG}, true},
    {"Function0002hWithoutHook", 0x0002, {0, 0}, false},
    {"Function8002hHookWithSegment0", 0x8002, {fakeEntry(FAKE_HOOK), 0}, false},
    {"Function0003hToIpx", 0x0003, {fakeEntry(FAKE_HOOK), FAKE_SEG}, false},
    {"OtherFunctionToIpx", -1, {fakeEntry(FAKE_HOOK), FAKE_SEG}, false},
};

class IpxEntry : public Entry, public ::testing::WithParamInterface<IpxCase> {};

TEST_P(IpxEntry, HookedOrPassedToIpx)
{
    const IpxCase &c = GetParam();
    ResidentBlock b = initial;
    b.ipxEntry = World::fake(FAKE_IPX);
    b.ipxHook = c.hook;
    w.setBlock(b);
    for (int i = 0; i < ROUNDS; i++) {
        Regs in = randomRegs(g, i);
        // Both hooked function numbers are kept out of the random ones.
        if (c.bx >= 0) in.ebx = uint16_t(c.bx);
        else while (in.bx() == 0x0002 || in.bx() == 0x8002) in.ebx = g() & 0xFFFF;
        std::string what = round(c.name, i);
        w.clearLogs();
        int reached = c.hooked ? FAKE_HOOK : FAKE_IPX;
        R16 out = fakeReturnsRandom(reached);
        CallOutcome o = w.call(ipxFront, in, {}, uint8_t(g()));
        expectStack(o, STACK_BOUND, what);
        EXPECT_EQ(w.count(c.hooked ? FAKE_IPX : FAKE_HOOK), 0) << what;
        FakeLog l = w.log(reached);
        ASSERT_EQ(l.count, 1) << what;
        R16 seen = r16(in);
        seen.ss = TEST_SS;
        // For the hook: the caller's return address, 4 bytes, four argument words, 8, and the
        // hook's return address, 4. IPX is jumped to, so it sees just the caller's address.
        seen.sp = uint16_t(TEST_SP - (c.hooked ? 16 : 4));
        expectRegs(r16(l), seen, C_ALL, what + (c.hooked ? ", hook" : ", IPX"));
        R16 want = out;
        want.ss = TEST_SS;
        want.sp = TEST_SP;
        if (c.hooked) {
            // The hook's arguments: ES:SI first, then ES:DI.
            uint16_t args[4];
            // The arguments start just above the hook's far return address, hence the 4 added to
            // the SP it saw.
            for (int k = 0; k < 4; k++) args[k] = w.peek16(TEST_SS, uint16_t(l.sp + 4 + 2 * k));
            EXPECT_EQ(hex4(args[0]), hex4(in.si())) << what;
            EXPECT_EQ(hex4(args[1]), hex4(in.es)) << what;
            EXPECT_EQ(hex4(args[2]), hex4(in.di())) << what;
            EXPECT_EQ(hex4(args[3]), hex4(in.es)) << what;
            // The front drops the arguments by adding 8 to SP, which stands at TEST_SP - 12 once
            // the hook has returned. The caller therefore sees that addition's arithmetic flags,
            // with IF and DF as the hook left them.
            want.flags = withArith(out.flags, addFlags(uint16_t(TEST_SP - 12), 8));
        }
        expectRegs(r16(o.r.regs), want, C_ALL, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IpxEntry, ::testing::ValuesIn(IPX_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
