// Internal interface of the DOS runtime: the register block of software interrupts and
// the handful of DOS calls the runtime's own files share.
#ifndef PLATFORM_DOS_DOS_H
#define PLATFORM_DOS_DOS_H

#include <stdint.h>

// Layout fixed by dosIntCall in crt0.S.
struct DosRegs {
    uint16_t ax, bx, cx, dx, si, di, ds, es, flags;
};
static_assert(sizeof(DosRegs) == 18, "DosRegs is shared with crt0.S");
static_assert(__builtin_offsetof(DosRegs, ds) == 12 && __builtin_offsetof(DosRegs, flags) == 16,
              "DosRegs offsets are shared with crt0.S");

constexpr uint16_t DOS_CARRY = 0x0001;
constexpr uint16_t DOS_ZERO = 0x0040;

extern "C" void dosIntCall(int vector, DosRegs *regs);

// The program's own segment (CS = DS = SS for a .COM).
uint16_t dosSegment();
// A register block with DS and ES set to the program's segment.
DosRegs dosRegs(uint16_t ax);
// INT 21h with the block; returns true when the carry flag came back clear.
bool dosCall(DosRegs &r);

// Handle-level calls shared by stdio and the platform layer.
int dosOpen(const char *path, uint8_t access);   // 3Dh, AL = access; handle or -1
int dosRead(int handle, void *buf, uint16_t count);
int dosWrite(int handle, const void *buf, uint16_t count);
int dosClose(int handle);
int32_t dosSeek(int handle, int32_t offset, uint8_t whence);  // new position or -1

// Runtime internals.
void dosFlushCursor();    // the text service's last cursor move, made now (bios.cpp)
void dosHeapInit(uint16_t start, uint16_t end);
void dosStdioFlushAll();
void dosStdioCloseAll();

#endif
