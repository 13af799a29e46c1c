// The AT's two 8259s: masks, request and in-service registers read through OCW3, end
// of interrupt, the cascade on IR2, edge triggering and the default IR7; the timer
// tick, the BIOS default handlers and lines that fire by themselves.
#include <gtest/gtest.h>

#include "machine_fixture.h"

namespace pcsim_test {
namespace {

struct Pics {
    Machine &m;
    uint8_t irr(uint16_t cmd) {
        m.out(cmd, 0x0A);
        return m.in(cmd);
    }
    uint8_t isr(uint16_t cmd) {
        m.out(cmd, 0x0B);
        return m.in(cmd);
    }
};

// A UART on `irq` requesting through its adapter (OUT2 on, THRE interrupt enabled).
void request(Machine &m, uint16_t base) {
    m.out(uint16_t(base + MCR), 0x08);
    m.out(uint16_t(base + IER), 0x02);
}
void withdraw(Machine &m, uint16_t base) { m.in(uint16_t(base + IIR)); }

TEST(Pic, PowerOnStateAfterTheBios) {
    Machine m(MachineSpec{});
    EXPECT_EQ(m.in(0x21), 0xB8);
    EXPECT_EQ(m.in(0xA1), 0x9D);
    PcState s = pcState(m.pc);
    EXPECT_EQ(s.master.vectorBase, 0x08);
    EXPECT_EQ(s.slave.vectorBase, 0x70);
    EXPECT_EQ(s.master.irr, 0x00);
    EXPECT_EQ(s.slave.irr, 0x00);
}

TEST(Pic, MaskRequestInServiceAndEndOfInterrupt) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A, 4)));
    Pics p{m};
    request(m, COM1);
    EXPECT_EQ(p.irr(0x20) & 0x10, 0x10);
    EXPECT_FALSE(pcIntPending(m.pc));            // masked: requested, not presented
    EXPECT_EQ(pcIntAck(m.pc), -1);
    m.out(0x21, 0xA8);
    EXPECT_TRUE(pcIntPending(m.pc));
    EXPECT_EQ(pcIntAck(m.pc), 0x0C);
    EXPECT_EQ(p.isr(0x20), 0x10);
    EXPECT_EQ(p.irr(0x20) & 0x10, 0x00);
    EXPECT_EQ(m.in(0x20), 0x00);                 // the read select stays on IRR
    EXPECT_EQ(pcIntAck(m.pc), -1);
    m.out(0x20, 0x20);                           // non-specific EOI
    EXPECT_EQ(p.isr(0x20), 0x00);
}

// A request latches on the rising edge only; a line that stays high asks once, and one
// that falls before the acknowledge leaves the default IR7 without in-service bit.
TEST(Pic, EdgeTriggeredRequests) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A, 4)));
    Pics p{m};
    m.openPics();
    request(m, COM1);
    EXPECT_EQ(pcIntAck(m.pc), 0x0C);
    m.out(0x20, 0x20);
    EXPECT_TRUE(m.lines() & 0x10);               // still high
    EXPECT_FALSE(pcIntPending(m.pc));
    withdraw(m, COM1);
    m.out(COM1 + IER, 0x00);
    m.out(COM1 + IER, 0x02);                     // fall and rise: a new request
    EXPECT_TRUE(pcIntPending(m.pc));
    withdraw(m, COM1);                           // gone before the INTA cycle
    EXPECT_EQ(p.irr(0x20) & 0x10, 0x00);
    EXPECT_EQ(pcInta(m.pc), 0x0F);
    EXPECT_EQ(p.isr(0x20), 0x00);
}

TEST(Pic, PriorityAndNesting) {
    MachineSpec conf;
    conf.uarts = {uartSpec(COM1, UartKind::U16550A, 4), uartSpec(COM2, UartKind::U16450, 3)};
    Machine m(conf);
    m.openPics();
    request(m, COM1);
    EXPECT_EQ(pcIntAck(m.pc), 0x0C);
    request(m, COM2);                            // higher priority: nests
    EXPECT_EQ(pcIntAck(m.pc), 0x0B);
    Pics p{m};
    EXPECT_EQ(p.isr(0x20), 0x18);
    m.out(0x20, 0x20);                           // ends the highest in service, IRQ 3
    EXPECT_EQ(p.isr(0x20), 0x10);
    m.out(0x20, 0x64);                           // specific EOI for IRQ 4
    EXPECT_EQ(p.isr(0x20), 0x00);
}

