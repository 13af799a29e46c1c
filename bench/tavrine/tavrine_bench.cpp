// TAVRINE's cost per packet under dosrun, against the fakes of its tests: the
// instructions TAVRINE itself executes on each send and receive path (the call's count
// less the count of the fakes it reaches, measured alone), the bytes of the caller's
// stack it uses, and the paragraphs it keeps.  Goals: at most 16 instructions on the
// send path of an intercepted stack without a hook, at most 4 on the receive path
// without a client, at most 80h paragraphs kept.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/emulated/tavrine/world.h"

namespace {

using namespace tavtest;

constexpr uint8_t LSL_ID = 0xC5;

struct Bench {
    World w;
    uint16_t stackFront = 0;
    ResidentBlock initial;

    Bench()
    {
        w.muxRows({{LSL_ID, "LINKSUP$"}});
        w.run();
        Regs in;
        in.eax = LSL_ID << 8;
        uint16_t seg, mux;
        w.s->vector(0x2F, &seg, &mux);
        uint16_t init = w.interrupt(mux, in).r.regs.bx();
        in = Regs();
        in.ebx = LSL_FN_INIT_PAIR;
        in.es = SCRATCH_SEG_LOW;
        w.call(init, in);
        stackFront = w.peek16(SCRATCH_SEG_LOW, 0);
        initial = w.block();
        // The IPX stack has ID 3; an ECB of it at 2000:0100.
        ResidentBlock b = initial;
        b.stackRecord[3] = classRecordOffset(CLASS_IPX);
        b.classRecords[CLASS_IPX].stackId = 3;
        b.classRecords[CLASS_IPX].stackReceive = World::fake(FAKE_HOOK2);
        initial = b;
        w.poke16(0x2000, 0x100 + ECB_STACK_ID, 3);
    }

    // Instructions of fake n alone, as it is configured now.
    uint64_t fakeAlone(int n)
    {
        Regs in;
        in.es = 0x2000;
        in.esi = 0x100;
        return w.callAt(FAKE_SEG, fakeEntry(n), in, false).r.instructions;
    }
    // Fake n returns AX = ax, or what it got for ax < 0.
    void hookReturns(int n, int ax)
    {
        Regs r;
        r.eax = uint16_t(ax < 0 ? 0 : ax);
        w.fakeReturns(n, r, ax < 0 ? 0 : 1u << FR_AX);
    }

    struct Figure { uint64_t own; int stack; };
    // A call of TAVRINE at off, less the fakes it reaches (each once).
    Figure measure(uint16_t off, const Regs &in, const std::vector<int> &reached)
    {
        CallOutcome o = w.call(off, in);
        // The stack's deepest byte is found by its change from a fill byte; a pushed
        // byte equal to it hides, so the call is made again over a second fill.
        CallOutcome again = w.call(off, in, {}, 0x5A);
        uint64_t fakes = 0;
        for (int n : reached) fakes += fakeAlone(n);
        return {o.r.instructions - fakes, std::max(o.stackUsed, again.stackUsed)};
    }
};

void print(const char *what, Bench::Figure f, const char *goal = "")
{
    printf("  %-44s %4llu instructions  %2d stack bytes  %s\n", what, (unsigned long long)f.own,
           f.stack, goal);
}

}  // namespace

int main()
{
    Bench b;
    if (b.w.install.end != dosrun::End::Resident) {
        fprintf(stderr, "TAVRINE.COM did not install: %s\n", b.w.install.message.c_str());
        return 1;
    }
    Regs send;
    send.ebx = LSL_FN_SEND;
    send.es = 0x2000;
    send.esi = 0x100;

    printf("TAVRINE per packet (own instructions, the fakes it calls not counted)\n");
    ResidentBlock blk = b.initial;
    b.w.setBlock(blk);
    b.hookReturns(FAKE_STACK, -1);
    print("send, intercepted stack, no hook", b.measure(b.stackFront, send, {FAKE_STACK}), "(goal <= 16)");
    b.w.poke16(0x2000, 0x100 + ECB_STACK_ID, 0xFFFF);
    print("send, stack ID FFFFh", b.measure(b.stackFront, send, {FAKE_STACK}));
    b.w.poke16(0x2000, 0x100 + ECB_STACK_ID, 5);
    print("send, stack without a record", b.measure(b.stackFront, send, {FAKE_STACK}));
    b.w.poke16(0x2000, 0x100 + ECB_STACK_ID, 3);

    blk.classRecords[CLASS_IPX].clientSend = World::fake(FAKE_HOOK);
    b.w.setBlock(blk);
    b.hookReturns(FAKE_HOOK, SEND_PASS_ON);
    print("send, hook passing on (8701h)", b.measure(b.stackFront, send, {FAKE_HOOK, FAKE_STACK}));
    b.hookReturns(FAKE_HOOK, 0);
    print("send, hook consuming", b.measure(b.stackFront, send, {FAKE_HOOK}));

    blk = b.initial;
    b.w.setBlock(blk);
    b.hookReturns(FAKE_HOOK2, -1);
    uint16_t stub = blk.classRecords[CLASS_IPX].ownReceive.off;
    print("receive, no client", b.measure(stub, Regs(), {FAKE_HOOK2}), "(goal <= 4)");
    blk.classRecords[CLASS_IPX].clientReceive = World::fake(FAKE_HOOK);
    b.w.setBlock(blk);
    b.hookReturns(FAKE_HOOK, -1);
    print("receive, client", b.measure(stub, Regs(), {FAKE_HOOK}));

    // Registration of "IPX", accepted with ID 4 (once per stack, not per packet).
    blk = b.initial;
    blk.classRecords[CLASS_IPX].stackId = 0xFFFF;
    b.w.setBlock(blk);
    b.w.pokeBytes(0x4000, 0, {3, 'I', 'P', 'X'});
    b.w.pokeBytes(0x2000, 0x200, {0, 0, 0, 0x40, 0x11, 0x11, 0x22, 0x22});
    Regs reg;
    reg.ebx = LSL_FN_REGISTER;
    reg.es = 0x2000;
    reg.esi = 0x200;
    Regs lsl;
    lsl.ebx = 4;
    lsl.eflags = 0x0042;
    b.w.fakeReturns(FAKE_STACK, lsl, 1u << FR_BX | 1u << FR_FLAGS);
    print("registration of IPX, accepted", b.measure(b.stackFront, reg, {FAKE_STACK}), "(stack goal <= 22)");

    uint16_t kept = b.w.install.residentParagraphs;
    printf("\nParagraphs kept: %Xh (%u bytes; goal <= 80h)\n", kept, unsigned(kept) * 16);
    printf("Resident segment: PSP + %u bytes, block %u bytes\n",
           unsigned(b.w.res - b.w.install.psp) * 16, unsigned(RESIDENT_BLOCK_SIZE));
    return 0;
}
