// KALOVREN.COM in DOSBox, a PC emulator nobody here wrote.  The machine DOSBox emulates
// is the truth the program's findings are checked against, port by port:
//   - serial1=modem: a UART at 03F8h on IRQ 4 with DOSBox's soft modem behind it, which
//     answers "AT\r" (echo on, then "OK");
//   - serial2=dummy: a UART at 02F8h on IRQ 3 with nothing attached;
//   - serial3 and serial4 disabled: nothing answers at 03E8h and 02E8h.
// DOSBox models every serial port as a 16550A with working FIFOs (IIR bits 7-6 read 11
// with the FIFOs on) and no enhanced feature register (under LCR = BFh offset 2 stays
// IIR/FCR), so both ports are "16550A".
//
// DOSBox models the adapter's tri-state driver: when a test ends and OUT2 goes off, the
// line floats high, which the controller takes as a request, left pending behind the
// restored mask.  An interrupt test that counted what arrives the moment it opens the
// lines would credit each port with the line of the port tested before it (seen:
// 02F8h with IRQ 4 after an earlier run's 03F8h, 03F8h with IRQ 3).  The IRQ columns
// expected here are the lines DOSBox wires, so they catch that.
//
// What DOSBox cannot show, and this test therefore does not check: other UART types and
// the odd chips, an interrupt output not wired or wired to another line, a DigiBoard
// driver, Windows.  The simulated PC covers those.
//
// Beside the program, PCSTATE prints both interrupt masks, the ten candidate vectors
// and IER, MCR, LCR, DLL, DLM of both UARTs; it runs before and after every run of the
// program, and all its outputs must be equal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/peer/runner/dosbox_run.h"

namespace {

// What DOSBox puts where, in the scan's (ascending) order.
struct TruePort {
    unsigned base;
    const char *type;
    int irq;
    int modem;
};
const TruePort TRUTH[] = {
    {0x02F8, "16550A", 3, 0},
    {0x03F8, "16550A", 4, 1},
};

const char BANNER[] = "KALOVREN UART Detection Utility\r\n"
                      "Version  2.02.00  Built Oct 13 1995 10:48:09\r\n"
                      "Copyright (C) 1995 Velmo Communications Inc. All rights reserved.\r\n\r\n";

std::string hex4(unsigned v) {
    char b[8];
    snprintf(b, sizeof b, "%04X", v);
    return b;
}

std::string expectedTable(bool modem) {
    std::string s = std::string(BANNER) + "Scanning for UARTs...\r\nPort\tType\tIRQ" + (modem ? "\tModem" : "");
    for (const TruePort &p : TRUTH) {
        s += "\r\n" + hex4(p.base) + "\t" + p.type + "\t" + std::to_string(p.irq) + " ";
        if (modem) s += p.modem ? "\tY" : "\tN";
    }
    return s;
}

std::string expectedReport(bool modem) {
    std::string s = "[KALOVREN]\r\nCOUNT=" + std::to_string(sizeof TRUTH / sizeof TRUTH[0]) + "\r\n";
    int n = 1;
    for (const TruePort &p : TRUTH) {
        std::string k = std::to_string(n++);
        s += "PORT" + k + "=" + hex4(p.base) + "\r\nTYPE" + k + "=" + p.type + "\r\nIRQ" + k + "=" +
             std::to_string(p.irq) + "\r\n";
        if (modem) s += "MODEM" + k + "=" + std::to_string(p.modem) + "\r\n";
    }
    return s;
}

// Command indexes of the one DOSBox run all cases share.
enum { C_STATE0, C_REPORT, C_COPY1, C_STATE1, C_MODEM_REPORT, C_COPY2, C_STATE2, C_TABLE, C_STATE3,
       C_MODEM_TABLE, C_STATE4, C_VECTORS, C_COPY3 };

const peer::DosboxResult &dosbox() {
    static peer::DosboxResult result = [] {
        peer::DosboxJob job;
        job.files = {{"KALOVREN.COM", KALOVREN_COM}, {"PCSTATE.COM", PCSTATE_COM}};
        job.commands = {
            "PCSTATE 2F8 3F8 > S0.TXT",
            "KALOVREN /F",
            "COPY KALOVREN.INI R1.INI > NUL",
            "PCSTATE 2F8 3F8 > S1.TXT",
            "KALOVREN /M /F",
            "COPY KALOVREN.INI R2.INI > NUL",
            "PCSTATE 2F8 3F8 > S2.TXT",
            "KALOVREN > OUT1.TXT",
            "PCSTATE 2F8 3F8 > S3.TXT",
            "KALOVREN /M > OUT2.TXT",
            "PCSTATE 2F8 3F8 > S4.TXT",
            "KALOVREN /V /F",
            "COPY KALOVREN.INI R3.INI > NUL",
        };
        job.serial[0] = "modem";
        job.serial[1] = "dummy";
        job.timeoutSeconds = 120;
        return peer::dosboxRun(job);
    }();
    return result;
}
}  // namespace

