// Vector and tick proof (DOS build): hooks the timer vector with the platform's
// interrupt entry, counts timer interrupts, restores the vector, then watches the BIOS
// tick word advance and checks far memory access.  Status 0 when everything held.
#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"

namespace {
volatile uint16_t timerHits;
constexpr uint32_t SPIN_LIMIT = 20000000;   // a bound, never reached on a working PC

void onTimer() {
    timerHits = static_cast<uint16_t>(timerHits + 1);
    plOutb(0x20, 0x20);   // non-specific end of interrupt to the master 8259
}
}  // namespace

int main() {
    int failures = 0;
    FarPtr old = plGetVect(0x08);
    FarPtr mine = plIsrEntry(onTimer);
    plSetVect(0x08, mine);
    FarPtr seen = plGetVect(0x08);
    bool hooked = seen.seg == mine.seg && seen.off == mine.off;
    plIntsOn();
    uint32_t spins = 0;
    while (timerHits < 3 && spins < SPIN_LIMIT) ++spins;
    plSetVect(0x08, old);
    FarPtr back = plGetVect(0x08);
    bool restored = back.seg == old.seg && back.off == old.off;
    printf("hooked %d\ntimer hits at least 3: %d\nrestored %d\n", hooked, timerHits >= 3, restored);
    failures += !hooked + (timerHits < 3) + !restored;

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
    return failures;
}
