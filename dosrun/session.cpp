// The emulated CPU and its loop: unicorn in 16-bit mode, interrupt delivery as a PC
// does it, simulated time, program loading and the Session interface.
//
// Interrupts.  unicorn does not use the emulated vector table: INT n reaches the
// UC_HOOK_INTR hook with IP after the instruction.  The hook delivers it as the CPU
// would (push FLAGS, CS, IP; clear IF and TF; CS:IP from the table), so a program's
// own handlers run and chaining works.  Every default handler is an IRET byte; the
// code hook sees execution arrive there and performs the service before the IRET
// pops the caller's frame (the caller's flags are the word at SS:SP+4).
//
// Hardware interrupts are checked every few instructions while IF is set: the
// code hook asks pcIntAck, and on a vector stops the emulator before the current
// instruction; the loop then delivers the interrupt and restarts at the handler
// (writing CS:IP from a code hook does not redirect execution).
//
// unicorn quirk: after uc_emu_stop from the code hook, EIP reads back as the linear
// address of the instruction.  The loop restores IP from the address it stopped at.
#include "dosrun/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace dosrun {

namespace {

// Interrupt checks every this many instructions (and at every port access): about
// 1.6 us of simulated time, far below a UART character time or a timer tick.
constexpr uint32_t IRQ_CHECK_INTERVAL = 16;
// A HLT with IF set lets simulated time pass until an interrupt arrives, for at most
// HALT_MAX_NS.
constexpr uint64_t HALT_MAX_NS = 60ull * 1000000000ull;
constexpr uint32_t NEVER = 0x1FFFFF;   // uc_emu_start's "until": an address never reached
constexpr uint64_t TB_FLUSH_INSNS = 50000000;   // instructions between two fresh engines
// ... or sooner, when the process has grown by this much since the last one, looked
// at every TB_GROWTH_CHECK_INSNS instructions.
constexpr uint64_t TB_GROWTH_BYTES = uint64_t(32) << 20;
constexpr uint64_t TB_GROWTH_CHECK_INSNS = 1000000;

void codeHook(uc_engine *, uint64_t address, uint32_t, void *user)
{
    static_cast<Session::Impl *>(user)->onCode(address);
}

void intrHook(uc_engine *, uint32_t intno, void *user)
{
    static_cast<Session::Impl *>(user)->onIntr(intno);
}

// The process's resident size now (0 when it cannot be read).
uint64_t residentBytes()
{
    FILE *f = fopen("/proc/self/statm", "re");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    int got = fscanf(f, "%llu %llu", &size, &resident);
    fclose(f);
    return got == 2 ? resident * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

// ISA I/O is byte wide: a word or double-word access is that many byte cycles on
// consecutive ports.
uint32_t inHook(uc_engine *, uint32_t port, int size, void *user)
{
    auto *s = static_cast<Session::Impl *>(user);
    uint32_t v = 0;
    for (int i = 0; i < size; i++) {
        s->chargeIo();
        v |= uint32_t(pcsim::pcIn(s->pcp, uint16_t(port + i))) << (8 * i);
    }
    return v;
}

void outHook(uc_engine *, uint32_t port, int size, uint32_t value, void *user)
{
    auto *s = static_cast<Session::Impl *>(user);
    for (int i = 0; i < size; i++) {
        s->chargeIo();
        pcsim::pcOut(s->pcp, uint16_t(port + i), uint8_t(value >> (8 * i)));
    }
}

std::string hex(unsigned v, int digits)
{
    char b[16];
    snprintf(b, sizeof b, "%0*Xh", digits, v);
    return b;
}

std::string segOff(uint16_t seg, uint16_t off)
{
    char b[16];
    snprintf(b, sizeof b, "%04X:%04X", seg, off);
    return b;
}

}  // namespace

const char *endName(End end)
{
    switch (end) {
    case End::Exit: return "exit";
    case End::Resident: return "resident";
    case End::Returned: return "returned";
    case End::InstructionLimit: return "instruction limit";
    case End::KeysExhausted: return "key script exhausted";
    case End::Unsupported: return "unsupported service";
    case End::LoadError: return "load error";
    case End::CpuFault: return "CPU fault";
    case End::McbDestroyed: return "memory control blocks destroyed";
    case End::Break: return "ended by Ctrl-C";
    }
    return "?";
}

bool readInputFile(const std::string &path, size_t max, std::string *data, std::string *why)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        close(fd);
        return false;
    }
    if (uint64_t(st.st_size) > max) {
        *why = "too large (" + std::to_string(st.st_size) + " bytes, at most " + std::to_string(max) + ")";
        close(fd);
        return false;
    }
    // Up to one byte past max: a file that grew since fstat is refused too.
    data->assign(size_t(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == data->size()) {
            if (data->size() > max) break;
            data->resize(std::min(max + 1, data->size() * 2));
        }
        ssize_t n = read(fd, &(*data)[got], data->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got > max) {
        *why = "too large (grew past " + std::to_string(max) + " bytes while read)";
        return false;
    }
    data->resize(got);
    return true;
}

std::string commandTail(const std::vector<std::string> &args)
{
    std::string tail;
    for (const std::string &a : args) tail += " " + a;
    return tail;
}

