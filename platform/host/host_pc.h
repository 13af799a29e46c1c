// Test hooks of the host hardware layer: which simulated PC answers plInb/plOutb and the
// other hardware calls, and a look at the host "CPU" around it.  Host-only.
//
// Without a call here the first hardware call builds the machine itself: the file named
// by the environment variable PCSIM_MACHINE, else the built-in default machine.
#ifndef PLATFORM_HOST_HOST_PC_H
#define PLATFORM_HOST_HOST_PC_H

#include <cstdint>

namespace pcsim { struct Pc; }

// Make pc (caller-owned, not destroyed here) the machine: memory cleared, the vector
// table and BIOS data area filled by the machine, interrupts enabled, no handler
// registered through plIsrEntry.
void hostPcInstall(pcsim::Pc *pc);
// Drop the machine (one the layer built itself is destroyed); the next hardware call
// builds a fresh one from PCSIM_MACHINE or the default.
void hostPcReset();
// The machine in use (built on first use as above).
pcsim::Pc *hostPc();
// The 1 MB (plus 64 KB) of memory behind plPeek*/plPoke* and the vector table.
uint8_t *hostMemory();
// The CPU's interrupt flag, and how many hardware interrupts reached a handler
// registered through plIsrEntry since the machine was installed.
bool hostIntsEnabled();
unsigned long hostIsrCalls();
// A device acting at the instant of a plOutb is pcsim::pcOnPortWrite on the machine: it
// runs inside the write, before plOutb lets time pass or an interrupt in.

#endif
