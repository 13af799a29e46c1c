// Register-level checks for TAVRINE's entry tests: random register files, the
// 16-bit register views compared by name, and the flags an instruction leaves.
#ifndef TESTS_EMULATED_TAVRINE_CONTRACT_H
#define TESTS_EMULATED_TAVRINE_CONTRACT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/emulated/tavrine/world.h"

namespace tavtest {

using dosrun::FLAG_AF;
using dosrun::FLAG_CF;
using dosrun::FLAG_DF;
using dosrun::FLAG_IF;
using dosrun::FLAG_OF;
using dosrun::FLAG_PF;
using dosrun::FLAG_SF;
using dosrun::FLAG_TF;
using dosrun::FLAG_ZF;

constexpr uint16_t ARITH = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;
constexpr uint16_t ALL_FLAGS = ARITH | FLAG_TF | FLAG_IF | FLAG_DF;

// The 16-bit register file as a routine sees it.
struct R16 {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags, sp, ss;
};
inline R16 r16(const Regs &r)
{
    return {r.ax(), r.bx(), r.cx(), r.dx(), r.si(), r.di(), r.bp(), r.ds, r.es,
            uint16_t(r.flags() & ALL_FLAGS), r.sp(), r.ss};
}
inline R16 r16(const FakeLog &l)
{
    return {l.reg[FR_AX], l.reg[FR_BX], l.reg[FR_CX], l.reg[FR_DX], l.reg[FR_SI],
            l.reg[FR_DI], l.reg[FR_BP], l.reg[FR_DS], l.reg[FR_ES],
            uint16_t(l.reg[FR_FLAGS] & ALL_FLAGS), l.sp, l.ss};
}
inline Regs regsOf(const R16 &r)
{
    Regs g;
    g.eax = r.ax; g.ebx = r.bx; g.ecx = r.cx; g.edx = r.dx; g.esi = r.si; g.edi = r.di;
    g.ebp = r.bp; g.ds = r.ds; g.es = r.es; g.eflags = r.flags | 2; g.esp = r.sp; g.ss = r.ss;
    return g;
}

// Which registers a comparison covers.
enum : unsigned {
    C_AX = 1, C_BX = 2, C_CX = 4, C_DX = 8, C_SI = 16, C_DI = 32, C_BP = 64, C_DS = 128,
    C_ES = 256, C_FLAGS = 512, C_SP = 1024, C_SS = 2048,
    C_ALL = 4095,
};

inline std::string hex4(uint16_t v)
{
    char b[8];
    snprintf(b, sizeof b, "%04Xh", v);
    return b;
}

inline void expectRegs(const R16 &got, const R16 &want, unsigned which, const std::string &what)
{
#define REG(n, bit)                                                                 \
    if (which & bit) {                                                              \
        EXPECT_EQ(hex4(got.n), hex4(want.n)) << what << ": " #n;                    \
    }
    REG(ax, C_AX) REG(bx, C_BX) REG(cx, C_CX) REG(dx, C_DX) REG(si, C_SI) REG(di, C_DI)
    REG(bp, C_BP) REG(ds, C_DS) REG(es, C_ES) REG(flags, C_FLAGS) REG(sp, C_SP) REG(ss, C_SS)
#undef REG
}

// The arithmetic flags of a 16-bit ADD or SUB/CMP of a and b.
inline uint16_t arithFlags(uint16_t a, uint16_t b, bool sub)
{
    uint32_t r32 = sub ? uint32_t(a) - b : uint32_t(a) + b;
    uint16_t r = uint16_t(r32);
    uint16_t f = 0;
    if (r32 & 0x10000) f |= FLAG_CF;
    if (r == 0) f |= FLAG_ZF;
    if (r & 0x8000) f |= FLAG_SF;
    if (!(__builtin_popcount(r & 0xFF) & 1)) f |= FLAG_PF;
    if ((a ^ b ^ r) & 0x10) f |= FLAG_AF;
    uint16_t of = sub ? uint16_t((a ^ b) & (a ^ r)) : uint16_t(~(a ^ b) & (a ^ r));
    if (of & 0x8000) f |= FLAG_OF;
    return f;
}
inline uint16_t cmpFlags(uint16_t a, uint16_t b) { return arithFlags(a, b, true); }
inline uint16_t addFlags(uint16_t a, uint16_t b) { return arithFlags(a, b, false); }
// Flags with the arithmetic ones replaced.
inline uint16_t withArith(uint16_t flags, uint16_t arith)
{
    return uint16_t((flags & ~ARITH) | (arith & ARITH));
}

// A random register file for call i: ZF, IF and DF run through both ways with the low
// three bits of i; DS and ES in the scratch segments; TF clear; SS:SP set by the call.
inline Regs randomRegs(std::mt19937 &g, int i)
{
    Regs r;
    r.eax = g() & 0xFFFF; r.ebx = g() & 0xFFFF; r.ecx = g() & 0xFFFF; r.edx = g() & 0xFFFF;
    r.esi = g() & 0xFFFF; r.edi = g() & 0xFFFF; r.ebp = g() & 0xFFFF;
    r.ds = uint16_t(SCRATCH_SEG_LOW + g() % (SCRATCH_SEG_HIGH - SCRATCH_SEG_LOW + 1));
    r.es = uint16_t(SCRATCH_SEG_LOW + g() % (SCRATCH_SEG_HIGH - SCRATCH_SEG_LOW + 1));
    uint16_t f = uint16_t(g() & (FLAG_CF | FLAG_PF | FLAG_AF | FLAG_SF | FLAG_OF));
    if (i & 1) f |= FLAG_ZF;
    if (i & 2) f |= FLAG_IF;
    if (i & 4) f |= FLAG_DF;
    r.eflags = f | 2;
    return r;
}

inline void expectStack(const CallOutcome &o, int bound, const std::string &what)
{
    EXPECT_EQ(o.r.end, dosrun::End::Returned) << what << ": " << o.r.message;
    EXPECT_LE(o.stackUsed, bound) << what << ": bytes of the caller's stack used";
    EXPECT_TRUE(o.callerStackIntact) << what << ": the caller's stack above the return address";
}

}  // namespace tavtest

#endif
