// The 8250-family UART.
//
// Register map (offset from the base address; DLAB = LCR bit 7):
//   off  read               write              DLAB=1      LCR=BFh (16650 only)
//   0    RBR                THR                DLL         DLL
//   1    IER                IER                DLM         DLM
//   2    IIR                FCR (FIFO chips)   IIR / FCR   EFR
//   3    LCR                LCR
//   4    MCR                MCR                            XON1
//   5    LSR                (ignored)                      XON2
//   6    MSR                (ignored)                      XOFF1
//   7    SCR (not 8250)     SCR                            XOFF2
//
// IIR interrupt identification, highest priority first:
//   06h receiver line status (OE PE FE BI; IER bit 2)  - cleared by reading LSR
//   04h received data available (IER bit 0)            - cleared by reading RBR
//       (FIFO mode: the FIFO holds its trigger level)
//   0Ch character timeout, FIFO mode (IER bit 0)        - cleared by reading RBR
//   02h transmitter holding register empty (IER bit 1)  - cleared by reading an IIR
//       that reports it, or by writing THR
//   00h modem status (IER bit 3)                        - cleared by reading MSR
//   01h nothing pending.  Bits 7-6 read the chip's FIFO bits while FCR bit 0 is set:
//   00 16450/8250 (no FIFO), 10 16550, 11 16550A and 16650, 01 the "fifo01" oddity.
// The transmitter-empty interrupt is latched: it is set when THR (or the transmit FIFO)
// becomes empty and when IER bit 1 goes from 0 to 1 while THR is empty.
//
// Transmission takes simulated time: a character written to THR moves to the shift
// register at once if that is idle (THRE comes back, TEMT stays clear) and leaves the
// shift register one character time later (start bit, data bits, parity, stop bits at
// the divisor's rate), when TEMT is set if nothing else waits.
//
// Loopback (MCR bit 4): the transmitter feeds the chip's own receiver, the serial
// input is ignored, MSR bits 4-7 read RTS, DTR, OUT1, OUT2, and the four modem-control
// outputs are forced inactive at the pins (the data sheet's diagnostic mode): a device
// on the line sees DTR and RTS off, and the PC adapter sees OUT2 inactive.  Interrupts
// still work inside the chip (IIR reports them); the 16450 and later disconnect the
// INTR pin as well, the 8250 keeps driving it.
//
// Where the model departs from the data sheet:
//   - DLL, DLM and SCR are not touched by the master reset and are undefined at power
//     on; the model starts them at 0Ch, 00h (9600 bit/s) and 00h so every run is the
//     same.
//   - The 8250 has no register at offset 7; the bus floats there and a read gives FFh.
//   - The original 16550's FIFOs are unreliable on real chips; the model runs them like
//     the 16550A's, only the IIR bits differ.  Probes tell the two apart by those bits.
//   - "rx=N" waiting characters: the chip starts with the receiver full, and every read
//     of RBR brings the next of the N at once.  This stands for a line that delivers
//     characters as fast as the program reads them (a real FIFO holds 16 plus the shift
//     register); what a probe sees is N characters to drain.
//   - "error=stuck": LSR bit 3 (framing error) reads set on every read, like a receiver
//     whose input is held broken; a latched error ("error=latched", an overrun) clears
//     on the first LSR read as on the data sheet.
//   - A received character whose rate, word length or parity differ from the
//     receiver's is taken as one garbled character with a framing error; a real chip
//     may see several or none.
//   - Writes to LSR and MSR are ignored; on the chips they can set status and delta
//     bits, which the data sheets reserve for factory tests.
//   - Break control (LCR bit 6), the 16650's flow control and sleep mode are not
//     modelled; its EFR, XON and XOFF registers hold what is written.
#include "pcsim/uart.h"

