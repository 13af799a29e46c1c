// Vector and tick proof (DOS build): hooks the timer vector with the platform's
// interrupt entry, counts timer interrupts and checks that the interrupted code's
// registers survive them, restores the vector, then watches the BIOS tick word advance,
// checks far memory access and the carry flag of a software interrupt.  Status 0 when
// everything held.  With the argument "keys" it echoes console keys instead.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/dos/dos.h"
#include "platform/platform.h"

namespace {
volatile uint16_t timerHits;
constexpr uint32_t SPIN_LIMIT = 20000000;   // a bound, never reached on a working PC

void onTimer() {
    timerHits = static_cast<uint16_t>(timerHits + 1);
    plOutb(0x20, 0x20);   // non-specific end of interrupt to the master 8259
}

// What the interrupted code held, read back after a timer interrupt came through the
// entry: EBX ESI EDI ECX EDX EBP, FS, FLAGS.
uint16_t hitMark;
uint32_t heldAfter[6];
uint16_t fsAfter, flagsAfter;
constexpr uint32_t HELD[6] = {0x9ABC1234, 0x87654321, 0xFEDC0BA9, 0x13572468, 0xCAFEF00D, 0x0BADBEEF};

// Every register of the interrupted code survives the handler: the high halves, in
// which the compiler's code keeps values, a segment register the handler may load, and
// the direction flag (set here, cleared for the handler).  Spins until a timer
// interrupt has arrived.
bool registersSurviveAnInterrupt() {
    hitMark = timerHits;
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%fs\n\t"
        "movl %[h0], %%ebx\n\t"
        "movl %[h1], %%esi\n\t"
        "movl %[h2], %%edi\n\t"
        "movl %[h3], %%ecx\n\t"
        "movl %[h4], %%edx\n\t"
        "movl %[h5], %%ebp\n\t"
        "movw $0x0040, %%ax\n\t"
        "movw %%ax, %%fs\n\t"
        "std\n"
        "1:\tmovw %[hits], %%ax\n\t"
        "cmpw %[mark], %%ax\n\t"
        "je 1b\n\t"
        "pushfw\n\t"
        "popw %%ax\n\t"
        "cld\n\t"
        "movw %%ax, %[flags]\n\t"
        "movl %%ebx, %[b]\n\t"
        "movl %%esi, %[si]\n\t"
        "movl %%edi, %[di]\n\t"
        "movl %%ecx, %[c]\n\t"
        "movl %%edx, %[d]\n\t"
        "movl %%ebp, %[bp]\n\t"
        "movw %%fs, %[fs]\n\t"
        "popw %%fs\n\t"
        "popl %%ebp"
        : [b] "=m"(heldAfter[0]), [si] "=m"(heldAfter[1]), [di] "=m"(heldAfter[2]),
          [c] "=m"(heldAfter[3]), [d] "=m"(heldAfter[4]), [bp] "=m"(heldAfter[5]),
          [fs] "=m"(fsAfter), [flags] "=m"(flagsAfter)
        : [hits] "m"(timerHits), [mark] "m"(hitMark), [h0] "i"(HELD[0]), [h1] "i"(HELD[1]),
          [h2] "i"(HELD[2]), [h3] "i"(HELD[3]), [h4] "i"(HELD[4]), [h5] "i"(HELD[5])
        : "eax", "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
    bool same = fsAfter == 0x0040 && (flagsAfter & 0x0400) != 0;   // DF
    for (int i = 0; i < 6; ++i) same = same && heldAfter[i] == HELD[i];
    return same;
}
}  // namespace