std::string dosArgument(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    size_t end = arg.size();
    while (end > 0 && arg[end - 1] == '\\') --end;
    std::string out = "\"";
    for (size_t i = 0; i < end; ++i) out += arg[i] == '"' ? std::string("\\\"") : std::string(1, arg[i]);
    return out + "\"" + arg.substr(end);
}

// ------------------------------------------------------------------ construction

Session::Impl::Impl(const Options &options) : opt(options), keys(options.keys), keyStream(options.keyStream),
                                                limit(options.instructionLimit)
{
    if (opt.machine) {
        pcp = opt.machine;
    } else if (!opt.machineFile.empty()) {
        pcp = pcsim::pcCreateFromFile(opt.machineFile.c_str(), &error);
        // The file's name and why, after what it is: the program's own faults read
        // "NAME: why" too.
        if (!pcp) error = error.empty() ? "cannot load machine description " + opt.machineFile
                                        : "machine description " + error;
        ownPc = pcp != nullptr;
    } else {
        pcp = pcsim::pcCreateDefault();
        ownPc = true;
    }
    // Drive C: stays the directory it was at the start, whatever is renamed meanwhile.
    rootFd = open(opt.directory.empty() ? "." : opt.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0 && error.empty()) error = "directory " + opt.directory + ": " + strerror(errno);
    uc_err e = uc_open(UC_ARCH_X86, UC_MODE_16, &uc);
    if (e == UC_ERR_OK) e = uc_mem_map(uc, 0, MEM_SIZE, UC_PROT_ALL);
    if (e != UC_ERR_OK) {
        error = std::string("emulator: ") + uc_strerror(e);
        return;
    }
    installHooks();
    residentAtTbFlush = residentBytes();
    if (pcp) {
        pcsim::pcAttachMemory(pcp, this);
        biosSetup();
    }
}

Session::Impl::~Impl()
{
    for (auto &f : files) closeFile(f.second);
    if (rootFd >= 0) ::close(rootFd);
    if (uc) uc_close(uc);
    if (ownPc) pcsim::pcDestroy(pcp);
}

// A new engine in the old one's place: the same memory, the same CPU state (the
// whole register file, hidden parts included, through a saved context), the same
// hooks; only the translated code is gone.
bool Session::Impl::renewEngine()
{
    uc_engine *fresh = nullptr;
    uc_context *ctx = nullptr;
    std::vector<uint8_t> mem(MEM_SIZE);
    bool ok = uc_context_alloc(uc, &ctx) == UC_ERR_OK && uc_context_save(uc, ctx) == UC_ERR_OK &&
              uc_mem_read(uc, 0, mem.data(), MEM_SIZE) == UC_ERR_OK &&
              uc_open(UC_ARCH_X86, UC_MODE_16, &fresh) == UC_ERR_OK &&
              uc_mem_map(fresh, 0, MEM_SIZE, UC_PROT_ALL) == UC_ERR_OK &&
              uc_mem_write(fresh, 0, mem.data(), MEM_SIZE) == UC_ERR_OK &&
              uc_context_restore(fresh, ctx) == UC_ERR_OK;
    if (ctx) uc_context_free(ctx);
    if (!ok) {
        if (fresh) uc_close(fresh);
        return false;
    }
    uc_close(uc);
    uc = fresh;
    installHooks();
    return true;
}

void Session::Impl::installHooks()
{
    uc_hook_add(uc, &hCode, UC_HOOK_CODE, reinterpret_cast<void *>(codeHook), this, 1, 0);
    uc_hook_add(uc, &hIntr, UC_HOOK_INTR, reinterpret_cast<void *>(intrHook), this, 1, 0);
    uc_hook_add(uc, &hIn, UC_HOOK_INSN, reinterpret_cast<void *>(inHook), this, 1, 0,
                UC_X86_INS_IN);
    uc_hook_add(uc, &hOut, UC_HOOK_INSN, reinterpret_cast<void *>(outHook), this, 1, 0,
                UC_X86_INS_OUT);
}

// ------------------------------------------------------------------ memory

uint8_t Session::Impl::read8(uint32_t a) { return rd8(a); }
void Session::Impl::write8(uint32_t a, uint8_t v) { wr8(a, v); }

uint8_t Session::Impl::rd8(uint32_t a)
{
    uint8_t v = 0;
    if (a < MEM_SIZE) uc_mem_read(uc, a, &v, 1);
    return v;
}

uint16_t Session::Impl::rd16(uint32_t a) { return uint16_t(rd8(a) | rd8(a + 1) << 8); }

void Session::Impl::wr8(uint32_t a, uint8_t v)
{
    if (a < MEM_SIZE) uc_mem_write(uc, a, &v, 1);
}

void Session::Impl::wr16(uint32_t a, uint16_t v)
{
    wr8(a, uint8_t(v));
    wr8(a + 1, uint8_t(v >> 8));
}

void Session::Impl::rdBlock(uint32_t a, void *p, size_t n)
{
    if (a >= MEM_SIZE) { memset(p, 0, n); return; }
    size_t ok = std::min<size_t>(n, MEM_SIZE - a);
    uc_mem_read(uc, a, p, ok);
    if (ok < n) memset(static_cast<uint8_t *>(p) + ok, 0, n - ok);
}

void Session::Impl::wrBlock(uint32_t a, const void *p, size_t n)
{
    if (a >= MEM_SIZE) return;
    uc_mem_write(uc, a, p, std::min<size_t>(n, MEM_SIZE - a));
}

