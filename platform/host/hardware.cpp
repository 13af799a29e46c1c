// Hardware calls of the host build, answered by the simulated PC (pcsim).
//
// This file is the host's "CPU": program code runs natively, and each hardware call
// stands for the instructions that would make it on a PC.  Every call charges simulated
// time (an ISA access PC_IO_NS, a memory read or a DOS call their own small cost), and
// afterwards, while the interrupt flag is set, lets one pending hardware interrupt in:
// the interrupt acknowledge cycle gives a vector, the vector table in our memory says
// where it goes.  A vector on the entry plIsrEntry handed out calls the registered C
// function with interrupts disabled; any other (the ROM BIOS's, DOS's, another
// program's) is run by the machine's default handler.  One interrupt per call models
// the CPU running at least one instruction after each IRET, so a line that fires
// without pause slows the program down but cannot stop it.
#include "platform/host/host_pc.h"
#include "platform/platform.h"
#include "pcsim/pc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr uint32_t MEMORY_SIZE = 0x110000;     // the first megabyte and the HMA
constexpr uint64_t TICK_READ_NS = 500;          // a memory read in a polling loop
constexpr uint64_t PEEK_NS = 200;               // one far memory access
constexpr uint64_t IO_DELAY_NS = 300;           // a short jump emptying the prefetch queue
constexpr uint64_t DOS_CALL_NS = 20000;         // INT 21h 25h/35h through DOS
constexpr uint64_t SOFT_INT_NS = 20000;         // INT 14h / INT 2Fh service
constexpr uint64_t FLAG_NS = 100;               // CLI / STI

// Where handlers registered through plIsrEntry appear to live: a segment that is neither
// DOS's (0070h) nor the ROM BIOS's (F000h), one entry per registered function.
constexpr uint16_t ISR_SEG = 0x1000;
constexpr uint16_t ISR_FIRST_OFF = 0x0100;
constexpr int MAX_ISRS = 8;

struct FlatMemory : pcsim::PcMemory {
    uint8_t bytes[MEMORY_SIZE];
    uint8_t read8(uint32_t linear) override { return bytes[linear % MEMORY_SIZE]; }
    void write8(uint32_t linear, uint8_t value) override { bytes[linear % MEMORY_SIZE] = value; }
};

FlatMemory memory;
pcsim::Pc *pc;
bool ownsPc;
bool intsOn = true;
bool inInterrupt;
PlIsr isrFns[MAX_ISRS];
int isrCount;
unsigned long isrCalls;

void attach(pcsim::Pc *machine, bool owned) {
    pc = machine;
    ownsPc = owned;
    memset(memory.bytes, 0, sizeof memory.bytes);
    pcsim::pcAttachMemory(pc, &memory);
    pcsim::pcBiosInit(pc);
    intsOn = true;
    inInterrupt = false;
    isrCount = 0;
    isrCalls = 0;
}

pcsim::Pc *machine() {
    if (pc) return pc;
    const char *file = getenv("PCSIM_MACHINE");
    pcsim::Pc *built;
    if (file && *file) {
        std::string error;
        built = pcsim::pcCreateFromFile(file, &error);
        if (!built) {
            fprintf(stderr, "PCSIM_MACHINE: %s\n", error.c_str());     // names the file and line
            exit(2);
        }
    } else {
        built = pcsim::pcCreateDefault();
    }
    attach(built, true);
    return pc;
}

uint16_t memWord(uint32_t linear) {
    return static_cast<uint16_t>(memory.bytes[linear] | memory.bytes[linear + 1] << 8);
}

// Runs what a vector points at: a registered handler, or the machine's default handler
// (ROM BIOS, DOS, or another program's, which the host cannot run and which the machine
// stands in for).  A default handler may end by issuing a software interrupt of its own
// (the timer's INT 1Ch); that goes through the table the same way.
void runVector(int vector) {
    for (int depth = 0; vector >= 0 && depth < 4; ++depth) {
        uint16_t off = memWord(static_cast<uint32_t>(vector) * 4);
        uint16_t seg = memWord(static_cast<uint32_t>(vector) * 4 + 2);
        int slot = (off - ISR_FIRST_OFF) / 4;
        if (seg == ISR_SEG && off >= ISR_FIRST_OFF && (off - ISR_FIRST_OFF) % 4 == 0 && slot < isrCount) {
            // The processor clears IF on entry and the handler's IRET restores it.
            bool was = intsOn;
            inInterrupt = true;
            intsOn = false;
            ++isrCalls;
            isrFns[slot]();
            intsOn = was;
            inInterrupt = false;
            return;
        }
        vector = pcsim::pcBiosIsr(pc, static_cast<uint8_t>(vector));
    }
}

void deliverInterrupt() {
    if (!intsOn || inInterrupt) return;
    int vector = pcsim::pcIntAck(pc);
    if (vector >= 0) runVector(vector);
}

void elapse(uint64_t ns) {
    pcsim::pcAdvance(machine(), ns);
    deliverInterrupt();
}
}  // namespace

// ---------------------------------------------------------------- test hooks

void hostPcInstall(pcsim::Pc *machinePc) {
    hostPcReset();
    attach(machinePc, false);
}

void hostPcReset() {
    if (pc && ownsPc) pcsim::pcDestroy(pc);
    pc = nullptr;
    ownsPc = false;
}

