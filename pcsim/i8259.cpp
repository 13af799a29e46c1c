// The 8259A programmable interrupt controller.
//
// Register map (A0 = the low address bit):
//   A0=0 write: bit 4 set  -> ICW1 (starts initialisation: IMR, ISR, IRR cleared,
//                             read select IRR, special mask off, edge sense reset)
//               bit 3 set  -> OCW3 (bit 2 poll, bit 1 RR with bit 0 RIS: read ISR/IRR,
//                             bit 6 ESMM with bit 5 SMM)
//               otherwise  -> OCW2 (bits 7-5: 001 non-specific EOI, 011 specific EOI,
//                             101/111 rotate on (non-)specific EOI, 110 set priority,
//                             100/000 rotate in automatic EOI on/off)
//   A0=1 write: during initialisation ICW2 (vector base), ICW3, ICW4; else OCW1 (IMR)
//   A0=0 read:  after a poll command the poll byte (80h + IR, or 0), else IRR or ISR
//               as OCW3 selected
//   A0=1 read:  IMR
//
// Requests are edge triggered unless ICW1 selects level mode.  The IRR bit is set by
// a rising edge on the IR input and follows the input from then on: if the input falls
// before the INTA cycle the request is gone, and an INTA that finds nothing gives the
// IR7 vector without setting an ISR bit (the "default IR7" of the data sheet, the
// spurious interrupt software must tolerate).  A line that stays high latches no
// second request until it has fallen and risen again.
#include "pcsim/i8259.h"

namespace pcsim {

static void initReset(Pic8259 &p) {
    p.irr = 0;
    p.imr = 0;
    p.isr = 0;
    p.priorityAdd = 0;
    p.readIsr = false;
    p.poll = false;
    p.specialMask = false;
    p.autoEoi = false;
    p.rotateOnAutoEoi = false;
    p.sfnm = false;
    // The edge sense latch is reset: an input that is high now must go low and high
    // again before it requests.  p.level keeps the input levels, which is exactly that.
}

void picPowerOn(Pic8259 &p, bool master) {
    uint8_t lv = p.level;
    p = Pic8259{};
    p.level = lv;
    p.master = master;
}

// Priority of the highest-priority bit of mask, 0 (highest) to 7; 8 when empty.
static int priorityOf(const Pic8259 &p, uint8_t mask) {
    if (mask == 0) return 8;
    int pr = 0;
    while (!(mask & (1 << ((pr + p.priorityAdd) & 7)))) pr++;
    return pr;
}

int picPending(const Pic8259 &p) {
    if (p.initState != 0) return -1;
    int pr = priorityOf(p, p.irr & ~p.imr);
    if (pr == 8) return -1;
    uint8_t inService = p.isr;
    // Special mask mode: a masked in-service level blocks nothing.
    if (p.specialMask) inService &= ~p.imr;
    // Special fully nested mode: the cascade input does not block further requests
    // from the slave while one of them is in service.
    if (p.sfnm && p.master && !p.single) inService &= ~(1 << 2);
    int cur = priorityOf(p, inService);
    if (pr < cur) return (pr + p.priorityAdd) & 7;
    return -1;
}

void picSetInput(Pic8259 &p, int line, bool high) {
    uint8_t mask = uint8_t(1 << line);
    bool was = (p.level & mask) != 0;
    if (high) p.level |= mask; else p.level &= ~mask;
    if (p.levelMode) {
        if (high) p.irr |= mask; else p.irr &= ~mask;
        return;
    }
    if (high && !was) p.irr |= mask;
    if (!high) p.irr &= ~mask;
}

static void clearInService(Pic8259 &p, int irq, bool rotate) {
    p.isr &= ~(1 << irq);
    if (rotate) p.priorityAdd = uint8_t((irq + 1) & 7);
}

int picAck(Pic8259 &p, bool *spurious) {
    int irq = picPending(p);
    if (irq < 0) {
        if (spurious) *spurious = true;
        return 7;
    }
    if (spurious) *spurious = false;
    uint8_t mask = uint8_t(1 << irq);
    // Level mode keeps the request while the input is high; edge mode consumes it.
    if (!p.levelMode) p.irr &= ~mask;
    if (p.autoEoi) {
        if (p.rotateOnAutoEoi) p.priorityAdd = uint8_t((irq + 1) & 7);
    } else {
        p.isr |= mask;
    }
    return irq;
}

uint8_t picRead(Pic8259 &p, int a0) {
    if (a0) return p.imr;
    if (p.poll) {
        // Poll: the read itself is the acknowledge.
        p.poll = false;
        int irq = picPending(p);
        if (irq < 0) return 0x00;
        picAck(p, nullptr);
        return uint8_t(0x80 | irq);
    }
    return p.readIsr ? p.isr : p.irr;
}

void picWrite(Pic8259 &p, int a0, uint8_t v) {
    if (!a0) {
        if (v & 0x10) {                         // ICW1
            initReset(p);
            p.init4 = (v & 0x01) != 0;
            p.single = (v & 0x02) != 0;
            p.levelMode = (v & 0x08) != 0;
            if (p.levelMode) p.irr = p.level;
            p.initState = 1;
            if (!p.init4) p.autoEoi = false;
            return;
        }
        if (v & 0x08) {                         // OCW3
            if (v & 0x04) p.poll = true;
            if (v & 0x02) p.readIsr = (v & 0x01) != 0;
            if (v & 0x40) p.specialMask = (v & 0x20) != 0;
            return;
        }
        int cmd = v >> 5;                       // OCW2
        switch (cmd) {
        case 0: case 4:
            p.rotateOnAutoEoi = cmd == 4;
            break;
        case 1: case 5: {
            int pr = priorityOf(p, p.isr);
            if (pr != 8) clearInService(p, (pr + p.priorityAdd) & 7, cmd == 5);
            break;
        }
        case 3: case 7:
            clearInService(p, v & 7, cmd == 7);
            break;
        case 6:
            p.priorityAdd = uint8_t((v + 1) & 7);
            break;
        default:                                // 2: no operation
            break;
        }
        return;
    }
    switch (p.initState) {
    case 0:
        p.imr = v;
        break;
    case 1:
        p.vectorBase = v & 0xF8;
        p.initState = p.single ? (p.init4 ? 3 : 0) : 2;
        break;
    case 2:
        p.icw3 = v;
        p.initState = p.init4 ? 3 : 0;
        break;
    case 3:
        p.autoEoi = (v & 0x02) != 0;
        p.sfnm = (v & 0x10) != 0;
        p.initState = 0;
        break;
    }
}

}  // namespace pcsim