// A string at seg:off; the offset wraps within the segment as the CPU's would.
std::string Session::Impl::rdString(uint16_t seg, uint16_t off, size_t max, char end)
{
    std::string s;
    for (size_t i = 0; i < max; i++) {
        char c = char(rd8(Session::linear(seg, uint16_t(off + i))));
        if (c == end) break;
        s += c;
    }
    return s;
}

// ------------------------------------------------------------------ registers

uint32_t Session::Impl::reg(int id)
{
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    switch (id) {   // 8- and 16-bit registers come back in the low bits only
    case UC_X86_REG_AL: case UC_X86_REG_AH: case UC_X86_REG_BL: case UC_X86_REG_BH:
    case UC_X86_REG_CL: case UC_X86_REG_CH: case UC_X86_REG_DL: case UC_X86_REG_DH:
        return v & 0xFF;
    case UC_X86_REG_CS: case UC_X86_REG_DS: case UC_X86_REG_ES: case UC_X86_REG_SS:
    case UC_X86_REG_FS: case UC_X86_REG_GS: case UC_X86_REG_AX: case UC_X86_REG_BX:
    case UC_X86_REG_CX: case UC_X86_REG_DX: case UC_X86_REG_SI: case UC_X86_REG_DI:
    case UC_X86_REG_BP: case UC_X86_REG_SP: case UC_X86_REG_IP:
        return v & 0xFFFF;
    default:
        return v;
    }
}

void Session::Impl::setReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

void Session::Impl::setR16(int id, uint16_t v)
{
    uint16_t x = v;
    uc_reg_write(uc, id, &x);
}

void Session::Impl::setR8(int id, uint8_t v)
{
    uint8_t x = v;
    uc_reg_write(uc, id, &x);
}

Regs Session::Impl::readRegs()
{
    Regs r;
    r.eax = reg(UC_X86_REG_EAX); r.ebx = reg(UC_X86_REG_EBX);
    r.ecx = reg(UC_X86_REG_ECX); r.edx = reg(UC_X86_REG_EDX);
    r.esi = reg(UC_X86_REG_ESI); r.edi = reg(UC_X86_REG_EDI);
    r.ebp = reg(UC_X86_REG_EBP); r.esp = reg(UC_X86_REG_ESP);
    r.cs = uint16_t(reg(UC_X86_REG_CS)); r.ds = uint16_t(reg(UC_X86_REG_DS));
    r.es = uint16_t(reg(UC_X86_REG_ES)); r.ss = uint16_t(reg(UC_X86_REG_SS));
    r.fs = uint16_t(reg(UC_X86_REG_FS)); r.gs = uint16_t(reg(UC_X86_REG_GS));
    r.eip = reg(UC_X86_REG_EIP);
    r.eflags = reg(UC_X86_REG_EFLAGS);
    return r;
}

void Session::Impl::writeRegs(const Regs &r)
{
    setReg(UC_X86_REG_EAX, r.eax); setReg(UC_X86_REG_EBX, r.ebx);
    setReg(UC_X86_REG_ECX, r.ecx); setReg(UC_X86_REG_EDX, r.edx);
    setReg(UC_X86_REG_ESI, r.esi); setReg(UC_X86_REG_EDI, r.edi);
    setReg(UC_X86_REG_EBP, r.ebp); setReg(UC_X86_REG_ESP, r.esp);
    setR16(UC_X86_REG_CS, r.cs); setR16(UC_X86_REG_DS, r.ds);
    setR16(UC_X86_REG_ES, r.es); setR16(UC_X86_REG_SS, r.ss);
    setR16(UC_X86_REG_FS, r.fs); setR16(UC_X86_REG_GS, r.gs);
    setReg(UC_X86_REG_EIP, r.eip);
    setReg(UC_X86_REG_EFLAGS, r.eflags | 0x0002);
}

void Session::Impl::push16(uint16_t v)
{
    uint16_t sp = uint16_t(r16(UC_X86_REG_SP) - 2);
    setR16(UC_X86_REG_SP, sp);
    wr16(Session::linear(r16(UC_X86_REG_SS), sp), v);
}

uint16_t Session::Impl::pop16()
{
    uint16_t sp = r16(UC_X86_REG_SP);
    uint16_t v = rd16(Session::linear(r16(UC_X86_REG_SS), sp));
    setR16(UC_X86_REG_SP, uint16_t(sp + 2));
    return v;
}

// At a default handler the stack holds IP, CS, FLAGS of the caller: the IRET about
// to run pops them, so a service's flag results go into that FLAGS image.
void Session::Impl::setCallerFlag(uint16_t mask, bool on)
{
    uint32_t a = Session::linear(r16(UC_X86_REG_SS), uint16_t(r16(UC_X86_REG_SP) + 4));
    uint16_t f = rd16(a);
    wr16(a, on ? uint16_t(f | mask) : uint16_t(f & ~mask));
}

void Session::Impl::dosFail(uint16_t err)
{
    setR16(UC_X86_REG_AX, err);
    setCallerFlag(FLAG_CF, true);
}

// ------------------------------------------------------------------ the CPU loop

void Session::Impl::flushTime()
{
    if (pendingNs) {
        pcsim::pcAdvance(pcp, pendingNs);
        pendingNs = 0;
    }
}

