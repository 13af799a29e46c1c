// The simulated PC: the hardware and outside software that the programs of this
// project talk to, modelled register by register.  Host-only C++.
//
// A Pc is driven by a "CPU" that is not part of it: the host platform layer (which
// runs program code natively and turns plInb/plOutb/plTicks into calls here) or
// dosrun (which runs a .COM in an x86 emulator).  The CPU
//   - forwards every port access to pcIn/pcOut,
//   - lets simulated time pass with pcAdvance (it never reads the wall clock),
//   - between instructions, while its interrupt flag is set, asks pcIntAck for the
//     vector of a pending hardware interrupt and delivers it through the vector table,
//   - forwards INT 14h and INT 2Fh that reach the outside software to pcInt14/pcInt2F,
//   - runs the ROM BIOS / DOS default handlers through pcBiosIsr when a hardware
//     interrupt's vector still points at them.
// Memory (vector table, BIOS data area) belongs to the CPU side and is reached through
// PcMemory, so the same BIOS code serves a plain array on the host and emulator memory
// in dosrun.
#ifndef PCSIM_PC_H
#define PCSIM_PC_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pcsim {

// Physical memory as seen by the BIOS side of the model (linear addresses, 20 bits).
struct PcMemory {
    virtual ~PcMemory() = default;
    virtual uint8_t read8(uint32_t linear) = 0;
    virtual void write8(uint32_t linear, uint8_t value) = 0;
};

// Registers of a software interrupt, in and out.
struct PcRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    bool carry = false;
};

// Segments of the default handlers in the vector table.
constexpr uint16_t PC_DOS_SEG = 0x0070;
constexpr uint16_t PC_BIOS_SEG = 0xF000;
// Simulated time: nanoseconds since reset.  One BIOS tick is 65536 / 1193182 s.
constexpr uint64_t PC_TICK_NS = 54925493;
// Time one ISA I/O access takes; the host CPU charges it on every pcIn/pcOut.
constexpr uint64_t PC_IO_NS = 1000;

struct Pc;   // opaque: devices, controllers, outside software

// Construction.  The built-in default machine: an AT with COM1 (03F8h, 16550A, IRQ 4,
// a modem that answers "AT\r"), COM2 (02F8h, 16450, IRQ 3), COM3 (03E8h, 8250, IRQ 4),
// COM4 (02E8h, 16550, IRQ 3); no multiport board, no Windows.
Pc *pcCreateDefault();
// From a machine description file (format documented in machine.cpp); nullptr and a
// message in *error when the file cannot be read or is malformed.  The file must be a
// regular one of at most PC_MACHINE_MAX_BYTES (a pipe or device such as /dev/zero is
// refused before anything is read).  Messages show the file's name and words with
// their control bytes escaped (pcQuote), so a hostile description cannot reach the
// terminal with escape sequences.
constexpr size_t PC_MACHINE_MAX_BYTES = size_t(1) << 20;
Pc *pcCreateFromFile(const char *path, std::string *error);
// Text for a message: bytes 20h-7Eh as they are (a backslash doubled), every other
// byte as \xHH; longer than max bytes, cut there and "..." added.
std::string pcQuote(const std::string &text, size_t max = 200);
Pc *pcCreateFromText(const std::string &text, std::string *error);
void pcDestroy(Pc *pc);

// Memory attach: the CPU side gives its memory; pcBiosInit then fills the vector table
// with the default handlers (DOS 0070h, BIOS F000h, plus any other programs' handlers
// the machine description names) and the BIOS data area (COM port table at 0400h,
// tick word at 046Ch).
void pcAttachMemory(Pc *pc, PcMemory *mem);
void pcBiosInit(Pc *pc);

// Port I/O.  Unclaimed ports read FFh (the ISA bus floats high) and ignore writes.
uint8_t pcIn(Pc *pc, uint16_t port);
void pcOut(Pc *pc, uint16_t port, uint8_t value);

// Tests: something else acting at the very instant a program writes a port (another
// device raising its request as the UART under test raises its own, another program
// changing a mask).  pcOut calls the hook after the write has reached its device and
// the lines have settled, before it returns, so before the CPU lets time pass or takes
// an interrupt: the same instant under every CPU.  Ports the hook itself writes with
// pcOut reach their devices and the access log as usual but do not call it again.
// An empty function removes the hook; it lives as long as the Pc.
void pcOnPortWrite(Pc *pc, std::function<void(uint16_t port, uint8_t value)> hook);

