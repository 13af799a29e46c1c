// DOS services (INT 21h) for the runtime and the platform interface, and the ways a
// program ends.  Every call is annotated with its function number; errors come back
// with the carry flag set and are reported as -1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/dos/dos.h"
#include "platform/platform.h"

uint16_t dosSegment() {
    uint16_t seg;
    asm volatile("movw %%ds, %0" : "=r"(seg));
    return seg;
}

DosRegs dosRegs(uint16_t ax) {
    DosRegs r;
    memset(&r, 0, sizeof r);
    r.ax = ax;
    r.ds = r.es = dosSegment();
    return r;
}

static uint16_t lastError;

bool dosCall(DosRegs &r) {
    dosIntCall(0x21, &r);
    if ((r.flags & DOS_CARRY) == 0) return true;
    lastError = r.ax;
    return false;
}

extern "C" int plFileError(void) { return lastError; }

static uint16_t offsetOf(const void *p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// The file calls the engine makes by the thousand go straight to INT 21h from inline
// assembly: the registers are loaded from the arguments and the carry flag comes back
// as a condition, with no register block to fill and copy back.  DOS keeps every
// register these functions do not return in.
namespace {
inline int dosResult(bool carry, uint16_t ax) {
    if (!carry) return ax;
    lastError = ax;
    return -1;
}
}  // namespace

int dosOpen(const char *path, uint8_t access) {
    uint16_t ax = static_cast<uint16_t>(0x3D00 | access);           // 3Dh open: DS:DX name
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "d"(offsetOf(path)) : "memory");
    return dosResult(carry, ax);
}

int dosRead(int handle, void *buf, uint16_t count) {
    uint16_t ax = 0x3F00;                                            // 3Fh read: BX, CX, DS:DX
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry)
                 : "b"(static_cast<uint16_t>(handle)), "c"(count), "d"(offsetOf(buf)) : "memory");
    return dosResult(carry, ax);
}

int dosWrite(int handle, const void *buf, uint16_t count) {
    uint16_t ax = 0x4000;                                            // 40h write: BX, CX, DS:DX
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry)
                 : "b"(static_cast<uint16_t>(handle)), "c"(count), "d"(offsetOf(buf)) : "memory");
    return dosResult(carry, ax);
}

int dosClose(int handle) {
    uint16_t ax = 0x3E00;                                            // 3Eh close: BX
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(static_cast<uint16_t>(handle)) : "memory");
    return dosResult(carry, ax) < 0 ? -1 : 0;
}

int32_t dosSeek(int handle, int32_t offset, uint8_t whence) {
    uint16_t ax = static_cast<uint16_t>(0x4200 | whence);           // 42h seek: BX, CX:DX; DX:AX out
    uint16_t dx = static_cast<uint16_t>(offset);
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "=@ccc"(carry)
                 : "b"(static_cast<uint16_t>(handle)), "c"(static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16))
                 : "memory");
    if (dosResult(carry, ax) < 0) return -1;
    return static_cast<int32_t>((static_cast<uint32_t>(dx) << 16) | ax);
}

// ---------------------------------------------------------------- platform: files

// The position of every handle the platform layer opened, so that a seek to where the
// handle already stands issues no INT 21h: the engine seeks before every record.  Only
// these handles are tracked; a seek on any other is always made.
namespace {
constexpr int TRACKED_HANDLES = 20;     // DOS's handle table of a program

struct FilePos {
    uint8_t open;       // opened through plFileCreate / plFileOpen, not yet closed
    uint8_t known;      // pos is where DOS stands
    uint32_t pos;
};
FilePos filePos[TRACKED_HANDLES];

FilePos *tracked(int handle) {
    if (handle < 0 || handle >= TRACKED_HANDLES || !filePos[handle].open) return 0;
    return &filePos[handle];
}

int adoptHandle(int handle) {
    if (handle >= 0 && handle < TRACKED_HANDLES) {
        filePos[handle].open = 1;
        filePos[handle].known = 1;
        filePos[handle].pos = 0;
    }
    return handle;
}

// After a read or write of result bytes (-1: failed, the position is not known).
void advance(int handle, int result) {
    FilePos *f = tracked(handle);
    if (!f) return;
    if (result < 0) f->known = 0;
    else f->pos += static_cast<uint32_t>(result);
}
}  // namespace