// A port access happens at the time the instructions before it have taken, and
// takes PC_IO_NS itself.
void Session::Impl::chargeIo()
{
    pendingNs += pcsim::PC_IO_NS;
    flushTime();
    checkCountdown = 0;   // the access may have raised or lowered an interrupt
}

void Session::Impl::requestStop(End end, const std::string &message)
{
    if (stopped) return;
    stopped = true;
    stopEnd = end;
    stopMessage = message;
    uc_emu_stop(uc);
}

// Called before every instruction executes.
void Session::Impl::onCode(uint64_t address)
{
    if (stopped) return;   // between uc_emu_stop and the emulator noticing it
    uint32_t a = uint32_t(address);
    // Default handlers and the call sentinel.
    if (a < MEM_SIZE && special[a]) {
        if (a == Session::linear(DOS_SEG, SENTINEL_OFF)) {
            stopAtCode = true;
            stopLinear = a;
            if (inCall)
                requestStop(End::Returned, "");
            else   // only a call of the harness returns there
                requestStop(End::CpuFault, "CPU fault: execution reached 0070:0000, "
                                           "which is no code");
            return;
        }
        auto it = handlerAt.find(a);
        bool breakBack = a == Session::linear(DOS_SEG, BREAK_RETURN_OFF);
        if (it != handlerAt.end() || breakBack) {
            lastLinear = a;
            insn++;
            pendingNs += DOSRUN_NS_PER_INSN;
            uint64_t workBefore = dosWork;
            if (breakBack) breakReturn();
            else serviceAt(it->second);
            // What DOS and the BIOS do in their own code takes the program's time on a
            // PC: each step counts as an instruction, so -n also bounds a program that
            // has the memory chain walked or the screen scrolled again and again.
            uint64_t work = dosWork - workBefore;
            insn += work;
            pendingNs += work * DOSRUN_NS_PER_INSN;
            if (stopped) {
                stopAtCode = true;
                stopLinear = a;
                uc_emu_stop(uc);
            }
            return;
        }
    }
    if (insnLimit && insn >= insnLimit) {
        stopAtCode = true;
        stopLinear = a;
        requestStop(End::InstructionLimit,
                    "instruction limit reached (" + std::to_string(insnLimit) + " instructions)");
        return;
    }
    // Time reaches the devices every IRQ_CHECK_INTERVAL instructions (and at every
    // port access); the controllers' INT line is then sampled, and while it is high
    // IF is looked at before every instruction, so a short STI window still takes a
    // pending interrupt.
    if (checkCountdown == 0) {
        checkCountdown = IRQ_CHECK_INTERVAL;
        flushTime();
        intrLine = pcsim::pcIntPending(pcp);
    }
    // STI enables interrupts only after the instruction that follows it, so that
    // "STI; HLT" and "STI; IRET" cannot be interrupted in between.
    if (intrLine && (reg(UC_X86_REG_EFLAGS) & FLAG_IF) &&
        !(lastLinear < MEM_SIZE && rd8(lastLinear) == 0xFB)) {
        int v = pcsim::pcIntAck(pcp);
        intrLine = pcsim::pcIntPending(pcp);
        if (v >= 0) {
            pendingIrq = v;
            stopAtCode = true;
            stopLinear = a;
            stopped = true;
            irqStop = true;   // not an end: the loop delivers it and goes on
            uc_emu_stop(uc);
            return;
        }
    }
    checkCountdown--;
    lastLinear = a;
    insn++;
    pendingNs += DOSRUN_NS_PER_INSN;
}

// INT n, INT3, INTO, and CPU exceptions.  IP is after the instruction for the
// software ones and at the faulting instruction for the exceptions, which is also
// what the CPU pushes.
void Session::Impl::onIntr(uint32_t intno)
{
    deliverInterrupt(uint8_t(intno), r16(UC_X86_REG_IP));
}

void Session::Impl::deliverInterrupt(uint8_t vector, uint16_t returnIp)
{
    uint16_t flags = uint16_t(reg(UC_X86_REG_EFLAGS));
    push16(flags);
    push16(r16(UC_X86_REG_CS));
    push16(returnIp);
    setReg(UC_X86_REG_EFLAGS, flags & ~(FLAG_IF | FLAG_TF));
    uint16_t off = rd16(vector * 4u), seg = rd16(vector * 4u + 2);
    setR16(UC_X86_REG_CS, seg);
    setReg(UC_X86_REG_EIP, off);
    lastLinear = 0xFFFFFFFF;   // the handler's first instruction follows no STI
}

// HLT with IF set: time passes until the interrupt controllers present a vector.  A
// halted CPU does nothing until then, so time goes from one event of the machine to
// the next at once, not in steps: an idle loop costs host time per interrupt, not
// per simulated microsecond.  The HLT is one instruction, however long it waited.
bool Session::Impl::halt()
{
    flushTime();
    uint64_t until = pcsim::pcNow(pcp) + HALT_MAX_NS;
    for (;;) {
        int v = pcsim::pcIntAck(pcp);
        if (v >= 0) {
            pendingIrq = v;
            return true;
        }
        uint64_t now = pcsim::pcNow(pcp);
        uint64_t next = pcsim::pcNextEvent(pcp);
        if (now >= until) return false;
        pcsim::pcAdvance(pcp, std::min(next, until) - now);
    }
}

