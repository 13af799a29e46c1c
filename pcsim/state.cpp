// Snapshots of the machine for tests: a structured one with named fields and a text
// one with the hidden state as well.  Neither reads a register through its side
// effects.
#include <cstdio>

#include "pcsim/internal.h"

namespace pcsim {

namespace {

PcPicState picState(const Pic8259 &p) {
    PcPicState s;
    s.irr = p.irr;
    s.imr = p.imr;
    s.isr = p.isr;
    s.inputs = p.level;
    s.vectorBase = p.vectorBase;
    s.readIsr = p.readIsr;
    s.poll = p.poll;
    s.specialMask = p.specialMask;
    s.autoEoi = p.autoEoi;
    s.initState = p.initState;
    s.lowestPriority = uint8_t((p.priorityAdd + 7) & 7);
    return s;
}

std::string hex(unsigned v, int width) {
    char b[16];
    snprintf(b, sizeof b, "%0*X", width, v);
    return b;
}

struct Differ {
    const std::vector<std::string> &only;
    std::vector<std::string> out;
    void field(const std::string &name, uint64_t a, uint64_t b, int width = 2) {
        if (a == b) return;
        if (!only.empty()) {
            bool wanted = false;
            for (const std::string &p : only) wanted = wanted || name.compare(0, p.size(), p) == 0;
            if (!wanted) return;
        }
        out.push_back(name + ": " + hex(unsigned(a), width) + " -> " + hex(unsigned(b), width));
    }
};

void diffPic(Differ &d, const std::string &n, const PcPicState &a, const PcPicState &b) {
    d.field(n + " irr", a.irr, b.irr);
    d.field(n + " imr", a.imr, b.imr);
    d.field(n + " isr", a.isr, b.isr);
    d.field(n + " inputs", a.inputs, b.inputs);
    d.field(n + " vector base", a.vectorBase, b.vectorBase);
    d.field(n + " read isr", a.readIsr, b.readIsr, 1);
    d.field(n + " poll", a.poll, b.poll, 1);
    d.field(n + " special mask", a.specialMask, b.specialMask, 1);
    d.field(n + " auto eoi", a.autoEoi, b.autoEoi, 1);
    d.field(n + " init state", uint64_t(a.initState), uint64_t(b.initState), 1);
    d.field(n + " lowest priority", a.lowestPriority, b.lowestPriority, 1);
}

}  // namespace

PcState pcState(Pc *pc) {
    PcState s;
    s.now = pc->now;
    for (auto &up : pc->uarts) {
        const Uart &u = *up;
        PcUartState us;
        us.base = u.conf.base;
        us.kind = u.var->name;
        us.irq = u.conf.irq;
        us.rbr = u.rx.empty() ? u.rbr : u.rx.front().ch;
        us.thr = u.thr;
        us.ier = u.ier;
        us.lcr = u.lcr;
        us.mcr = u.mcr;
        us.scr = u.scr;
        us.fcr = u.fcr;
        us.dll = u.dll;
        us.dlm = u.dlm;
        us.efr = u.efr;
        us.iir = uartIirValue(u);
        us.lsr = uartLsrValue(u);
        us.msr = u.msr;
        us.rxCount = int(u.rx.size()) + u.pendingRx;
        us.txCount = int(u.tx.size()) + (u.tsrBusy ? 1 : 0);
        us.thrIpending = u.thrIpending;
        us.intr = uartIntr(u);
        us.out2Pin = uartOut2Pin(u);
        s.uarts.push_back(us);
    }
    s.master = picState(pc->master);
    s.slave = picState(pc->slave);
    s.irqLines = pc->irqLines;
    if (pc->mem) {
        for (int v = 0; v < 256; v++) {
            auto rd16 = [&](uint32_t a) {
                return uint16_t(pc->mem->read8(a) | pc->mem->read8(a + 1) << 8);
            };
            s.vectors[v].off = rd16(uint32_t(4 * v));
            s.vectors[v].seg = rd16(uint32_t(4 * v + 2));
        }
        s.ticks = uint32_t(pc->mem->read8(0x46C)) | uint32_t(pc->mem->read8(0x46D)) << 8 |
                  uint32_t(pc->mem->read8(0x46E)) << 16 | uint32_t(pc->mem->read8(0x46F)) << 24;
    }
    return s;
}

std::vector<std::string> pcStateDiff(const PcState &a, const PcState &b,
                                     const std::vector<std::string> &only) {
    Differ d{only, {}};
    diffPic(d, "pic master", a.master, b.master);
    diffPic(d, "pic slave", a.slave, b.slave);
    d.field("irq lines", a.irqLines, b.irqLines, 4);
    for (const PcUartState &ua : a.uarts) {
        for (const PcUartState &ub : b.uarts) {
            if (ua.base != ub.base) continue;
            std::string n = "uart " + hex(ua.base, 4) + " ";
            d.field(n + "rbr", ua.rbr, ub.rbr);
            d.field(n + "thr", ua.thr, ub.thr);
            d.field(n + "ier", ua.ier, ub.ier);
            d.field(n + "iir", ua.iir, ub.iir);
            d.field(n + "lcr", ua.lcr, ub.lcr);
            d.field(n + "mcr", ua.mcr, ub.mcr);
            d.field(n + "lsr", ua.lsr, ub.lsr);
            d.field(n + "msr", ua.msr, ub.msr);
            d.field(n + "scr", ua.scr, ub.scr);
            d.field(n + "fcr", ua.fcr, ub.fcr);
            d.field(n + "dll", ua.dll, ub.dll);
            d.field(n + "dlm", ua.dlm, ub.dlm);
            d.field(n + "efr", ua.efr, ub.efr);
            d.field(n + "rx count", uint64_t(ua.rxCount), uint64_t(ub.rxCount), 1);
            d.field(n + "tx count", uint64_t(ua.txCount), uint64_t(ub.txCount), 1);
            d.field(n + "thr ipending", ua.thrIpending, ub.thrIpending, 1);
            d.field(n + "intr", ua.intr, ub.intr, 1);
            d.field(n + "out2 pin", ua.out2Pin, ub.out2Pin, 1);
        }
    }
    for (int v = 0; v < 256; v++) {
        uint32_t pa = uint32_t(a.vectors[v].seg) << 16 | a.vectors[v].off;
        uint32_t pb = uint32_t(b.vectors[v].seg) << 16 | b.vectors[v].off;
        d.field("vector " + hex(unsigned(v), 2) + "h", pa, pb, 8);
    }
    d.field("ticks", a.ticks, b.ticks, 8);
    return d.out;
}

std::vector<std::string> pcProbeFields(uint16_t base) {
    std::string u = "uart " + hex(base, 4) + " ";
    std::vector<std::string> f = {"pic master imr", "pic slave imr", u + "ier", u + "mcr",
                                  u + "lcr", u + "dll", u + "dlm"};
    for (int v : {0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x71, 0x72, 0x73, 0x74, 0x77})
        f.push_back("vector " + hex(unsigned(v), 2) + "h");
    return f;
}

std::string pcSnapshot(Pc *pc) {
    PcState s = pcState(pc);
    std::string out;
    char b[1024];
    auto pic = [&](const char *n, const PcPicState &p, const Pic8259 &chip) {
        snprintf(b, sizeof b,
                 "pic %s irr=%02X imr=%02X isr=%02X inputs=%02X base=%02X readisr=%d poll=%d "
                 "smm=%d aeoi=%d init=%d lowest=%d icw3=%02X level=%d single=%d ic4=%d "
                 "sfnm=%d rotaeoi=%d\n",
                 n, p.irr, p.imr, p.isr, p.inputs, p.vectorBase, p.readIsr, p.poll, p.specialMask,
                 p.autoEoi, p.initState, p.lowestPriority, chip.icw3, chip.levelMode, chip.single,
                 chip.init4, chip.sfnm, chip.rotateOnAutoEoi);
        out += b;
    };
    pic("master", s.master, pc->master);
    pic("slave", s.slave, pc->slave);
    snprintf(b, sizeof b, "irq lines=%04X\n", s.irqLines);
    out += b;
    for (size_t i = 0; i < s.uarts.size(); i++) {
        const PcUartState &u = s.uarts[i];
        const Uart &m = *pc->uarts[i];
        snprintf(b, sizeof b,
                 "uart %04X %s irq=%d rbr=%02X thr=%02X ier=%02X iir=%02X lcr=%02X mcr=%02X "
                 "lsr=%02X msr=%02X scr=%02X fcr=%02X dll=%02X dlm=%02X efr=%02X "
                 "xon=%02X,%02X xoff=%02X,%02X\n",
                 u.base, u.kind.c_str(), u.irq, u.rbr, u.thr, u.ier, u.iir, u.lcr, u.mcr, u.lsr,
                 u.msr, u.scr, u.fcr, u.dll, u.dlm, u.efr, m.xon1, m.xon2, m.xoff1, m.xoff2);
        out += b;
        std::string rx;
        for (const RxChar &c : m.rx) rx += hex(c.ch, 2) + (c.errors ? "!" + hex(c.errors, 2) : "") + " ";
        std::string tx;
        for (uint8_t c : m.tx) tx += hex(c, 2) + " ";
        snprintf(b, sizeof b,
                 "  rx=[%s] pending=%d next=%02X tx=[%s] tsr=%s%02X done=%llu errors=%02X "
                 "thri=%d timeout=%d rxat=%llu inputs=%02X noise=%d,%llu intr=%d out2=%d\n",
                 rx.c_str(), m.pendingRx, m.pendingNext, tx.c_str(), m.tsrBusy ? "" : "idle ",
                 m.tsr, (unsigned long long)(m.tsrBusy ? m.tsrDoneAt : 0), m.lsrErrors,
                 m.thrIpending, m.timeoutIpending, (unsigned long long)m.rxActivityAt, m.inputs,
                 m.noiseDcd, (unsigned long long)(m.conf.msrNoiseNs ? m.noiseAt : 0), u.intr,
                 u.out2Pin);
        out += b;
        if (m.device) out += "  device " + m.device->describe() + "\n";
    }
    if (pc->board) out += boardDescribe(*pc->board);
    for (int v = 0; v < 256; v++) {
        snprintf(b, sizeof b, "vector %02X %04X:%04X\n", v, s.vectors[v].seg, s.vectors[v].off);
        out += b;
    }
    snprintf(b, sizeof b, "ticks %08X\n", s.ticks);
    out += b;
    return out;
}

}  // namespace pcsim
