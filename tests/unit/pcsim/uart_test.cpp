// The 8250-family UART models register by register, and the PC adapter around them
// (OUT2 gating the interrupt output onto an ISA line that floats high).
#include <gtest/gtest.h>

#include "machine_fixture.h"

namespace pcsim_test {
namespace {

struct KindCase {
    const char *name;
    UartKind kind;
    bool scratch;       // SCR holds what is written
    uint8_t fifoBits;   // IIR bits 7-6 after FCR = 07h
    bool efr;           // register 2 under LCR = BFh holds what is written
};

const KindCase kindCases[] = {
    {"8250", UartKind::U8250, false, 0x00, false},
    {"16450", UartKind::U16450, true, 0x00, false},
    {"16550", UartKind::U16550, true, 0x80, false},
    {"16550A", UartKind::U16550A, true, 0xC0, false},
    {"16650", UartKind::U16650, true, 0xC0, true},
    {"fifo01", UartKind::Fifo01, true, 0x40, false},
};

class UartKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(UartKinds, PowerOnRegistersReadAsOnTheDataSheet) {
    Machine m(oneUart(uartSpec(COM1, GetParam().kind)));
    EXPECT_EQ(m.in(COM1 + IER), 0x00);
    EXPECT_EQ(m.in(COM1 + IIR), 0x01);
    EXPECT_EQ(m.in(COM1 + LCR), 0x00);
    EXPECT_EQ(m.in(COM1 + MCR), 0x00);
    EXPECT_EQ(m.in(COM1 + LSR), 0x60);
    EXPECT_EQ(m.in(COM1 + MSR) & 0x0F, 0x00);
    // Unused upper bits of IER and MCR read 0.
    m.out(COM1 + IER, 0xF0);
    EXPECT_EQ(m.in(COM1 + IER), 0x00);
    m.out(COM1 + MCR, 0xE0);
    EXPECT_EQ(m.in(COM1 + MCR), 0x00);
}

TEST_P(UartKinds, ScratchRegister) {
    const KindCase &c = GetParam();
    Machine m(oneUart(uartSpec(COM1, c.kind)));
    for (uint8_t v : {0x00, 0x55, 0xAA, 0xFF}) {
        m.out(COM1 + SCR, v);
        // The 8250 has no register there: the bus floats and reads FFh.
        EXPECT_EQ(m.in(COM1 + SCR), c.scratch ? v : 0xFF) << int(v);
    }
}

TEST_P(UartKinds, FifoBitsAfterFifoEnable) {
    const KindCase &c = GetParam();
    Machine m(oneUart(uartSpec(COM1, c.kind)));
    m.out(COM1 + FCR, 0x07);
    EXPECT_EQ(m.in(COM1 + IIR), 0x01 | c.fifoBits);
    m.out(COM1 + FCR, 0x00);
    EXPECT_EQ(m.in(COM1 + IIR), 0x01);
}

TEST_P(UartKinds, EnhancedFeatureRegisterOnlyUnderLcrBF) {
    const KindCase &c = GetParam();
    Machine m(oneUart(uartSpec(COM1, c.kind)));
    m.out(COM1 + MCR, 0x0B);
    m.out(COM1 + LCR, 0xBF);
    m.out(COM1 + EFR, 0x04);
    // Without an EFR, register 2 stays IIR/FCR: 04h cleared the FIFO enable.
    EXPECT_EQ(m.in(COM1 + EFR), c.efr ? 0x04 : 0x01);
    // The 16650's XON1 shares offset 4 with MCR; other chips write MCR there.
    m.out(COM1 + MCR, 0x13);
    m.out(COM1 + LCR, 0x03);
    EXPECT_EQ(m.in(COM1 + MCR), c.efr ? 0x0B : 0x13);
    // With LCR back to normal, register 2 is the IIR again.
    EXPECT_EQ(m.in(COM1 + IIR) & 0x0F, 0x01);
    EXPECT_EQ(m.uart().efr, c.efr ? 0x04 : 0x00);
}

TEST_P(UartKinds, DivisorLatchBehindDlab) {
    Machine m(oneUart(uartSpec(COM1, GetParam().kind)));
    m.out(COM1 + IER, 0x05);
    m.out(COM1 + LCR, 0x83);
    m.out(COM1 + DLL, 0x01);
    m.out(COM1 + DLM, 0x80);
    EXPECT_EQ(m.in(COM1 + DLL), 0x01);
    EXPECT_EQ(m.in(COM1 + DLM), 0x80);
    EXPECT_EQ(m.in(COM1 + IIR) & 0x0F, 0x01);   // offset 2 is no latch register
    m.out(COM1 + LCR, 0x03);
    EXPECT_EQ(m.in(COM1 + IER), 0x05);           // IER kept while the latch was open
    EXPECT_EQ(m.in(COM1 + RBR), 0x00);           // RBR, not DLL
    PcUartState s = m.uart();
    EXPECT_EQ(s.dll, 0x01);
    EXPECT_EQ(s.dlm, 0x80);
}

// The transmitter-empty interrupt: set by enabling it while THR is empty, cleared by an
// IIR read that reports it or by a THR write, set again when THR empties.
TEST_P(UartKinds, TransmitterEmptyInterrupt) {
    Machine m(oneUart(uartSpec(COM1, GetParam().kind)));
    m.setLine(COM1, 1, 0x03);
    m.out(COM1 + IER, 0x02);
    EXPECT_TRUE(m.uart().intr);
    EXPECT_EQ(m.in(COM1 + IIR), 0x02);
    EXPECT_EQ(m.in(COM1 + IIR), 0x01);           // the read that reported it cleared it
    EXPECT_FALSE(m.uart().intr);
    m.out(COM1 + THR, 'a');                      // straight into the shift register...
    EXPECT_EQ(m.in(COM1 + LSR) & 0x60, 0x20);    // ...THR empty, transmitter busy
    EXPECT_EQ(m.in(COM1 + IIR), 0x02);           // THR emptied again
    m.out(COM1 + THR, 'b');                      // waits in THR behind 'a'
    EXPECT_EQ(m.in(COM1 + LSR) & 0x60, 0x00);
    EXPECT_EQ(m.in(COM1 + IIR), 0x01);           // cleared by the write
    m.advance(200000);                           // two characters at 115200 bit/s
    EXPECT_EQ(m.in(COM1 + LSR) & 0x60, 0x60);
    EXPECT_EQ(m.in(COM1 + IIR), 0x02);
    m.out(COM1 + IER, 0x00);
    EXPECT_EQ(m.in(COM1 + IIR), 0x01);
}

// Loopback: the outputs come back as MSR inputs, the transmitter feeds the receiver.
TEST_P(UartKinds, LoopbackFeedsOutputsBack) {
    const KindCase &c = GetParam();
    struct Bit { uint8_t mcr, msr; } bits[] = {
        {0x01, 0x20}, {0x02, 0x10}, {0x04, 0x40}, {0x08, 0x80}, {0x0F, 0xF0}, {0x00, 0x00}};
    UartSpec conf = uartSpec(COM1, c.kind);
    conf.device.kind = DeviceKind::Sender;   // ignored while looped
    Machine m(oneUart(conf));
    m.setLine(COM1, 1, 0x03);
    for (const Bit &b : bits) {
        m.out(COM1 + MCR, uint8_t(0x10 | b.mcr));
        EXPECT_EQ(m.in(COM1 + MSR) & 0xF0, b.msr) << "MCR " << int(b.mcr);
    }
    m.out(COM1 + MCR, 0x10);
    while (m.in(COM1 + LSR) & 0x01) m.in(COM1 + RBR);   // what arrived before the loop
    m.out(COM1 + THR, 0x5A);
    m.advance(200000);
    EXPECT_EQ(m.in(COM1 + LSR) & 0x01, 0x01);
    EXPECT_EQ(m.in(COM1 + RBR), 0x5A);
    EXPECT_EQ(m.in(COM1 + LSR) & 0x01, 0x00);   // nothing from the sender on the line
    // Interrupts still work inside the chip; the pin is cut on the 16450 and later.
    m.out(COM1 + MCR, 0x18);
    m.out(COM1 + IER, 0x02);
    PcUartState s = m.uart();
    EXPECT_EQ(s.iir & 0x0F, 0x02);
    EXPECT_EQ(s.intr, c.kind == UartKind::U8250);
    EXPECT_FALSE(s.out2Pin);
    EXPECT_TRUE(m.lines() & (1 << 4));           // OUT2 forced off: the line floats high
}

void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Kinds, UartKinds, ::testing::ValuesIn(kindCases),
                         [](const ::testing::TestParamInfo<KindCase> &i) {
                             return std::string("U") + i.param.name;
                         });

// Interrupt identification in priority order: line status, received data, transmitter
// empty, modem status; each cleared by its own read.
TEST(UartInterrupts, IdentificationPriorities) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16450)));
    m.setLine(COM1, 1, 0x03);
    m.out(COM1 + MCR, 0x10);
    m.out(COM1 + IER, 0x0F);
    EXPECT_EQ(m.in(COM1 + IIR), 0x02);
    m.out(COM1 + THR, 'A');
    m.advance(200000);
    m.out(COM1 + THR, 'B');                      // overwrites the unread 'A': overrun
    m.advance(200000);
    m.out(COM1 + MCR, 0x12);                     // RTS on: delta CTS
    EXPECT_EQ(m.in(COM1 + IIR), 0x06);
    EXPECT_EQ(m.in(COM1 + LSR) & 0x03, 0x03);    // overrun and data ready
    EXPECT_EQ(m.in(COM1 + IIR), 0x04);
    EXPECT_EQ(m.in(COM1 + RBR), 'B');
    EXPECT_EQ(m.in(COM1 + IIR), 0x02);
    EXPECT_EQ(m.in(COM1 + IIR), 0x00);
    EXPECT_EQ(m.in(COM1 + MSR), 0x11);           // CTS, delta CTS
    EXPECT_EQ(m.in(COM1 + IIR), 0x01);
}

