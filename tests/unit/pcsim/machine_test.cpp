// Machine descriptions (good and bad lines), the built-in machine, and the test views:
// snapshots that change nothing, state differences and the access log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "machine_fixture.h"

namespace pcsim_test {
namespace {

struct GoodCase {
    const char *text;
    std::function<void(const MachineSpec &)> check;
};

TEST(MachineDescription, GoodLines) {
    const GoodCase cases[] = {
        {"uart 3F8 16550A irq 4 modem delay 20ms",
         [](const MachineSpec &m) {
             ASSERT_EQ(m.uarts.size(), 1u);
             const UartSpec &u = m.uarts[0];
             EXPECT_EQ(u.base, 0x3F8);
             EXPECT_EQ(u.kind, UartKind::U16550A);
             EXPECT_EQ(u.irq, 4);
             EXPECT_EQ(u.device.kind, DeviceKind::Modem);
             EXPECT_TRUE(u.device.echo);
             EXPECT_TRUE(u.device.ok);
             EXPECT_EQ(u.device.delayNs, 20 * MS);
         }},
        {"UART 2f8 16450 irq=3 device=modem(ok,delay=250 ms)  # COM2",
         [](const MachineSpec &m) {
             const UartSpec &u = m.uarts.at(0);
             EXPECT_EQ(u.base, 0x2F8);
             EXPECT_EQ(u.kind, UartKind::U16450);
             EXPECT_FALSE(u.device.echo);
             EXPECT_TRUE(u.device.ok);
             EXPECT_EQ(u.device.delayNs, 250 * MS);
         }},
        {"\n  # a comment\n\nuart 3E8 8250 irq none sender first 58 rx 5 error latched txstuck msrnoise 1us\n"
         "uart 2E8 fifo01 silent error stuck\nuart 100 none",
         [](const MachineSpec &m) {
             ASSERT_EQ(m.uarts.size(), 3u);
             const UartSpec &u = m.uarts[0];
             EXPECT_EQ(u.irq, -1);
             EXPECT_EQ(u.device.kind, DeviceKind::Sender);
             EXPECT_EQ(u.device.first, 0x58);
             EXPECT_EQ(u.rxWaiting, 5);
             EXPECT_EQ(u.error, LineError::Latched);
             EXPECT_TRUE(u.txStuck);
             EXPECT_EQ(u.msrNoiseNs, 1000u);
             EXPECT_EQ(m.uarts[1].kind, UartKind::Fifo01);
             EXPECT_EQ(m.uarts[1].device.kind, DeviceKind::Silent);
             EXPECT_EQ(m.uarts[1].error, LineError::Stuck);
             EXPECT_EQ(m.uarts[2].kind, UartKind::None);
         }},
        {"uart 3F8 16650 modem mute",
         [](const MachineSpec &m) {
             EXPECT_FALSE(m.uarts.at(0).device.echo);
             EXPECT_FALSE(m.uarts.at(0).device.ok);
         }},
        {"board channels 4 first 8 port 320 irq 10 address D800 modems 1 3 modem echo delay 5ms",
         [](const MachineSpec &m) {
             EXPECT_TRUE(m.board.present);
             EXPECT_EQ(m.board.channels, 4);
             EXPECT_EQ(m.board.first, 8);
             EXPECT_EQ(m.board.port, 0x320);
             EXPECT_EQ(m.board.irq, 10);
             EXPECT_EQ(m.board.address, 0xD800);
             EXPECT_EQ(m.board.modems, (std::vector<int>{1, 3}));
             EXPECT_TRUE(m.board.modem.echo);
             EXPECT_FALSE(m.board.modem.ok);
             EXPECT_EQ(m.board.modem.delayNs, 5 * MS);
         }},
        {"windows ax=1680\nvector 0C 1234:0100\nvector 77 F000:FF53\npic master-mask=FF slave-mask 00\nticks FFFF",
         [](const MachineSpec &m) {
             EXPECT_TRUE(m.windows);
             EXPECT_EQ(m.windowsAx, 0x1680);
             ASSERT_EQ(m.vectors.size(), 2u);
             EXPECT_EQ(m.vectors[0].vector, 0x0C);
             EXPECT_EQ(m.vectors[0].handler.seg, 0x1234);
             EXPECT_EQ(m.vectors[0].handler.off, 0x0100);
             EXPECT_EQ(m.vectors[1].handler.seg, 0xF000);
             EXPECT_EQ(m.masterMask, 0xFF);
             EXPECT_EQ(m.slaveMask, 0x00);
             EXPECT_EQ(m.tickStart, 0xFFFFu);
         }},
        {"irqsource irq 5 period 10ms width 1ms start 5ms count 3\nirqsource irq=3 period=20us",
         [](const MachineSpec &m) {
             ASSERT_EQ(m.irqSources.size(), 2u);
             EXPECT_EQ(m.irqSources[0].irq, 5);
             EXPECT_EQ(m.irqSources[0].periodNs, 10 * MS);
             EXPECT_EQ(m.irqSources[0].widthNs, 1 * MS);
             EXPECT_EQ(m.irqSources[0].startNs, 5 * MS);
             EXPECT_EQ(m.irqSources[0].count, 3u);
             EXPECT_EQ(m.irqSources[1].periodNs, 20000u);
         }},
        {"", [](const MachineSpec &m) {
             EXPECT_TRUE(m.uarts.empty());
             EXPECT_FALSE(m.board.present);
             EXPECT_FALSE(m.windows);
         }},
    };
    for (const GoodCase &c : cases) {
        MachineSpec conf;
        std::string error;
        ASSERT_TRUE(pcParseMachine(c.text, &conf, &error)) << c.text << ": " << error;
        SCOPED_TRACE(c.text);
        c.check(conf);
    }
}

TEST(MachineDescription, BadLinesNameLineAndReason) {
    struct Case { const char *text, *error; } cases[] = {
        {"uart 3F9 16550A", "line 1: bad UART base address '3F9' (hexadecimal, a multiple of 8)"},
        {"# COM1\nuart 3F8 16551", "line 2: unknown UART type 16551"},
        {"uart 3F8 16550A irq 16", "line 1: bad irq '16' (0 to 15)"},
        {"uart 3F8 16550A irq", "line 1: irq needs a value"},
        {"uart 3F8 16550A\n\nuart 3F8 8250", "line 3: a second UART at 3F8"},
        {"uart 20 16450", "line 1: UART base 20 collides with an interrupt controller"},
        {"uart 3F8", "line 1: uart needs a base address and a type"},
        {"uart 3F8 16550A modem delay 20", "line 1: bad modem delay time '20' (a number and ns, us, ms or s)"},
        {"uart 3F8 16550A device phone", "line 1: unknown device 'phone'"},
        {"uart 3F8 16550A modem silent", "line 1: a second device on one line"},
        {"uart 3F8 16550A modem mute ok", "line 1: a mute modem neither echoes nor answers ok"},
        {"uart 3F8 16550A colour blue", "line 1: unknown uart option 'colour'"},
        {"uart 3F8 16550A error sometimes", "line 1: error needs latched, stuck or none"},
        {"uart 3F8 (16550A", "line 1: unbalanced parentheses"},
        {"board channels 4 modems 4", "line 1: modem channel 4 is not on the board"},
        {"board channels 4\nboard channels 2", "line 2: a second board"},
        {"board first 65535 channels 2", "line 1: board channels beyond FFFFh"},
        {"windows", "line 1: windows ax needs a value"},
        {"windows ax 12345", "line 1: bad windows ax '12345' (hexadecimal, up to FFFFh)"},
        {"vector 0C 1234", "line 1: vector needs a vector number and SSSS:OOOO"},
        {"irqsource period 10ms", "line 1: irqsource needs irq N"},
        {"irqsource irq 5 period 1ms width 2ms", "line 1: irqsource width must be shorter than its period"},
        {"pic mask FF", "line 1: unknown pic option 'mask'"},
        {"printer 378", "line 1: unknown statement 'printer'"},
    };
    for (const Case &c : cases) {
        MachineSpec conf;
        std::string error;
        EXPECT_FALSE(pcParseMachine(c.text, &conf, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(pcCreateFromText(c.text, &error), nullptr);
    }
}

TEST(MachineDescription, FromFile) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("pcsim_machine_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string error;
    fs::path missing = dir / "missing.pcm";
    EXPECT_EQ(pcCreateFromFile(missing.c_str(), &error), nullptr);
    EXPECT_EQ(error, missing.string() + ": cannot be read");
    fs::path bad = dir / "bad.pcm";
    std::ofstream(bad) << "uart 3F8 16550A irq 4\nuart 2F8 16451\n";
    EXPECT_EQ(pcCreateFromFile(bad.c_str(), &error), nullptr);
    EXPECT_EQ(error, bad.string() + ": line 2: unknown UART type 16451");
    fs::path good = dir / "good.pcm";
    std::ofstream(good) << "uart 2F8 16650 irq 3\r\nuart 3F8 8250 irq 5\r\n";
    Pc *pc = pcCreateFromFile(good.c_str(), &error);
    ASSERT_NE(pc, nullptr) << error;
    PcState s = pcState(pc);
    ASSERT_EQ(s.uarts.size(), 2u);
    EXPECT_EQ(s.uarts[0].kind, "16650");
    EXPECT_EQ(s.uarts[1].kind, "8250");
    EXPECT_EQ(s.uarts[1].irq, 5);
    pcDestroy(pc);
    fs::remove_all(dir);
}

TEST(MachineDescription, DefaultMachine) {
    Pc *pc = pcCreateDefault();
    PcState s = pcState(pc);
    struct Want { uint16_t base; const char *kind; int irq; } want[] = {
        {0x3F8, "16550A", 4}, {0x2F8, "16450", 3}, {0x3E8, "8250", 4}, {0x2E8, "16550", 3}};
    ASSERT_EQ(s.uarts.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.uarts[i].base, want[i].base);
        EXPECT_EQ(s.uarts[i].kind, want[i].kind);
        EXPECT_EQ(s.uarts[i].irq, want[i].irq);
    }
    MachineSpec conf = pcDefaultMachine();
    EXPECT_EQ(conf.uarts[0].device.kind, DeviceKind::Modem);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(conf.uarts[i].device.kind, DeviceKind::None);
    EXPECT_FALSE(conf.board.present);
    EXPECT_FALSE(conf.windows);
    // The commented form of the built-in machine describes the same machine.
    MachineSpec parsed;
    std::string error;
    ASSERT_TRUE(pcParseMachine("uart 3F8 16550A irq 4 modem delay 10ms\nuart 2F8 16450 irq 3\n"
                               "uart 3E8 8250 irq 4\nuart 2E8 16550 irq 3\n",
                               &parsed, &error));
    Pc *other = pcCreate(parsed);
    EXPECT_EQ(pcSnapshot(other), pcSnapshot(pc));
    pcDestroy(other);
    pcDestroy(pc);
}

// ---------------------------------------------------------------- test views

// A machine with something pending everywhere a read could disturb it.
MachineSpec busyMachine() {
    MachineSpec conf;
    UartSpec a = uartSpec(COM1, UartKind::U16550A, 4);
    a.rxWaiting = 3;
    a.error = LineError::Latched;
    a.msrNoiseNs = 3000;
    UartSpec b = uartSpec(COM2, UartKind::U16450, 3);
    b.device.kind = DeviceKind::Sender;
    conf.uarts = {a, b};
    conf.board.present = true;
    conf.board.modems = {0};
    return conf;
}

// The same program run twice, once with snapshots and state reads between every step:
// every value read and the final state agree.
TEST(TestViews, SnapshotsChangeNothing) {
    Machine quiet(busyMachine()), watched(busyMachine());
    auto script = [](Machine &m, const std::function<void()> &look) {
        std::vector<uint8_t> seen;
        m.out(COM1 + IER, 0x0F);
        m.out(COM1 + MCR, 0x08);
        m.out(COM2 + IER, 0x03);
        m.out(COM2 + MCR, 0x08);
        m.out(0x21, 0x00);
        m.out(0x20, 0x0B);
        for (int i = 0; i < 12; ++i) {
            look();
            m.advance(700000);
            look();
            for (uint16_t port : {uint16_t(COM1 + IIR), uint16_t(COM1 + LSR), uint16_t(COM1 + RBR),
                                  uint16_t(COM1 + MSR), uint16_t(COM2 + IIR), uint16_t(COM2 + RBR),
                                  uint16_t(0x20)}) {
                seen.push_back(m.in(port));
                look();
            }
            seen.push_back(uint8_t(pcIntAck(m.pc)));
            look();
            m.out(0x20, 0x20);
        }
        return seen;
    };
    std::vector<uint8_t> a = script(quiet, [] {});
    std::vector<uint8_t> b = script(watched, [&] {
        std::string s1 = pcSnapshot(watched.pc);
        pcState(watched.pc);
        EXPECT_EQ(pcSnapshot(watched.pc), s1);
    });
    EXPECT_EQ(a, b);
    EXPECT_EQ(pcSnapshot(quiet.pc), pcSnapshot(watched.pc));
    EXPECT_TRUE(pcStateDiff(pcState(quiet.pc), pcState(watched.pc)).empty());
}

TEST(TestViews, StateDiffNamesFieldsAndFilters) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A, 4)));
    PcState before = pcState(m.pc);
    m.out(COM1 + IER, 0x02);
    m.out(0x21, 0xA8);
    std::vector<std::string> all = pcStateDiff(before, pcState(m.pc));
    auto has = [&](const std::vector<std::string> &v, const std::string &s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    EXPECT_TRUE(has(all, "uart 03F8 ier: 00 -> 02"));
    EXPECT_TRUE(has(all, "pic master imr: B8 -> A8"));
    EXPECT_TRUE(has(all, "uart 03F8 iir: 01 -> 02"));
    std::vector<std::string> probe = pcStateDiff(before, pcState(m.pc), pcProbeFields(COM1));
    EXPECT_EQ(probe, (std::vector<std::string>{"pic master imr: B8 -> A8", "uart 03F8 ier: 00 -> 02"}));
    EXPECT_EQ(pcProbeFields(COM1).size(), 17u);
}