// Time.
uint64_t pcNow(Pc *pc);
void pcAdvance(Pc *pc, uint64_t ns);   // devices transmit/receive, timer raises IRQ 0
// When something next happens by itself (a timer edge, a character done, a device's
// answer, an interrupt source's edge): a CPU that waits for an interrupt can let time
// pass up to there at once.  Always after pcNow; UINT64_MAX for never.
uint64_t pcNextEvent(Pc *pc);
// The CPU's interrupt acknowledge: if the controllers present an interrupt, perform
// the INTA cycle (request -> in service) and return its vector; else -1.
int pcIntAck(Pc *pc);
// The level of the master controller's INT output (the CPU's INTR pin) now.
bool pcIntPending(Pc *pc);
// The INTA cycle itself, whatever INTR shows now: for a CPU that sampled INTR with
// pcIntPending earlier and acknowledges later.  A request that went away in between
// gives the controller's default vector IR7 (0Fh, or 77h through the slave) with no
// in-service bit set, as the 8259A does.
int pcInta(Pc *pc);
// Run the ROM BIOS or DOS default handler for a vector that still points at PC_BIOS_SEG
// or PC_DOS_SEG: the timer handler counts the tick at 0040:006Ch and sends EOI; the
// others behave as the AT BIOS's default handler does.
// Returns the vector of a software interrupt the BIOS handler issues after its own
// work (the AT BIOS's IRQ 9 handler issues INT 0Ah, the coprocessor handler INT 02h,
// the timer handler INT 1Ch), which the CPU then delivers through the vector table;
// -1 when there is none.  Software service vectors (10h, 13h, 21h, ...) are the CPU
// side's business: for them this does nothing and returns -1.
int pcBiosIsr(Pc *pc, uint8_t vector);

// Outside software.
void pcInt14(Pc *pc, PcRegs &regs);   // multiport board driver, else BIOS serial services
void pcInt2F(Pc *pc, PcRegs &regs);   // Windows' 1600h answer, else AL unchanged

// Tests: an access log and state snapshots.  The log holds at most a limit of entries
// (PC_ACCESS_LOG_LIMIT unless set), so a program that polls a port for minutes cannot
// use up memory: when it is full its oldest half is let go and counted.  A short run
// keeps every access.
struct PcAccess { uint64_t when; uint16_t port; uint8_t value; bool write; };
constexpr size_t PC_ACCESS_LOG_LIMIT = size_t(1) << 20;    // 16 MB of entries
const std::vector<PcAccess> &pcAccessLog(Pc *pc);
void pcClearAccessLog(Pc *pc);                      // also resets the dropped count
uint64_t pcAccessLogDropped(Pc *pc);                // entries let go since the last clear
void pcSetAccessLogLimit(Pc *pc, size_t entries);   // at least 2
// Every register of every device and controller, hidden state included, as text:
// two snapshots compare equal when nothing a program could observe has changed.
std::string pcSnapshot(Pc *pc);

void pcSetAccessLogging(Pc *pc, bool on);   // on by default

// ---------------------------------------------------------------- default handlers
struct PcFarPtr { uint16_t off = 0, seg = 0; };
// Where pcBiosInit points a vector by default: DOS 20h-2Fh at 0070:0100h + 4 * v,
// every other vector at F000:E000h + 4 * v (all distinct, none zero).
PcFarPtr pcDefaultVector(uint8_t vector);

// ---------------------------------------------------------------- machine descriptions
// What sits where.  pcCreate builds the machine; pcCreateDefault is
// pcCreate(pcDefaultMachine()); pcCreateFromText parses the text format of machine.cpp.
enum class UartKind { None, U8250, U16450, U16550, U16550A, U16650, Fifo01 };
enum class LineError { None, Latched, Stuck };
enum class DeviceKind { None, Modem, Silent, Sender };

struct DeviceSpec {
    DeviceKind kind = DeviceKind::None;
    bool echo = true;              // modem: echo received characters
    bool ok = true;                // modem: "\r\nOK\r\n" after a command line
    uint64_t delayNs = 0;          // modem: time from a received character to its answer
    uint8_t first = 'A';           // sender: the first byte; it counts up to 'Z' and wraps
};