// 3Ch create or truncate, 5Bh create new (error 50h when the name exists); CX
// attributes 0, a normal file.
static int createFile(const char *path, uint16_t ax) {
    DosRegs r = dosRegs(ax);
    r.dx = offsetOf(path);
    return dosCall(r) ? adoptHandle(r.ax) : -1;
}

extern "C" int plFileCreate(const char *path) { return createFile(path, 0x3C00); }      // 3Ch
extern "C" int plFileCreateNew(const char *path) { return createFile(path, 0x5B00); }   // 5Bh

extern "C" int plFileOpen(const char *path) { return plFileOpenShared(path, PL_ACCESS_READWRITE); }

extern "C" int plFileOpenShared(const char *path, uint8_t mode) {
    int handle = dosOpen(path, mode);
    return handle < 0 ? -1 : adoptHandle(handle);
}

extern "C" int plFileSeek(int handle, uint32_t offset) {
    FilePos *f = tracked(handle);
    if (f && f->known && f->pos == offset) return 0;
    if (dosSeek(handle, static_cast<int32_t>(offset), 0) < 0) {
        if (f) f->known = 0;
        return -1;
    }
    if (f) {
        f->known = 1;
        f->pos = offset;
    }
    return 0;
}

extern "C" int plFileRead(int handle, void *buf, uint16_t count) {
    int n = dosRead(handle, buf, count);
    advance(handle, n);
    return n;
}

// A write of 0 bytes sets the file's size and leaves the position where it is.
extern "C" int plFileWrite(int handle, const void *buf, uint16_t count) {
    int n = dosWrite(handle, buf, count);
    advance(handle, n);
    if (n >= 0 && n < count) lastError = PL_ERR_DISK_FULL;           // cut short: DOS's only sign of a full disk
    return n;
}

extern "C" int plFileClose(int handle) {
    FilePos *f = tracked(handle);
    if (f) f->open = 0;
    return dosClose(handle);
}

extern "C" int plFileBarrier(int) { return 0; }

// The close writes the buffers and the directory entry; the file is opened again for
// the caller's retry even when the close failed.
extern "C" int plFileCommit(int *handle, const char *path, uint8_t mode) {
    int closed = plFileClose(*handle);
    *handle = plFileOpenShared(path, mode);
    return closed;
}

extern "C" int plFileExists(const char *path) {
    DosRegs r = dosRegs(0x4300);                                     // 4300h get attributes
    r.dx = offsetOf(path);
    if (!dosCall(r)) return 0;
    return (r.cx & 0x18) == 0 ? 1 : 0;                               // not a directory or label
}

extern "C" long plFileLength(int handle) {
    int32_t here = dosSeek(handle, 0, 1);                            // 4201h: where it stands
    if (here < 0) return -1;
    int32_t end = dosSeek(handle, 0, 2);                             // 4202h: the end
    if (dosSeek(handle, here, 0) < 0) return -1;                     // 4200h: back
    return end;
}

extern "C" int plFileRemove(const char *path) {
    DosRegs r = dosRegs(0x4100);                                     // 41h delete
    r.dx = offsetOf(path);
    return dosCall(r) ? 0 : -1;
}

// A DOS close writes the file's buffers and its directory entry: nothing is left to
// sync later.
extern "C" int plFileSyncDefer(int) { return 0; }

extern "C" int remove(const char *path) { return plFileRemove(path); }

extern "C" int plFileRename(const char *from, const char *to) { return rename(from, to); }

// DOS keeps no owners or permissions: nothing to compare, nothing to copy.
extern "C" int plFileSameOwner(const char *, const char *) { return 1; }
extern "C" int plFileCopyAccess(const char *, const char *) { return 0; }

extern "C" int rename(const char *from, const char *to) {
    DosRegs r = dosRegs(0x5600);                                     // 56h rename DS:DX to ES:DI
    r.dx = offsetOf(from);
    r.di = offsetOf(to);
    return dosCall(r) ? 0 : -1;
}

