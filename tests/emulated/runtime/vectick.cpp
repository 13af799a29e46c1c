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

    // The Windows check (INT 2Fh 1600h) does not report through the carry flag: with
    // the carry set on the way in, the block must still say clear, as the host build's
    // does.
    DosRegs r = dosRegs(0x1600);
    DosRegs *block = &r;
    asm volatile("movl $0x2F, %%eax\n\tstc\n\tcalll dosIntCall"
                 : "+d"(block) : : "eax", "ecx", "memory", "cc");
    bool carryClear = (r.flags & DOS_CARRY) == 0;
    printf("carry clear: %d\n", carryClear);
    failures += !carryClear;
    return failures;
}
