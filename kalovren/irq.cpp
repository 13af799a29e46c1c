// Interrupt line detection.
//
// The UART is made to raise its transmitter-empty interrupt while all ten candidate
// vectors point at irqCatch and every line of both 8259s is open; the handler reads
// which lines the controllers hold in service or requested.  The AT's controllers:
// master at 20h (command) / 21h (mask), IRQ 0-7 on vectors 08h-0Fh; slave at A0h / A1h,
// IRQ 8-15 on vectors 70h-77h, cascaded on IRQ 2.
#include "kalovren/kalovren.h"
#include "platform/platform.h"

namespace {
constexpr uint16_t PIC1_CMD = 0x20, PIC1_MASK = 0x21, PIC2_CMD = 0xA0, PIC2_MASK = 0xA1;
constexpr uint8_t OCW3_READ_ISR = 0x0B, OCW3_READ_IRR = 0x0A, PIC_EOI = 0x20;
// Lines a serial adapter can be jumpered to: master 3, 4, 5, 7; slave 9, 10, 11, 12, 15.
constexpr uint8_t MASTER_CANDIDATES = 0xB8, SLAVE_CANDIDATES = 0x9E;
constexpr uint16_t SEG_DOS = 0x0070, SEG_BIOS = 0xF000;
constexpr uint16_t IRQ_WAIT_TICKS = 2;

// Vector of each IRQ line that is examined; 0 = not examined.
const uint8_t irqVectorMap[16] = {0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0x0F,
                                  0, 0x71, 0x72, 0x73, 0x74, 0, 0, 0x77};
// The candidate vectors in the order they are saved, hooked and restored.
const uint8_t hookVectors[10] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x71, 0x72, 0x73, 0x74, 0x77};

FarPtr savedVectors[10];

// Shared with irqCatch, which runs behind the main flow's back: every read must go to
// memory, and irqStatus is written in one 16-bit store.
volatile uint16_t testPort;
volatile uint16_t irqStatus;
}  // namespace

void hookIrqVectors(void) {
    for (int i = 0; i < 10; ++i) savedVectors[i] = plGetVect(hookVectors[i]);
    FarPtr entry = plIsrEntry(irqCatch);
    for (int i = 0; i < 10; ++i) plSetVect(hookVectors[i], entry);
}

void unhookIrqVectors(void) {
    for (int i = 0; i < 10; ++i) plSetVect(hookVectors[i], savedVectors[i]);
}

void irqCatch(void) {
    // In service covers the line that brought us here; request covers a line still
    // waiting behind it (two devices at once).
    plOutb(PIC1_CMD, OCW3_READ_ISR);
    uint8_t master = plInb(PIC1_CMD);
    plOutb(PIC1_CMD, OCW3_READ_IRR);
    master = static_cast<uint8_t>((master | plInb(PIC1_CMD)) & MASTER_CANDIDATES);
    plOutb(PIC2_CMD, OCW3_READ_ISR);
    uint8_t slave = plInb(PIC2_CMD);
    plOutb(PIC2_CMD, OCW3_READ_IRR);
    slave = static_cast<uint8_t>((slave | plInb(PIC2_CMD)) & SLAVE_CANDIDATES);
    irqStatus = static_cast<uint16_t>(slave << 8 | master);
    if (slave) plOutb(PIC2_CMD, PIC_EOI);
    plOutb(PIC1_CMD, PIC_EOI);
    // Reading the IIR clears the transmitter-empty interrupt, so the line drops.
    plInb(static_cast<uint16_t>(testPort + REG_IIR));
}

uint16_t uartIrq(uint16_t base) {
    testPort = base;
    uint8_t masterMask = plInb(PIC1_MASK);
    uint8_t slaveMask = plInb(PIC2_MASK);
    uint8_t ier = uartIn(base, REG_IER);
    uint8_t mcr = uartIn(base, REG_MCR);
    // Mask every line that could be the UART's (timer, keyboard and floppy stay open)
    // while the vectors change.
    plOutb(PIC1_MASK, 0xBC);
    plOutb(PIC2_MASK, 0xFF);
    hookIrqVectors();
    // OUT2 connects the chip's interrupt output to the bus on PC adapters.
    uartOut(base, REG_MCR, 0x08);
    irqStatus = 0;
    plOutb(PIC1_MASK, 0x00);
    plOutb(PIC2_MASK, 0x00);
    uint16_t start = plTicks();
    // A request latched before the test (the rising edge an adapter makes when OUT2 is
    // switched off leaves one on an earlier port's line) is taken the moment the lines
    // open, before this point; forget it, so only what the UART does from now counts.
    irqStatus = 0;
    // The transmitter is idle (uartPresent saw it), so enabling its interrupt raises it.
    uartOut(base, REG_IER, 0x02);
    while (irqStatus == 0 && static_cast<uint16_t>(plTicks() - start) < IRQ_WAIT_TICKS) {
    }
    uartOut(base, REG_IER, 0x00);
    unhookIrqVectors();
    plOutb(PIC1_MASK, masterMask);
    plOutb(PIC2_MASK, slaveMask);
    uartOut(base, REG_IER, ier);
    uartOut(base, REG_MCR, mcr);
    return irqStatus;
}

uint16_t takenIrqVectors(void) {
    uint16_t mask = 0;
    for (int n = 0; n < 16; ++n) {
        if (irqVectorMap[n] == 0) continue;
        FarPtr v = plGetVect(irqVectorMap[n]);
        if (v.seg != SEG_DOS && v.seg != SEG_BIOS) mask = static_cast<uint16_t>(mask | (1u << n));
    }
    return mask;
}