End Session::Impl::execute(uint64_t lim)
{
    insn = 0;
    insnLimit = lim;
    breakSps.clear();
    checkCountdown = 0;
    stopEnd = End::Exit;
    stopMessage.clear();
    for (;;) {
        stopped = false;
        stopAtCode = false;
        irqStop = false;
        if (pendingSoftInt >= 0) {
            uint8_t w = uint8_t(pendingSoftInt);
            uint16_t back = softIntReturn;
            pendingSoftInt = -1;
            softIntReturn = PLAIN_IRET_OFF;
            setR16(UC_X86_REG_CS, DOS_SEG);
            setReg(UC_X86_REG_EIP, back);
            if (back == BREAK_RETURN_OFF) breakSps.push_back(r16(UC_X86_REG_SP));
            deliverInterrupt(w, back);
        } else if (pendingIrq >= 0) {
            uint8_t v = uint8_t(pendingIrq);
            pendingIrq = -1;
            deliverInterrupt(v, r16(UC_X86_REG_IP));
        }
        // unicorn 2.0 can jump through a stale link between translated blocks once
        // its code buffer has filled and been flushed from inside a run (a null
        // pointer in tb_set_jmp_target, seen after about 10^9 instructions).  An
        // engine of its own, long before the buffer fills, keeps that from
        // happening.  Not a flush of the cache: that touches the whole 1 GB code
        // buffer, which then stays resident.  The buffer fills fastest in programs
        // that write data into the pages of their code (a .COM's variables sit
        // there), as every such write throws the page's translations away and they
        // are made anew: 20 M instructions of the user store's code took 80 MB.  So
        // a new engine comes every TB_FLUSH_INSNS instructions or once the process
        // has grown by TB_GROWTH_BYTES, whichever is first.
        bool grown = false;
        if (insnTotal - insnAtGrowthCheck >= TB_GROWTH_CHECK_INSNS) {
            insnAtGrowthCheck = insnTotal;
            grown = residentBytes() > residentAtTbFlush + TB_GROWTH_BYTES;
        }
        if (insnTotal - insnAtTbFlush > TB_FLUSH_INSNS || grown) {
            if (!renewEngine()) {
                flushTime();
                stopEnd = End::CpuFault;
                stopMessage = "emulator: cannot make a fresh engine";
                return stopEnd;
            }
            insnAtTbFlush = insnTotal;
            residentAtTbFlush = residentBytes();
        }
        uint16_t cs = r16(UC_X86_REG_CS);
        uint32_t begin = Session::linear(cs, r16(UC_X86_REG_IP));
        uint64_t before = insn;
        uc_err e = uc_emu_start(uc, begin, NEVER, 0, 0);
        insnTotal += insn - before;
        cs = r16(UC_X86_REG_CS);
        if (stopAtCode) setReg(UC_X86_REG_EIP, stopLinear - cs * 16u);
        uint16_t ip = r16(UC_X86_REG_IP);
        if (e != UC_ERR_OK) {
            flushTime();
            std::string what = e == UC_ERR_INSN_INVALID ? "invalid instruction"
                                                        : std::string(uc_strerror(e));
            stopEnd = End::CpuFault;
            stopMessage = "CPU fault: " + what + " at " + segOff(cs, ip);
            return stopEnd;
        }
        if (stopped) {
            if (irqStop) continue;   // deliver the hardware interrupt
            flushTime();
            return stopEnd;
        }
        // The emulator came back by itself: a HLT.
        if (rd8(Session::linear(cs, uint16_t(ip - 1))) == 0xF4) {
            if (!(reg(UC_X86_REG_EFLAGS) & FLAG_IF)) {
                flushTime();
                stopEnd = End::CpuFault;
                stopMessage = "CPU fault: HLT with interrupts disabled at " +
                              segOff(cs, uint16_t(ip - 1));
                return stopEnd;
            }
            if (!halt()) {
                stopEnd = End::CpuFault;
                stopMessage = "CPU fault: HLT and no interrupt came at " +
                              segOff(cs, uint16_t(ip - 1));
                return stopEnd;
            }
            continue;
        }
        flushTime();
        stopEnd = End::CpuFault;
        stopMessage = "CPU fault: emulation stopped at " + segOff(cs, ip);
        return stopEnd;
    }
}

void Session::Impl::unsupported(const std::string &what)
{
    requestStop(End::Unsupported, "unsupported " + what);
}

// INT 14h and INT 2Fh reaching a default handler: the outside software of pcsim
// (a multiport board's driver, Windows) or the BIOS serial services answer.
void Session::Impl::outsideSoftware(uint8_t vector)
{
    pcsim::PcRegs r;
    r.ax = r16(UC_X86_REG_AX); r.bx = r16(UC_X86_REG_BX); r.cx = r16(UC_X86_REG_CX);
    r.dx = r16(UC_X86_REG_DX); r.si = r16(UC_X86_REG_SI); r.di = r16(UC_X86_REG_DI);
    uint32_t fa = Session::linear(r16(UC_X86_REG_SS), uint16_t(r16(UC_X86_REG_SP) + 4));
    r.carry = rd16(fa) & FLAG_CF;
    flushTime();
    if (vector == 0x14) pcsim::pcInt14(pcp, r);
    else pcsim::pcInt2F(pcp, r);
    setR16(UC_X86_REG_AX, r.ax); setR16(UC_X86_REG_BX, r.bx); setR16(UC_X86_REG_CX, r.cx);
    setR16(UC_X86_REG_DX, r.dx); setR16(UC_X86_REG_SI, r.si); setR16(UC_X86_REG_DI, r.di);
    setCallerFlag(FLAG_CF, r.carry);
}