// ---------------------------------------------------------------- platform: console

extern "C" void plConDirectOut(uint8_t ch) {
    if (ch == 0xFF) return;           // 06h with DL = FFh would read a key instead
    fflush(stdout);
    uint16_t ax = 0x0600;                                            // 06h direct console I/O: DL
    asm volatile("int $0x21" : "+a"(ax) : "d"(static_cast<uint16_t>(ch)) : "memory", "cc");
}

extern "C" int plConGetKey(void) {
    fflush(stdout);
    dosFlushCursor();
    // Input redirected from a file: at its end 08h neither fails nor says so (it may
    // return the last byte again, or wait), but the handle's input status does.
    uint16_t ax = 0x4400, dx = 0;                                    // 4400h device info of handle 0: DX
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=d"(dx), "=@ccc"(carry) : "b"(0) : "memory");
    if (!carry && !(dx & 0x80)) {                                    // bit 7 clear: a file
        ax = 0x4406;                                                 // 4406h input status: AL 00h at the end
        asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(0) : "memory");
        if (!carry && (ax & 0xFF) == 0) return -1;
    }
    // 08h, not 07h: DOS checks for Ctrl-C and Ctrl-Break while it waits, so a break ends
    // the program through DOS's default INT 23h handler, as the programs expect.
    ax = 0x0800;                                                     // 08h input, no echo: AL
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return ax & 0xFF;
}

// Bit 7 of the device information: a device, not a file; bit 0: the console's input.
extern "C" int plConIsKeyboard(void) {
    DosRegs info = dosRegs(0x4400);                                  // 4400h device info of handle 0: DX
    return dosCall(info) && (info.dx & 0x81) == 0x81 ? 1 : 0;
}

// 08h never echoes: the prompt can go first.
extern "C" int plConReadHidden(const char *prompt, char *buf, int size) {
    fputs(prompt, stderr);
    int len = 0;
    for (;;) {
        int c = plConGetKey();
        if (c < 0) {
            buf[0] = 0;
            return -1;
        }
        if (c == '\r') break;
        if (c == 0 || c == 0xE0) {
            if (plConGetKey() < 0) {      // the scan code of an extended key
                buf[0] = 0;
                return -1;
            }
        } else if (c == 8) {
            if (len > 0) len--;
        } else if (len < size - 1) {
            buf[len++] = static_cast<char>(c);
        }
    }
    buf[len] = 0;
    // Enter moved nothing on the screen (no echo): the next line starts below.
    fputs("\n", stderr);
    return len;
}

extern "C" int plTextFromPc(uint8_t c, char *out) {
    out[0] = static_cast<char>(c);
    return 1;
}

extern "C" int plStdoutIsScreen(void) {
    DosRegs info = dosRegs(0x4400);                                  // 4400h device info of handle 1: DX
    info.bx = 1;
    return dosCall(info) && (info.dx & 0x82) == 0x82 ? 1 : 0;        // a device, and the console output
}

extern "C" void plIgnoreBrokenPipe(void) {}

// ---------------------------------------------------------------- platform: vectors

extern "C" FarPtr plGetVect(uint8_t vector) {
    DosRegs r = dosRegs(static_cast<uint16_t>(0x3500 | vector));     // 35h get vector: ES:BX
    dosCall(r);
    FarPtr p;
    p.off = r.bx;
    p.seg = r.es;
    return p;
}

extern "C" void plSetVect(uint8_t vector, FarPtr handler) {
    DosRegs r = dosRegs(static_cast<uint16_t>(0x2500 | vector));     // 25h set vector: DS:DX
    r.ds = handler.seg;
    r.dx = handler.off;
    dosCall(r);
}

extern "C" void dosIsrEntry();
extern "C" PlIsr dosIsrFunction;

extern "C" FarPtr plIsrEntry(PlIsr fn) {
    dosIsrFunction = fn;
    FarPtr p;
    p.off = offsetOf(reinterpret_cast<const void *>(&dosIsrEntry));
    p.seg = dosSegment();
    return p;
}

