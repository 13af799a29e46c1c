// Whole runs of KALOVREN: machine, command line, and the exact bytes expected on the
// console and in "kalovren.ini", with the exit status.  One table serves the host build
// (kalMain over the host hardware layer) and KALOVREN.COM under dosrun: both must give
// these bytes on these machines.  checkRun holds what every run must also keep: no port
// touched by a bad command line, nothing read or written in the video adapters' range,
// and every mask, UART register and vector a probe may change as it was before.
#ifndef TESTS_UNIT_KALOVREN_RUN_CASES_H
#define TESTS_UNIT_KALOVREN_RUN_CASES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pcsim/pc.h"

namespace kalcases {

struct RunCase {
    const char *name = "";
    std::string machine;                 // machine description text
    std::vector<std::string> args;
    int status = 0;
    std::optional<std::string> console;  // none: not compared
    std::optional<std::string> report;   // none: "kalovren.ini" must not exist
    bool blockReport = false;            // a directory named kalovren.ini stands in the way
    std::optional<std::string> oldReport; // a kalovren.ini from an earlier run, these bytes
    bool touchesNoPort = false;          // refused before the hardware is looked at
    // (base, number of times 02h was written to its IER): the interrupt test runs a
    // second time only when the first saw nothing.
    std::vector<std::pair<uint16_t, int>> interruptTests;
    // Simulated length of the run in BIOS ticks, when it matters.
    double minTicks = 0, maxTicks = 1e9;
    // Run on the machine after the CPU has attached to it and before the state is
    // taken: for what a description cannot say, such as another device acting at the
    // instant the program writes a port (pcsim::pcOnPortWrite).
    std::function<void(pcsim::Pc *)> setup;
};

// Test names say which case failed; the bytes of the struct would not.
inline void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

// What a harness brings back from one run.
struct RunOutcome {
    int status = -1;
    std::string console;
    bool reportExists = false;
    std::string report;
    std::vector<pcsim::PcAccess> log;    // the run's port accesses
    pcsim::PcState before, after;
    uint64_t elapsedNs = 0;
};

inline const std::string BANNER =
    "KALOVREN UART Detection Utility\r\n"
    "Version  2.02.00  Built Oct 13 1995 10:48:09\r\n"
    "Copyright (C) 1995 Velmo Communications Inc. All rights reserved.\r\n\r\n";
inline const std::string USAGE =
    "Usage: KALOVREN [options] [port1]...[port8]\r\n"
    "KALOVREN options:\r\n"
    "/M     Do modem prescence detection on ports\r\n"
    "/?     Display this message\r\n"
    "[port] Specific I/O address in hex\r\n"
    "The I/O address range is scanned if no ports are secified.\r\n";

// The built-in machine, written out.
inline const std::string M_DEFAULT =
    "uart 3F8 16550A irq=4 device=modem(echo,ok,delay=10ms)\n"
    "uart 2F8 16450 irq=3\n"
    "uart 3E8 8250 irq=4\n"
    "uart 2E8 16550 irq=3\n";
inline const std::string M_EMPTY = "";
// Every type the probes tell apart, each on its own line, and a base with nothing.
inline const std::string M_TYPES =
    "uart 100 8250 irq=5\n"
    "uart 108 16450 irq=7\n"
    "uart 110 16550 irq=9\n"
    "uart 118 16550A irq=10\n"
    "uart 120 16650 irq=11\n"
    "uart 128 fifo01 irq=12\n"
    "uart 130 none\n"
    "uart 2F8 16450 irq=15\n";
// The chips a presence test must accept or refuse, and interrupt outputs that reach no
// candidate line.  0110h shares IRQ 5 with 0100h; 0130h follows them, so the request
// the floating line 5 latches when 0110h's test ends stands ready when 0130h's opens.
inline const std::string M_ODD =
    "uart 100 16550A irq=5 rx=17\n"
    "uart 108 16550A irq=5 rx=18\n"
    "uart 110 16550A irq=5 error=latched\n"
    "uart 118 16550A irq=5 error=stuck\n"
    "uart 120 16550A irq=5 txstuck\n"
    "uart 128 16550A irq=5 msrnoise=1us\n"
    "uart 130 16550A irq=none\n"
    "uart 138 16550A irq=6\n";
inline const std::string M_IRQS =
    "uart 2F8 16450 irq=3\n"
    "uart 300 16550A irq=10\n"
    "uart 3F8 16550A irq=4\n";
inline const std::string M_MODEMS =
    "uart 2E8 16550 irq=3 device=sender\n"
    "uart 2F8 16450 irq=3 device=modem(echo)\n"
    "uart 3E8 16550A irq=none device=silent\n"
    "uart 3F8 16550A irq=4 device=modem(ok,delay=200ms)\n";
inline const std::string M_BOARD = "board channels=4 first=8 port=320 irq=10 address=D800 modems=1,3\n";

inline RunCase mk(const char *name, std::string machine, std::vector<std::string> args, int status,
                  std::optional<std::string> console, std::optional<std::string> report) {
    RunCase r;
    r.name = name;
    r.machine = std::move(machine);
    r.args = std::move(args);
    r.status = status;
    r.console = std::move(console);
    r.report = std::move(report);
    return r;
}

inline std::vector<RunCase> runCases() {
    const std::string SCAN = "Scanning for UARTs...\r\n";
    const std::string DEFAULT_TABLE_M = "Port\tType\tIRQ\tModem\r\n02E8\t16550\t3 \tN\r\n02F8\t16450\t3 \tN\r\n"
                                        "03E8\t8250\t4 \tN\r\n03F8\t16550A\t4 \tY";
    const std::string DEFAULT_REPORT_M =
        "COUNT=4\r\nPORT1=02E8\r\nTYPE1=16550\r\nIRQ1=3\r\nMODEM1=0\r\nPORT2=02F8\r\nTYPE2=16450\r\nIRQ2=3\r\n"
        "MODEM2=0\r\nPORT3=03E8\r\nTYPE3=8250\r\nIRQ3=4\r\nMODEM3=0\r\nPORT4=03F8\r\nTYPE4=16550A\r\nIRQ4=4\r\n"
        "MODEM4=1\r\n";
    const std::string BAD_OPTION = "Invalid command line option.\r\n";

    // 33 arguments: 32 addresses, then an option that is never read.
    std::vector<std::string> args33 = {"3F8"};
    std::string given33 = "Checking ports: 03F8  ", rows33 = "\r\nPort\tType\tIRQ\r\n03F8\t16550A\t4 ";
    for (int i = 0; i < 31; ++i) {
        args33.push_back("100");
        given33 += "0100  ";
        rows33 += "\r\n0100\tNone\tN/A";
    }
    args33.push_back("/X");

    std::vector<RunCase> c;
    // ---------------------------------------------------------------- command line
    auto bad = [&](const char *name, std::vector<std::string> args, std::string console) {
        RunCase r = mk(name, M_DEFAULT, std::move(args), 1, std::move(console), std::nullopt);
        r.touchesNoPort = true;
        c.push_back(r);
    };
    bad("UnknownOption", {"/X"}, BAD_OPTION);
    bad("LoneSlash", {"/"}, BAD_OPTION);
    bad("UnknownOptionBesideUsage", {"/?", "/X"}, BAD_OPTION);
    bad("UnknownOptionAfterReport", {"/F", "-q"}, BAD_OPTION);
    bad("PortBelow100h", {"3F8", "FF"}, "Invalid IO address specified: FF\r\n");
    bad("PortWrapsTo0", {"10000"}, "Invalid IO address specified: 10000\r\n");
    bad("PortWithCPrefix", {"/M", "0x3F8"}, "Invalid IO address specified: 0x3F8\r\n");
    bad("PortWithTrailingComma", {"3F8,"}, "Invalid IO address specified: 3F8,\r\n");
    c.push_back(mk("Usage", M_DEFAULT, {"/?"}, 0, BANNER + USAGE, std::nullopt));
    c.back().touchesNoPort = true;
    c.push_back(mk("UsageInReportMode", M_DEFAULT, {"/F", "/?"}, 0, USAGE, std::string()));
    c.back().touchesNoPort = true;
    {
        RunCase r = mk("ReportCannotBeCreated", M_DEFAULT, {"/F"}, 1, "Report file open failed", std::nullopt);
        r.blockReport = true;
        r.touchesNoPort = true;
        c.push_back(r);
    }
    c.push_back(mk("ModemOptionSpellings", M_DEFAULT, {"/mx", "-M", "3f8"}, 1,
                 BANNER + "Checking ports: 03F8  \r\nPort\tType\tIRQ\tModem\r\n03F8\t16550A\t4 \tY", std::nullopt));
    c.push_back(mk("PortsRoundedDownToMultiplesOf8", M_DEFAULT, {"2FF", "3f8"}, 2,
                 BANNER + "Checking ports: 02F8  03F8  \r\nPort\tType\tIRQ\r\n02F8\t16450\t3 \r\n03F8\t16550A\t4 ",
                 std::nullopt));
    c.push_back(mk("ThirtyThirdArgumentIgnored", M_DEFAULT, args33, 32, BANNER + given33 + rows33, std::nullopt));
    c.push_back(mk("GivenPortWithoutUartInReport", M_DEFAULT, {"/M", "/F", "200", "3F8"}, 0, "",
                 "[KALOVREN]\r\nCOUNT=2\r\nPORT1=0200\r\nTYPE1=None\r\nIRQ1=?\r\nMODEM1=0\r\n"
                 "PORT2=03F8\r\nTYPE2=16550A\r\nIRQ2=4\r\nMODEM2=1\r\n"));

    // ---------------------------------------------------------------- scan and report layouts
    c.push_back(mk("ScanDefaultMachine", M_DEFAULT, {}, 4,
                 BANNER + SCAN + "Port\tType\tIRQ\r\n02E8\t16550\t3 \r\n02F8\t16450\t3 \r\n03E8\t8250\t4 \r\n"
                                 "03F8\t16550A\t4 ",
                 std::nullopt));
    c.push_back(mk("ScanDefaultMachineWithModemTest", M_DEFAULT, {"/M"}, 4, BANNER + SCAN + DEFAULT_TABLE_M,
                 std::nullopt));
    c.push_back(mk("ReportWithPortsVectorsAndModems", M_DEFAULT, {"/F", "/M", "/V"}, 0, "",
                 "[KALOVREN]\r\nVECTORS=0000\r\n" + DEFAULT_REPORT_M));
    c.push_back(mk("ScanFindsNothing", M_EMPTY, {}, 0, BANNER + "Scanning for UARTs...No UARTs detected",
                 std::nullopt));
    {
        // An earlier run's longer report: none of its lines may survive for other
        // software to read.
        RunCase r = mk("OldReportReplaced", M_DEFAULT, {"/F", "3F8"}, 0, "",
                       "[KALOVREN]\r\nCOUNT=1\r\nPORT1=03F8\r\nTYPE1=16550A\r\nIRQ1=4\r\n");
        r.oldReport = "[KALOVREN]\r\nVECTORS=0000\r\n" + DEFAULT_REPORT_M;
        c.push_back(r);
    }
    c.push_back(mk("ReportOfNothing", M_EMPTY, {"/V", "/F"}, 0, "", "[KALOVREN]\r\nVECTORS=0000\r\nCOUNT=0\r\n"));
    c.push_back(mk("TakenVectorsListed", "uart 3F8 16550A irq=4\nvector 0B 1234:0100\nvector 72 C800:0010\n"
                                       "vector 0A 0C00:0000\nvector 08 1234:0200\n",
                 {"/V"}, 1,
                 BANNER + "Possibly taken IRQ vectors: 2 3 10 \r\n" + SCAN + "Port\tType\tIRQ\r\n03F8\t16550A\t4 ",
                 std::nullopt));

    {
        // 34 UARTs below the video range: the scan stops at the 32nd.
        std::string machine, rows = "Port\tType\tIRQ";
        for (unsigned base = 0x100; base < 0x100 + 34 * 8; base += 8) {
            char b[48];
            snprintf(b, sizeof b, "uart %X 16450 irq=5\n", base);
            machine += b;
            if (base < 0x200) {
                snprintf(b, sizeof b, "\r\n%04X\t16450\t5 ", base);
                rows += b;
            }
        }
        RunCase r = mk("ScanStopsAt32", machine, {}, 32, BANNER + SCAN + rows, std::nullopt);
        r.interruptTests = {{0x1F8, 1}, {0x200, 0}, {0x208, 0}};
        c.push_back(r);
    }

    // ---------------------------------------------------------------- UART types and odd chips
    c.push_back(mk("EveryType", M_TYPES, {}, 7,
                 BANNER + SCAN + "Port\tType\tIRQ\r\n0100\t8250\t5 \r\n0108\t16450\t7 \r\n0110\t16550\t9 \r\n"
                                 "0118\t16550A\t10 \r\n0120\t16650\t11 \r\n0128\tNone\tN/A\r\n02F8\t16450\t15 ",
                 std::nullopt));
    c.push_back(mk("EveryTypeInReport", M_TYPES, {"/F"}, 0, "",
                 "[KALOVREN]\r\nCOUNT=7\r\nPORT1=0100\r\nTYPE1=8250\r\nIRQ1=5\r\nPORT2=0108\r\nTYPE2=16450\r\n"
                 "IRQ2=7\r\nPORT3=0110\r\nTYPE3=16550\r\nIRQ3=9\r\nPORT4=0118\r\nTYPE4=16550A\r\nIRQ4=10\r\n"
                 "PORT5=0120\r\nTYPE5=16650\r\nIRQ5=11\r\nPORT6=0128\r\nTYPE6=None\r\nIRQ6=12\r\n"
                 "PORT7=02F8\r\nTYPE7=16450\r\nIRQ7=15\r\n"));
    {
        RunCase r = mk("OddChipsAndUnwiredLines", M_ODD, {}, 4,
                  BANNER + SCAN + "Port\tType\tIRQ\r\n0100\t16550A\t5 \r\n0110\t16550A\t5 \r\n0130\t16550A\t ?\r\n"
                                  "0138\t16550A\t ?",
                  std::nullopt);
        r.interruptTests = {{0x100, 1}, {0x108, 0}, {0x110, 1}, {0x118, 0}, {0x120, 0}, {0x128, 0},
                            {0x130, 2}, {0x138, 2}};
        c.push_back(r);
    }

    // ---------------------------------------------------------------- interrupt lines
    c.push_back(mk("Irq3Irq10Irq4", M_IRQS, {"/F"}, 0, "",
                 "[KALOVREN]\r\nCOUNT=3\r\nPORT1=02F8\r\nTYPE1=16450\r\nIRQ1=3\r\nPORT2=0300\r\nTYPE2=16550A\r\n"
                 "IRQ2=10\r\nPORT3=03F8\r\nTYPE3=16550A\r\nIRQ3=4\r\n"));
    {
        // Two tries of two ticks each, from a tick word at FFFFh.
        RunCase r = mk("WaitAcrossTheTickWrap", "ticks start=FFFF\nuart 3F8 16550A irq=none\n", {"3F8"}, 1,
                  BANNER + "Checking ports: 03F8  \r\nPort\tType\tIRQ\r\n03F8\t16550A\t ?", std::nullopt);
        r.interruptTests = {{0x3F8, 2}};
        r.minTicks = 3.9;
        r.maxTicks = 5;
        c.push_back(r);
    }
    {
        // COM2 raises its transmitter-empty interrupt on IRQ 3 the moment COM1's is
        // enabled (the hook copies every IER write of COM1 to COM2's, so COM2 ends
        // quiet again): both lines are pending when the handler looks.
        auto twoLines = [](pcsim::Pc *pc) {
            pcsim::pcOut(pc, 0x2F8 + 4, 0x08);   // COM2 drives its line, quiet for now
            pcsim::pcOnPortWrite(pc, [pc](uint16_t port, uint8_t value) {
                if (port == 0x3F8 + 1) pcsim::pcOut(pc, 0x2F8 + 1, value);
            });
        };
        const std::string machine = "uart 2F8 16450 irq=3\nuart 3F8 16550A irq=4\n";
        RunCase r = mk("TwoLinesAtOnce", machine, {"3F8"}, 1,
                       BANNER + "Checking ports: 03F8  \r\nPort\tType\tIRQ\r\n03F8\t16550A\t3 4 ", std::nullopt);
        r.setup = twoLines;
        r.interruptTests = {{0x3F8, 1}};
        c.push_back(r);
        r = mk("TwoLinesAtOnceInReport", machine, {"/F", "3F8"}, 0, "",
               "[KALOVREN]\r\nCOUNT=1\r\nPORT1=03F8\r\nTYPE1=16550A\r\nIRQ1=255\r\n");
        r.setup = twoLines;
        r.interruptTests = {{0x3F8, 1}};
        c.push_back(r);
    }
    {
        // The first interrupt test sees nothing: another program masks IRQ 4 again (with
        // 2, 3, 5 and 7, as before the lines were opened) the moment the UART raises it.
        // The second test finds the line, and its result is the one kept.
        RunCase r = mk("SecondInterruptTestsResultIsKept", "uart 3F8 16550A irq=4\n", {"/F", "3F8"}, 0, "",
                       "[KALOVREN]\r\nCOUNT=1\r\nPORT1=03F8\r\nTYPE1=16550A\r\nIRQ1=4\r\n");
        r.setup = [](pcsim::Pc *pc) {
            auto enables = std::make_shared<int>(0);
            pcsim::pcOnPortWrite(pc, [pc, enables](uint16_t port, uint8_t value) {
                if (port == 0x3F8 + 1 && value == 0x02 && ++*enables == 1) pcsim::pcOut(pc, 0x21, 0xBC);
            });
        };
        r.interruptTests = {{0x3F8, 2}};
        c.push_back(r);
    }
    // A card on IRQ 6, not a candidate, interrupting without pause: the run is slowed,
    // not stopped, and nothing of the card's line reaches the table.
    c.push_back(mk("StormOnAnotherLine", "irqsource irq 6 period 20us\nuart 3F8 16550A irq=4\n", {"3F8"}, 1,
                 BANNER + "Checking ports: 03F8  \r\nPort\tType\tIRQ\r\n03F8\t16550A\t4 ", std::nullopt));
    // The same on IRQ 5, a candidate: every entry of the handler overwrites what the
    // last one saw, and the storm's entries go on until the vectors are put back, long
    // after the UART's interrupt was disabled; the line kept is the storm's alone.
    c.push_back(mk("StormOnACandidateLine", "irqsource irq 5 period 20us\nuart 3F8 16550A irq=4\n", {"3F8"}, 1,
                   BANNER + "Checking ports: 03F8  \r\nPort\tType\tIRQ\r\n03F8\t16550A\t5 ", std::nullopt));

    // A card on IRQ 7 that fires now and then, unasked, all through the run.
    c.push_back(mk("LineFiringNowAndThen", M_DEFAULT + "irqsource irq 7 period 30ms width 1ms\n", {"/M"}, 4,
                   BANNER + SCAN + DEFAULT_TABLE_M, std::nullopt));

    // ---------------------------------------------------------------- modem, board, Windows
    c.push_back(mk("ModemsEchoOkSilentAndFlood", M_MODEMS, {"/M"}, 4,
                 BANNER + SCAN + "Port\tType\tIRQ\tModem\r\n02E8\t16550\t3 \tY\r\n02F8\t16450\t3 \tY\r\n"
                                 "03E8\t16550A\t ?\tN\r\n03F8\t16550A\t4 \tY",
                 std::nullopt));
    c.push_back(mk("BoardOnTheConsole", M_BOARD, {"/D"}, 4,
                 BANNER + "\r\nDigiBoard:\r\nPort 320h\r\nIRQ 10\r\nAddress D800\r\nChannel\tModem\r\n0001\tN\r\n"
                          "0002\tY\r\n0003\tN\r\n0004\tY",
                 std::nullopt));
    c.push_back(mk("BoardInReport", M_BOARD, {"/D", "/F", "/V", "3F8"}, 0, "",
                 "[KALOVREN]\r\nVECTORS=0000\r\nCOUNT=4\r\nDIGIBOARD=1\r\nPORT=0320\r\nIRQ=10\r\nADDRESS=D800\r\n"
                 "MODEM1=0\r\nMODEM2=1\r\nMODEM3=0\r\nMODEM4=1\r\n"));
    c.push_back(mk("NoBoardDriver", M_DEFAULT, {"/D"}, 0, BANNER + "No UARTs detected", std::nullopt));
    c.push_back(mk("NoBoardDriverInReport", M_DEFAULT, {"/F", "/D"}, 0, "", "[KALOVREN]\r\nCOUNT=0\r\n"));
    c.push_back(mk("WindowsWarning", "windows ax=1680\nuart 3F8 16550A irq=4\n", {"3F8"}, 1,
                 BANNER + "Windows is running. Results may not be accurate!\r\nChecking ports: 03F8  \r\n"
                          "Port\tType\tIRQ\r\n03F8\t16550A\t4 ",
                 std::nullopt));
    c.push_back(mk("WindowsSilentInReport", "windows ax=0A03\nuart 3F8 16550A irq=4\n", {"/F", "3F8"}, 0, "",
                 "[KALOVREN]\r\nCOUNT=1\r\nPORT1=03F8\r\nTYPE1=16550A\r\nIRQ1=4\r\n"));
    return c;
}

inline std::string describeAccess(const pcsim::PcAccess &a) {
    char b[48];
    snprintf(b, sizeof b, "%s %04Xh %02Xh", a.write ? "OUT" : "IN", a.port, a.value);
    return b;
}

// Every check but the console bytes of a case that leaves them to timing.
inline void checkRun(const RunCase &c, const RunOutcome &o) {
    EXPECT_EQ(o.status, c.status);
    if (c.console) {
        EXPECT_EQ(o.console, *c.console);
    }
    if (c.report) {
        EXPECT_TRUE(o.reportExists) << "no kalovren.ini";
        EXPECT_EQ(o.report, *c.report);
    } else if (!c.blockReport) {
        EXPECT_FALSE(o.reportExists) << "kalovren.ini written: " << o.report;
    }
    if (c.touchesNoPort) {
        EXPECT_TRUE(o.log.empty()) << "first access: " << describeAccess(o.log.front());
    }
    for (const pcsim::PcAccess &a : o.log) {
        if (a.port >= 0x3B0 && a.port < 0x3E0) {
            ADD_FAILURE() << "touched the video adapters' range: " << describeAccess(a);
            break;
        }
    }
    for (const auto &[base, expected] : c.interruptTests) {
        int n = 0;
        for (const pcsim::PcAccess &a : o.log) n += a.write && a.port == base + 1 && a.value == 0x02;
        EXPECT_EQ(n, expected) << "interrupt tests of " << std::hex << base;
    }
    // What any probe may change, as it was, for every UART of the machine.
    std::vector<std::string> fields;
    for (const pcsim::PcUartState &u : o.before.uarts) {
        std::vector<std::string> f = pcsim::pcProbeFields(u.base);
        fields.insert(fields.end(), f.begin(), f.end());
    }
    if (fields.empty()) fields = pcsim::pcProbeFields(0);
    std::string diff;
    for (const std::string &d : pcsim::pcStateDiff(o.before, o.after, fields)) diff += d + "; ";
    EXPECT_TRUE(diff.empty()) << "changed: " << diff;
    double ticks = double(o.elapsedNs) / double(pcsim::PC_TICK_NS);
    EXPECT_GE(ticks, c.minTicks);
    EXPECT_LE(ticks, c.maxTicks);
}

}  // namespace kalcases

#endif
