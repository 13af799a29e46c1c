// BIOS-level services of the platform interface on a real PC: far memory, the tick
// word, port I/O, the text screen in colour video memory at B800h, and software
// interrupts with a register block.
#include <string.h>

#include "platform/dos/dos.h"
#include "platform/platform.h"
#include "platform/textscreen.h"

// ---------------------------------------------------------------- far memory, ticks

extern "C" uint8_t plPeekB(uint16_t seg, uint16_t off) {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%%bx), %0" : "=q"(v) : "r"(seg), "b"(off) : "memory");
    return v;
}

extern "C" uint16_t plPeekW(uint16_t seg, uint16_t off) {
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%%bx), %0" : "=r"(v) : "r"(seg), "b"(off) : "memory");
    return v;
}

extern "C" void plPokeB(uint16_t seg, uint16_t off, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%%bx)" : : "r"(seg), "b"(off), "q"(value) : "memory");
}

extern "C" void plPokeW(uint16_t seg, uint16_t off, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%%bx)" : : "r"(seg), "b"(off), "r"(value) : "memory");
}

// One 16-bit read: the timer interrupt cannot tear it.
extern "C" uint16_t plTicks(void) { return plPeekW(0x0040, 0x006C); }

// ---------------------------------------------------------------- ports

extern "C" uint8_t plInb(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

extern "C" void plOutb(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// The PC is there before the program starts.
extern "C" void plMachineStart(void) {}

// The classic recovery delay between two accesses to the same chip: a short jump,
// which also empties the prefetch queue.
extern "C" void plIoDelay(void) { asm volatile("jmp 1f\n1:" ::: "memory"); }

extern "C" void plIntsOff(void) { asm volatile("cli" ::: "memory"); }
extern "C" void plIntsOn(void) { asm volatile("sti" ::: "memory"); }

// ---------------------------------------------------------------- software interrupts

static void callWithBlock(int vector, RegBlock *regs) {
    DosRegs r = dosRegs(regs->ax);
    r.bx = regs->bx;
    r.cx = regs->cx;
    r.dx = regs->dx;
    r.si = regs->si;
    r.di = regs->di;
    dosIntCall(vector, &r);
    regs->ax = r.ax;
    regs->bx = r.bx;
    regs->cx = r.cx;
    regs->dx = r.dx;
    regs->si = r.si;
    regs->di = r.di;
    regs->carry = (r.flags & DOS_CARRY) ? 1 : 0;
}

extern "C" void plInt14(RegBlock *regs) { callWithBlock(0x14, regs); }
extern "C" void plInt2F(RegBlock *regs) { callWithBlock(0x2F, regs); }

// ---------------------------------------------------------------- text screen

namespace {
constexpr uint16_t VIDEO_SEG = 0xB800;   // colour text mode 3, page 0
constexpr int COLS = 80;
}  // namespace

// Text goes straight into video memory, as fast text libraries of the platform do;
// the hardware cursor is the video BIOS's.
void scrPutCell(int row, int col, uint16_t cell) {
    plPokeW(VIDEO_SEG, static_cast<uint16_t>((row * COLS + col) * 2), cell);
}

void scrMoveCursor(int row, int col) { biosSetCursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col)); }

extern "C" void biosSetCursor(uint8_t row, uint8_t col) {
    DosRegs r = dosRegs(0x0200);                       // INT 10h 02h: page BH 0, DH row, DL column
    r.dx = static_cast<uint16_t>((row << 8) | col);
    dosIntCall(0x10, &r);
}

extern "C" void biosWriteCharAttr(uint8_t ch, uint8_t a, uint16_t count) {
    DosRegs r = dosRegs(static_cast<uint16_t>(0x0900 | ch));  // INT 10h 09h: BL attribute, CX count
    r.bx = a;
    r.cx = count;
    dosIntCall(0x10, &r);
}

extern "C" void scrCursorShape(uint16_t shape) {
    DosRegs r = dosRegs(0x0100);                       // INT 10h 01h: CH first, CL last scan line
    r.cx = shape;
    dosIntCall(0x10, &r);
}

extern "C" uint16_t scrCell(int row, int col) {
    if (row < 0 || row >= 25 || col < 0 || col >= COLS) return 0;
    return plPeekW(VIDEO_SEG, static_cast<uint16_t>((row * COLS + col) * 2));
}