TEST(TestViews, AccessLog) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16450, 4)));
    pcClearAccessLog(m.pc);
    m.out(COM1 + SCR, 0x5A);
    m.advance(5000);
    EXPECT_EQ(m.in(COM1 + SCR), 0x5A);
    EXPECT_EQ(m.in(0x300), 0xFF);
    pcSetAccessLogging(m.pc, false);
    m.in(COM1);
    pcSetAccessLogging(m.pc, true);
    const std::vector<PcAccess> &log = pcAccessLog(m.pc);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].port, COM1 + SCR);
    EXPECT_EQ(log[0].value, 0x5A);
    EXPECT_EQ(log[0].when, 0u);
    EXPECT_FALSE(log[1].write);
    EXPECT_EQ(log[1].when, 5000u);
    EXPECT_EQ(log[2].port, 0x300);
    EXPECT_EQ(log[2].value, 0xFF);
}

// A program polling a port for minutes: the log keeps the newest accesses within its
// limit and counts the ones it let go; a clear starts both afresh.
TEST(TestViews, AccessLogIsBounded) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16450, 4)));
    pcClearAccessLog(m.pc);
    pcSetAccessLogLimit(m.pc, 8);
    for (int i = 0; i < 100; i++) m.out(COM1 + SCR, uint8_t(i));
    const std::vector<PcAccess> &log = pcAccessLog(m.pc);
    ASSERT_GE(log.size(), 4u);
    ASSERT_LE(log.size(), 8u);
    EXPECT_EQ(pcAccessLogDropped(m.pc) + log.size(), 100u);
    for (size_t i = 0; i < log.size(); i++) EXPECT_EQ(log[i].value, 100 - log.size() + i) << "the newest, in order";
    pcClearAccessLog(m.pc);
    EXPECT_EQ(pcAccessLogDropped(m.pc), 0u);
    EXPECT_TRUE(pcAccessLog(m.pc).empty());
}