class KalovrenDosbox : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
        ASSERT_TRUE(dosbox().ran) << dosbox().message;
    }
};

TEST_F(KalovrenDosbox, ReportNamesEveryPortItsTypeAndLine) {
    EXPECT_EQ(dosbox().file("R1.INI"), expectedReport(false));
    EXPECT_EQ(dosbox().statuses[C_REPORT], 0);
}

TEST_F(KalovrenDosbox, ReportWithModemTestFindsTheModemOnlyOnCom1) {
    EXPECT_EQ(dosbox().file("R2.INI"), expectedReport(true));
    EXPECT_EQ(dosbox().statuses[C_MODEM_REPORT], 0);
}

TEST_F(KalovrenDosbox, ConsoleTableAndStatusIsThePortCount) {
    EXPECT_EQ(dosbox().file("OUT1.TXT"), expectedTable(false));
    EXPECT_EQ(dosbox().statuses[C_TABLE], 2);
    EXPECT_EQ(dosbox().file("OUT2.TXT"), expectedTable(true));
    EXPECT_EQ(dosbox().statuses[C_MODEM_TABLE], 2);
}

TEST_F(KalovrenDosbox, EveryRunLeavesMasksVectorsAndUartsAsTheyWere) {
    std::string before = dosbox().file("S0.TXT");
    ASSERT_NE(before.find("UART 03F8"), std::string::npos) << before;
    const char *after[] = {"S1.TXT", "S2.TXT", "S3.TXT", "S4.TXT"};
    for (const char *name : after) EXPECT_EQ(dosbox().file(name), before) << "in " << name;
}

// The vectors the program lists are those PCSTATE saw pointing neither at DOS (0070h)
// nor at the ROM BIOS (F000h).  DOSBox leaves 72h, 73h and 77h at 0000:0000, where a
// real AT BIOS points them at its default handler; by that rule they count as taken.
TEST_F(KalovrenDosbox, TakenVectorsAreThoseAwayFromDosAndBios) {
    static const struct { unsigned vector; int irq; } candidates[] = {
        {0x0A, 2}, {0x0B, 3}, {0x0C, 4}, {0x0D, 5}, {0x0F, 7}, {0x71, 9}, {0x72, 10}, {0x73, 11}, {0x74, 12}, {0x77, 15},
    };
    std::string state = dosbox().file("S0.TXT");
    unsigned mask = 0;
    for (const auto &c : candidates) {
        char key[16];
        snprintf(key, sizeof key, "INT %02X ", c.vector);
        size_t at = state.find(key);
        ASSERT_NE(at, std::string::npos) << key << "missing in\n" << state;
        std::string seg = state.substr(at + 7, 4);
        if (seg != "0070" && seg != "F000") mask |= 1u << c.irq;
    }
    EXPECT_EQ(dosbox().file("R3.INI"), "[KALOVREN]\r\nVECTORS=" + hex4(mask) + "\r\n" + expectedReport(false).substr(12));
    EXPECT_EQ(dosbox().statuses[C_VECTORS], 0);
}