// A hardware interrupt's vector still at the BIOS: pcsim runs the BIOS's handler
// (the timer counts the tick, EOI).  When that handler issues an INT of its own
// (1Ch after a tick), the loop delivers it with a return to a plain IRET, which then
// returns from this interrupt.
void Session::Impl::hardwareDefault(uint8_t vector)
{
    flushTime();
    int w = pcsim::pcBiosIsr(pcp, vector);
    checkCountdown = 0;   // its EOI may let another request through
    if (w >= 0) {
        pendingSoftInt = w;
        checkCountdown = 0;
        stopped = true;
        irqStop = true;
        uc_emu_stop(uc);
    }
}

// A default handler was reached (by INT n, a hardware interrupt, or a program
// chaining to the vector it replaced).
void Session::Impl::serviceAt(uint8_t vector)
{
    uint8_t ah = r8(UC_X86_REG_AH);
    if (!foreign.empty() && foreign.count(Session::linear(r16(UC_X86_REG_CS), r16(UC_X86_REG_IP)))) {
        // Another program's handler named by the machine: it acknowledges its own
        // hardware interrupt and serves INT 14h / 2Fh through pcsim; otherwise it
        // returns at once.
        if ((vector >= 0x08 && vector <= 0x0F) || (vector >= 0x70 && vector <= 0x77))
            hardwareDefault(vector);
        else if (vector == 0x14 || vector == 0x2F)
            outsideSoftware(vector);
        return;
    }
    switch (vector) {
    case 0x00: case 0x01: case 0x03: case 0x05: case 0x06: case 0x07: {
        static const char *const names[8] = {"divide error", "single-step trap", "", "breakpoint",
                                             "", "BOUND range exceeded", "invalid opcode",
                                             "coprocessor not available"};
        uint32_t sp = Session::linear(r16(UC_X86_REG_SS), r16(UC_X86_REG_SP));
        requestStop(End::CpuFault, std::string("CPU fault: ") + names[vector] + " (INT " +
                                       hex(vector, 2) + ") at " +
                                       segOff(rd16(sp + 2), rd16(sp)));
        return;
    }
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
        hardwareDefault(vector);
        return;
    case 0x10: int10(); return;
    case 0x11: setR16(UC_X86_REG_AX, rd16(0x410)); return;   // equipment word
    case 0x12: setR16(UC_X86_REG_AX, rd16(0x413)); return;   // memory size in KB
    case 0x14: case 0x2F: outsideSoftware(vector); return;
    case 0x1A: int1A(); return;

    // BIOS and DOS hooks whose default is to do nothing: user timer tick, Ctrl-Break,
    // overflow, DOS idle, mouse driver absent (AX stays 0000h: no mouse).
    case 0x04: case 0x1B: case 0x1C: case 0x28: case 0x33:
        return;
    case 0x20: int20(); return;
    case 0x23: breakExit(); return;
    case 0x21: int21(); return;
    case 0x29: conOut(r8(UC_X86_REG_AL)); return;
    default:
        unsupported("BIOS/DOS service INT " + hex(vector, 2) + " AH=" + hex(ah, 2));
        return;
    }
}

// ------------------------------------------------------------------ loading

namespace {


// The program name DOS 4+ keeps in the MCB: the base name without extension.
std::string mcbName(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') + 1);
    base = base.substr(0, base.find('.'));
    for (char &c : base) c = char(toupper(static_cast<unsigned char>(c)));
    return base.substr(0, 8);
}

}  // namespace