struct UartSpec {
    uint16_t base = 0;
    UartKind kind = UartKind::U16550A;
    int irq = -1;                  // controller input 0-15, -1 = not wired
    DeviceSpec device;
    int rxWaiting = 0;             // characters waiting in the receiver at power-on
    LineError error = LineError::None;
    bool txStuck = false;          // the transmitter never empties
    uint64_t msrNoiseNs = 0;       // nonzero: DCD input toggles this often by itself
};

struct BoardSpec {
    bool present = false;
    uint16_t channels = 8, first = 0, port = 0x0140, address = 0xD000;
    uint8_t irq = 5;
    std::vector<int> modems;       // channel indexes 0..channels-1 that have a modem
    DeviceSpec modem{DeviceKind::Modem, true, true, 0, 'A'};
};

struct VectorSpec { uint8_t vector = 0; PcFarPtr handler; };

// A source that drives an interrupt line by itself, unasked by any program: a card
// nobody serves that fires now and then, or one in an interrupt storm.  A totem-pole
// output: it holds the line low, and high for `widthNs` at the start of every period.
struct IrqSourceSpec {
    int irq = 5;                   // controller input 0-15
    uint64_t periodNs = 0;         // from one pulse's start to the next (nonzero)
    uint64_t widthNs = 0;          // how long each pulse holds the line high; 0 = half the period
    uint64_t startNs = 0;          // the first pulse's start
    uint32_t count = 0;            // pulses in all; 0 = without end
};

struct MachineSpec {
    std::vector<UartSpec> uarts;
    BoardSpec board;
    bool windows = false;
    uint16_t windowsAx = 0x1600;   // AX returned to INT 2Fh AX=1600h when windows
    std::vector<VectorSpec> vectors;
    std::vector<IrqSourceSpec> irqSources;
    uint8_t masterMask = 0xB8, slaveMask = 0x9D;
    uint32_t tickStart = 0;
};

MachineSpec pcDefaultMachine();
// Parses the machine description text; false with "line N: why" in *error.
bool pcParseMachine(const std::string &text, MachineSpec *conf, std::string *error);
Pc *pcCreate(const MachineSpec &conf);
const char *pcUartKindName(UartKind kind);   // "8250", ..., "fifo01", "none"

// ---------------------------------------------------------------- structured state
// Everything a program could observe or that decides what it will observe next, read
// without side effects.
struct PcUartState {
    uint16_t base = 0;
    std::string kind;
    int irq = -1;
    uint8_t rbr = 0, thr = 0, ier = 0, iir = 0, lcr = 0, mcr = 0, lsr = 0, msr = 0, scr = 0,
            fcr = 0, dll = 0, dlm = 0, efr = 0;
    int rxCount = 0, txCount = 0;   // characters in the receiver / transmitter (THR + TSR)
    bool thrIpending = false;       // the transmitter-empty interrupt latch
    bool intr = false;              // the chip's INTR pin
    bool out2Pin = false;           // OUT2 pin active (MCR bit 3 and not loopback)
};
struct PcPicState {
    uint8_t irr = 0, imr = 0, isr = 0, inputs = 0, vectorBase = 0;
    bool readIsr = false, poll = false, specialMask = false, autoEoi = false;
    int initState = 0;
    uint8_t lowestPriority = 7;
};
struct PcState {
    uint64_t now = 0;
    std::vector<PcUartState> uarts;
    PcPicState master, slave;
    uint16_t irqLines = 0;          // bit n: the level of controller input n
    PcFarPtr vectors[256];          // read through PcMemory (zeros when none attached)
    uint32_t ticks = 0;             // 0040:006Ch
};
PcState pcState(Pc *pc);
// The fields that differ, one "name: old -> new" text each, named like
// "uart 03F8 ier", "pic master imr", "vector 0Ch", "ticks".  With a non-empty
// list of name prefixes only the fields whose names start with one of them count.
std::vector<std::string> pcStateDiff(const PcState &before, const PcState &after,
                                     const std::vector<std::string> &only = {});
// The fields a polite probe of one UART must leave as they were: both controllers'
// masks, the UART's IER, MCR, LCR, DLL, DLM and the ten IRQ vectors 0Ah-0Dh, 0Fh,
// 71h-74h, 77h.
std::vector<std::string> pcProbeFields(uint16_t base);

}  // namespace pcsim

#endif