// Another device acting at the instant of a write: it sees the write already done, its
// own writes reach the machine and the log but do not call it again, and an empty
// function removes it.
TEST(TestViews, PortWriteHook) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16450, 4)));
    std::vector<std::pair<uint16_t, uint8_t>> seen;
    uint8_t scratchSeen = 0;
    pcOnPortWrite(m.pc, [&](uint16_t port, uint8_t value) {
        seen.push_back({port, value});
        scratchSeen = m.in(COM1 + SCR);
        m.out(COM1 + SCR, uint8_t(value + 1));
    });
    pcClearAccessLog(m.pc);
    m.out(COM1 + SCR, 0x40);
    EXPECT_EQ(scratchSeen, 0x40) << "the write reached the chip before the hook ran";
    EXPECT_EQ(m.in(COM1 + SCR), 0x41) << "the hook's own write reached the chip";
    EXPECT_EQ((std::vector<std::pair<uint16_t, uint8_t>>{{COM1 + SCR, 0x40}}), seen) << "called once, not for its own write";
    EXPECT_EQ(pcAccessLog(m.pc).size(), 4u) << "program write, hook read, hook write, read back";

    pcOnPortWrite(m.pc, {});
    m.out(COM1 + SCR, 0x10);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(m.in(COM1 + SCR), 0x10);
}

}  // namespace
}  // namespace pcsim_test