TEST(Pic, LowerPriorityWaitsForTheEndOfInterrupt) {
    MachineSpec conf;
    conf.uarts = {uartSpec(COM1, UartKind::U16550A, 4), uartSpec(COM2, UartKind::U16450, 3)};
    Machine m(conf);
    m.openPics();
    request(m, COM2);
    EXPECT_EQ(pcIntAck(m.pc), 0x0B);
    request(m, COM1);
    EXPECT_FALSE(pcIntPending(m.pc));
    m.out(0x20, 0x20);
    EXPECT_EQ(pcIntAck(m.pc), 0x0C);
}

// The slave's INT drives master IR2: one INTA gives the slave's vector and sets both
// in-service bits; each controller needs its own EOI.
TEST(Pic, CascadeThroughTheSlave) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A, 10)));
    Pics p{m};
    m.openPics();
    request(m, COM1);
    EXPECT_EQ(p.irr(0xA0), 0x04);
    EXPECT_EQ(p.irr(0x20) & 0x04, 0x04);
    EXPECT_EQ(pcIntAck(m.pc), 0x72);
    EXPECT_EQ(p.isr(0x20), 0x04);
    EXPECT_EQ(p.isr(0xA0), 0x04);
    m.out(0xA0, 0x20);
    m.out(0x20, 0x20);
    EXPECT_EQ(p.isr(0x20), 0x00);
    EXPECT_EQ(p.isr(0xA0), 0x00);
    // A slave request masked on the slave never reaches the master.
    withdraw(m, COM1);
    m.out(0xA1, 0x04);
    m.out(COM1 + IER, 0x00);
    m.out(COM1 + IER, 0x02);
    EXPECT_EQ(p.irr(0xA0), 0x04);
    EXPECT_FALSE(pcIntPending(m.pc));
    // Gone before the INTA cycle: the slave's INT fell with it, so the master's IR2 is
    // gone too and the master answers with its own default IR7.
    m.out(0xA1, 0x00);
    EXPECT_TRUE(pcIntPending(m.pc));
    withdraw(m, COM1);
    EXPECT_EQ(pcInta(m.pc), 0x0F);
    EXPECT_EQ(p.isr(0xA0), 0x00);
    EXPECT_EQ(p.isr(0x20), 0x00);
}

// ---------------------------------------------------------------- BIOS side

// The CPU loop of a test: time in steps, interrupts taken and run by the BIOS defaults
// or, with ownHandler, by a program's handler that only sends the EOIs.
int runCpu(Machine &m, uint64_t ns, uint64_t step = 100000, bool ownHandler = false) {
    int taken = 0;
    for (uint64_t t = 0; t < ns; t += step) {
        m.advance(step);
        for (int v; (v = pcIntAck(m.pc)) >= 0;) {
            ++taken;
            if (ownHandler) {
                if (v >= 0x70) m.out(0xA0, 0x20);
                m.out(0x20, 0x20);
                continue;
            }
            for (int depth = 0; v >= 0 && depth < 4; ++depth) v = pcBiosIsr(m.pc, uint8_t(v));
        }
    }
    return taken;
}

TEST(PcBios, TimerTicksAtEighteenPointTwoHertz) {
    MachineSpec conf;
    conf.tickStart = 0xFFFE;
    Machine m(conf);
    runCpu(m, 1000 * MS);
    // 1 s / 54.925 ms: 18 rising edges, the first at one period.
    EXPECT_EQ(m.mem.word(0x46C), 0x0010);
    EXPECT_EQ(m.mem.word(0x46E), 0x0001);
    Pics p{m};
    EXPECT_EQ(p.isr(0x20), 0x00);                // every tick got its EOI
}

TEST(PcBios, DailyCountStartsAgainAtMidnight) {
    MachineSpec conf;
    conf.tickStart = 0x1800AF;
    Machine m(conf);
    EXPECT_EQ(m.mem.bytes[0x470], 0);
    runCpu(m, 3 * PC_TICK_NS - PC_TICK_NS / 4);   // two ticks
    EXPECT_EQ(m.mem.word(0x46C), 0x0001);
    EXPECT_EQ(m.mem.word(0x46E), 0x0000);
    EXPECT_EQ(m.mem.bytes[0x470], 1);
}