TEST(UartInterrupts, FifoTriggerLevelAndCharacterTimeout) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A)));
    m.setLine(COM1, 1, 0x03);
    m.out(COM1 + FCR, 0x47);                     // FIFOs on, trigger level 4
    m.out(COM1 + MCR, 0x10);
    m.out(COM1 + IER, 0x01);
    m.out(COM1 + THR, '1');
    m.advance(150000);
    EXPECT_EQ(m.in(COM1 + IIR), 0xC1);           // one character: below the trigger
    m.advance(400000);                           // four character times without a read
    EXPECT_EQ(m.in(COM1 + IIR), 0xCC);
    EXPECT_EQ(m.in(COM1 + RBR), '1');
    EXPECT_EQ(m.in(COM1 + IIR), 0xC1);
    for (char ch : std::string("2345")) m.out(COM1 + THR, uint8_t(ch));
    m.advance(500000);
    EXPECT_EQ(m.in(COM1 + IIR), 0xC4);           // trigger level reached
    EXPECT_EQ(m.uart().rxCount, 4);
}

// A sender at 115200 bit/s into a 16450 that nobody reads: the receiver overruns.
TEST(UartInterrupts, FloodingSenderOverrunsTheReceiver) {
    UartSpec conf = uartSpec(COM1, UartKind::U16450);
    conf.device.kind = DeviceKind::Sender;
    Machine m(oneUart(conf));
    m.setLine(COM1, 1, 0x03);
    m.advance(MS);
    EXPECT_EQ(m.in(COM1 + LSR) & 0x03, 0x03);
    EXPECT_EQ(m.in(COM1 + LSR) & 0x03, 0x01);    // the read cleared the overrun
}