pcsim::Pc *hostPc() { return machine(); }
uint8_t *hostMemory() {
    machine();
    return memory.bytes;
}
bool hostIntsEnabled() { return intsOn; }
unsigned long hostIsrCalls() { return isrCalls; }

// ---------------------------------------------------------------- platform interface

extern "C" void plMachineStart(void) { machine(); }

extern "C" uint8_t plInb(uint16_t port) {
    uint8_t v = pcsim::pcIn(machine(), port);
    elapse(pcsim::PC_IO_NS);
    return v;
}

extern "C" void plOutb(uint16_t port, uint8_t value) {
    pcsim::pcOut(machine(), port, value);
    elapse(pcsim::PC_IO_NS);
}

extern "C" void plIoDelay(void) { elapse(IO_DELAY_NS); }

extern "C" void plIntsOff(void) {
    machine();
    intsOn = false;
    elapse(FLAG_NS);
}

extern "C" void plIntsOn(void) {
    machine();
    if (!inInterrupt) intsOn = true;
    elapse(FLAG_NS);
}

extern "C" uint8_t plPeekB(uint16_t seg, uint16_t off) {
    machine();
    uint8_t v = memory.bytes[(uint32_t(seg) * 16 + off) % MEMORY_SIZE];
    elapse(PEEK_NS);
    return v;
}

extern "C" uint16_t plPeekW(uint16_t seg, uint16_t off) {
    machine();
    uint32_t a = uint32_t(seg) * 16 + off;
    uint16_t v = static_cast<uint16_t>(memory.bytes[a % MEMORY_SIZE] | memory.bytes[(a + 1) % MEMORY_SIZE] << 8);
    elapse(PEEK_NS);
    return v;
}

extern "C" void plPokeB(uint16_t seg, uint16_t off, uint8_t value) {
    machine();
    memory.bytes[(uint32_t(seg) * 16 + off) % MEMORY_SIZE] = value;
    elapse(PEEK_NS);
}

extern "C" void plPokeW(uint16_t seg, uint16_t off, uint16_t value) {
    machine();
    uint32_t a = uint32_t(seg) * 16 + off;
    memory.bytes[a % MEMORY_SIZE] = static_cast<uint8_t>(value);
    memory.bytes[(a + 1) % MEMORY_SIZE] = static_cast<uint8_t>(value >> 8);
    elapse(PEEK_NS);
}

// One 16-bit read, as the DOS build's single MOV: the timer handler cannot tear it.
extern "C" uint16_t plTicks(void) {
    machine();
    uint16_t v = memWord(0x046C);
    elapse(TICK_READ_NS);
    return v;
}

extern "C" FarPtr plGetVect(uint8_t vector) {
    machine();
    FarPtr p;
    p.off = memWord(uint32_t(vector) * 4);
    p.seg = memWord(uint32_t(vector) * 4 + 2);
    elapse(DOS_CALL_NS);
    return p;
}

// DOS writes the two words with interrupts disabled; here nothing can come between.
extern "C" void plSetVect(uint8_t vector, FarPtr handler) {
    machine();
    uint32_t a = uint32_t(vector) * 4;
    memory.bytes[a] = static_cast<uint8_t>(handler.off);
    memory.bytes[a + 1] = static_cast<uint8_t>(handler.off >> 8);
    memory.bytes[a + 2] = static_cast<uint8_t>(handler.seg);
    memory.bytes[a + 3] = static_cast<uint8_t>(handler.seg >> 8);
    elapse(DOS_CALL_NS);
}

extern "C" FarPtr plIsrEntry(PlIsr fn) {
    machine();
    int slot = 0;
    while (slot < isrCount && isrFns[slot] != fn) ++slot;
    if (slot == isrCount) {
        if (isrCount == MAX_ISRS) {
            fprintf(stderr, "plIsrEntry: more than %d interrupt handlers\n", MAX_ISRS);
            abort();
        }
        isrFns[isrCount++] = fn;
    }
    FarPtr p;
    p.off = static_cast<uint16_t>(ISR_FIRST_OFF + slot * 4);
    p.seg = ISR_SEG;
    return p;
}

namespace {
void softInt(void (*service)(pcsim::Pc *, pcsim::PcRegs &), RegBlock *regs) {
    pcsim::PcRegs r;
    r.ax = regs->ax;
    r.bx = regs->bx;
    r.cx = regs->cx;
    r.dx = regs->dx;
    r.si = regs->si;
    r.di = regs->di;
    service(machine(), r);
    regs->ax = r.ax;
    regs->bx = r.bx;
    regs->cx = r.cx;
    regs->dx = r.dx;
    regs->si = r.si;
    regs->di = r.di;
    regs->carry = r.carry ? 1 : 0;
    elapse(SOFT_INT_NS);
}
}  // namespace

extern "C" void plInt14(RegBlock *regs) { softInt(pcsim::pcInt14, regs); }
extern "C" void plInt2F(RegBlock *regs) { softInt(pcsim::pcInt2F, regs); }

// Memory and process services of DOS: a host process owns no DOS memory, and staying
// resident means nothing after the process ends, so keeping is ending.
extern "C" int plFreeMem(uint16_t segment) {
    (void)segment;
    return 0;
}

extern "C" void plKeep(uint16_t paragraphs, uint8_t status) {
    (void)paragraphs;
    fflush(stdout);
    exit(status);
}