// PSP layout (the fields a program reads):
//   00h  CD 20        INT 20h, so a RET to offset 0 ends the program
//   02h  word         segment just past the program's memory block
//   0Ah  dword        INT 22h terminate address, 0Eh INT 23h, 12h INT 24h
//   16h  word         parent PSP
//   18h  20 bytes     job file table: handle -> system file number (FFh = closed)
//   2Ch  word         environment segment
//   32h  word         JFT size, 34h dword JFT address
//   50h  CD 21 CB     INT 21h / RETF
//   5Ch, 6Ch          default FCBs (blank names)
//   80h  byte + text  command tail length, text, CR
RunResult Session::Impl::load(const std::string &program, const std::vector<std::string> &args,
                              uint16_t *pspOut)
{
    RunResult res;
    res.end = End::LoadError;
    std::string image;
    if (!error.empty()) {
        res.message = error;
        return res;
    }
    std::string why;
    if (!readInputFile(program, DOSRUN_MAX_COM, &image, &why)) {
        if (why == "is a directory") why += ", not a .COM program";
        if (why.compare(0, 9, "too large") == 0) why.insert(9, " for a .COM");
        res.message = program + ": " + why;
        return res;
    }
    if (image.size() >= 2 && image[0] == 'M' && image[1] == 'Z') {
        res.message = program + ": an .EXE program (MZ header), not a .COM";
        return res;
    }
    std::string tail = commandTail(args);
    if (tail.size() > DOSRUN_MAX_TAIL) {
        res.message = "command tail too long (" + std::to_string(tail.size()) +
                      " characters, at most " + std::to_string(DOSRUN_MAX_TAIL) + ")";
        return res;
    }

    // Environment block: the strings, an empty string, a word 0001h and the
    // program's full name.
    std::string env;
    for (const std::string &e : opt.environment) env += e + '\0';
    if (opt.environment.empty()) env += '\0';
    env += '\0';
    std::string full = "C:\\" + mcbName(program) + ".COM";
    env += std::string("\x01\x00", 2) + full + '\0';
    uint16_t envParas = uint16_t((env.size() + 15) / 16);

    uint16_t envSeg = 0, pspSeg = 0, largest = 0;
    if (int err = memAlloc(envParas, 0x0008, &envSeg, &largest)) {
        res.message = (err == DOSERR_MCB_DESTROYED ? "memory control blocks destroyed (DOS error 7): cannot load "
                                                   : "not enough memory to load ") + program;
        return res;
    }
    // A .COM gets the largest free block.
    memAlloc(0xFFFF, 0x0008, &pspSeg, &largest);
    uint16_t need = uint16_t((0x100 + image.size() + 0x100 + 15) / 16);
    if (largest < need || memAlloc(largest, 0x0008, &pspSeg, &largest) != 0) {
        memFree(envSeg);
        res.message = "not enough memory to load " + program;
        return res;
    }
    Mcb m = mcbAt(uint16_t(envSeg - 1));
    m.owner = pspSeg;
    putMcb(uint16_t(envSeg - 1), m);
    m = mcbAt(uint16_t(pspSeg - 1));
    m.owner = pspSeg;
    memset(m.name, 0, 8);
    std::string nm = mcbName(program);
    memcpy(m.name, nm.data(), nm.size());
    putMcb(uint16_t(pspSeg - 1), m);
    uint16_t blockParas = m.size;
    wrBlock(Session::linear(envSeg, 0), env.data(), env.size());

    uint32_t p = Session::linear(pspSeg, 0);
    std::vector<uint8_t> psp(256, 0);
    psp[0] = 0xCD; psp[1] = 0x20;
    uint16_t top = uint16_t(pspSeg + blockParas);
    psp[2] = uint8_t(top); psp[3] = uint8_t(top >> 8);
    for (int v = 0; v < 3; v++) {   // INT 22h, 23h, 24h as they are now
        uint32_t vec = (0x22 + v) * 4u;
        for (int i = 0; i < 4; i++) psp[0x0A + 4 * v + i] = rd8(vec + i);
    }
    psp[0x16] = uint8_t(pspSeg); psp[0x17] = uint8_t(pspSeg >> 8);   // its own parent
    for (int i = 0; i < MAX_HANDLES; i++) psp[0x18 + i] = 0xFF;
    psp[0x18] = 1; psp[0x19] = 1; psp[0x1A] = 1; psp[0x1B] = 0; psp[0x1C] = 2;
    psp[0x2C] = uint8_t(envSeg); psp[0x2D] = uint8_t(envSeg >> 8);
    psp[0x32] = MAX_HANDLES;
    psp[0x34] = 0x18; psp[0x36] = uint8_t(pspSeg); psp[0x37] = uint8_t(pspSeg >> 8);
    psp[0x50] = 0xCD; psp[0x51] = 0x21; psp[0x52] = 0xCB;
    for (int f : {0x5C, 0x6C})
        for (int i = 1; i <= 11; i++) psp[f + i] = ' ';
    psp[0x80] = uint8_t(tail.size());
    memcpy(&psp[0x81], tail.data(), tail.size());
    psp[0x81 + tail.size()] = '\r';
    wrBlock(p, psp.data(), psp.size());
    wrBlock(p + 0x100, image.data(), image.size());

    // SP at the top of the segment, or of the block when it is smaller than 64 KB;
    // the word there is 0000h, so a near RET reaches the INT 20h at PSP:0000.
    uint32_t spTop = blockParas >= 0x1000 ? 0xFFFE : uint32_t(blockParas) * 16 - 2;
    uint32_t fillFrom = 0x100 + uint32_t(image.size());
    if (spTop > fillFrom) {
        std::vector<uint8_t> fill(spTop - fillFrom, DOSRUN_STACK_FILL);
        wrBlock(p + fillFrom, fill.data(), fill.size());
    }
    wr16(p + spTop, 0);

    Regs r;
    r.cs = r.ds = r.es = r.ss = pspSeg;
    r.fs = r.gs = 0;
    r.eip = 0x100;
    r.esp = spTop;
    r.eflags = 0x0202;   // IF set, as DOS starts programs
    writeRegs(r);
    curPsp = pspSeg;
    imageEnd = fillFrom;
    *pspOut = pspSeg;
    res.end = End::Exit;
    res.psp = pspSeg;
    res.stackLowest = uint16_t(spTop);
    return res;
}

// ------------------------------------------------------------------ Session

Session::Session(const Options &options) : impl_(std::make_unique<Impl>(options)) {}
Session::~Session() = default;

bool Session::ok() const { return impl_->error.empty(); }
const std::string &Session::error() const { return impl_->error; }