// Console keys from redirected input, as numbers, until the input ends (-1); bounded,
// so a runtime that never reports the end prints too many rather than hanging.
int echoKeys() {
    for (int i = 0; i < 16; ++i) {
        int k = plConGetKey();
        printf("%d\n", k);
        if (k < 0) return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "keys") == 0) return echoKeys();
    int failures = 0;
    FarPtr old = plGetVect(0x08);
    FarPtr mine = plIsrEntry(onTimer);
    plSetVect(0x08, mine);
    FarPtr seen = plGetVect(0x08);
    bool hooked = seen.seg == mine.seg && seen.off == mine.off;
    plIntsOn();
    uint32_t spins = 0;
    while (timerHits < 3 && spins < SPIN_LIMIT) ++spins;
    bool survive = timerHits >= 3 && registersSurviveAnInterrupt();
    plSetVect(0x08, old);
    FarPtr back = plGetVect(0x08);
    bool restored = back.seg == old.seg && back.off == old.off;
    printf("hooked %d\ntimer hits at least 3: %d\nregisters survive: %d\nrestored %d\n", hooked,
           timerHits >= 3, survive, restored);
    failures += !hooked + (timerHits < 3) + !survive + !restored;

    uint16_t start = plTicks();
    spins = 0;
    while (static_cast<uint16_t>(plTicks() - start) < 2 && spins < SPIN_LIMIT) ++spins;
    bool advanced = static_cast<uint16_t>(plTicks() - start) >= 2;
    printf("ticks advanced: %d\n", advanced);
    failures += !advanced;

    plPokeW(0x9000, 0x0010, 0xBEEF);
    plPokeB(0x9000, 0x0012, 0x5A);
    bool far = plPeekW(0x9000, 0x0010) == 0xBEEF && plPeekB(0x9000, 0x0011) == 0xBE &&
               plPeekB(0x9000, 0x0012) == 0x5A;
    printf("far memory: %d\n", far);
    failures += !far;

    // Pieces gathered into a block beyond the program: lengths with and without a
    // tail of one to three bytes past their double words, offsets that do and do not
    // start a paragraph, a piece as long as its stride, a one-byte piece.
    struct GatherCase {
        uint32_t off;
        uint16_t count, stride, pieces;
    };
    static const GatherCase gathers[] = {
        {0, 19, 394, 6}, {3, 19, 394, 6}, {0x10F, 4, 9, 40}, {15, 1, 2, 200}, {1, 8, 8, 30}, {0x2345, 7, 11, 3},
    };
    static uint8_t source[2400], readBack[400], want[400];
    for (unsigned i = 0; i < sizeof source; i++) source[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    PlFar block = plFarAlloc(0x3000);
    bool gathered = block != 0;
    for (const GatherCase &g : gathers) {
        if (block == 0) break;
        uint16_t bytes = static_cast<uint16_t>(g.count * g.pieces);
        memset(want, 0xEE, sizeof want);
        plFarPut(block, g.off, want, bytes + 2);   // a byte either side must stay
        plFarGather(block, g.off + 1, source, g.count, g.stride, g.pieces);
        for (uint16_t k = 0; k < g.pieces; k++) memcpy(want + 1 + k * g.count, source + k * g.stride, g.count);
        plFarGet(block, g.off, readBack, bytes + 2);
        gathered = gathered && memcmp(readBack, want, bytes + 2) == 0;
    }
    // Far bytes compared with the program's as memcmp orders them: a difference in a
    // double word (its first byte or its last), in the one to three bytes after them,
    // none at all, bytes with the top bit set (unsigned), no bytes.
    struct CompareCase {
        uint32_t off;
        uint16_t count, at;   // at: the byte changed in the program's copy, or count for none
        uint8_t to;
    };
    static const CompareCase compares[] = {
        {0, 19, 19, 0},   {5, 19, 0, 0x01}, {5, 19, 0, 0xFF}, {7, 19, 3, 0x80}, {7, 19, 4, 0x00}, {9, 19, 17, 0xFE},
        {9, 19, 18, 0x02}, {15, 3, 2, 0xFF}, {15, 3, 0, 0x00}, {1, 1, 0, 0x90}, {1, 8, 7, 0x7F}, {3, 0, 0, 0},
    };
    bool ordered = block != 0;
    for (const CompareCase &c : compares) {
        if (block == 0) break;
        for (uint16_t i = 0; i < c.count; i++) want[i] = static_cast<uint8_t>(0x41 + i * 37);
        plFarPut(block, c.off, want, c.count);
        memcpy(readBack, want, c.count);
        if (c.at < c.count) readBack[c.at] = c.to;
        int got = plFarCompare(block, c.off, readBack, c.count), expect = memcmp(want, readBack, c.count);
        ordered = ordered && (got < 0) == (expect < 0) && (got > 0) == (expect > 0);
    }
    plFarFree(block);
    printf("far gather: %d\n", gathered);
    failures += !gathered;
    printf("far compare: %d\n", ordered);
    failures += !ordered;

    // The Windows check (INT 2Fh 1600h) does not report through the carry flag: with
    // the carry set on the way in, the block must still say clear, as the host build's
    // does.
    DosRegs r = dosRegs(0x1600);
    DosRegs *regs = &r;
    asm volatile("movl $0x2F, %%eax\n\tstc\n\tcalll dosIntCall"
                 : "+d"(regs) : : "eax", "ecx", "memory", "cc");
    bool carryClear = (r.flags & DOS_CARRY) == 0;
    printf("carry clear: %d\n", carryClear);
    failures += !carryClear;
    return failures;
}
