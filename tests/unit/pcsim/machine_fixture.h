// A small simulated machine for the tests of the models: one Pc built from a conf, with
// memory attached and the BIOS initialised, and short names for port access and time.
#ifndef TESTS_UNIT_PCSIM_MACHINE_FIXTURE_H
#define TESTS_UNIT_PCSIM_MACHINE_FIXTURE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pcsim/pc.h"

namespace pcsim_test {

using namespace pcsim;

constexpr uint16_t COM1 = 0x03F8, COM2 = 0x02F8;
// UART register offsets.
constexpr int RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, EFR = 2, LCR = 3,
              MCR = 4, LSR = 5, MSR = 6, SCR = 7;
constexpr uint64_t MS = 1000000;

struct FlatMemory : PcMemory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x110000, 0);
    uint8_t read8(uint32_t a) override { return bytes[a % bytes.size()]; }
    void write8(uint32_t a, uint8_t v) override { bytes[a % bytes.size()] = v; }
    uint16_t word(uint32_t a) const { return uint16_t(bytes[a] | bytes[a + 1] << 8); }
};

inline UartSpec uartSpec(uint16_t base, UartKind kind, int irq = 4) {
    UartSpec u;
    u.base = base;
    u.kind = kind;
    u.irq = irq;
    return u;
}

inline MachineSpec oneUart(const UartSpec &u) {
    MachineSpec m;
    m.uarts.push_back(u);
    return m;
}

struct Machine {
    FlatMemory mem;
    Pc *pc;
    explicit Machine(const MachineSpec &conf) : pc(pcCreate(conf)) {
        pcAttachMemory(pc, &mem);
        pcBiosInit(pc);
    }
    ~Machine() { pcDestroy(pc); }
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    uint8_t in(uint16_t port) { return pcIn(pc, port); }
    void out(uint16_t port, uint8_t v) { pcOut(pc, port, v); }
    void advance(uint64_t ns) { pcAdvance(pc, ns); }
    PcUartState uart(size_t i = 0) { return pcState(pc).uarts.at(i); }
    uint16_t lines() { return pcState(pc).irqLines; }
    // Unmasks everything on both controllers.
    void openPics() {
        out(0x21, 0x00);
        out(0xA1, 0x00);
    }
    // Sets a UART's rate and framing (LCR value without DLAB).
    void setLine(uint16_t base, uint16_t divisor, uint8_t lcr) {
        out(uint16_t(base + LCR), uint8_t(lcr | 0x80));
        out(uint16_t(base + DLL), uint8_t(divisor));
        out(uint16_t(base + DLM), uint8_t(divisor >> 8));
        out(uint16_t(base + LCR), lcr);
    }
    // Everything received within `ns`, read as it arrives.
    std::string collect(uint16_t base, uint64_t ns, uint64_t step = 50000) {
        std::string got;
        for (uint64_t t = 0; t < ns; t += step) {
            advance(step);
            while (in(uint16_t(base + LSR)) & 0x01) got.push_back(char(in(base)));
        }
        return got;
    }
};

}  // namespace pcsim_test

#endif
