// UART presence and type.
//
// Register map, by offset from the base address (8250/16550 names):
//   0  RBR (read) / THR (write)      DLL with LCR bit 7 (DLAB) set
//   1  IER                           DLM with DLAB set
//   2  IIR (read) / FCR (write)      EFR on a 16650 while LCR = BFh
//   3  LCR     4  MCR     5  LSR     6  MSR     7  SCR
//
// uartPresent runs on every address of the scan, where any device or none may sit, so
// it only reads.  uartType writes and is called only where uartPresent has answered.
#include "kalovren/kalovren.h"
#include "platform/platform.h"

const char *const uartTypeNames[6] = {"None", "8250", "16450", "16550", "16550A", "16650"};

namespace {
constexpr int DRAIN_LIMIT = 17;   // a 16-byte receive FIFO plus the holding register
}  // namespace

uint8_t uartIn(uint16_t base, uint16_t reg) {
    plIoDelay();
    return plInb(static_cast<uint16_t>(base + reg));
}

void uartOut(uint16_t base, uint16_t reg, uint8_t value) {
    plIoDelay();
    plOutb(static_cast<uint16_t>(base + reg), value);
}

int uartPresent(uint16_t base) {
    // The upper four IER bits are not implemented on this family and read 0; an empty
    // address reads FFh and fails here.
    if (uartIn(base, REG_IER) & 0xF0) return 0;
    // IIR bits 5-4 are always 0 outside a 16750's 64-byte mode.
    if (uartIn(base, REG_IIR) & 0x30) return 0;
    // MCR bits 7-5 are not implemented and read 0.
    if (uartIn(base, REG_MCR) & 0xE0) return 0;
    // The first LSR read clears errors latched long ago; only fresh ones count.
    uartIn(base, REG_LSR);
    int drained = 0;
    uint8_t lsr = uartIn(base, REG_LSR);
    while ((lsr & 0x01) && drained < DRAIN_LIMIT) {
        uartIn(base, REG_DATA);
        ++drained;
        lsr = uartIn(base, REG_LSR);
    }
    // Data still ready after a FIFO's worth, or a line error now: not a quiet UART.
    if (uartIn(base, REG_LSR) & 0x9F) return 0;
    // The first MSR read clears old change bits; a change seen by the second is live.
    uartIn(base, REG_MSR);
    if (uartIn(base, REG_MSR) & 0x0F) return 0;
    // No interrupt pending (bit 0 set) and bits 5-4 clear.
    if ((uartIn(base, REG_IIR) & 0x31) != 0x01) return 0;
    // Holding register and shift register both empty: the interrupt test needs an idle
    // transmitter.
    if ((uartIn(base, REG_LSR) & 0x60) != 0x60) return 0;
    return 1;
}

int uartType(uint16_t base) {
    // The 8250 has no scratch register: what is written does not read back.
    uint8_t written = static_cast<uint8_t>(~uartIn(base, REG_SCR));
    uartOut(base, REG_SCR, written);
    if (uartIn(base, REG_SCR) != written) return UART_8250;

    // With the FIFOs enabled, IIR bits 7-6 tell the FIFO kind: none (16450), the broken
    // FIFO of the first 16550 (10), a working one (11).
    uartOut(base, REG_IIR, 0x07);
    int type;
    switch (uartIn(base, REG_IIR) & 0xC0) {
    case 0x00: type = UART_16450; break;
    case 0x80: type = UART_16550; break;
    case 0xC0: type = UART_16550A; break;
    default: type = UART_NONE; break;     // 01: no chip of this family reads so
    }
    uartOut(base, REG_IIR, 0x00);
    if (type != UART_16550A) return type;

    // Under LCR = BFh a 16650 maps its enhanced feature register at offset 2, which holds
    // what is written; elsewhere offset 2 stays IIR/FCR and 04h written to the FCR does
    // not read back from the IIR.
    uint8_t lcr = uartIn(base, REG_LCR);
    uartOut(base, REG_LCR, 0xBF);
    uint8_t saved = uartIn(base, REG_IIR);
    uartOut(base, REG_IIR, 0x04);
    if (uartIn(base, REG_IIR) == 0x04) type = UART_16650;
    uartOut(base, REG_IIR, saved);
    uartOut(base, REG_LCR, lcr);
    return type;
}
