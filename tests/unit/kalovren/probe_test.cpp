// KALOVREN's probes called directly over simulated machines: what each finds on every
// UART model and odd case, that each leaves the masks, UART registers and vectors as
// they were, that the presence test only reads, and the waits measured in ticks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kalovren/kalovren.h"
#include "pcsim/pc.h"
#include "platform/host/host_pc.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using pcsim::DeviceKind;
using pcsim::DeviceSpec;
using pcsim::LineError;
using pcsim::MachineSpec;
using pcsim::UartKind;
using pcsim::UartSpec;

namespace {
constexpr uint16_t COM1 = 0x03F8, COM2 = 0x02F8;

UartSpec uart(uint16_t base, UartKind kind, int irq = 4) {
    UartSpec u;
    u.base = base;
    u.kind = kind;
    u.irq = irq;
    return u;
}

DeviceSpec modem(bool echo, bool ok, uint64_t delayNs = 20000000) {
    DeviceSpec d;
    d.kind = DeviceKind::Modem;
    d.echo = echo;
    d.ok = ok;
    d.delayNs = delayNs;
    return d;
}

// One machine installed under the host hardware layer for the length of a test.
struct Machine {
    pcsim::Pc *pc;
    explicit Machine(const MachineSpec &conf) : pc(pcsim::pcCreate(conf)) { hostPcInstall(pc); }
    ~Machine() {
        hostPcReset();
        pcsim::pcDestroy(pc);
    }
    std::vector<pcsim::PcAccess> log() const { return pcsim::pcAccessLog(pc); }
    void clearLog() { pcsim::pcClearAccessLog(pc); }
};

MachineSpec oneUart(const UartSpec &u) {
    MachineSpec m;
    m.uarts.push_back(u);
    return m;
}

// The probe's promise: masks, IER, MCR, LCR, DLL, DLM and the ten vectors as before.
void expectRestored(pcsim::Pc *pc, const pcsim::PcState &before, uint16_t base, const std::string &what) {
    std::vector<std::string> diff = pcsim::pcStateDiff(before, pcsim::pcState(pc), pcsim::pcProbeFields(base));
    std::string all;
    for (const std::string &d : diff) all += d + "; ";
    EXPECT_TRUE(diff.empty()) << what << " changed: " << all;
}

size_t writesTo(const std::vector<pcsim::PcAccess> &log, uint16_t port, int value = -1) {
    size_t n = 0;
    for (const pcsim::PcAccess &a : log)
        if (a.write && a.port == port && (value < 0 || a.value == value)) ++n;
    return n;
}
}  // namespace

// ---------------------------------------------------------------- command line

