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

// Text goes straight into video memory, as fast text libraries of the platform do: a
// run of cells is one loop of string instructions with ES on the video segment, and a
// cell that already holds the character and attribute is compared (SCASW), not
// written.  A byte above CR is always a character, so the three stop bytes cost one
// comparison in the loop.  max is at least 1 (LOOP with CX 0 would run 65,536 times).
int scrPutRun(int row, int col, const char *text, int max, uint8_t attr) {
    if (max <= 0) return 0;
    uint32_t at = static_cast<uint32_t>((row * COLS + col) * 2), left = static_cast<uint32_t>(max);
    asm volatile("pushw %%es\n\t"
                 "movw $0xB800, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "movb %b3, %%ah\n"
                 "1:\tlodsb\n\t"
                 "cmpb $13, %%al\n\t"
                 "ja 2f\n\t"
                 "testb %%al, %%al\n\t"
                 "jz 4f\n\t"
                 "cmpb $10, %%al\n\t"
                 "je 4f\n\t"
                 "cmpb $13, %%al\n\t"
                 "je 4f\n"
                 "2:\tscasw\n\t"
                 "je 3f\n\t"
                 "movw %%ax, %%es:-2(%%di)\n"
                 "3:\tloop 1b\n"
                 "4:\tpopw %%es"
                 : "+S"(text), "+D"(at), "+c"(left) : "q"(attr) : "ax", "memory", "cc");
    return max - static_cast<int>(left);
}

void scrFillCells(int row, int col, uint16_t cell, int n) {
    if (n <= 0) return;
    uint32_t at = static_cast<uint32_t>((row * COLS + col) * 2), count = static_cast<uint32_t>(n);
    asm volatile("pushw %%es\n\t"
                 "movw $0xB800, %%dx\n\t"
                 "movw %%dx, %%es\n"
                 "1:\tscasw\n\t"
                 "je 2f\n\t"
                 "movw %%ax, %%es:-2(%%di)\n"
                 "2:\tloop 1b\n\t"
                 "popw %%es"
                 : "+D"(at), "+c"(count) : "a"(cell) : "dx", "memory", "cc");
}

// Copies between the program's memory and video memory, one REP MOVSW a row: reading
// with DS on the video segment (the compiler's DS is back before anything else runs),
// writing with ES on it.
void scrReadCells(int row, int col, uint16_t *cells, int n) {
    if (n <= 0) return;
    uint32_t at = static_cast<uint32_t>((row * COLS + col) * 2), count = static_cast<uint32_t>(n);
    asm volatile("pushw %%ds\n\t"
                 "movw $0xB800, %%ax\n\t"
                 "movw %%ax, %%ds\n\t"
                 "rep movsw\n\t"
                 "popw %%ds"
                 : "+S"(at), "+D"(cells), "+c"(count) : : "ax", "memory");
}

void scrWriteCells(int row, int col, const uint16_t *cells, int n) {
    if (n <= 0) return;
    uint32_t at = static_cast<uint32_t>((row * COLS + col) * 2), count = static_cast<uint32_t>(n);
    asm volatile("pushw %%es\n\t"
                 "movw $0xB800, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "rep movsw\n\t"
                 "popw %%es"
                 : "+S"(cells), "+D"(at), "+c"(count) : : "ax", "memory");
}

// The text service's cursor moves are kept and made once, when the program next waits
// for a key (plConGetKey), ends, or writes through the BIOS at the cursor: INT 10h is
// the slow part of a redraw.  A BIOS move of the program's own replaces a kept one.
namespace {
bool cursorKept;
uint8_t keptRow, keptCol;

void biosCursorCall(uint8_t row, uint8_t col) {
    uint16_t ax = 0x0200;                              // INT 10h 02h: page BH 0, DH row, DL column
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                 : "+a"(ax) : "b"(0), "d"(static_cast<uint16_t>((row << 8) | col)) : "si", "di", "memory");
}
}  // namespace

void scrMoveCursor(int row, int col) {
    cursorKept = true;
    keptRow = static_cast<uint8_t>(row);
    keptCol = static_cast<uint8_t>(col);
}

void dosFlushCursor() {
    if (!cursorKept) return;
    cursorKept = false;
    biosCursorCall(keptRow, keptCol);
}

// The video BIOS straight from inline assembly.  Some BIOSes lose BP (and SI, DI) in
// INT 10h, so BP is saved around the call and SI, DI are given up.
extern "C" void biosSetCursor(uint8_t row, uint8_t col) {
    cursorKept = false;
    biosCursorCall(row, col);
}

extern "C" void biosWriteCharAttr(uint8_t ch, uint8_t a, uint16_t count) {
    dosFlushCursor();                                  // 09h writes where the cursor stands
    uint16_t ax = static_cast<uint16_t>(0x0900 | ch);  // INT 10h 09h: BH page 0, BL attribute, CX count
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                 : "+a"(ax) : "b"(static_cast<uint16_t>(a)), "c"(count) : "si", "di", "memory");
}

// The shape the program set last: setting it again changes nothing, and INT 10h is not
// called for it (the program is the only one that sets it while it runs).
namespace {
bool shapeSet;
uint16_t shapeNow;
}  // namespace

extern "C" void scrCursorShape(uint16_t shape) {
    if (shapeSet && shape == shapeNow) return;
    shapeSet = true;
    shapeNow = shape;
    uint16_t ax = 0x0100;                              // INT 10h 01h: CH first, CL last scan line
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax) : "c"(shape) : "si", "di", "memory");
}

extern "C" uint16_t scrCell(int row, int col) {
    if (row < 0 || row >= 25 || col < 0 || col >= COLS) return 0;
    return plPeekW(VIDEO_SEG, static_cast<uint16_t>((row * COLS + col) * 2));
}
