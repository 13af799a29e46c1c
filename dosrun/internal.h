// dosrun internals: the session state shared by the CPU loop (session.cpp), the DOS
// services (dos.cpp), the host file mapping (hostfs.cpp) and the BIOS (bios.cpp).
//
// Memory map of the emulated machine:
//   0000:0000  interrupt vector table
//   0040:0000  BIOS data area (pcsim fills the COM table and tick word, bios.cpp the
//              video fields)
//   0070:0000  return sentinel for Session::call/interrupt (never executed)
//   0070:0001  a plain IRET (no service) that ends a handler's own INT
//   0070:0002  the IRET a program's INT 23h handler returns to after Ctrl-C at 08h
//   0070:0180  DOS default handlers, 0070:0100 + 4 * vector for 20h-2Fh (pcsim's)
//   0090:0000  harness stack for Session::call/interrupt (SP 0700h, top at 1000h)
//   0100:0000  first memory control block; the chain ends at A000h (640 KB)
//   B800:0000  text video memory, 80 x 25 cells of character, attribute
//   F000:E000  ROM BIOS default handlers, F000:E000 + 4 * vector (pcsim's)
#ifndef DOSRUN_INTERNAL_H
#define DOSRUN_INTERNAL_H

#include "dosrun/dosrun.h"
#include "pcsim/pc.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace dosrun {

constexpr uint16_t DOS_SEG = pcsim::PC_DOS_SEG;        // 0070h
constexpr uint16_t BIOS_SEG = pcsim::PC_BIOS_SEG;      // F000h
constexpr uint16_t SENTINEL_OFF = 0x0000;              // 0070:0000
constexpr uint16_t PLAIN_IRET_OFF = 0x0001;            // 0070:0001
constexpr uint16_t BREAK_RETURN_OFF = 0x0002;          // 0070:0002
constexpr uint16_t HARNESS_SS = 0x0090, HARNESS_SP = 0x0700;
constexpr uint16_t FIRST_MCB = 0x0100;
constexpr uint16_t MEM_TOP = 0xA000;                   // 640 KB, in paragraphs
constexpr uint16_t VIDEO_SEG = 0xB800;
constexpr uint32_t MEM_SIZE = 0x110000;                // 1 MB plus the wrap area above it
constexpr int MAX_HANDLES = 20;                        // JFT size of a PSP

// DOS error codes returned in AX with CF set.
enum DosError : uint16_t {
    DOSERR_FUNCTION = 1, DOSERR_FILE_NOT_FOUND = 2, DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_TOO_MANY_FILES = 4, DOSERR_ACCESS_DENIED = 5, DOSERR_INVALID_HANDLE = 6,
    DOSERR_MCB_DESTROYED = 7, DOSERR_NO_MEMORY = 8, DOSERR_BAD_BLOCK = 9,
    DOSERR_ACCESS_CODE = 12, DOSERR_NOT_SAME_DEVICE = 0x11, DOSERR_SEEK = 25, DOSERR_FILE_EXISTS = 0x50,
};

// Files a program creates: its owner's only, as the Linux builds make theirs (the user
// database holds recoverable passwords).
constexpr mode_t DOS_CREATE_MODE = 0600;
// The DOS error for the errno of a failed host call.
uint16_t hostError(int err);
// Tests: the component walk that stands in for openat2 on older kernels.
void hostfsWalkOnly(bool on);

// Memory control block, 16 bytes, the paragraph before each block.
struct Mcb {
    uint8_t sig;          // 'M' another block follows, 'Z' the last block
    uint16_t owner;       // PSP of the owner, 0 = free
    uint16_t size;        // paragraphs, not counting the MCB itself
    uint8_t reserved[3];
    char name[8];         // program name (DOS 4+), blank-padded is not required
} __attribute__((packed));
static_assert(sizeof(Mcb) == 16);
static_assert(offsetof(Mcb, owner) == 1 && offsetof(Mcb, size) == 3 && offsetof(Mcb, name) == 8);

struct OpenFile {
    int fd = -1;
    int access = 0;       // 0 read, 1 write, 2 read/write
    uint16_t owner = 0;   // PSP that opened it (closed when that process exits)
    bool written = false;
    std::string name;     // DOS name as given, for messages
    std::string createdIn;  // made by 3Ch/5Bh: its directory beneath the drive, synced at the close
    bool created = false;
};