namespace pcsim {

namespace {

constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_FE = 0x08, LSR_THRE = 0x20,
                  LSR_TEMT = 0x40, LSR_FIFOERR = 0x80, LSR_ERRORS = 0x1E;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08,
                  MCR_LOOP = 0x10;
constexpr uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;

const UartVariant variants[] = {
    {UartKind::U8250, "8250", false, 0, 0x00, false, true},
    {UartKind::U16450, "16450", true, 0, 0x00, false, false},
    {UartKind::U16550, "16550", true, 16, 0x80, false, false},
    {UartKind::U16550A, "16550A", true, 16, 0xC0, false, false},
    {UartKind::U16650, "16650", true, 32, 0xC0, true, false},
    {UartKind::Fifo01, "fifo01", true, 16, 0x40, false, false},
};

bool fifoOn(const Uart &u) { return u.var->fifoDepth > 0 && (u.fcr & 0x01); }
int rxDepth(const Uart &u) { return fifoOn(u) ? u.var->fifoDepth : 1; }
bool enhanced(const Uart &u) { return u.var->efr && (u.efr & 0x10); }
bool efrWindow(const Uart &u) { return u.var->efr && u.lcr == 0xBF; }
bool loopback(const Uart &u) { return (u.mcr & MCR_LOOP) != 0; }

int rxTrigger(const Uart &u) {
    static const int t16[4] = {1, 4, 8, 14}, t32[4] = {8, 16, 24, 28};
    int i = u.fcr >> 6;
    return u.var->fifoDepth >= 32 ? t32[i] : t16[i];
}

uint8_t composeLsr(const Uart &u) {
    uint8_t v = u.lsrErrors;
    if (!u.rx.empty()) v |= LSR_DR;
    if (u.tx.empty()) v |= LSR_THRE;
    if (u.tx.empty() && !u.tsrBusy) v |= LSR_TEMT;
    if (fifoOn(u))
        for (const RxChar &c : u.rx)
            if (c.errors) { v |= LSR_FIFOERR; break; }
    if (u.conf.error == LineError::Stuck) v |= LSR_FE;
    return v;
}

uint8_t composeIir(const Uart &u) {
    uint8_t id = 0x01;
    uint8_t lsr = composeLsr(u);
    if ((u.ier & 0x04) && (lsr & LSR_ERRORS)) id = 0x06;
    else if ((u.ier & 0x01) && !u.rx.empty() && (!fifoOn(u) || int(u.rx.size()) >= rxTrigger(u)))
        id = 0x04;
    else if ((u.ier & 0x01) && u.timeoutIpending) id = 0x0C;
    else if ((u.ier & 0x02) && u.thrIpending) id = 0x02;
    else if ((u.ier & 0x08) && (u.msr & 0x0F)) id = 0x00;
    if (fifoOn(u)) id |= u.var->iirFifoBits;
    return id;
}

// Keeps the derived registers current; called after every change.
void update(Uart &u) {
    u.lsr = composeLsr(u);
    u.iir = composeIir(u);
}

void setInputs(Uart &u, uint8_t levels) {
    uint8_t changed = u.inputs ^ levels;
    if (changed & MSR_CTS) u.msr |= 0x01;
    if (changed & MSR_DSR) u.msr |= 0x02;
    if ((changed & MSR_RI) && !(levels & MSR_RI)) u.msr |= 0x04;   // trailing edge only
    if (changed & MSR_DCD) u.msr |= 0x08;
    u.inputs = levels;
    u.msr = uint8_t((u.msr & 0x0F) | levels);
}

// The self-changing DCD input toggles at every multiple of its period.  It is brought
// up to date lazily: at every access and event the toggles since the last look are
// counted (an odd number flips the level; any number sets DDCD).
void noiseSync(Uart &u) {
    uint64_t period = u.conf.msrNoiseNs;
    if (!period) return;
    uint64_t last = u.noiseAt - period;   // time of the last toggle accounted for
    if (u.now < u.noiseAt) return;
    uint64_t n = (u.now - last) / period;
    if (n & 1) u.noiseDcd = !u.noiseDcd;
    u.noiseAt = last + (n + 1) * period;
    u.msr |= 0x08;   // DCD changed at least once (an even count still is a change)
}

uint8_t lineInputs(const Uart &u) {
    if (loopback(u)) {
        uint8_t v = 0;
        if (u.mcr & MCR_RTS) v |= MSR_CTS;
        if (u.mcr & MCR_DTR) v |= MSR_DSR;
        if (u.mcr & MCR_OUT1) v |= MSR_RI;
        if (u.mcr & MCR_OUT2) v |= MSR_DCD;
        return v;
    }
    uint8_t v = u.device ? u.device->statusInputs() : 0;
    if (u.noiseDcd) v ^= MSR_DCD;
    return v;
}

void refresh(Uart &u) {
    noiseSync(u);
    setInputs(u, lineInputs(u));
    update(u);
}

void revealHead(Uart &u) {
    if (!u.rx.empty()) u.lsrErrors |= u.rx.front().errors;
}

void refill(Uart &u) {
    while (u.pendingRx > 0 && int(u.rx.size()) < rxDepth(u)) {
        u.rx.push_back({u.pendingNext, 0});
        u.pendingNext = u.pendingNext >= 'z' ? '0' : uint8_t(u.pendingNext + 1);
        u.pendingRx--;
        if (u.rx.size() == 1) revealHead(u);
    }
}

void receiveChar(Uart &u, uint8_t ch, const LineFormat &fmt) {
    uint8_t errors = 0;
    if (!lineFormatsAgree(u.hostFormat(), fmt)) {
        errors |= LSR_FE;
        ch = uint8_t((ch >> 1) | 0x80);
    }
    ch &= uint8_t((1u << (5 + (u.lcr & 3))) - 1);
    u.rxActivityAt = u.now;
    if (int(u.rx.size()) >= rxDepth(u)) {
        u.lsrErrors |= LSR_OE;
        if (!fifoOn(u)) {
            // Without FIFO the new character overwrites RBR.
            u.rx.back() = {ch, errors};
            u.lsrErrors |= errors;
        }
        return;   // FIFO full: the character in the shift register is lost
    }
    u.rx.push_back({ch, errors});
    if (u.rx.size() == 1) revealHead(u);
}

void startTx(Uart &u) {
    if (u.tsrBusy || u.tx.empty() || u.conf.txStuck) return;
    u.tsr = u.tx.front();
    u.tx.pop_front();
    u.tsrBusy = true;
    u.tsrFormat = u.hostFormat();
    u.tsrDoneAt = u.now + lineCharNs(u.tsrFormat);
    if (u.tx.empty()) u.thrIpending = true;   // THRE rose
}

uint64_t timeoutAt(const Uart &u) {
    if (!fifoOn(u) || u.rx.empty() || u.timeoutIpending) return PC_NEVER;
    return u.rxActivityAt + 4 * lineCharNs(u.hostFormat());
}

}  // namespace

const UartVariant *uartVariant(UartKind kind) {
    for (const UartVariant &v : variants)
        if (v.kind == kind) return &v;
    return nullptr;
}

LineFormat Uart::hostFormat() const {
    return LineFormat{uint32_t(dlm) << 8 | dll, uint8_t(lcr & 0x3F)};
}

bool Uart::hostDtr() const { return (mcr & MCR_DTR) && !(mcr & MCR_LOOP); }

void uartPowerOn(Uart &u, const UartSpec &conf, uint64_t now) {
    u.var = uartVariant(conf.kind);
    u.conf = conf;
    u.now = now;
    u.rbr = u.thr = u.ier = u.lcr = u.mcr = u.fcr = u.efr = 0;
    u.xon1 = u.xon2 = u.xoff1 = u.xoff2 = 0;
    u.scr = 0;
    u.dll = 0x0C;
    u.dlm = 0;
    u.rx.clear();
    u.tx.clear();
    u.tsrBusy = false;
    u.tsrDoneAt = PC_NEVER;
    u.lsrErrors = conf.error == LineError::Latched ? LSR_OE : 0;
    u.thrIpending = false;
    u.timeoutIpending = false;
    u.rxActivityAt = now;
    u.pendingRx = conf.rxWaiting;
    u.pendingNext = '0';
    u.noiseDcd = false;
    u.noiseAt = conf.msrNoiseNs ? now + conf.msrNoiseNs : PC_NEVER;
    u.device = makeLineDevice(conf.device);
    if (u.device) u.device->attach(&u);
    if (conf.txStuck) {
        // A character sits in THR and the shift register that never leaves.
        u.tx.push_back(0);
        u.tsrBusy = true;
    }
    u.inputs = lineInputs(u);
    u.msr = u.inputs;
    refill(u);
    update(u);
}

// Every access and every event brings the chip (DCD noise included) up to its time
// first, so a peek between them needs no work and changes nothing.
uint8_t uartPeek(const Uart &u, int off) {
    bool dlab = (u.lcr & 0x80) != 0;
    switch (off & 7) {
    case 0: return dlab ? u.dll : (u.rx.empty() ? u.rbr : u.rx.front().ch);
    case 1: return dlab ? u.dlm : u.ier;
    case 2: return efrWindow(u) ? u.efr : composeIir(u);
    case 3: return u.lcr;
    case 4: return efrWindow(u) ? u.xon1 : u.mcr;
    case 5: return efrWindow(u) ? u.xon2 : composeLsr(u);
    case 6: return efrWindow(u) ? u.xoff1 : u.msr;
    default: return efrWindow(u) ? u.xoff2 : (u.var->scratch ? u.scr : 0xFF);
    }
}

uint8_t uartRead(Uart &u, int off, uint64_t now) {
    u.now = now;
    refresh(u);
    uint8_t v = uartPeek(u, off);
    bool dlab = (u.lcr & 0x80) != 0;
    switch (off & 7) {
    case 0:
        if (!dlab && !u.rx.empty()) {
            u.rbr = u.rx.front().ch;
            u.rx.pop_front();
            u.rxActivityAt = now;
            u.timeoutIpending = false;
            refill(u);
            revealHead(u);
        }
        break;
    case 2:
        if (!efrWindow(u) && (v & 0x0F) == 0x02) u.thrIpending = false;
        break;
    case 5:
        if (!efrWindow(u)) u.lsrErrors = 0;
        break;
    case 6:
        if (!efrWindow(u)) u.msr &= 0xF0;
        break;
    }
    update(u);
    return v;
}

void uartWrite(Uart &u, int off, uint8_t v, uint64_t now) {
    u.now = now;
    refresh(u);
    bool dlab = (u.lcr & 0x80) != 0;
    switch (off & 7) {
    case 0:
        if (dlab) { u.dll = v; break; }
        u.thr = v;
        u.thrIpending = false;
        if (u.conf.txStuck) { u.tx.back() = v; break; }
        if (int(u.tx.size()) < rxDepth(u)) u.tx.push_back(v);
        else if (!fifoOn(u)) u.tx.back() = v;   // THR overwritten; a full FIFO drops it
        startTx(u);
        break;
    case 1: {
        if (dlab) { u.dlm = v; break; }
        uint8_t old = u.ier;
        u.ier = v & (enhanced(u) ? 0xFF : 0x0F);
        if ((u.ier & 0x02) && !(old & 0x02) && u.tx.empty()) u.thrIpending = true;
        break;
    }
    case 2:
        if (efrWindow(u)) { u.efr = v; break; }
        if (u.var->fifoDepth == 0) break;   // no FCR on this chip
        {
            bool wasOn = (u.fcr & 0x01) != 0, on = (v & 0x01) != 0;
            bool txWaiting = !u.tx.empty();
            if (wasOn != on) { u.rx.clear(); u.tx.clear(); }
            if (on && (v & 0x02)) u.rx.clear();
            if (on && (v & 0x04)) u.tx.clear();
            if (u.rx.empty()) u.timeoutIpending = false;
            // Emptying a transmit FIFO that held characters is THRE rising.
            if (txWaiting && u.tx.empty() && !u.conf.txStuck) u.thrIpending = true;
            if (u.conf.txStuck && u.tx.empty()) u.tx.push_back(u.thr);
            u.fcr = on ? uint8_t(v & (enhanced(u) ? 0xF9 : 0xC9)) : 0;
            refill(u);
        }
        break;
    case 3:
        u.lcr = v;
        break;
    case 4:
        if (efrWindow(u)) { u.xon1 = v; break; }
        u.mcr = v & (enhanced(u) ? 0xFF : 0x1F);
        break;
    case 5:
        if (efrWindow(u)) u.xon2 = v;
        break;
    case 6:
        if (efrWindow(u)) u.xoff1 = v;
        break;
    default:
        if (efrWindow(u)) u.xoff2 = v;
        else if (u.var->scratch) u.scr = v;
        break;
    }
    refresh(u);
}

uint64_t uartNextEvent(const Uart &u) {
    uint64_t t = PC_NEVER;
    if (u.tsrBusy && !u.conf.txStuck) t = u.tsrDoneAt;
    if (u.device) t = std::min(t, u.device->nextCharAt());
    t = std::min(t, timeoutAt(u));
    // DCD noise needs an event only when its change would raise the interrupt.
    if (u.conf.msrNoiseNs && (u.ier & 0x08) && !(u.msr & 0x08)) t = std::min(t, u.noiseAt);
    return t;
}

void uartRunEvents(Uart &u, uint64_t now) {
    for (;;) {
        uint64_t t = uartNextEvent(u);
        if (t > now) break;
        u.now = std::max(u.now, t);
        if (u.tsrBusy && !u.conf.txStuck && u.tsrDoneAt <= t) {
            u.tsrBusy = false;
            u.tsrDoneAt = PC_NEVER;
            if (loopback(u)) receiveChar(u, u.tsr, u.tsrFormat);
            else if (u.device) u.device->receive(u.now, u.tsr, u.tsrFormat);
            startTx(u);
        } else if (u.device && u.device->nextCharAt() <= t) {
            uint8_t ch;
            LineFormat fmt;
            u.device->takeChar(&ch, &fmt);
            if (!loopback(u)) receiveChar(u, ch, fmt);   // loopback ignores the input
        } else if (timeoutAt(u) <= t) {
            u.timeoutIpending = true;
        }
        refresh(u);
    }
    u.now = std::max(u.now, now);
    refresh(u);
}

uint8_t uartIirValue(const Uart &u) { return composeIir(u); }
uint8_t uartLsrValue(const Uart &u) { return composeLsr(u); }

bool uartIntr(const Uart &u) {
    if (loopback(u) && !u.var->intrInLoop) return false;
    return !(composeIir(u) & 0x01);
}

bool uartOut2Pin(const Uart &u) { return (u.mcr & MCR_OUT2) && !(u.mcr & MCR_LOOP); }

}  // namespace pcsim