TEST(PcBios, VectorTableAndDataArea) {
    MachineSpec conf;
    conf.uarts = {uartSpec(COM2, UartKind::U16450, 3), uartSpec(COM1, UartKind::U16550A, 4)};
    conf.vectors = {{0x0B, {0x0100, 0x1234}}, {0x72, {0x0000, 0x9FFF}}};
    Machine m(conf);
    for (int v = 0; v < 256; ++v) {
        PcFarPtr want = pcDefaultVector(uint8_t(v));
        if (v == 0x0B) want = {0x0100, 0x1234};
        if (v == 0x72) want = {0x0000, 0x9FFF};
        EXPECT_EQ(m.mem.word(uint32_t(4 * v)), want.off) << v;
        EXPECT_EQ(m.mem.word(uint32_t(4 * v + 2)), want.seg) << v;
    }
    EXPECT_EQ(pcDefaultVector(0x21).seg, PC_DOS_SEG);
    EXPECT_EQ(pcDefaultVector(0x0C).seg, PC_BIOS_SEG);
    EXPECT_EQ(m.mem.word(0x400), COM2);
    EXPECT_EQ(m.mem.word(0x402), COM1);
    EXPECT_EQ(m.mem.word(0x404), 0);
    EXPECT_EQ((m.mem.word(0x410) >> 9) & 7, 2);
}

// An interrupt on a line nobody serves: the default handler masks it and ends it.
TEST(PcBios, UnexpectedInterruptIsMaskedAndEnded) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A, 4)));
    m.openPics();
    request(m, COM1);
    int v = pcIntAck(m.pc);
    ASSERT_EQ(v, 0x0C);
    EXPECT_EQ(pcBiosIsr(m.pc, uint8_t(v)), -1);
    Pics p{m};
    EXPECT_EQ(p.isr(0x20), 0x00);
    EXPECT_EQ(m.in(0x21), 0x10);
    EXPECT_EQ(m.mem.bytes[0x46B], 0x10);
    // A spurious IRQ 7 (nothing in service) gets no EOI and is noted as FFh.
    EXPECT_EQ(pcBiosIsr(m.pc, 0x0F), -1);
    EXPECT_EQ(m.mem.bytes[0x46B], 0xFF);
}

// The AT BIOS's IRQ 9 handler ends the slave's interrupt and reissues it as INT 0Ah,
// where PC cards on the bus pin IRQ2 expect it; the IRQ 2 default then ends the master's.
TEST(PcBios, Irq9RedirectedToInt0A) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A, 9)));
    m.openPics();
    request(m, COM1);
    ASSERT_EQ(pcIntAck(m.pc), 0x71);
    EXPECT_EQ(pcBiosIsr(m.pc, 0x71), 0x0A);
    Pics p{m};
    EXPECT_EQ(p.isr(0xA0), 0x00);
    EXPECT_EQ(p.isr(0x20), 0x04);
    EXPECT_EQ(pcBiosIsr(m.pc, 0x0A), -1);
    EXPECT_EQ(p.isr(0x20), 0x00);
    EXPECT_EQ(pcBiosIsr(m.pc, 0x21), -1);        // a DOS service: not the machine's
}

// ---------------------------------------------------------------- lines firing by themselves

TEST(IrqSource, FiresOnItsOwnAndStorms) {
    struct Case { const char *name; IrqSourceSpec src; uint64_t runNs; int interrupts; } cases[] = {
        {"every 10 ms", {5, 10 * MS, 0, 1 * MS, 0}, 100 * MS, 10},
        {"three pulses from 5 ms", {7, 10 * MS, 1 * MS, 5 * MS, 3}, 100 * MS, 3},
        {"storm of 20 us", {3, 20000, 0, 10000, 0}, 1 * MS, 50},
        {"on the slave", {11, 10 * MS, 0, 1 * MS, 0}, 50 * MS, 5},
    };
    for (const Case &c : cases) {
        MachineSpec conf;
        conf.irqSources = {c.src};
        conf.masterMask = 0x01;                  // the timer stays out of the count
        conf.slaveMask = 0x00;
        Machine m(conf);
        EXPECT_EQ(runCpu(m, c.runNs, 2000, true), c.interrupts) << c.name;
    }
}

// The BIOS masks a line it has no handler for, so a storm stops after its first
// interrupt when nobody else serves it: the default handler masks it at once.
TEST(IrqSource, StormOnAnUnservedLineIsMaskedByTheBios) {
    MachineSpec conf;
    conf.irqSources = {{5, 20000, 0, 10000, 0}};
    conf.masterMask = 0x00;
    Machine m(conf);
    EXPECT_EQ(runCpu(m, 1 * MS, 2000), 1);
    EXPECT_EQ(m.in(0x21) & 0x20, 0x20);
}

}  // namespace
}  // namespace pcsim_test