// ---------------------------------------------------------------- platform: memory beyond the program

// A block is known by its segment; offset off of it is the paragraph off / 16 further
// on, byte off % 16 in it, so one copy of up to FFF0h bytes never wraps its segment.
namespace {
bool ownBlockShrunk;

// A .COM owns the largest block DOS had when it started; 48h can hand out memory only
// after the program gives back what it does not use: all beyond its 64 KB segment.
void shrinkOwnBlock() {
    if (ownBlockShrunk) return;
    ownBlockShrunk = true;
    DosRegs r = dosRegs(0x4A00);                                     // 4Ah resize block ES to BX paragraphs
    r.bx = 0x1000;
    dosCall(r);                                                      // fails only in a smaller block: keep it
}

inline uint16_t farSeg(PlFar block, uint32_t off) { return static_cast<uint16_t>(block + (off >> 4)); }
inline uint16_t farOff(uint32_t off) { return static_cast<uint16_t>(off & 15); }
}  // namespace

extern "C" PlFar plFarAlloc(uint32_t bytes) {
    if (bytes == 0 || bytes > 0xFFFF0ul) return 0;
    shrinkOwnBlock();
    DosRegs r = dosRegs(0x4800);                                     // 48h allocate BX paragraphs: AX segment
    r.bx = static_cast<uint16_t>((bytes + 15) >> 4);
    return dosCall(r) ? r.ax : 0;
}

extern "C" void plFarFree(PlFar block) {
    if (block != 0) plFreeMem(static_cast<uint16_t>(block));
}

// plFarGet and plFarPut: far.S.

// memcmp's two passes (string.cpp) with DS:SI in the block and ES:DI the program's, in
// one stretch with DS switched once: the check of a big store makes one of these per
// key.  REPE CMPSD passes the equal double words; on a difference the four bytes that
// hold it are passed again by REPE CMPSB, else the last one to three.  A REPE with CX 0
// leaves the flags as they were, so ZF starts set.  The bytes before SI and DI are
// the pair that differed when ZF is clear (read either way: a byte read cannot fault).
extern "C" int plFarCompare(PlFar block, uint32_t off, const void *p, uint16_t count) {
    uint16_t si = farOff(off), di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
    uint16_t seg = farSeg(block, off), cx = static_cast<uint16_t>(count >> 2), tail = count & 3u;
    uint16_t pair;   // AL: the block's byte, AH: the program's
    bool equal;
    asm volatile("pushw %%ds\n\tmovw %[seg], %%ds\n\tcmpw %%cx, %%cx\n\trepe cmpsl\n\tjne 1f\n\t"
                 "movw %[tail], %%cx\n\trepe cmpsb\n\tjmp 2f\n"
                 "1:\n\tsubw $4, %%si\n\tsubw $4, %%di\n\tmovw $4, %%cx\n\trepe cmpsb\n"
                 "2:\n\tmovb -1(%%si), %%al\n\tmovb %%es:-1(%%di), %%ah\n\tpopw %%ds"
                 : "+S"(si), "+D"(di), "+c"(cx), "=a"(pair), "=@ccz"(equal)
                 : [seg] "rm"(seg), [tail] "rm"(tail)
                 : "memory");
    if (equal) return 0;
    return static_cast<uint8_t>(pair) < static_cast<uint8_t>(pair >> 8) ? -1 : 1;
}

// One loop of string moves for all the pieces: a call per piece would cost more than
// the piece (a record's key is a few double words).  DS:SI walks the program's pieces,
// ES:DI the block; the caller keeps off % 16 plus the bytes moved within the segment.
extern "C" void plFarGather(PlFar block, uint32_t off, const void *src, uint16_t count, uint16_t stride,
                            uint16_t pieces) {
    if (pieces == 0 || count == 0) return;
    uint16_t si = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(src)), di = farOff(off);
    uint16_t seg = farSeg(block, off), skip = static_cast<uint16_t>(stride - count);
    uint16_t dwords = static_cast<uint16_t>(count >> 2), bytes = static_cast<uint16_t>(count & 3);
    asm volatile("pushw %%es\n\tmovw %[seg], %%es\n"
                 "1:\n\tmovw %[dwords], %%cx\n\trep movsl\n\tmovw %[bytes], %%cx\n\trep movsb\n\t"
                 "addw %[skip], %%si\n\tdecw %[pieces]\n\tjnz 1b\n\tpopw %%es"
                 : "+S"(si), "+D"(di), [pieces] "+rm"(pieces)
                 : [seg] "rm"(seg), [dwords] "rm"(dwords), [bytes] "rm"(bytes), [skip] "rm"(skip)
                 : "ecx", "memory", "cc");
}

