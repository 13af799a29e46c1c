// The 8250-family UART (8250, 16450, 16550, 16550A, 16650 and the odd ones), one
// model driven by a table of chip variants; see uart.cpp for the register map.
#ifndef PCSIM_UART_H
#define PCSIM_UART_H

#include <cstdint>
#include <deque>
#include <memory>

#include "pcsim/line.h"
#include "pcsim/pc.h"

namespace pcsim {

// What distinguishes the chips, as data.
struct UartVariant {
    UartKind kind;
    const char *name;
    bool scratch;        // SCR at offset 7 (the 8250 has none)
    int fifoDepth;       // 0: no FIFO and no FCR
    uint8_t iirFifoBits; // IIR bits 7-6 while FCR bit 0 is set
    bool efr;            // 16650 enhanced registers under LCR = BFh
    bool intrInLoop;     // INTR pin still driven in loopback (the 8250; later chips
                         // disconnect it internally)
};
const UartVariant *uartVariant(UartKind kind);

struct RxChar { uint8_t ch; uint8_t errors; };   // errors: LSR bits 1-4 it brings

struct Uart : LineHost {
    const UartVariant *var = nullptr;
    UartSpec conf;
    // Data-sheet registers.  iir and lsr are kept current by uartUpdate; rbr is the
    // character at the receiver's head (valid while rx is not empty).
    uint8_t rbr = 0, thr = 0, ier = 0, iir = 0x01, lcr = 0, mcr = 0, lsr = 0x60, msr = 0,
            scr = 0, fcr = 0, dll = 0x0C, dlm = 0, efr = 0;
    uint8_t xon1 = 0, xon2 = 0, xoff1 = 0, xoff2 = 0;   // 16650, under LCR = BFh
    // Hidden state.
    std::deque<RxChar> rx;        // the receiver: RBR alone (depth 1) or the FIFO
    std::deque<uint8_t> tx;       // THR alone (depth 1) or the transmit FIFO
    bool tsrBusy = false;         // the transmit shift register holds a character
    uint8_t tsr = 0;
    LineFormat tsrFormat;         // the format the character in the TSR goes out with
    uint64_t tsrDoneAt = PC_NEVER;
    uint8_t lsrErrors = 0;        // latched OE PE FE BI (bits 1-4)
    bool thrIpending = false;     // THRE interrupt latch
    bool timeoutIpending = false; // FIFO character timeout
    uint64_t rxActivityAt = 0;    // last character in or RBR read (timeout clock)
    int pendingRx = 0;            // characters still to enter the receiver (conf.rxWaiting)
    uint8_t pendingNext = 0x30;
    uint8_t inputs = 0;           // the modem-status input levels, MSR bits 4-7
    bool noiseDcd = false;        // the self-changing DCD input
    uint64_t noiseAt = PC_NEVER;
    std::unique_ptr<LineDevice> device;
    uint64_t now = 0;             // time of the access or event being processed

    LineFormat hostFormat() const override;
    bool hostDtr() const override;
};

void uartPowerOn(Uart &u, const UartSpec &conf, uint64_t now);
uint8_t uartRead(Uart &u, int offset, uint64_t now);
void uartWrite(Uart &u, int offset, uint8_t value, uint64_t now);
// Reading without side effects (snapshots).
uint8_t uartPeek(const Uart &u, int offset);
// IIR and LSR as the plain register window shows them, whatever LCR selects.
uint8_t uartIirValue(const Uart &u);
uint8_t uartLsrValue(const Uart &u);
uint64_t uartNextEvent(const Uart &u);
void uartRunEvents(Uart &u, uint64_t now);   // everything due at or before now
bool uartIntr(const Uart &u);                 // the chip's INTR pin
bool uartOut2Pin(const Uart &u);              // OUT2 pin active

}  // namespace pcsim

#endif
