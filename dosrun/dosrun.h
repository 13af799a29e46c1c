// dosrun: runs a DOS .COM program on Linux inside the unicorn x86 emulator (16-bit
// real mode), with a small DOS and BIOS of its own and the simulated PC (pcsim) as the
// hardware.  Host-only C++: a library for tests (dosrun_lib) and the command dosrun.
//
// The machine a program sees:
//   - 640 KB of conventional memory (a real chain of memory control blocks from
//     segment 0100h up to A000h), the ROM BIOS segment F000h, video memory at B800h
//     (80 x 25 colour text, mode 3, page 0);
//   - the interrupt vector table filled with default handlers: the DOS ones in segment
//     0070h, the ROM BIOS ones in F000h.  Each default handler is an IRET byte whose
//     service the host performs just before the IRET executes, so a program that hooks
//     a vector gets the call and one that chains to the old vector reaches our service;
//   - hardware interrupts from the simulated PC's 8259 pair, delivered between
//     instructions while IF is set, through the vector table like a real CPU does;
//   - time that follows the executed instructions only: DOSRUN_NS_PER_INSN of
//     simulated time per instruction, plus pcsim::PC_IO_NS per port access; a HLT
//     lets it run on to the machine's next event.  The wall clock is never read.
//   - INT 21h file services over one host directory (the current drive C:), every
//     name resolved beneath it (hostfs.cpp), the console on handles 0, 1 and 2: input
//     from a key script (Ctrl-C at 08h runs INT 23h), output captured.
// Anything a program asks for that is not implemented ends the run with
// End::Unsupported and a message naming the service; nothing silently succeeds.
#ifndef DOSRUN_DOSRUN_H
#define DOSRUN_DOSRUN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pcsim { struct Pc; }

namespace dosrun {

// Simulated time charged per executed instruction: a machine of about 10 MIPS.
constexpr uint64_t DOSRUN_NS_PER_INSN = 100;
constexpr uint64_t DOSRUN_DEFAULT_LIMIT = 200000000;   // instructions per run
// The largest .COM image DOS loads: a 64 KB segment less the PSP and a stack word.
constexpr uint32_t DOSRUN_MAX_COM = 65280;
// The largest key script a run takes (16 MB of keys).
constexpr size_t DOSRUN_MAX_KEYS = size_t(16) << 20;
// The longest command tail DOS passes (PSP:0081h, before the CR).
constexpr size_t DOSRUN_MAX_TAIL = 126;
// Text page 0 of mode 3 at B800:0000: 80 x 25 cells, each a character byte followed by
// its attribute byte.
constexpr int DOSRUN_TEXT_COLS = 80, DOSRUN_TEXT_ROWS = 25;
constexpr size_t DOSRUN_TEXT_PAGE_BYTES = DOSRUN_TEXT_COLS * DOSRUN_TEXT_ROWS * 2;   // 4000

// FLAGS bits.
constexpr uint32_t FLAG_CF = 0x0001, FLAG_PF = 0x0004, FLAG_AF = 0x0010, FLAG_ZF = 0x0040,
                   FLAG_SF = 0x0080, FLAG_TF = 0x0100, FLAG_IF = 0x0200, FLAG_DF = 0x0400,
                   FLAG_OF = 0x0800;

// How a run (or a call into the session) ended.
enum class End {
    Exit,               // INT 21h 4Ch, INT 20h, or RET to PSP:0000; status in exitStatus
    Resident,           // INT 21h 31h; status in exitStatus, kept size in residentParagraphs
    Returned,           // call()/interrupt(): the routine returned to the caller
    InstructionLimit,   // the instruction limit was reached
    KeysExhausted,      // INT 21h 07h/08h after the last byte of the key script
    Unsupported,        // a DOS/BIOS service that is not implemented (named in message)
    LoadError,          // the program could not be loaded (message says why)
    CpuFault,           // unhandled CPU exception, emulator error, halt with IF clear
    McbDestroyed,       // the program broke the memory control block chain (DOS error 7)
                        // and ended: DOS halts there
    Break,              // Ctrl-C at the keyboard and INT 23h's default: the program ended
};
const char *endName(End end);   // "exit", "resident", ... for messages

// Reads the whole of a regular file of at most max bytes into *data.  False with the
// reason in *why (no file name in it) for anything else: a missing file, a directory
// ("is a directory"), a pipe or a device such as /dev/zero ("not a regular file",
// refused before a byte is read and without waiting for a writer), a larger file
// ("too large (N bytes, at most MAX)").
bool readInputFile(const std::string &path, size_t max, std::string *data, std::string *why);

// The command tail a program gets for args: each argument after one blank, as
// COMMAND.COM passes it.  A run refuses a tail longer than DOSRUN_MAX_TAIL.
std::string commandTail(const std::vector<std::string> &args);

// One host argument written as a DOS user would type it, so that a program splitting
// its tail as the C runtimes of DOS compilers do (blanks separate, "..." groups, \" is
// a quote) gets the argument back whole: quoted when it holds a blank, a tab or a quote
// or is empty, each quote as \", and backslashes that end it after the closing quote
// (inside, the quote after them would read as \").  Anything else as it is.
std::string dosArgument(const std::string &arg);

// The register file.  General registers are 32 bits wide (g++ -m16 code uses the
// high halves); the 16-bit views are the low words.
struct Regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0;
    uint16_t cs = 0, ds = 0, es = 0, ss = 0, fs = 0, gs = 0;
    uint32_t eip = 0;
    uint32_t eflags = 0x0002;   // bit 1 always reads 1