struct Session::Impl : pcsim::PcMemory {
    explicit Impl(const Options &options);
    ~Impl() override;

    // PcMemory: the BIOS side of pcsim reaches emulated memory through these.
    uint8_t read8(uint32_t linear) override;
    void write8(uint32_t linear, uint8_t value) override;

    // ---- memory helpers (linear addresses)
    uint8_t rd8(uint32_t a);
    uint16_t rd16(uint32_t a);
    void wr8(uint32_t a, uint8_t v);
    void wr16(uint32_t a, uint16_t v);
    void rdBlock(uint32_t a, void *p, size_t n);
    void wrBlock(uint32_t a, const void *p, size_t n);
    std::string rdString(uint16_t seg, uint16_t off, size_t max, char end = '\0');

    // ---- registers
    uint32_t reg(int id);
    void setReg(int id, uint32_t v);
    uint16_t r16(int id) { return uint16_t(reg(id)); }
    uint8_t r8(int id) { return uint8_t(reg(id)); }
    void setR16(int id, uint16_t v);             // low word of a 32-bit register
    void setR8(int id, uint8_t v);               // UC_X86_REG_AL and friends
    Regs readRegs();
    void writeRegs(const Regs &r);
    void push16(uint16_t v);
    uint16_t pop16();

    // ---- flags of the caller of a service: the FLAGS word the IRET will pop
    void setCallerFlag(uint16_t mask, bool on);
    void dosOk() { setCallerFlag(FLAG_CF, false); }
    void dosFail(uint16_t error);                 // CF set, AX = error

    // ---- CPU loop
    void installHooks();
    bool renewEngine();                          // a fresh unicorn engine, same machine state
    void deliverInterrupt(uint8_t vector, uint16_t returnIp);   // PC-style INT entry
    End execute(uint64_t limit);                 // runs until a stop; fills stop*
    void requestStop(End end, const std::string &message);
    void flushTime();
    void chargeIo();
    void onCode(uint64_t address);
    void onIntr(uint32_t intno);
    void serviceAt(uint8_t vector);
    void outsideSoftware(uint8_t vector);
    void hardwareDefault(uint8_t vector);
    bool halt();                                 // HLT with IF set: idle until an IRQ

    // ---- BIOS (bios.cpp)
    void biosSetup();                            // vector table, handlers, data area, video
    void int10();
    void int1A();
    void conOut(uint8_t ch);                     // console output byte (captured + screen)
    void ttyOut(uint8_t ch);                     // BIOS teletype onto the screen
    void scroll(bool up, uint8_t lines, uint8_t attr, int top, int left, int bottom, int right);
    void unsupported(const std::string &what);

    // ---- DOS (dos.cpp)
    void int21();
    void int20();
    void dosExit(uint8_t status, bool resident, uint16_t keepParas, End how = End::Exit);
    // Ctrl-C: DOS's break check at 08h, the return from INT 23h (breakReturn) and
    // INT 23h's default, which ends the program (breakExit).
    void ctrlBreak();
    void breakReturn();
    void breakExit();
    // The next key byte, -1 when there is none: the script exhausted, or with wait
    // false none there yet (a key stream is then only looked at).
    int nextKey(bool wait = true);
    bool keyWaiting() { return fillKeys(false); }
    bool fillKeys(bool wait);                    // a key is in `keys` past keyPos

    // memory control blocks
    Mcb mcbAt(uint16_t seg);
    void putMcb(uint16_t seg, const Mcb &m);
    bool mcbWalkOk();
    void mcbCoalesce();
    int memAlloc(uint16_t paras, uint16_t owner, uint16_t *seg, uint16_t *largest);
    int memFree(uint16_t seg);
    int memResize(uint16_t seg, uint16_t paras, uint16_t *largest);
    void memFreeOwner(uint16_t psp);