RunResult Session::run(const std::string &program, const std::vector<std::string> &args)
{
    Impl &s = *impl_;
    uint16_t psp = 0;
    RunResult res = s.load(program, args, &psp);
    if (res.end == End::LoadError) return res;
    uint16_t spTop = res.stackLowest;
    uint32_t imageEnd = s.imageEnd;
    s.out = &res.output;
    s.exitStatus = 0;
    s.keepParas = 0;
    uint64_t t0 = pcsim::pcNow(s.pcp);
    End end = s.execute(s.limit);
    res.end = end;
    res.message = s.stopMessage;
    res.instructions = s.insn;
    res.simulatedNs = pcsim::pcNow(s.pcp) - t0;
    res.regs = s.readRegs();
    if (end == End::Exit || end == End::Resident) res.exitStatus = s.exitStatus;
    if (end == End::Resident) res.residentParagraphs = s.keepParas;
    s.out = nullptr;
    // Whatever way it ended, the parent (the shell) is the current process again.
    s.curPsp = 0;

    // Stack use: scanning down from the initial SP, the deepest changed byte above
    // the first stretch of STACK_GAP untouched fill bytes.  A stretch that long is
    // below any frame; data of the program's heap lies below it.
    constexpr uint32_t STACK_GAP = 128;
    uint32_t base = Session::linear(psp, 0);
    uint32_t lowest = spTop, run = 0;
    std::vector<uint8_t> mem(spTop > imageEnd ? spTop - imageEnd : 0);
    s.rdBlock(base + imageEnd, mem.data(), mem.size());
    for (uint32_t a = spTop; a-- > imageEnd;) {
        if (mem[a - imageEnd] == DOSRUN_STACK_FILL) {
            if (++run >= STACK_GAP) break;
        } else {
            run = 0;
            lowest = a;
        }
    }
    res.stackLowest = uint16_t(lowest);
    res.stackBytesUsed = uint16_t(spTop - lowest);
    return res;
}

// Runs code entered from the harness until it returns to the sentinel: enter() puts
// the CPU at the code's first instruction with the sentinel as its return address.
template <typename Enter>
static CallResult runFromHarness(Session::Impl &s, bool ready, const Regs &in, Enter enter)
{
    CallResult res;
    if (!ready) {   // no machine to run on
        res.end = End::LoadError;
        res.message = s.error;
        return res;
    }
    Regs r = in;
    if (r.ss == 0 && r.esp == 0) {
        r.ss = HARNESS_SS;
        r.esp = HARNESS_SP;
    }
    enter(r);
    s.out = &res.output;
    s.inCall = true;
    uint64_t t0 = pcsim::pcNow(s.pcp);
    res.end = s.execute(s.limit);
    res.simulatedNs = pcsim::pcNow(s.pcp) - t0;
    s.inCall = false;
    s.out = nullptr;
    res.message = s.stopMessage;
    res.instructions = s.insn;
    res.regs = s.readRegs();
    return res;
}

CallResult Session::call(uint16_t seg, uint16_t off, const Regs &in)
{
    Impl &s = *impl_;
    return runFromHarness(s, ok(), in, [&](Regs &r) {
        r.cs = seg;
        r.eip = off;
        s.writeRegs(r);
        s.push16(DOS_SEG);
        s.push16(SENTINEL_OFF);
    });
}

CallResult Session::interrupt(uint8_t vector, const Regs &in)
{
    Impl &s = *impl_;
    return runFromHarness(s, ok(), in, [&](Regs &r) {
        r.cs = DOS_SEG;
        r.eip = SENTINEL_OFF;
        s.writeRegs(r);
        s.deliverInterrupt(vector, SENTINEL_OFF);
    });
}

uint8_t Session::peek8(uint32_t a) { return impl_->rd8(a); }
uint16_t Session::peek16(uint32_t a) { return impl_->rd16(a); }
void Session::poke8(uint32_t a, uint8_t v) { impl_->wr8(a, v); }
void Session::poke16(uint32_t a, uint16_t v) { impl_->wr16(a, v); }

std::vector<uint8_t> Session::read(uint32_t a, size_t n)
{
    std::vector<uint8_t> v(n);
    impl_->rdBlock(a, v.data(), n);
    return v;
}

void Session::write(uint32_t a, const void *p, size_t n) { impl_->wrBlock(a, p, n); }

uint16_t Session::screenCell(int row, int col)
{
    if (row < 0 || row >= 25 || col < 0 || col >= 80) return 0;
    return impl_->rd16(linear(VIDEO_SEG, uint16_t((row * 80 + col) * 2)));
}

std::string Session::screenRow(int row)
{
    std::string s;
    for (int c = 0; c < 80; c++) s += char(screenCell(row, c) & 0xFF);
    return s;
}

std::vector<uint8_t> Session::textPage()
{
    return read(linear(VIDEO_SEG, 0), DOSRUN_TEXT_PAGE_BYTES);
}

void Session::vector(uint8_t n, uint16_t *seg, uint16_t *off)
{
    *off = impl_->rd16(n * 4u);
    *seg = impl_->rd16(n * 4u + 2);
}

void Session::setKeys(const std::string &k)
{
    impl_->keys = k;
    impl_->keyPos = 0;
}

size_t Session::keysLeft() const { return impl_->keys.size() - impl_->keyPos; }
pcsim::Pc *Session::pc() { return impl_->pcp; }
uint64_t Session::now() { return impl_->pcp ? pcsim::pcNow(impl_->pcp) : 0; }
uint64_t Session::instructions() const { return impl_->insnTotal; }
void Session::setInstructionLimit(uint64_t l) { impl_->limit = l; }

}  // namespace dosrun