TEST(KalovrenParse, HexPortTakesOnlyHexDigitsAndKeeps16Bits) {
    struct Case { const char *text; uint16_t value; } cases[] = {
        {"3F8", 0x03F8}, {"3f8", 0x03F8}, {"2FF", 0x02FF}, {"FFFF", 0xFFFF}, {"10000", 0x0000},
        {"123456", 0x3456}, {"0", 0}, {"", 0}, {"0x3F8", 0}, {"3F8h", 0}, {"3F8,", 0}, {"-3F8", 0},
        {"3 F8", 0}, {"g", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(parseHexPort(c.text), c.value) << "\"" << c.text << "\"";
}

// ---------------------------------------------------------------- presence and type

struct UartCase {
    const char *name;
    UartSpec conf;
    int present;
    int type;   // when present
};

class KalovrenUartModels : public ::testing::TestWithParam<UartCase> {};

TEST_P(KalovrenUartModels, PresenceReadsOnlyAndEveryProbeRestores) {
    const UartCase &c = GetParam();
    Machine m(oneUart(c.conf));
    pcsim::PcState before = pcsim::pcState(m.pc);
    m.clearLog();
    EXPECT_EQ(uartPresent(COM1), c.present);
    for (const pcsim::PcAccess &a : m.log()) {
        EXPECT_FALSE(a.write) << "uartPresent wrote " << std::hex << int(a.value) << " to port " << a.port;
        EXPECT_TRUE(a.port >= COM1 && a.port < COM1 + 8) << "uartPresent read port " << std::hex << a.port;
    }
    expectRestored(m.pc, before, COM1, "uartPresent");
    if (!c.present) return;
    // A quiet UART stays quiet: the presence test says the same a second time.
    EXPECT_EQ(uartPresent(COM1), 1);
    before = pcsim::pcState(m.pc);
    EXPECT_EQ(uartType(COM1), c.type);
    expectRestored(m.pc, before, COM1, "uartType");
    pcsim::PcState after = pcsim::pcState(m.pc);
    ASSERT_EQ(after.uarts.size(), 1u);
    // The scratch register is left inverted, FIFOs off except on a 16550A.
    if (c.type != UART_8250) {
        EXPECT_EQ(after.uarts[0].scr, uint8_t(~before.uarts[0].scr));
    }
    // The later probes on the same chip, as a run makes them.
    before = pcsim::pcState(m.pc);
    EXPECT_EQ(uartIrq(COM1), c.conf.irq == 4 ? 0x0010 : 0);
    expectRestored(m.pc, before, COM1, "uartIrq");
    before = pcsim::pcState(m.pc);
    EXPECT_EQ(modemPresent(COM1), 0);
    expectRestored(m.pc, before, COM1, "modemPresent");
}

UartSpec withRx(int waiting) {
    UartSpec u = uart(COM1, UartKind::U16550A);
    u.rxWaiting = waiting;
    return u;
}
UartSpec withError(LineError e) {
    UartSpec u = uart(COM1, UartKind::U16550A);
    u.error = e;
    return u;
}
UartSpec txStuck() {
    UartSpec u = uart(COM1, UartKind::U16550A);
    u.txStuck = true;
    return u;
}
UartSpec noisyDcd() {
    UartSpec u = uart(COM1, UartKind::U16550A);
    u.msrNoiseNs = 1000;
    return u;
}

INSTANTIATE_TEST_SUITE_P(
    Models, KalovrenUartModels,
    ::testing::Values(
        UartCase{"Nothing", uart(COM2, UartKind::U16550A), 0, 0},
        UartCase{"U8250", uart(COM1, UartKind::U8250), 1, UART_8250},
        UartCase{"U16450", uart(COM1, UartKind::U16450), 1, UART_16450},
        UartCase{"U16550", uart(COM1, UartKind::U16550), 1, UART_16550},
        UartCase{"U16550A", uart(COM1, UartKind::U16550A), 1, UART_16550A},
        UartCase{"U16650", uart(COM1, UartKind::U16650), 1, UART_16650},
        UartCase{"Fifo01", uart(COM1, UartKind::Fifo01), 1, UART_NONE},
        UartCase{"Waiting1", withRx(1), 1, UART_16550A},
        UartCase{"Waiting17", withRx(17), 1, UART_16550A},
        UartCase{"Waiting18", withRx(18), 0, 0},
        UartCase{"ErrorLatched", withError(LineError::Latched), 1, UART_16550A},
        UartCase{"ErrorStuck", withError(LineError::Stuck), 0, 0},
        UartCase{"NoisyDcd", noisyDcd(), 0, 0}),
    [](const ::testing::TestParamInfo<UartCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- register access order

// Other software relies on the order in which the probes touch the hardware, not only on
// what they find.  The accesses as text: "IN 3F9" for a read (its value is the chip's
// business), "OUT 3FC 08" for a write.  A status register that is polled shows each run
// of its reads, however long, as one "IN 3FD...": how often it is read depends on
// timing; what comes before and after does not.
std::string accessTrace(const std::vector<pcsim::PcAccess> &log, uint16_t pollPort) {
    std::string out;
    bool polling = false;
    for (const pcsim::PcAccess &a : log) {
        bool poll = !a.write && a.port == pollPort && pollPort != 0;
        if (poll && polling) continue;
        polling = poll;
        char b[24];
        if (a.write) snprintf(b, sizeof b, "%sOUT %X %02X", out.empty() ? "" : " ", a.port, a.value);
        else snprintf(b, sizeof b, "%sIN %X%s", out.empty() ? "" : " ", a.port, poll ? "..." : "");
        out += b;
    }
    return out;
}

struct OrderCase {
    const char *name;
    UartSpec conf;
    // Register values set before the probe runs, so that what it writes back shows.
    std::vector<std::pair<uint16_t, uint8_t>> preset;
    int (*probe)(uint16_t base);
    uint16_t pollPort;   // 0: every read shown
    std::string trace;
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

class KalovrenAccessOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(KalovrenAccessOrder, PortsTouchedInTheirOrder) {
    const OrderCase &c = GetParam();
    MachineSpec conf;
    conf.uarts.push_back(c.conf);
    Machine m(conf);
    for (const auto &[port, value] : c.preset) pcsim::pcOut(m.pc, port, value);
    m.clearLog();
    c.probe(COM1);
    EXPECT_EQ(accessTrace(m.log(), c.pollPort), c.trace);
}

int runUartIrq(uint16_t base) { return uartIrq(base); }

UartSpec withIrq(int irq) { return uart(COM1, UartKind::U16550A, irq); }

// Scratch register 5Ah and LCR 03h before the type test; IER 01h and MCR 03h (OUT2 off)
// before the interrupt test; 9600 bit/s 8E1 and DTR alone before the modem test.
const std::vector<std::pair<uint16_t, uint8_t>> TYPE_PRESET = {{COM1 + 7, 0x5A}, {COM1 + 3, 0x03}};
const std::vector<std::pair<uint16_t, uint8_t>> IRQ_PRESET = {{COM1 + 1, 0x01}, {COM1 + 4, 0x03}};
const std::vector<std::pair<uint16_t, uint8_t>> MODEM_PRESET = {
    {COM1 + 3, 0x80}, {COM1 + 0, 0x0C}, {COM1 + 1, 0x00}, {COM1 + 3, 0x1B}, {COM1 + 4, 0x01}};

// The interrupt test up to the UART's interrupt enable, and from its disable on; between
// them what the handler does on the line's entry.
const std::string IRQ_OPEN =
    "IN 21 IN A1 IN 3F9 IN 3FC OUT 21 BC OUT A1 FF OUT 3FC 08 OUT 21 00 OUT A1 00 OUT 3F9 02";
const std::string IRQ_CLOSE = "OUT 3F9 00 OUT 21 B8 OUT A1 9D OUT 3F9 01 OUT 3FC 03";
const std::string HANDLER_READS = "OUT 20 0B IN 20 OUT 20 0A IN 20 OUT A0 0B IN A0 OUT A0 0A IN A0";

INSTANTIATE_TEST_SUITE_P(
    Probes, KalovrenAccessOrder,
    ::testing::Values(
        OrderCase{"PresenceOnNothing", uart(COM2, UartKind::U16550A), {}, uartPresent, 0, "IN 3F9"},
        OrderCase{"PresenceOnAQuietUart", uart(COM1, UartKind::U16550A), {}, uartPresent, 0,
                  "IN 3F9 IN 3FA IN 3FC IN 3FD IN 3FD IN 3FD IN 3FE IN 3FE IN 3FA IN 3FD"},
        OrderCase{"PresenceDrainsTwoCharacters", withRx(2), {}, uartPresent, 0,
                  "IN 3F9 IN 3FA IN 3FC IN 3FD IN 3FD IN 3F8 IN 3FD IN 3F8 IN 3FD IN 3FD IN 3FE IN 3FE IN 3FA IN 3FD"},
        OrderCase{"Type8250", uart(COM1, UartKind::U8250), TYPE_PRESET, uartType, 0,
                  "IN 3FF OUT 3FF 00 IN 3FF"},
        OrderCase{"Type16450", uart(COM1, UartKind::U16450), TYPE_PRESET, uartType, 0,
                  "IN 3FF OUT 3FF A5 IN 3FF OUT 3FA 07 IN 3FA OUT 3FA 00"},
        // Offset 2 under LCR = BFh is the IIR/FCR pair: the IIR read there (01h, FIFOs off
        // and nothing pending) goes back into the FCR.
        OrderCase{"Type16550A", uart(COM1, UartKind::U16550A), TYPE_PRESET, uartType, 0,
                  "IN 3FF OUT 3FF A5 IN 3FF OUT 3FA 07 IN 3FA OUT 3FA 00 "
                  "IN 3FB OUT 3FB BF IN 3FA OUT 3FA 04 IN 3FA OUT 3FA 01 OUT 3FB 03"},
        // Under LCR = BFh offset 2 is the EFR, 00h before the test.
        OrderCase{"Type16650", uart(COM1, UartKind::U16650), TYPE_PRESET, uartType, 0,
                  "IN 3FF OUT 3FF A5 IN 3FF OUT 3FA 07 IN 3FA OUT 3FA 00 "
                  "IN 3FB OUT 3FB BF IN 3FA OUT 3FA 04 IN 3FA OUT 3FA 00 OUT 3FB 03"},
        OrderCase{"InterruptOnIrq4", withIrq(4), IRQ_PRESET, runUartIrq, 0,
                  IRQ_OPEN + " " + HANDLER_READS + " OUT 20 20 IN 3FA " + IRQ_CLOSE},
        // A slave line: the slave's end of interrupt before the master's.
        OrderCase{"InterruptOnIrq10", withIrq(10), IRQ_PRESET, runUartIrq, 0,
                  IRQ_OPEN + " " + HANDLER_READS + " OUT A0 20 OUT 20 20 IN 3FA " + IRQ_CLOSE},
        OrderCase{"InterruptNotWired", withIrq(-1), IRQ_PRESET, runUartIrq, 0, IRQ_OPEN + " " + IRQ_CLOSE},
        OrderCase{"ModemTestWithNothingAttached", uart(COM1, UartKind::U16550A), MODEM_PRESET, modemPresent, COM1 + 5,
                  "IN 3FB IN 3FC OUT 3FB 83 IN 3F8 IN 3F9 OUT 3F8 06 OUT 3F9 00 OUT 3FB 03 OUT 3FC 03 "
                  "OUT 3F8 41 IN 3FD... OUT 3F8 54 IN 3FD... OUT 3F8 0D IN 3FD... "
                  "OUT 3FB 83 OUT 3F8 0C OUT 3F9 00 OUT 3FB 1B OUT 3FC 01"}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- interrupt line

struct IrqCase {
    const char *name;
    int irq;
    uint16_t mask;
};

class KalovrenIrqLines : public ::testing::TestWithParam<IrqCase> {};

TEST_P(KalovrenIrqLines, LineFoundAndEverythingRestored) {
    const IrqCase &c = GetParam();
    Machine m(oneUart(uart(COM1, UartKind::U16550A, c.irq)));
    ASSERT_EQ(uartPresent(COM1), 1);
    pcsim::PcState before = pcsim::pcState(m.pc);
    EXPECT_EQ(uartIrq(COM1), c.mask);
    expectRestored(m.pc, before, COM1, "uartIrq");
    EXPECT_TRUE(hostIntsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, KalovrenIrqLines,
    ::testing::Values(IrqCase{"Irq3", 3, 0x0008}, IrqCase{"Irq4", 4, 0x0010}, IrqCase{"Irq5", 5, 0x0020},
                      IrqCase{"Irq7", 7, 0x0080}, IrqCase{"Irq9", 9, 0x0200}, IrqCase{"Irq10", 10, 0x0400},
                      IrqCase{"Irq15", 15, 0x8000}, IrqCase{"NotWired", -1, 0},
                      IrqCase{"Irq6OutsideCandidates", 6, 0}, IrqCase{"Irq14OutsideCandidates", 14, 0}),
    [](const ::testing::TestParamInfo<IrqCase> &i) { return std::string(i.param.name); });

// Switching OUT2 off at the end of a test lets the adapter's line float high, which
// latches a request on that line.  The next port tested must not be credited with it:
// here the second UART's interrupt output is not wired at all.
TEST(KalovrenIrq, RequestLeftByAnEarlierPortIsNotCredited) {
    MachineSpec conf;
    conf.uarts = {uart(COM2, UartKind::U16450, 3), uart(COM1, UartKind::U16550A, -1)};
    Machine m(conf);
    ASSERT_EQ(uartPresent(COM2), 1);
    EXPECT_EQ(uartIrq(COM2), 0x0008);
    ASSERT_EQ(uartPresent(COM1), 1);
    EXPECT_EQ(uartIrq(COM1), 0);
    EXPECT_EQ(uartIrq(COM1), 0);
}

// The ten vectors change only while the lines that could be the UART's are masked: all
// ten still the machine's own when the mask goes to BCh, all ten on the handler when
// every line opens, all ten back when the old mask returns.
TEST(KalovrenIrq, VectorsChangeOnlyWhileTheLinesAreMasked) {
    Machine m(oneUart(uart(COM1, UartKind::U16550A, 4)));
    static const uint8_t candidates[10] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x71, 0x72, 0x73, 0x74, 0x77};
    uint32_t original[10];
    const uint8_t *table = hostMemory();
    auto vectorAt = [table](uint8_t v) {
        uint32_t x;
        memcpy(&x, table + v * 4, 4);
        return x;
    };
    for (int i = 0; i < 10; ++i) original[i] = vectorAt(candidates[i]);
    FarPtr entry = plIsrEntry(irqCatch);
    uint32_t handler = uint32_t(entry.seg) << 16 | entry.off;
    std::string seen;
    pcsim::pcOnPortWrite(m.pc, [&](uint16_t port, uint8_t value) {
        if (port != 0x21) return;
        int own = 0, hooked = 0;
        for (int i = 0; i < 10; ++i) {
            own += vectorAt(candidates[i]) == original[i];
            hooked += vectorAt(candidates[i]) == handler;
        }
        char b[48];
        snprintf(b, sizeof b, "%02X:%s ", value, own == 10 ? "own" : hooked == 10 ? "hooked" : "mixed");
        seen += b;
    });
    EXPECT_EQ(uartIrq(COM1), 0x0010);
    pcsim::pcOnPortWrite(m.pc, nullptr);
    EXPECT_EQ(seen, "BC:own 00:hooked B8:own ");
}

// Another device requesting at the very moment the UART does: both lines are reported.
TEST(KalovrenIrq, TwoLinesAtOnce) {
    MachineSpec conf;
    conf.uarts = {uart(COM2, UartKind::U16450, 3), uart(COM1, UartKind::U16550A, 4)};
    Machine m(conf);
    // The other UART drives its line (OUT2 on), quiet for now.
    pcsim::pcOut(m.pc, COM2 + 4, 0x08);
    pcsim::PcState before = pcsim::pcState(m.pc);
    pcsim::pcOnPortWrite(m.pc, [&](uint16_t port, uint8_t value) {
        if (port == COM1 + 1 && value == 0x02) pcsim::pcOut(m.pc, COM2 + 1, 0x02);
    });
    EXPECT_EQ(uartIrq(COM1), 0x0018);
    pcsim::pcOnPortWrite(m.pc, nullptr);
    expectRestored(m.pc, before, COM1, "uartIrq");
}

// A line that keeps firing while the vectors are hooked cannot hold the test beyond its
// wait, nor leave anything changed.
TEST(KalovrenIrq, FloodingNeighbourEndsWithinTheWait) {
    MachineSpec conf;
    UartSpec flood = uart(COM2, UartKind::U16550A, 3);
    flood.device.kind = DeviceKind::Sender;
    conf.uarts = {flood, uart(COM1, UartKind::U16550A, -1)};
    Machine m(conf);
    // The neighbour interrupts for every character it receives, at 115200 bit/s.
    pcsim::pcOut(m.pc, COM2 + 3, 0x83);
    pcsim::pcOut(m.pc, COM2 + 0, 0x01);
    pcsim::pcOut(m.pc, COM2 + 1, 0x00);
    pcsim::pcOut(m.pc, COM2 + 3, 0x03);
    pcsim::pcOut(m.pc, COM2 + 1, 0x01);
    pcsim::pcOut(m.pc, COM2 + 4, 0x08);
    pcsim::PcState before = pcsim::pcState(m.pc);
    uint64_t start = pcsim::pcNow(m.pc);
    uartIrq(COM1);
    EXPECT_LE(pcsim::pcNow(m.pc) - start, 3 * pcsim::PC_TICK_NS);
    expectRestored(m.pc, before, COM1, "uartIrq");
}

// The wait is measured as the 16-bit difference of tick counts: one started at FFFFh
// lasts its two ticks like any other.
TEST(KalovrenIrq, WaitAcrossTheTickWrapLastsTwoTicks) {
    MachineSpec conf = oneUart(uart(COM1, UartKind::U16550A, -1));
    conf.tickStart = 0xFFFF;
    Machine m(conf);
    EXPECT_EQ(uartIrq(COM1), 0);
    EXPECT_EQ(plPeekW(0x40, 0x6C), 0x0001);
}

TEST(KalovrenIrq, TakenVectorsAreThoseAwayFromDosAndBios) {
    MachineSpec conf = oneUart(uart(COM1, UartKind::U16550A));
    {
        Machine m(conf);
        EXPECT_EQ(takenIrqVectors(), 0);
    }
    struct Case { uint8_t vector; uint16_t seg; uint16_t mask; } cases[] = {
        {0x0A, 0x1234, 0x0004}, {0x0B, 0x0C00, 0x0008}, {0x0C, 0x9FFF, 0x0010}, {0x0D, 0x0071, 0x0020},
        {0x0F, 0xEFFF, 0x0080}, {0x71, 0x0001, 0x0200}, {0x72, 0xF001, 0x0400}, {0x73, 0x8000, 0x0800},
        {0x74, 0x0100, 0x1000}, {0x77, 0x2000, 0x8000},
        // Not candidates: the timer, keyboard, floppy, IRQ 8, 13, 14.
        {0x08, 0x1234, 0}, {0x09, 0x1234, 0}, {0x0E, 0x1234, 0}, {0x70, 0x1234, 0}, {0x75, 0x1234, 0},
        {0x76, 0x1234, 0},
    };
    for (const Case &c : cases) {
        MachineSpec s = conf;
        pcsim::VectorSpec v;
        v.vector = c.vector;
        v.handler.seg = c.seg;
        v.handler.off = 0x0100;
        s.vectors.push_back(v);
        Machine m(s);
        pcsim::PcState before = pcsim::pcState(m.pc);
        EXPECT_EQ(takenIrqVectors(), c.mask) << "vector " << std::hex << int(c.vector) << " at " << c.seg;
        EXPECT_TRUE(pcsim::pcStateDiff(before, pcsim::pcState(m.pc), {"vector"}).empty());
    }
}

// ---------------------------------------------------------------- modem

struct ModemCase {
    const char *name;
    UartSpec conf;
    int present;
};

class KalovrenModems : public ::testing::TestWithParam<ModemCase> {};

TEST_P(KalovrenModems, AnswerSeenAndLineRestored) {
    const ModemCase &c = GetParam();
    Machine m(oneUart(c.conf));
    pcsim::PcState before = pcsim::pcState(m.pc);
    uint64_t start = pcsim::pcNow(m.pc);
    EXPECT_EQ(modemPresent(COM1), c.present);
    expectRestored(m.pc, before, COM1, "modemPresent");
    // The 2-tick settle, the reply window of 4 to 5 ticks and the replies' own length.
    EXPECT_LE(pcsim::pcNow(m.pc) - start, 12 * pcsim::PC_TICK_NS);
}

UartSpec withDevice(const DeviceSpec &d) {
    UartSpec u = uart(COM1, UartKind::U16550A);
    u.device = d;
    return u;
}
UartSpec silentLine() {
    DeviceSpec d;
    d.kind = DeviceKind::Silent;
    return withDevice(d);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, KalovrenModems,
    ::testing::Values(ModemCase{"EchoAndOk", withDevice(modem(true, true)), 1},
                      ModemCase{"EchoOnly", withDevice(modem(true, false)), 1},
                      ModemCase{"OkOnly", withDevice(modem(false, true)), 1},
                      // Answers after 200 ms: within the first character's 4-tick window.
                      ModemCase{"SlowOk", withDevice(modem(false, true, 200000000)), 1},
                      // Answers after 400 ms: the window has closed.
                      ModemCase{"TooSlow", withDevice(modem(false, true, 400000000)), 0},
                      ModemCase{"MuteModem", withDevice(modem(false, false)), 0},
                      ModemCase{"Silent", silentLine(), 0},
                      ModemCase{"NothingAttached", uart(COM1, UartKind::U16550A), 0},
                      ModemCase{"TransmitterNeverEmpties", txStuck(), 0}),
    [](const ::testing::TestParamInfo<ModemCase> &i) { return std::string(i.param.name); });

// A device that sends without pause: 255 characters kept, the 256th ends the reply.
TEST(KalovrenModem, FloodFillsTheReplyBufferAndStops) {
    DeviceSpec d;
    d.kind = DeviceKind::Sender;
    d.first = 'A';
    Machine m(oneUart(withDevice(d)));
    uint64_t start = pcsim::pcNow(m.pc);
    EXPECT_EQ(modemPresent(COM1), 1);
    ASSERT_EQ(strlen(replyBuffer), 255u);
    // Characters are taken as fast as they come: none lost between two stored ones.
    for (int i = 1; i < 255; ++i) {
        char expected = replyBuffer[i - 1] == 'Z' ? 'A' : char(replyBuffer[i - 1] + 1);
        ASSERT_EQ(replyBuffer[i], expected) << "position " << i;
    }
    EXPECT_LE(pcsim::pcNow(m.pc) - start, 8 * pcsim::PC_TICK_NS);
}

TEST(KalovrenModem, WaitTicksAcrossTheWrap) {
    MachineSpec conf = oneUart(uart(COM1, UartKind::U16550A));
    conf.tickStart = 0xFFFF;
    Machine m(conf);
    waitTicks(2);
    EXPECT_EQ(plPeekW(0x40, 0x6C), 0x0001);
}

// ---------------------------------------------------------------- board and Windows

TEST(KalovrenWindows, AnyAnswerButTheQuestionIsWindows) {
    struct Case { bool windows; uint16_t ax; int running; } cases[] = {
        {false, 0x1600, 0}, {true, 0x1680, 1}, {true, 0x0300, 1}, {true, 0x0A03, 1}, {true, 0xFFFF, 1},
    };
    for (const Case &c : cases) {
        MachineSpec s;
        s.windows = c.windows;
        s.windowsAx = c.ax;
        Machine m(s);
        EXPECT_EQ(windowsRunning(), c.running) << std::hex << c.ax;
    }
}

// Each board channel's line settings (parity, stop bits, word length, rate), one line
// per channel, as the machine's snapshot shows them.
std::string boardLineSettings(pcsim::Pc *pc) {
    std::istringstream snapshot(pcsim::pcSnapshot(pc));
    std::string line, out;
    while (std::getline(snapshot, line)) {
        if (line.rfind("board channel ", 0) != 0) continue;
        size_t end = line.find(" tx=");
        out += line.substr(0, end) + "\n";
    }
    return out;
}

TEST(KalovrenBoard, CountInfoAndChannelsThroughTheDriver) {
    MachineSpec s;
    s.board.present = true;
    s.board.channels = 4;
    s.board.first = 8;
    s.board.port = 0x0320;
    s.board.irq = 10;
    s.board.address = 0xD800;
    s.board.modems = {1, 3};
    Machine m(s);
    uint16_t count = 0, first = 0;
    ASSERT_EQ(digiBoardCount(&count, &first), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(first, 8);
    uint16_t port = 0, address = 0;
    uint8_t irq = 0;
    ASSERT_EQ(digiBoardInfo(first, &port, &irq, &address), 1);
    EXPECT_EQ(port, 0x0320);
    EXPECT_EQ(irq, 10);
    EXPECT_EQ(address, 0xD800);
    std::string linesBefore = boardLineSettings(m.pc);
    digiBoardMode = 1;
    int found[4];
    for (int i = 0; i < 4; ++i) found[i] = modemPresent(static_cast<uint16_t>(first + i));
    digiBoardMode = 0;
    EXPECT_EQ(found[0], 0);
    EXPECT_EQ(found[1], 1);
    EXPECT_EQ(found[2], 0);
    EXPECT_EQ(found[3], 1);
    // The test runs at 19200 bit/s; each channel gets back the settings it had.
    EXPECT_EQ(boardLineSettings(m.pc), linesBefore);
}

TEST(KalovrenBoard, NoDriverAnswersFailure) {
    Machine m{MachineSpec()};
    uint16_t count = 0, first = 0;
    EXPECT_EQ(digiBoardCount(&count, &first), 0);
}

// ---------------------------------------------------------------- whole runs

namespace {
struct ScratchDir {
    fs::path path, old;
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "kalprobe.XXXXXX").string();
        path = mkdtemp(tmpl.data());
        old = fs::current_path();
        fs::current_path(path);
    }
    ~ScratchDir() {
        fs::current_path(old);
        fs::remove_all(path);
    }
    std::string read(const char *name) const {
        std::ifstream f(path / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

int runKalovren(std::vector<std::string> args) {
    args.insert(args.begin(), "kalovren");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return kalMain(static_cast<int>(args.size()), argv.data());
}
}  // namespace

// The interrupt test is repeated once when it sees nothing, and only then.
TEST(KalovrenRun, SecondInterruptTestOnlyWhenTheFirstSawNothing) {
    MachineSpec conf;
    conf.uarts = {uart(COM2, UartKind::U16450, 3), uart(COM1, UartKind::U16550A, -1)};
    Machine m(conf);
    ScratchDir dir;
    EXPECT_EQ(runKalovren({"/F"}), 0);
    EXPECT_EQ(writesTo(m.log(), COM2 + 1, 0x02), 1u);
    EXPECT_EQ(writesTo(m.log(), COM1 + 1, 0x02), 2u);
    EXPECT_EQ(dir.read("kalovren.ini"),
              "[KALOVREN]\r\nCOUNT=2\r\nPORT1=02F8\r\nTYPE1=16450\r\nIRQ1=3\r\n"
              "PORT2=03F8\r\nTYPE2=16550A\r\nIRQ2=?\r\n");
}

// Bad command lines are refused before any port is touched.
TEST(KalovrenRun, BadCommandLineTouchesNoPort) {
    Machine m{pcsim::pcDefaultMachine()};
    ScratchDir dir;
    for (std::vector<std::string> args : {std::vector<std::string>{"/X"}, {"/"}, {"/M", "FF"}, {"3F8", "10000"},
                                          {"/F", "0x3F8"}, {"/? ", "/Q"}}) {
        m.clearLog();
        fflush(stdout);
        EXPECT_EQ(runKalovren(args), 1) << args[0];
        EXPECT_TRUE(m.log().empty()) << args[0];
    }
    EXPECT_FALSE(fs::exists(dir.path / "kalovren.ini"));
}

// The scan never touches the video adapters' range and stops at the 32nd UART.
TEST(KalovrenRun, ScanSkipsVideoRangeAndStopsAt32) {
    MachineSpec conf;
    for (uint16_t base = 0x100; conf.uarts.size() < 34; base += 8)
        if (base < 0x3B0 || base >= 0x3E0) conf.uarts.push_back(uart(base, UartKind::U16450, 5));
    Machine m(conf);
    ScratchDir dir;
    EXPECT_EQ(runKalovren({"/F"}), 0);
    std::string report = dir.read("kalovren.ini");
    EXPECT_NE(report.find("COUNT=32\r\n"), std::string::npos);
    EXPECT_NE(report.find("PORT32=01F8\r\nTYPE32=16450\r\nIRQ32=5\r\n"), std::string::npos) << report;
    for (const pcsim::PcAccess &a : m.log()) {
        EXPECT_FALSE(a.port >= 0x3B0 && a.port < 0x3E0) << std::hex << a.port;
        EXPECT_LT(a.port, 0x200) << "scanned past the 32nd UART: " << std::hex << a.port;
    }
}

TEST(KalovrenRun, ScanOfAnEmptyMachineTouchesOnlyItsAddresses) {
    Machine m{MachineSpec()};
    ScratchDir dir;
    EXPECT_EQ(runKalovren({"/F", "/V"}), 0);
    EXPECT_EQ(dir.read("kalovren.ini"), "[KALOVREN]\r\nVECTORS=0000\r\nCOUNT=0\r\n");
    std::vector<uint16_t> bases;
    for (const pcsim::PcAccess &a : m.log()) {
        EXPECT_FALSE(a.write);
        EXPECT_FALSE(a.port >= 0x3B0 && a.port < 0x3E0) << std::hex << a.port;
        if (bases.empty() || bases.back() != (a.port & 0xFFF8)) bases.push_back(a.port & 0xFFF8);
    }
    EXPECT_EQ(bases.size(), 90u);
}