    // ---- host files (hostfs.cpp)
    // Map a DOS file name onto a host path relative to the session directory.  create:
    // the final component may be missing (then it becomes its upper-case form).
    // Returns 0 or a DOS error code.
    int resolve(const std::string &dosName, bool create, std::string *hostPath);
    int findEntry(const std::string &rel, const std::string &want, std::string *found);
    // The host calls on a resolved path, all resolved beneath rootFd: -1 and errno
    // when they fail (EXDEV or ELOOP for a link that leads out); hostError turns that
    // into the DOS error.  hostFile opens a regular file only (EACCES for anything
    // else, and never waits on a FIFO); hostParent opens the directory that holds the
    // last component (O_PATH) and names the component.
    int hostOpen(const std::string &rel, int flags, mode_t mode = 0);
    int hostFile(const std::string &rel, int flags, mode_t mode = 0);
    // Closes a DOS file as DOS hands it to the disk: a file written since it was opened
    // is synced first, and a file this run created has its directory synced too (DOS
    // writes the directory entry at the close), unless PL_NO_SYNC=1, as the Linux
    // programs do.  false when a sync failed: the data may not be on the disk.
    bool closeFile(OpenFile &f);
    int hostStat(const std::string &rel, struct stat *st);
    int hostParent(const std::string &rel, std::string *leaf);
    int rootFd = -1;               // the session directory, open for the whole session
    int allocHandle();

    // ---- loading (session.cpp)
    RunResult load(const std::string &program, const std::vector<std::string> &args,
                   uint16_t *psp);

    // ---- state
    uc_engine *uc = nullptr;
    pcsim::Pc *pcp = nullptr;
    bool ownPc = false;
    Options opt;
    std::string error;
    std::string keys;
    size_t keyPos = 0;
    int keyStream = -1;            // opt.keyStream until its end of file
    uint64_t limit = DOSRUN_DEFAULT_LIMIT;

    uint64_t insn = 0;             // instructions executed in the current execute()
    uint64_t insnTotal = 0;        // ... in all of them
    uint64_t insnAtTbFlush = 0;    // insnTotal when the engine was last renewed
    uint64_t residentAtTbFlush = 0;   // the process's resident bytes then
    uint64_t insnAtGrowthCheck = 0;   // insnTotal when they were last compared with now
    uint64_t pendingNs = 0;        // simulated time not yet given to pcAdvance
    // Steps DOS and the BIOS take in their own code on a PC, done here in host code:
    // memory control blocks looked at, characters of DOS console output, the cells a
    // teletype scroll moves.  Each counts as an instruction of the service that took it.
    uint64_t dosWork = 0;
    uint64_t insnLimit = 0;        // stop when insn reaches this (0 = none)
    uint32_t checkCountdown = 0;   // instructions until the next interrupt check
    bool intrLine = false;         // the controllers' INT output when last sampled
    int pendingIrq = -1;           // vector acknowledged, waiting for delivery
    bool stopped = false;          // a hook asked uc_emu_stop
    bool stopAtCode = false;       // ... from the code hook, at stopLinear
    bool irqStop = false;          // ... only to deliver pendingIrq or pendingSoftInt
    uint32_t stopLinear = 0;
    uint32_t lastLinear = 0xFFFFFFFF;   // the instruction the code hook saw before this one
    End stopEnd = End::Exit;
    std::string stopMessage;
    bool inCall = false;           // call()/interrupt() active: the sentinel ends it

    int exitStatus = 0;
    uint16_t keepParas = 0;
    uint16_t curPsp = 0;
    uint32_t imageEnd = 0;          // offset in the PSP segment just past the loaded image
    // The owner DOS records for memory a program allocates: its PSP, or DOS itself
    // (0008h) for a call into a session that runs no program.
    uint16_t memOwner() const { return curPsp ? curPsp : 0x0008; }
    std::string *out = nullptr;     // output of the current run or call

    // vector number of each default handler address
    std::unordered_map<uint32_t, uint8_t> handlerAt;
    std::vector<bool> special = std::vector<bool>(MEM_SIZE);   // handler or sentinel address
    std::unordered_map<uint32_t, bool> foreign;   // handlers of other programs
    void addHandler(uint32_t linear, uint8_t vector);
    int pendingSoftInt = -1;       // a default handler's own INT, delivered by the loop
    uint16_t softIntReturn = PLAIN_IRET_OFF;   // ... returning to 0070:this
    // SP just above the INT 23h frame of each Ctrl-C being handled: the handler
    // returned by IRET when SP is back there, by RETF (its FLAGS left) when 2 below.
    std::vector<uint16_t> breakSps;
    std::map<int, OpenFile> files;  // DOS handle -> host file (5 and up)

    uc_hook hCode = 0, hIntr = 0, hIn = 0, hOut = 0;
};

}  // namespace dosrun

#endif
