// The 8259A programmable interrupt controller, one chip; the AT's cascaded pair is
// built from two of these in pc.cpp (slave INT on master IR2).
#ifndef PCSIM_I8259_H
#define PCSIM_I8259_H

#include <cstdint>

namespace pcsim {

struct Pic8259 {
    // Registers of the data sheet.
    uint8_t irr = 0;            // interrupt request register
    uint8_t imr = 0;            // interrupt mask register (OCW1)
    uint8_t isr = 0;            // in-service register
    // Programmed state (ICW1-ICW4, OCW2, OCW3).
    uint8_t vectorBase = 0;     // ICW2 AND F8h
    uint8_t icw3 = 0;
    uint8_t priorityAdd = 0;    // IR number of the highest priority (rotation)
    bool levelMode = false;     // ICW1 LTIM
    bool single = false;        // ICW1 SNGL
    bool init4 = false;         // ICW1 IC4
    bool autoEoi = false;       // ICW4 AEOI
    bool rotateOnAutoEoi = false;
    bool sfnm = false;          // ICW4 special fully nested mode
    bool readIsr = false;       // OCW3 RR/RIS: a read of the command port gives ISR
    bool poll = false;          // OCW3 P: the next command-port read is a poll
    bool specialMask = false;   // OCW3 SMM
    int initState = 0;          // 0 ready; 1..3 waiting for ICW2..ICW4
    bool master = false;        // which chip of the pair (cascade handling)
    // Hidden: the level seen on each IR input, so that a request latches only on a
    // low-to-high transition (the edge-sense latch of the data sheet).
    uint8_t level = 0;
};

void picPowerOn(Pic8259 &p, bool master);
// The IR input `line` now has `high`.  Edge mode: a rising edge sets the IRR bit, a
// falling one clears it again (the request latch follows the input once armed).
void picSetInput(Pic8259 &p, int line, bool high);
// Port access: a0 = the low address bit (0 = 20h/A0h, 1 = 21h/A1h).
uint8_t picRead(Pic8259 &p, int a0);
void picWrite(Pic8259 &p, int a0, uint8_t value);
// Highest-priority request that may interrupt now (the INT output), or -1.
int picPending(const Pic8259 &p);
// The INTA cycle on this chip: the IR number acknowledged (request -> in service), or
// 7 for the default vector when nothing is requested any more (no ISR bit set).
int picAck(Pic8259 &p, bool *spurious);

}  // namespace pcsim

#endif
