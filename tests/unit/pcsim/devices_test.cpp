// Devices at the far end of a line over simulated time (modem, silent line, sender),
// the multiport board's driver on INT 14h, the BIOS serial services and Windows' answer
// on INT 2Fh.
#include <gtest/gtest.h>

#include "machine_fixture.h"

namespace pcsim_test {
namespace {

DeviceSpec modem(bool echo, bool ok, uint64_t delayNs) {
    DeviceSpec d;
    d.kind = DeviceKind::Modem;
    d.echo = echo;
    d.ok = ok;
    d.delayNs = delayNs;
    return d;
}

void send(Machine &m, uint16_t base, const std::string &text) {
    for (char ch : text) {
        while (!(m.in(uint16_t(base + LSR)) & 0x20)) m.advance(10000);
        m.out(base, uint8_t(ch));
    }
    while (!(m.in(uint16_t(base + LSR)) & 0x40)) m.advance(10000);
}

struct ModemCase {
    const char *name;
    DeviceSpec device;
    uint16_t divisor;
    uint8_t lcr, mcr;
    const char *command;
    const char *reply;
};

TEST(LineDevices, ModemAnswersAfterItsDelay) {
    const ModemCase cases[] = {
        {"echo and ok", modem(true, true, 20 * MS), 6, 0x03, 0x03, "AT\r", "AT\r\r\nOK\r\n"},
        {"echo only", modem(true, false, 20 * MS), 6, 0x03, 0x03, "AT\r", "AT\r"},
        {"ok only", modem(false, true, 20 * MS), 6, 0x03, 0x03, "AT\r", "\r\nOK\r\n"},
        {"mute", modem(false, false, 20 * MS), 6, 0x03, 0x03, "AT\r", ""},
        {"not a command", modem(true, true, 20 * MS), 6, 0x03, 0x03, "XY\r", "XY\r"},
        {"lower case", modem(false, true, 20 * MS), 6, 0x03, 0x03, "at\r", "\r\nOK\r\n"},
        {"autobauds to 2400 7E1", modem(false, true, 20 * MS), 48, 0x1A, 0x03, "AT\r", "\r\nOK\r\n"},
        {"5-bit words are noise", modem(true, true, 20 * MS), 6, 0x00, 0x03, "AT\r", ""},
        {"no DTR", modem(true, true, 20 * MS), 6, 0x03, 0x02, "AT\r", ""},
    };
    for (const ModemCase &c : cases) {
        UartSpec u = uartSpec(COM1, UartKind::U16550A);
        u.device = c.device;
        Machine m(oneUart(u));
        m.setLine(COM1, c.divisor, c.lcr);
        m.out(COM1 + MCR, c.mcr);
        send(m, COM1, c.command);
        EXPECT_EQ(m.collect(COM1, 15 * MS), "") << c.name;   // within the delay
        std::string reply = m.collect(COM1, 200 * MS);
        if (c.lcr == 0x1A)
            for (char &ch : reply) ch &= 0x7F;
        EXPECT_EQ(reply, c.reply) << c.name;
        EXPECT_EQ(m.in(COM1 + LSR) & 0x1E, 0) << c.name;   // clean characters
        EXPECT_EQ(m.in(COM1 + MSR) & 0xF0, 0x30) << c.name;   // CTS, DSR
    }
}

// The receiver set to another rate than the sender: garbage with a framing error.
TEST(LineDevices, MismatchedRateGivesFramingErrors) {
    UartSpec u = uartSpec(COM1, UartKind::U16450);
    u.device = modem(true, false, 0);
    Machine m(oneUart(u));
    m.setLine(COM1, 6, 0x03);
    m.out(COM1 + MCR, 0x03);
    send(m, COM1, "A");
    m.setLine(COM1, 12, 0x03);
    m.advance(5 * MS);
    EXPECT_EQ(m.in(COM1 + LSR) & 0x09, 0x09);
}

TEST(LineDevices, SilentLineAndSender) {
    UartSpec silent = uartSpec(COM1, UartKind::U16550A);
    silent.device.kind = DeviceKind::Silent;
    {
        Machine m(oneUart(silent));
        m.out(COM1 + MCR, 0x03);
        send(m, COM1, "AT\r");
        EXPECT_EQ(m.collect(COM1, 500 * MS), "");
        EXPECT_EQ(m.in(COM1 + MSR) & 0xF0, 0x30);
    }
    struct Case { uint8_t first; uint16_t divisor; uint64_t ns; const char *got; } cases[] = {
        {'A', 12, 10 * MS, "ABCDEFGHI"},        // 9600 bit/s: 1.04 ms a character
        {'X', 12, 10 * MS, "XYZABCDEF"},
        {'A', 1, 1 * MS, "ABCDEFGHIJK"},        // 115200 bit/s: 86.8 us a character
    };
    for (const Case &c : cases) {
        UartSpec u = uartSpec(COM1, UartKind::U16550A);
        u.device.kind = DeviceKind::Sender;
        u.device.first = c.first;
        Machine m(oneUart(u));
        m.setLine(COM1, c.divisor, 0x03);
        // Read as fast as characters come, from the moment the rate is set.
        EXPECT_EQ(m.collect(COM1, c.ns, 5000), c.got) << c.got;
    }
}

// ---------------------------------------------------------------- INT 14h, INT 2Fh

PcRegs regs(uint16_t ax, uint16_t dx, uint16_t bx = 0, uint16_t cx = 0) {
    PcRegs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    return r;
}

MachineSpec boardMachine() {
    MachineSpec s;
    s.uarts = {uartSpec(COM1, UartKind::U16550A)};
    s.board.present = true;
    s.board.channels = 4;
    s.board.first = 8;
    s.board.port = 0x0320;
    s.board.irq = 10;
    s.board.address = 0xD800;
    s.board.modems = {1, 3};
    return s;
}

TEST(Board, DriverRequests) {
    struct Case {
        const char *name;
        PcRegs in;
        uint16_t ax, bx, cx, dx;
    } cases[] = {
        {"board count", regs(0x0601, 0x0004), 0x0004, 0, 0, 0x0008},
        {"board count, other DX", regs(0x0601, 0x0005), 0xFF01, 0, 0, 0x0005},
        {"board info", regs(0x0602, 0x0008), 0x0A02, 0xD800, 0, 0x0320},
        {"board info, not the first", regs(0x0602, 0x0009), 0xFF02, 0, 0, 0x0009},
        {"unknown board request", regs(0x0607, 0x0008), 0xFF07, 0, 0, 0x0008},
        {"line settings after reset", regs(0x0C00, 0x0008), 0x0000, 0x0000, 0x0307, 0x0008},
        {"before sending", regs(0x1300, 0x0009), 0x0000, 0, 0, 0x0009},
        {"after the test", regs(0x0B00, 0x000B), 0x0000, 0, 0, 0x000B},
        {"unknown channel request", regs(0x0500, 0x0008), 0xFF00, 0, 0, 0x0008},
        {"status, modem channel", regs(0x0300, 0x0009), 0x6030, 0, 0, 0x0009},
        {"status, empty channel", regs(0x0300, 0x0008), 0x6000, 0, 0, 0x0008},
        {"receive, nothing there", regs(0x0200, 0x0008), 0x8000, 0, 0, 0x0008},
        // Below the board's first channel: the BIOS, which has no COM8.
        {"not a board channel", regs(0x0300, 0x0007), 0x8000, 0, 0, 0x0007},
    };
    for (const Case &c : cases) {
        Machine m(boardMachine());
        PcRegs r = c.in;
        pcInt14(m.pc, r);
        EXPECT_EQ(r.ax, c.ax) << c.name;
        EXPECT_EQ(r.bx, c.bx) << c.name;
        EXPECT_EQ(r.cx, c.cx) << c.name;
        EXPECT_EQ(r.dx, c.dx) << c.name;
    }
    Machine none(oneUart(uartSpec(COM1, UartKind::U16550A)));
    PcRegs r = regs(0x0601, 0x0004);
    pcInt14(none.pc, r);
    EXPECT_EQ(r.ax >> 8, 0xFF);
}

// The modem test's sequence through the driver: save, set 19200 8N1, send, collect,
// restore.
TEST(Board, ChannelsExchangeWithTheirModems) {
    for (uint16_t channel = 8; channel < 12; ++channel) {
        Machine m(boardMachine());
        PcRegs saved = regs(0x0C00, channel);
        pcInt14(m.pc, saved);
        PcRegs r = regs(0x0400, channel, 0x0000, 0x0308);
        pcInt14(m.pc, r);
        for (char ch : std::string("AT\r")) {
            r = regs(uint16_t(0x0100 | uint8_t(ch)), channel);
            pcInt14(m.pc, r);
        }
        std::string got;
        for (int step = 0; step < 200; ++step) {
            m.advance(MS);
            for (;;) {
                r = regs(0x0300, channel);
                pcInt14(m.pc, r);
                if (!(r.ax & 0x0100)) break;
                r = regs(0x0200, channel);
                pcInt14(m.pc, r);
                EXPECT_EQ(r.ax >> 8, 0);
                got.push_back(char(r.ax));
            }
        }
        bool hasModem = channel == 9 || channel == 11;
        EXPECT_EQ(got, hasModem ? "AT\r\r\nOK\r\n" : "") << channel;
        r = saved;
        r.ax = 0x0400;
        r.dx = channel;
        pcInt14(m.pc, r);
        r = regs(0x0C00, channel);
        pcInt14(m.pc, r);
        EXPECT_EQ(r.bx, saved.bx);
        EXPECT_EQ(r.cx, saved.cx);
    }
}

// Without a board, INT 14h is the BIOS's serial services on the data area's ports.
TEST(BiosSerial, InitialiseAndStatus) {
    Machine m(oneUart(uartSpec(COM1, UartKind::U16550A)));
    PcRegs r = regs(0x00E3, 0);                  // 9600 bit/s, no parity, 1 stop, 8 bits
    pcInt14(m.pc, r);
    EXPECT_EQ(r.ax, 0x6000);
    PcUartState s = m.uart();
    EXPECT_EQ(s.lcr, 0x03);
    EXPECT_EQ(s.dll, 0x0C);
    EXPECT_EQ(s.dlm, 0x00);
    r = regs(0x0300, 1);                         // no COM2 on this machine: time-out
    pcInt14(m.pc, r);
    EXPECT_EQ(r.ax >> 8, 0x80);
}

TEST(Windows, MultiplexAnswer) {
    struct Case { bool windows; uint16_t windowsAx, ax, result; } cases[] = {
        {false, 0x1600, 0x1600, 0x1600}, {true, 0x1680, 0x1600, 0x1680}, {true, 0x0A03, 0x1600, 0x0A03},
        {true, 0x1680, 0x1234, 0x1234},  // other functions pass unanswered
    };
    for (const Case &c : cases) {
        MachineSpec s;
        s.windows = c.windows;
        s.windowsAx = c.windowsAx;
        Machine m(s);
        PcRegs r = regs(c.ax, 0);
        pcInt2F(m.pc, r);
        EXPECT_EQ(r.ax, c.result) << std::hex << c.windowsAx << " " << c.ax;
    }
}

}  // namespace
}  // namespace pcsim_test