namespace {
// plFarCompareRun's operands, where its loop reaches them with every register its own.
struct RunState {
    uint16_t marks, end, recs, recLen, firstAt, at, step, low, span, block, dwords, tail;
    uint32_t keyLen, compared;
    uint8_t bit, most, bad;
} run;
}  // namespace

// One loop in assembly over the run: the compiler's code kept every counter and pointer
// in memory and cost three times as much a record.  BX walks the marks, then a record's
// entries: TEST, JNZ, INC, LOOP a record passed over; MOV, XCHG, SUB, CMP, JB, ADD, LOOP
// an entry (its number's two high bytes read as a little-endian word, bytes swapped,
// moved down by low and compared with span unsigned).  A match's slot is in the block
// at (high two bytes - low) << 8 | low byte, times keyLen, as a segment and an offset
// below 16; REPE CMPSD then REPE CMPSB compare it with the entry's first bytes (ES is
// the program's).  LOOP and REP count in CX (16-bit addressing: no 67h prefix).
extern "C" int32_t plFarCompareRun(PlFar block, const uint8_t *recs, const uint8_t *marks, uint16_t count,
                                   const PlRunShape *shape) {
    const PlRunShape &s = *shape;
    run.marks = offsetOf(marks);
    run.end = static_cast<uint16_t>(run.marks + count);
    run.recs = offsetOf(recs);
    run.recLen = s.recLen;
    run.firstAt = static_cast<uint16_t>(s.first + s.at);
    run.at = s.at;
    run.step = s.step;
    run.low = s.low;
    run.span = s.span;
    run.block = static_cast<uint16_t>(block);
    run.dwords = static_cast<uint16_t>(s.keyLen >> 2);
    run.tail = static_cast<uint16_t>(s.keyLen & 3);
    run.keyLen = s.keyLen;
    run.compared = 0;
    run.bit = s.bit;
    run.most = s.most;
    run.bad = 0;
    asm volatile(
        "movw %[marks], %%bx\n"
        "0:\n\t"
        "movw %[end], %%cx\n\tsubw %%bx, %%cx\n\tjz 9f\n\tmovb %[bit], %%al\n"
        "1:\n\t"
        "testb %%al, (%%bx)\n\tjnz 2f\n\tincw %%bx\n\tloop 1b\n\tjmp 9f\n"
        "2:\n\t"
        "pushw %%bx\n\tmovw %%bx, %%ax\n\tsubw %[marks], %%ax\n\tmulw %[recLen]\n\taddw %[recs], %%ax\n\t"
        "movw %%ax, %%bx\n\tmovb (%%bx), %%cl\n\txorb %%ch, %%ch\n\tcmpb %[most], %%cl\n\tja 8f\n\t"
        "addw %[firstAt], %%bx\n\tmovw %[low], %%dx\n\tmovw %[span], %%di\n\tmovw %[step], %%si\n\tjcxz 4f\n"
        "3:\n\t"
        "movw (%%bx), %%ax\n\txchgb %%ah, %%al\n\tsubw %%dx, %%ax\n\tcmpw %%di, %%ax\n\tjb 5f\n"
        "6:\n\t"
        "addw %%si, %%bx\n\tloop 3b\n"
        "4:\n\t"
        "popw %%bx\n\tincw %%bx\n\tjmp 0b\n"
        "5:\n\t"
        "pushw %%bx\n\tpushw %%cx\n\tmovzwl %%ax, %%eax\n\tshll $8, %%eax\n\tmovb 2(%%bx), %%al\n\t"
        "imull %[keyLen], %%eax\n\tmovw %%ax, %%si\n\tandw $15, %%si\n\tshrl $4, %%eax\n\taddw %[block], %%ax\n\t"
        "movw %%bx, %%di\n\tsubw %[at], %%di\n\tmovw %[dwords], %%cx\n\tmovw %[tail], %%dx\n\t"
        "pushw %%ds\n\tmovw %%ax, %%ds\n\tcmpw %%cx, %%cx\n\trepe cmpsl\n\tjne 7f\n\tmovw %%dx, %%cx\n\trepe cmpsb\n"
        "7:\n\t"
        "popw %%ds\n\tpopw %%cx\n\tpopw %%bx\n\tjne 8f\n\tincl %[compared]\n\t"
        "movw %[low], %%dx\n\tmovw %[span], %%di\n\tmovw %[step], %%si\n\tjmp 6b\n"
        "8:\n\t"
        "popw %%bx\n\tmovb $1, %[bad]\n"
        "9:"
        : [compared] "+m"(run.compared), [bad] "+m"(run.bad)
        : [marks] "m"(run.marks), [end] "m"(run.end), [recs] "m"(run.recs), [recLen] "m"(run.recLen),
          [firstAt] "m"(run.firstAt), [at] "m"(run.at), [step] "m"(run.step), [low] "m"(run.low),
          [span] "m"(run.span), [block] "m"(run.block), [dwords] "m"(run.dwords), [tail] "m"(run.tail),
          [keyLen] "m"(run.keyLen), [bit] "m"(run.bit), [most] "m"(run.most)
        : "eax", "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
    return run.bad ? -1 : static_cast<int32_t>(run.compared);
}

extern "C" int plFileReadFar(int handle, PlFar block, uint32_t off, uint16_t count) {
    uint16_t ax = 0x3F00;                                            // 3Fh read: BX, CX, DS:DX (DS the block)
    bool carry;
    asm volatile("pushw %%ds\n\tmovw %w4, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax), "=@ccc"(carry)
                 : "b"(static_cast<uint16_t>(handle)), "c"(count), "r"(farSeg(block, off)), "d"(farOff(off))
                 : "memory");
    int n = dosResult(carry, ax);
    advance(handle, n);
    return n;
}

// ---------------------------------------------------------------- platform: memory, process

extern "C" int plFreeMem(uint16_t segment) {
    DosRegs r = dosRegs(0x4900);                                     // 49h free memory block: ES
    r.es = segment;
    return dosCall(r) ? 0 : -1;
}

extern "C" void plKeep(uint16_t paragraphs, uint8_t status) {
    dosStdioFlushAll();
    DosRegs r = dosRegs(static_cast<uint16_t>(0x3100 | status));     // 31h keep process
    r.dx = paragraphs;
    dosCall(r);
    for (;;) {}
}

// ---------------------------------------------------------------- ending the program

namespace {
constexpr int MAX_ATEXIT = 8;
void (*atexitFns[MAX_ATEXIT])();
int atexitCount;
}  // namespace

extern "C" int atexit(void (*fn)(void)) {
    if (atexitCount == MAX_ATEXIT) return -1;
    atexitFns[atexitCount++] = fn;
    return 0;
}

extern "C" void exit(int status) {
    while (atexitCount > 0) atexitFns[--atexitCount]();
    dosFlushCursor();
    dosStdioCloseAll();
    DosRegs r = dosRegs(static_cast<uint16_t>(0x4C00 | (status & 0xFF)));  // 4Ch exit
    dosCall(r);
    for (;;) {}
}

// An abnormal end runs no atexit handler: they may rely on the state that failed.
extern "C" void abort(void) {
    fputs("Abnormal program termination\n", stderr);
    atexitCount = 0;
    exit(3);
}

extern "C" void __dosAssertFail(const char *expr, const char *file, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    exit(3);
}

// C++ support the compiler may reference.
extern "C" void __cxa_pure_virtual() { abort(); }
void *operator new(size_t n) { return malloc(n); }
void *operator new[](size_t n) { return malloc(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