// The odd chips of the descriptions.
TEST(UartOddCases, WaitingCharactersErrorsStuckTransmitterNoise) {
    UartSpec waiting = uartSpec(COM1, UartKind::U16550A);
    waiting.rxWaiting = 3;
    {
        Machine m(oneUart(waiting));
        std::string got;
        while (m.in(COM1 + LSR) & 0x01) got.push_back(char(m.in(COM1 + RBR)));
        EXPECT_EQ(got, "012");
    }
    UartSpec latched = uartSpec(COM1, UartKind::U16550A);
    latched.error = LineError::Latched;
    {
        Machine m(oneUart(latched));
        EXPECT_EQ(m.in(COM1 + LSR), 0x62);
        EXPECT_EQ(m.in(COM1 + LSR), 0x60);
    }
    UartSpec stuck = uartSpec(COM1, UartKind::U16550A);
    stuck.error = LineError::Stuck;
    {
        Machine m(oneUart(stuck));
        EXPECT_EQ(m.in(COM1 + LSR), 0x68);
        EXPECT_EQ(m.in(COM1 + LSR), 0x68);
    }
    UartSpec tx = uartSpec(COM1, UartKind::U16550A);
    tx.txStuck = true;
    {
        Machine m(oneUart(tx));
        m.out(COM1 + THR, 'x');
        m.advance(100 * MS);
        EXPECT_EQ(m.in(COM1 + LSR) & 0x60, 0x00);
    }
    UartSpec noisy = uartSpec(COM1, UartKind::U16550A);
    noisy.msrNoiseNs = 1000;
    {
        Machine m(oneUart(noisy));
        m.in(COM1 + MSR);
        m.advance(1500);
        EXPECT_EQ(m.in(COM1 + MSR) & 0x08, 0x08);   // DCD changed between the reads
        m.advance(2000);                            // two changes: DCD as before, still changed
        EXPECT_EQ(m.in(COM1 + MSR) & 0x88, 0x88);
    }
}

