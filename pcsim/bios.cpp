// The ROM BIOS and DOS as far as the devices need them: the vector table defaults,
// the BIOS data area, the default hardware interrupt handlers, the BIOS serial
// services (INT 14h), the DOS multiplex answer of Windows (INT 2Fh).
//
// BIOS data area as pcBiosInit fills it (segment 0040h):
//   0000h-0007h  COM1-COM4 base addresses: the machine's first four UARTs, in the
//                order the description names them (POST stores what it finds), 0 for
//                the rest
//   0008h-000Fh  LPT1-LPT4: 0 (no printer ports)
//   0010h        equipment word: bit 0 diskette present, bits 5-4 = 10 (80 x 25
//                colour), bits 11-9 the number of serial ports
//   0013h        memory size in KB: 640
//   006Bh        last unexpected interrupt (written by the default handler below)
//   006Ch        daily timer count, dword: the machine's start value
//   0070h        midnight flag: 0 (set to 1 by the timer handler when the count
//                passes 24 hours)
//   007Ch-007Fh  serial time-outs: 1 second each
#include "pcsim/internal.h"

namespace pcsim {

namespace {

constexpr uint32_t BDA = 0x400;

uint8_t rd8(Pc *pc, uint32_t a) { return pc->mem ? pc->mem->read8(a) : 0; }
void wr8(Pc *pc, uint32_t a, uint8_t v) { if (pc->mem) pc->mem->write8(a, v); }
uint16_t rd16(Pc *pc, uint32_t a) { return uint16_t(rd8(pc, a) | rd8(pc, a + 1) << 8); }
void wr16(Pc *pc, uint32_t a, uint16_t v) { wr8(pc, a, uint8_t(v)); wr8(pc, a + 1, uint8_t(v >> 8)); }

// The default handler of an unexpected interrupt, as the AT BIOS has it: find out
// from the in-service registers whether a hardware line is in service at all; if so,
// mask that line (so a device nobody serves cannot hang the machine), send the end of
// interrupt, and note the master's in-service byte at 0040:006Bh (FFh when no line was
// in service, a software INT or a spurious IRQ 7, which gets no EOI).
void unexpectedInterrupt(Pc *pc) {
    pcOutRaw(pc, 0x20, 0x0B);
    uint8_t ah = pcInRaw(pc, 0x20);
    if (ah == 0) {
        wr8(pc, BDA + 0x6B, 0xFF);
        return;
    }
    pcOutRaw(pc, 0xA0, 0x0B);
    uint8_t bh = pcInRaw(pc, 0xA0);
    if (bh != 0) {
        pcOutRaw(pc, 0xA1, uint8_t(pcInRaw(pc, 0xA1) | bh));
        pcOutRaw(pc, 0xA0, 0x20);
    } else {
        pcOutRaw(pc, 0x21, uint8_t(pcInRaw(pc, 0x21) | (ah & 0xFB)));
    }
    pcOutRaw(pc, 0x20, 0x20);
    wr8(pc, BDA + 0x6B, ah);
}

}  // namespace

PcFarPtr pcDefaultVector(uint8_t v) {
    if (v >= 0x20 && v <= 0x2F) return PcFarPtr{uint16_t(0x0100 + 4 * v), PC_DOS_SEG};
    return PcFarPtr{uint16_t(0xE000 + 4 * v), PC_BIOS_SEG};
}

void pcBiosInit(Pc *pc) {
    if (!pc->mem) return;
    for (int v = 0; v < 256; v++) {
        PcFarPtr p = pcDefaultVector(uint8_t(v));
        wr16(pc, uint32_t(4 * v), p.off);
        wr16(pc, uint32_t(4 * v + 2), p.seg);
    }
    for (const VectorSpec &vs : pc->conf.vectors) {
        wr16(pc, uint32_t(4 * vs.vector), vs.handler.off);
        wr16(pc, uint32_t(4 * vs.vector + 2), vs.handler.seg);
    }
    for (uint32_t i = 0; i < 16; i++) wr8(pc, BDA + i, 0);
    int ports = 0;
    for (auto &u : pc->uarts) {
        if (ports == 4) break;
        wr16(pc, BDA + 2 * uint32_t(ports), u->conf.base);
        ports++;
    }
    wr16(pc, BDA + 0x10, uint16_t(0x0021 | ports << 9));
    wr16(pc, BDA + 0x13, 640);
    wr8(pc, BDA + 0x6B, 0);
    uint32_t t = pc->conf.tickStart;
    wr16(pc, BDA + 0x6C, uint16_t(t));
    wr16(pc, BDA + 0x6E, uint16_t(t >> 16));
    wr8(pc, BDA + 0x70, 0);
    for (uint32_t i = 0; i < 4; i++) wr8(pc, BDA + 0x7C + i, 1);
}

int pcBiosIsr(Pc *pc, uint8_t vector) {
    switch (vector) {
    case 0x08: {   // IRQ 0: count the tick, then INT 1Ch for user routines
        // At 1800B0h ticks (24 hours) the count starts again from 0 and the midnight
        // flag is set for DOS to advance its date.
        uint32_t t = uint32_t(rd16(pc, BDA + 0x6C)) | uint32_t(rd16(pc, BDA + 0x6E)) << 16;
        t++;
        if (t >= 0x1800B0) {
            t = 0;
            wr8(pc, BDA + 0x70, 1);
        }
        wr16(pc, BDA + 0x6C, uint16_t(t));
        wr16(pc, BDA + 0x6E, uint16_t(t >> 16));
        // The diskette motor count at 0040:0040h runs down to 0.
        uint8_t motor = rd8(pc, BDA + 0x40);
        if (motor) wr8(pc, BDA + 0x40, uint8_t(motor - 1));
        // The AT BIOS issues INT 1Ch before its EOI; here the EOI comes first and INT
        // 1Ch after, since the CPU side runs that call.  Only a 1Ch routine that
        // enables interrupts could tell.
        pcOutRaw(pc, 0x20, 0x20);
        return 0x1C;
    }
    case 0x09:     // IRQ 1: no keyboard controller behind it; acknowledge
        pcOutRaw(pc, 0x20, 0x20);
        return -1;
    case 0x0E:     // IRQ 6: the diskette interrupt flag
        wr8(pc, BDA + 0x3E, uint8_t(rd8(pc, BDA + 0x3E) | 0x80));
        pcOutRaw(pc, 0x20, 0x20);
        return -1;
    case 0x70:     // IRQ 8: the clock (no RTC registers modelled)
        pcOutRaw(pc, 0xA0, 0x20);
        pcOutRaw(pc, 0x20, 0x20);
        return -1;
    case 0x71:     // IRQ 9: the bus pin IRQ2 of PC cards, redirected to INT 0Ah
        pcOutRaw(pc, 0xA0, 0x20);
        return 0x0A;
    case 0x75:     // IRQ 13: the coprocessor, reported as NMI
        pcOutRaw(pc, 0xA0, 0x20);
        pcOutRaw(pc, 0x20, 0x20);
        return 0x02;
    case 0x76:     // IRQ 14: the fixed disk's completion flag
        wr8(pc, BDA + 0x8E, 0xFF);
        pcOutRaw(pc, 0xA0, 0x20);
        pcOutRaw(pc, 0x20, 0x20);
        return -1;
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0F:
    case 0x72: case 0x73: case 0x74: case 0x77:
        unexpectedInterrupt(pc);
        return -1;
    default:
        return -1;
    }
}

// BIOS serial services on COM1-COM4 (DX = 0-3, from the data area's port table).
// 00h initialise (AL: rate, parity, stop, word length), 01h send AL, 02h receive,
// 03h status; AH returns the line status (bit 7: time-out), AL the modem status.
// Functions above 03h are not BIOS services: the model answers AH = FFh, the same
// refusal a multiport driver gives for a request it cannot serve.
void biosInt14(Pc *pc, PcRegs &r) {
    uint8_t ah = uint8_t(r.ax >> 8), al = uint8_t(r.ax);
    uint16_t base = r.dx < 4 ? rd16(pc, BDA + 2 * r.dx) : 0;
    if (ah > 3 || base == 0) {
        if (ah > 3) r.ax = uint16_t(0xFF00 | al);
        else r.ax = uint16_t(0x8000 | al);   // no such port: time-out
        return;
    }
    auto status = [&]() {
        uint8_t lsr = pcInRaw(pc, uint16_t(base + 5));
        uint8_t msr = pcInRaw(pc, uint16_t(base + 6));
        return uint16_t(lsr << 8 | msr);
    };
    // Waiting takes simulated time: the BIOS polls for up to its time-out (the data
    // area's byte for the port, counted here in seconds).
    auto waitFor = [&](auto ready) {
        uint64_t limit = uint64_t(rd8(pc, BDA + 0x7C + r.dx)) * 1000000000ull;
        for (uint64_t waited = 0; !ready(); waited += 10000) {
            if (waited >= limit) return false;
            pcAdvance(pc, 10000);
        }
        return true;
    };
    switch (ah) {
    case 0: {
        static const uint16_t divisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
        uint16_t d = divisors[al >> 5];
        pcOutRaw(pc, uint16_t(base + 3), 0x80);
        pcOutRaw(pc, uint16_t(base + 0), uint8_t(d));
        pcOutRaw(pc, uint16_t(base + 1), uint8_t(d >> 8));
        pcOutRaw(pc, uint16_t(base + 3), al & 0x1F);
        pcOutRaw(pc, uint16_t(base + 1), 0);
        r.ax = status();
        break;
    }
    case 1: {
        pcOutRaw(pc, uint16_t(base + 4), 0x03);
        bool ok = waitFor([&] { return (pcInRaw(pc, uint16_t(base + 6)) & 0x30) == 0x30; }) &&
                  waitFor([&] { return (pcInRaw(pc, uint16_t(base + 5)) & 0x20) != 0; });
        if (ok) pcOutRaw(pc, uint16_t(base), al);
        uint8_t lsr = pcInRaw(pc, uint16_t(base + 5));
        r.ax = uint16_t((ok ? lsr : (lsr | 0x80)) << 8 | al);
        break;
    }
    case 2: {
        pcOutRaw(pc, uint16_t(base + 4), 0x01);
        bool ok = waitFor([&] { return (pcInRaw(pc, uint16_t(base + 6)) & 0x20) != 0; }) &&
                  waitFor([&] { return (pcInRaw(pc, uint16_t(base + 5)) & 0x01) != 0; });
        uint8_t lsr = pcInRaw(pc, uint16_t(base + 5));
        uint8_t ch = ok ? pcInRaw(pc, uint16_t(base)) : 0;
        r.ax = uint16_t((ok ? (lsr & 0x1E) : 0x80) << 8 | ch);
        break;
    }
    default:
        r.ax = status();
        break;
    }
}

void pcInt14(Pc *pc, PcRegs &r) {
    if (pc->board && boardInt14(pc, *pc->board, r)) return;
    biosInt14(pc, r);
}

void pcInt2F(Pc *pc, PcRegs &r) {
    if (r.ax == 0x1600 && pc->conf.windows) r.ax = pc->conf.windowsAx;
}

}  // namespace pcsim