    uint16_t ax() const { return uint16_t(eax); }
    uint16_t bx() const { return uint16_t(ebx); }
    uint16_t cx() const { return uint16_t(ecx); }
    uint16_t dx() const { return uint16_t(edx); }
    uint16_t si() const { return uint16_t(esi); }
    uint16_t di() const { return uint16_t(edi); }
    uint16_t bp() const { return uint16_t(ebp); }
    uint16_t sp() const { return uint16_t(esp); }
    uint16_t ip() const { return uint16_t(eip); }
    uint16_t flags() const { return uint16_t(eflags); }
    bool carry() const { return (eflags & FLAG_CF) != 0; }
    bool zero() const { return (eflags & FLAG_ZF) != 0; }
};

struct Options {
    // Host directory that is drive C: (and its current directory, the root).
    std::string directory = ".";
    // Bytes that console input returns (INT 21h 06h/07h/08h, reads from handle 0).
    std::string keys;
    // A descriptor more keys come from once those run out (a pipe, a terminal), read
    // as the program asks for them: a waiting read (07h, 08h, handle 0) waits for the
    // next bytes, 06h, 0Bh and 4400h only look.  Its end of file ends the keys.  -1:
    // none.  The session reads it and never closes it.
    int keyStream = -1;
    // The machine: a caller-owned Pc (not destroyed by the session), else a machine
    // description file, else pcsim::pcCreateDefault().
    pcsim::Pc *machine = nullptr;
    std::string machineFile;
    uint64_t instructionLimit = DOSRUN_DEFAULT_LIMIT;   // per run() / call(); 0 = none
    // Environment strings "NAME=value" for the program's environment block.
    std::vector<std::string> environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
    // Called with each piece of console output as the program produces it (the
    // command prints through this); the bytes are collected in RunResult either way.
    std::function<void(const char *, size_t)> onOutput;
};

struct RunResult {
    End end = End::LoadError;
    int exitStatus = 0;                 // Exit, Resident: the return code (AL)
    uint16_t residentParagraphs = 0;    // Resident: the memory kept, from the PSP
    std::string message;                // what went wrong, or a note, in plain words
    std::string output;                 // console output: handles 1 and 2, 02h, 06h, 09h
    uint64_t instructions = 0;
    uint64_t simulatedNs = 0;           // simulated time that passed during the run
    // Stack use: the stack area (from the end of the image to SP at load) is filled
    // with DOSRUN_STACK_FILL at load; the deepest byte found changed gives the use.
    uint16_t stackLowest = 0;           // offset of the deepest stack byte used
    uint16_t stackBytesUsed = 0;        // initial SP minus stackLowest
    uint16_t psp = 0;                   // segment of the program's PSP
    Regs regs;                          // registers when the run ended
};
constexpr uint8_t DOSRUN_STACK_FILL = 0xA5;

// A far call or software interrupt made by a test into the session.
struct CallResult {
    End end = End::Returned;
    std::string message;
    std::string output;
    uint64_t instructions = 0;
    uint64_t simulatedNs = 0;           // simulated time that passed during the call
    Regs regs;                          // registers and flags after the return
};

class Session {
public:
    explicit Session(const Options &options = Options());
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // False when the machine description could not be loaded (error() says why);
    // run() then returns End::LoadError.
    bool ok() const;
    const std::string &error() const;

    // Load PROGRAM (a host path to a .COM file) into the largest free memory block and
    // run it with the command tail made of args joined by blanks.  A second run in
    // the same session after a program kept itself resident loads above it and finds
    // its memory and vectors in place.  Each run gets the session's key script from
    // where the previous run left it.
    RunResult run(const std::string &program, const std::vector<std::string> &args = {});

    // Far call seg:off with the given registers (CS:IP are ignored; SS:SP 0:0 means a
    // stack of the harness's own); the call ends when the routine returns (RETF).
    CallResult call(uint16_t seg, uint16_t off, const Regs &in);
    // Software interrupt: push FLAGS and a return address, clear IF and TF and enter
    // through the vector table, as INT n does; ends at the handler's IRET.
    CallResult interrupt(uint8_t vector, const Regs &in);

    // Emulated memory (physical addresses, the first megabyte plus 64 KB).
    uint8_t peek8(uint32_t linear);
    uint16_t peek16(uint32_t linear);
    void poke8(uint32_t linear, uint8_t value);
    void poke16(uint32_t linear, uint16_t value);
    std::vector<uint8_t> read(uint32_t linear, size_t size);
    void write(uint32_t linear, const void *data, size_t size);
    static uint32_t linear(uint16_t seg, uint16_t off) { return uint32_t(seg) * 16 + off; }
    // Text screen cell (0-based row, column) of page 0: character | attribute << 8.
    uint16_t screenCell(int row, int col);
    std::string screenRow(int row);            // the 80 characters of a row
    // The whole text page as it is now (DOSRUN_TEXT_PAGE_BYTES bytes from B800:0000),
    // callable at any point, between runs and calls or after one ended however it did.
    std::vector<uint8_t> textPage();
    // Interrupt vector as segment:offset.
    void vector(uint8_t n, uint16_t *seg, uint16_t *off);

    // Replace the rest of the key script.
    void setKeys(const std::string &keys);
    size_t keysLeft() const;

    pcsim::Pc *pc();
    uint64_t now();                             // simulated nanoseconds since reset
    uint64_t instructions() const;              // executed in this session, all runs and calls
    // Instruction limit for later runs and calls (0 = none).
    void setInstructionLimit(uint64_t limit);

    struct Impl;
private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace dosrun

#endif