// ---------------------------------------------------------------- the adapter

// OUT2 enables the adapter's driver: off, the line floats high whatever the chip
// requests; on, the line follows INTR.  The edge-triggered 8259 latches on rises.
TEST(UartAdapter, Out2GatesTheLineWhichFloatsHigh) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A, 4)));
    auto irr = [&] {
        m.out(0x20, 0x0A);
        return m.in(0x20);
    };
    m.out(COM1 + IER, 0x02);                     // requesting, but not driving
    EXPECT_TRUE(m.uart().intr);
    EXPECT_TRUE(m.lines() & 0x10);
    EXPECT_EQ(irr() & 0x10, 0x00);               // high since power on: no edge
    m.out(COM1 + IER, 0x00);
    m.out(COM1 + MCR, 0x08);                     // driven, idle: low
    EXPECT_FALSE(m.lines() & 0x10);
    m.out(COM1 + IER, 0x02);                     // rising edge
    EXPECT_TRUE(m.lines() & 0x10);
    EXPECT_EQ(irr() & 0x10, 0x10);
    m.in(COM1 + IIR);                            // request withdrawn: line low again
    EXPECT_FALSE(m.lines() & 0x10);
    EXPECT_EQ(irr() & 0x10, 0x00);
    m.out(COM1 + MCR, 0x00);                     // released: floats up, a stray edge
    EXPECT_TRUE(m.lines() & 0x10);
    EXPECT_EQ(irr() & 0x10, 0x10);
    EXPECT_FALSE(pcIntPending(m.pc));            // IRQ 4 is masked by the BIOS
}

// Two adapters with OUT2 on share a line badly: the idle one holds it low.
TEST(UartAdapter, IdleDriverHoldsASharedLineLow) {
    MachineSpec conf;
    conf.uarts = {uartSpec(COM1, UartKind::U16550A, 4), uartSpec(0x3E8, UartKind::U16450, 4)};
    Machine m(conf);
    m.out(COM1 + MCR, 0x08);
    m.out(0x3E8 + MCR, 0x08);
    m.out(COM1 + IER, 0x02);
    EXPECT_TRUE(m.uart(0).intr);
    EXPECT_FALSE(m.lines() & 0x10);
    m.out(0x3E8 + MCR, 0x00);
    EXPECT_TRUE(m.lines() & 0x10);
}

TEST(UartAdapter, NothingAtAnAddressReadsFF) {
    MachineSpec conf;
    conf.uarts = {uartSpec(COM1, UartKind::None)};
    Machine m(conf);
    for (int off = 0; off < 8; ++off) EXPECT_EQ(m.in(uint16_t(COM1 + off)), 0xFF) << off;
    m.out(COM1 + SCR, 0x00);
    EXPECT_EQ(m.in(COM1 + SCR), 0xFF);
    EXPECT_TRUE(pcState(m.pc).uarts.empty());
}

}  // namespace
}  // namespace pcsim_test
