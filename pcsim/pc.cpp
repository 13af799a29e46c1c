// The PC around the devices: the port map, simulated time, the interrupt lines of the
// ISA bus and the two cascaded 8259s, the 8253's channel 0 and the access log.
//
// Interrupt lines.  The PC serial adapter puts the UART's INTR output on its jumpered
// ISA IRQ line through a tri-state driver (a 74LS125 gate) enabled by the UART's OUT2
// pin.  With OUT2 active the adapter drives the line: high while the UART requests,
// low while it does not.  With OUT2 inactive (MCR bit 3 clear, or loopback, which
// forces the pin inactive) the driver is off and the line floats; the AT's bus pull-up
// takes it high.  So a released line reads HIGH, and for the edge-triggered 8259:
//   - switching OUT2 on with no request pending pulls the line low (a falling edge:
//     no request, and any request latched from the floating line is withdrawn);
//   - a request then gives the rising edge that latches IRR;
//   - switching OUT2 off while the line is driven low releases it to high, a rising
//     edge that latches a request (the stray interrupt of real machines when a serial
//     driver closes its port; a masked line keeps it in IRR).
// Several adapters may share a line.  Each enabled driver pushes the line to its
// level; when they disagree the low one wins (a TTL output sinks far more current
// than it sources), which is why two ports with OUT2 on cannot share an edge line:
// the idle one holds it low.  Motherboard sources (the timer on IRQ 0, the slave's INT
// on master IR2) are totem-pole outputs that join the same rule.
//
// irq=N wires an adapter to controller input N exactly.  On a real AT the bus pin
// labelled IRQ2 reaches the slave's IR1 (IRQ 9): describe such a card as irq=9;
// irq=2 joins the master's cascade input itself, which only a test machine does.
//
// Interrupt sources of the description (a card firing on its own, an interrupt storm)
// are totem-pole outputs too: they hold their line low between pulses.
//
// The 8253: channel 0 counts the 1.193182 MHz clock in mode 3 with a count of 65536,
// so its output is a square wave with a rising edge at every multiple of PC_TICK_NS
// (and a falling one half a period later); the output drives IRQ 0.  The timer's
// ports (40h-43h) are not modelled: programs here do not reprogram it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pcsim/internal.h"

