// The outside world of TAVRINE's entry-contract tests: fakes.S, loaded at FAKE_SEG:0.
//
// fakeMux (INT 2Fh) answers the installation check for the IDs of its table with the
// text at the given offset and fakeEntry(FAKE_INIT) as the initialization entry, and
// chains everything else to the vector it was given.
//
// Each fake entry n (a far routine, or an interrupt handler for FAKE_IRET_*) logs the
// registers and flags it was entered with, SS:SP, a call count and the 16 bytes at
// ES:SI, then returns with those registers, except the ones its mask replaces with
// configured values.  With action FAKE_ACTION_PAIR and BX = 0002h it first writes
// the 8 configured bytes to ES:SI (an LSL's initialization function 2).  The fakes run
// on a stack of their own and touch nothing of the caller's stack.
#ifndef TESTS_EMULATED_TAVRINE_FAKES_H
#define TESTS_EMULATED_TAVRINE_FAKES_H

#include <cstdint>

constexpr uint16_t FAKE_SEG = 0x7000;
constexpr uint16_t FAKE_MUX = 0x0000;          // INT 2Fh handler
constexpr uint16_t FAKE_MUX_PREV = 0x0040;     // far pointer: where fakeMux chains
constexpr uint16_t FAKE_MUX_TABLE = 0x0044;    // rows {id, 0, text offset}; id 0 ends
constexpr int FAKE_MUX_ROWS = 4;
constexpr uint16_t FAKE_TEXTS = 0x0800;        // room for the answer texts

enum FakeEntry : int {
    FAKE_INIT = 0,       // the LSL's initialization entry (far)
    FAKE_STACK = 1,      // the LSL's stack-support entry (far)
    FAKE_HOOK = 2,       // a client hook or routine (far)
    FAKE_HOOK2 = 3,      // another (far)
    FAKE_IRET = 4,       // an INT 2Fh handler (IRET)
    FAKE_IRET2 = 5,      // another
    FAKE_IPX = 6,        // the IPX entry (far)
    FAKE_SECOND = 7,     // the LSL's second entry (never called)
    FAKE_ENTRIES = 8,
};
constexpr uint16_t fakeEntry(int n) { return uint16_t(0x1000 + 0x200 * n); }
constexpr uint16_t fakeLog(int n) { return uint16_t(0x3000 + 0x80 * n); }

// Register slots, in this order, in the log, the configuration and the mask bits.
enum FakeReg : int { FR_AX, FR_BX, FR_CX, FR_DX, FR_SI, FR_DI, FR_BP, FR_DS, FR_ES,
                     FR_FLAGS, FAKE_REGS };
// Log: FAKE_REGS words, then SP, SS, the count, the 16 bytes.
constexpr uint16_t FAKE_LOG_SP = 2 * FAKE_REGS, FAKE_LOG_SS = FAKE_LOG_SP + 2,
                   FAKE_LOG_COUNT = FAKE_LOG_SS + 2, FAKE_LOG_BYTES = FAKE_LOG_COUNT + 2;
// Configuration, after the log.
constexpr uint16_t FAKE_CFG_MASK = 0x30, FAKE_CFG_ACTION = 0x32, FAKE_CFG_REGS = 0x34,
                   FAKE_CFG_PAIR = FAKE_CFG_REGS + 2 * FAKE_REGS;
constexpr uint16_t FAKE_ACTION_NONE = 0, FAKE_ACTION_PAIR = 1;

// A code stub that masks every line of the master 8259 (so no timer tick lands in
// a measured call) and returns.
constexpr uint16_t FAKE_MASK_IRQS = 0x0100;

#endif