namespace pcsim {

namespace {

bool timerOutput(uint64_t now) {
    // High in the first half of every period after the first edge; low before it.
    if (now < PC_TICK_NS) return false;
    return (now % PC_TICK_NS) < PC_TICK_NS / 2;
}

uint64_t timerNextEdge(uint64_t now) {
    uint64_t k = now / PC_TICK_NS;
    uint64_t rise = (k + 1) * PC_TICK_NS;
    uint64_t fall = k * PC_TICK_NS + PC_TICK_NS / 2;
    if (k >= 1 && fall > now) return fall;
    return rise;
}

// An interrupt source's output at time now, and its next change after now.
uint64_t sourceWidth(const IrqSourceSpec &s) {
    uint64_t w = s.widthNs ? s.widthNs : s.periodNs / 2;
    return std::max<uint64_t>(1, std::min(w, s.periodNs - 1));
}

bool sourceOutput(const IrqSourceSpec &s, uint64_t now) {
    if (s.periodNs < 2 || now < s.startNs) return false;
    uint64_t k = (now - s.startNs) / s.periodNs;
    if (s.count && k >= s.count) return false;
    return (now - s.startNs) % s.periodNs < sourceWidth(s);
}

uint64_t sourceNextEdge(const IrqSourceSpec &s, uint64_t now) {
    if (s.periodNs < 2) return PC_NEVER;
    if (now < s.startNs) return s.startNs;
    uint64_t k = (now - s.startNs) / s.periodNs;
    if (s.count && k >= s.count) return PC_NEVER;
    uint64_t begin = s.startNs + k * s.periodNs;
    if (now < begin + sourceWidth(s)) return begin + sourceWidth(s);
    if (s.count && k + 1 >= s.count) return PC_NEVER;
    return begin + s.periodNs;
}

Uart *uartAt(Pc *pc, uint16_t port) {
    for (auto &u : pc->uarts)
        if ((port & ~7u) == u->conf.base) return u.get();
    return nullptr;
}

uint64_t nextEvent(Pc *pc) {
    uint64_t t = timerNextEdge(pc->now);
    for (auto &u : pc->uarts) t = std::min(t, uartNextEvent(*u));
    if (pc->board) t = std::min(t, boardNextEvent(*pc->board));
    for (const IrqSourceSpec &s : pc->conf.irqSources) t = std::min(t, sourceNextEdge(s, pc->now));
    return t;
}

}  // namespace

void pcUpdateLines(Pc *pc) {
    // Every line starts floating (pulled up); each enabled driver applies its level,
    // and a low one wins.
    uint16_t low = 0;
    auto drive = [&](int line, bool high) {
        if (line >= 0 && line <= 15 && !high) low |= uint16_t(1 << line);
    };
    drive(0, timerOutput(pc->now));
    for (auto &u : pc->uarts)
        if (u->conf.irq >= 0 && uartOut2Pin(*u)) drive(u->conf.irq, uartIntr(*u));
    for (const IrqSourceSpec &s : pc->conf.irqSources) drive(s.irq, sourceOutput(s, pc->now));
    for (int i = 0; i < 8; i++) picSetInput(pc->slave, i, !((low >> (8 + i)) & 1));
    // The slave's INT output drives the master's IR2.
    drive(2, picPending(pc->slave) >= 0);
    for (int i = 0; i < 8; i++) picSetInput(pc->master, i, !((low >> i) & 1));
    pc->irqLines = uint16_t(~low);
}

uint8_t pcInRaw(Pc *pc, uint16_t port) {
    uint8_t v = 0xFF;
    if (port == 0x20 || port == 0x21) v = picRead(pc->master, port & 1);
    else if (port == 0xA0 || port == 0xA1) v = picRead(pc->slave, port & 1);
    else if (Uart *u = uartAt(pc, port)) v = uartRead(*u, port & 7, pc->now);
    pcUpdateLines(pc);
    return v;
}

void pcOutRaw(Pc *pc, uint16_t port, uint8_t value) {
    if (port == 0x20 || port == 0x21) picWrite(pc->master, port & 1, value);
    else if (port == 0xA0 || port == 0xA1) picWrite(pc->slave, port & 1, value);
    else if (Uart *u = uartAt(pc, port)) uartWrite(*u, port & 7, value, pc->now);
    pcUpdateLines(pc);
}

// A full log lets its oldest half go at once: each access costs the same on average
// and the newest half of the limit is always there.
static void logAccess(Pc *pc, uint16_t port, uint8_t value, bool write) {
    if (!pc->logging) return;
    if (pc->log.size() >= pc->logLimit) {
        size_t drop = pc->log.size() - pc->logLimit / 2;
        pc->log.erase(pc->log.begin(), pc->log.begin() + static_cast<std::ptrdiff_t>(drop));
        pc->logDropped += drop;
    }
    pc->log.push_back({pc->now, port, value, write});
}

uint8_t pcIn(Pc *pc, uint16_t port) {
    uint8_t v = pcInRaw(pc, port);
    logAccess(pc, port, v, false);
    return v;
}

void pcOut(Pc *pc, uint16_t port, uint8_t value) {
    logAccess(pc, port, value, true);
    pcOutRaw(pc, port, value);
    if (!pc->portWriteHook || pc->portWriteHookRunning) return;
    // A copy: the hook may replace or remove itself while it runs.
    std::function<void(uint16_t, uint8_t)> fn = pc->portWriteHook;
    pc->portWriteHookRunning = true;
    fn(port, value);
    pc->portWriteHookRunning = false;
}

void pcOnPortWrite(Pc *pc, std::function<void(uint16_t, uint8_t)> hook) { pc->portWriteHook = std::move(hook); }

uint64_t pcNow(Pc *pc) { return pc->now; }

uint64_t pcNextEvent(Pc *pc) {
    uint64_t t = nextEvent(pc);
    return t > pc->now ? t : pc->now + 1;
}

void pcAdvance(Pc *pc, uint64_t ns) {
    uint64_t target = pc->now + ns;
    for (;;) {
        uint64_t t = nextEvent(pc);
        if (t > target) break;
        if (t > pc->now) pc->now = t;
        for (auto &u : pc->uarts) uartRunEvents(*u, pc->now);
        if (pc->board) boardRunEvents(*pc->board, pc->now);
        pcUpdateLines(pc);
    }
    pc->now = target;
    for (auto &u : pc->uarts) uartRunEvents(*u, pc->now);
    pcUpdateLines(pc);
}

bool pcIntPending(Pc *pc) { return picPending(pc->master) >= 0; }

int pcInta(Pc *pc) {
    bool spurious = false;
    int irq = picAck(pc->master, &spurious);
    int vector = pc->master.vectorBase + irq;
    if (!spurious && irq == 2 && !pc->master.single) {
        int sirq = picAck(pc->slave, nullptr);
        vector = pc->slave.vectorBase + sirq;
    }
    pcUpdateLines(pc);
    return vector;
}

int pcIntAck(Pc *pc) {
    if (!pcIntPending(pc)) return -1;
    return pcInta(pc);
}

const std::vector<PcAccess> &pcAccessLog(Pc *pc) { return pc->log; }
void pcClearAccessLog(Pc *pc) {
    pc->log.clear();
    pc->logDropped = 0;
}
uint64_t pcAccessLogDropped(Pc *pc) { return pc->logDropped; }
void pcSetAccessLogLimit(Pc *pc, size_t entries) { pc->logLimit = entries < 2 ? 2 : entries; }
void pcSetAccessLogging(Pc *pc, bool on) { pc->logging = on; }

void pcAttachMemory(Pc *pc, PcMemory *mem) { pc->mem = mem; }

Pc *pcCreate(const MachineSpec &conf) {
    Pc *pc = new Pc;
    pc->conf = conf;
    for (const UartSpec &us : conf.uarts) {
        if (us.kind == UartKind::None) continue;   // nothing at that address
        auto u = std::make_unique<Uart>();
        uartPowerOn(*u, us, 0);
        pc->uarts.push_back(std::move(u));
    }
    if (conf.board.present) pc->board = boardCreate(conf.board);
    // The lines settle before the BIOS initialises the controllers, so a line that is
    // high (floating) now does not count as a request afterwards.
    picPowerOn(pc->master, true);
    picPowerOn(pc->slave, false);
    pcUpdateLines(pc);
    // What the AT BIOS's POST programs: edge triggered, cascade, 8086 mode, vector
    // bases 08h and 70h, slave on IR2; then the machine's masks.
    static const uint8_t masterInit[] = {0x11, 0x08, 0x04, 0x01};
    static const uint8_t slaveInit[] = {0x11, 0x70, 0x02, 0x01};
    picWrite(pc->master, 0, masterInit[0]);
    for (int i = 1; i < 4; i++) picWrite(pc->master, 1, masterInit[i]);
    picWrite(pc->slave, 0, slaveInit[0]);
    for (int i = 1; i < 4; i++) picWrite(pc->slave, 1, slaveInit[i]);
    picWrite(pc->master, 1, conf.masterMask);
    picWrite(pc->slave, 1, conf.slaveMask);
    pcUpdateLines(pc);
    return pc;
}

Pc *pcCreateDefault() { return pcCreate(pcDefaultMachine()); }

Pc *pcCreateFromText(const std::string &text, std::string *error) {
    MachineSpec conf;
    if (!pcParseMachine(text, &conf, error)) return nullptr;
    return pcCreate(conf);
}

std::string pcQuote(const std::string &text, size_t max) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (i == max) return out + "...";
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// The type and size are checked on the open file before a byte is read: a FIFO is
// opened without waiting for a writer, and nothing larger than the limit is read.
Pc *pcCreateFromFile(const char *path, std::string *error) {
    std::string name = pcQuote(path, std::string::npos);
    auto refuse = [&](const std::string &why) -> Pc * {
        if (error) *error = name + ": " + why;
        return nullptr;
    };
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(errno == ENOENT ? "cannot be read" : strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        close(fd);
        return refuse(dir ? "is a directory" : "not a regular file");
    }
    if (uint64_t(st.st_size) > PC_MACHINE_MAX_BYTES) {
        close(fd);
        return refuse("too large for a machine description (" + std::to_string(st.st_size) + " bytes, at most " +
                      std::to_string(PC_MACHINE_MAX_BYTES) + ")");
    }
    // One byte past the limit tells a file that grew since fstat.
    std::string text(PC_MACHINE_MAX_BYTES + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int readErrno = errno;
            close(fd);
            return refuse(strerror(readErrno));
        }
        if (n == 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got > PC_MACHINE_MAX_BYTES) return refuse("grew past " + std::to_string(PC_MACHINE_MAX_BYTES) + " bytes while read");
    text.resize(got);
    std::string why;
    Pc *pc = pcCreateFromText(text, &why);
    if (!pc) return refuse(why);
    return pc;
}

void pcDestroy(Pc *pc) { delete pc; }

}  // namespace pcsim
