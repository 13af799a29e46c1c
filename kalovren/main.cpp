// KALOVREN: command line, the order of the run, the console table and the report file
// "kalovren.ini".
//
// Console text takes one of two paths, each message its own: formatted output on the
// standard output stream (text mode: "\n" becomes CR LF), or direct console output one
// character at a time (no translation: those texts carry their own CR LF).  The report
// is a text-mode stream too.
#include "kalovren/kalovren.h"
#include "platform/platform.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

PortEntry portTable[KAL_MAX_PORTS];
int portCount;
uint16_t boardAddress;
int modemMode, usageMode, reportMode, vectorMode, digiBoardMode;

namespace {
const char VERSION_TEXT[] = " 2.02.00";
const char BUILD_LINE[] = "Built Oct 13 1995 10:48:09\r\n";
const char NOTICE_LINE[] = "Copyright (C) 1995 Velmo Communications Inc. All rights reserved.\n\n";
const char REPORT_NAME[] = "kalovren.ini";

constexpr uint16_t SCAN_FIRST = 0x0100, SCAN_LAST = 0x03F8;
// The monochrome, CGA and EGA adapters' registers: reading them is harmless, but a
// probe has no business there.
constexpr uint16_t VIDEO_FIRST = 0x03B0, VIDEO_END = 0x03E0;

const char *const usageLines[6] = {
    "Usage: KALOVREN [options] [port1]...[port8]\n",
    "KALOVREN options:\n",
    "/M     Do modem prescence detection on ports\n",
    "/?     Display this message\n",
    "[port] Specific I/O address in hex\n",
    "The I/O address range is scanned if no ports are secified.\n",
};

int givenCount;         // entries that came from the command line
uint16_t vectorMask;

void directOut(const char *text) {
    while (*text) plConDirectOut(static_cast<uint8_t>(*text++));
}

void resetRun() {
    memset(portTable, 0, sizeof portTable);
    portCount = givenCount = 0;
    boardAddress = vectorMask = 0;
    modemMode = usageMode = reportMode = vectorMode = digiBoardMode = 0;
}

// 0 = the whole line parsed; 1 = an error was reported.
int parseArgs(int argc, char **argv) {
    for (int i = 1; i < argc && givenCount < KAL_MAX_PORTS; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-' || arg[0] == '/') {
            int letter = static_cast<unsigned char>(arg[1]);
            if (letter >= 'a' && letter <= 'z') letter = toupper(letter);
            switch (letter) {
            case 'M': modemMode = 1; break;
            case '?': usageMode = 1; break;
            case 'F': reportMode = 1; break;
            case 'V': vectorMode = 1; break;
            case 'D': digiBoardMode = modemMode = 1; break;
            default:
                directOut("Invalid command line option.\r\n");
                return 1;
            }
            continue;
        }
        uint16_t port = parseHexPort(arg);
        if (port < 0x100) {
            printf("Invalid IO address specified: %s\n", arg);
            return 1;
        }
        portTable[givenCount++].port = static_cast<uint16_t>(port & 0xFFF8);
    }
    return 0;
}

// Type, interrupt line (a second try when the first sees nothing) and modem of a UART
// that has answered.
void examinePort(PortEntry *e) {
    e->type = static_cast<uint16_t>(uartType(e->port));
    e->irqMask = uartIrq(e->port);
    if (e->irqMask == 0) e->irqMask = uartIrq(e->port);
    if (modemMode) e->modem = static_cast<uint16_t>(modemPresent(e->port));
}

void checkGivenPorts() {
    if (!reportMode) directOut("Checking ports: ");
    for (int i = 0; i < givenCount; ++i) {
        PortEntry *e = &portTable[i];
        if (!reportMode) printf("%04X  ", e->port);
        if (uartPresent(e->port)) examinePort(e);
        else e->type = UART_NONE;
    }
    portCount = givenCount;
}

void scanPorts() {
    if (!reportMode) directOut("Scanning for UARTs...");
    for (uint16_t port = SCAN_FIRST; port <= SCAN_LAST && portCount < KAL_MAX_PORTS; port += 8) {
        if (port >= VIDEO_FIRST && port < VIDEO_END) continue;
        if (!uartPresent(port)) continue;
        PortEntry *e = &portTable[portCount++];
        e->port = port;
        examinePort(e);
    }
}

void digiBoardFlow() {
    uint16_t count = 0, firstChannel = 0;
    if (!digiBoardCount(&count, &firstChannel)) count = 0;
    if (count > KAL_MAX_PORTS) count = KAL_MAX_PORTS;
    portCount = count;
    uint16_t port;
    uint8_t irq;
    uint16_t address;
    if (digiBoardInfo(firstChannel, &port, &irq, &address)) {
        portTable[0].port = port;
        portTable[0].irqMask = irq;
        boardAddress = address;
    }
    for (uint16_t i = 0; i < count; ++i)
        portTable[i].modem = static_cast<uint16_t>(modemPresent(static_cast<uint16_t>(firstChannel + i)));
}

void printIrqBits(uint16_t mask) {
    for (int n = 0; n < 16; ++n)
        if (mask & (1u << n)) printf("%d ", n);
}

void printTable() {
    if (portCount == 0) {
        printf("No UARTs detected");
        return;
    }
    if (digiBoardMode) {
        printf("\nDigiBoard:");
        printf("\nPort %0Xh", portTable[0].port);
        printf("\nIRQ %d", portTable[0].irqMask);
        printf("\nAddress %0X", boardAddress);
        printf("\nChannel\tModem");
        for (int i = 0; i < portCount; ++i) printf("\n%04X\t%s", i + 1, portTable[i].modem == 1 ? "Y" : "N");
        return;
    }
    printf(modemMode ? "\nPort\tType\tIRQ\tModem" : "\nPort\tType\tIRQ");
    for (int i = 0; i < portCount; ++i) {
        const PortEntry *e = &portTable[i];
        printf("\n%04X\t%s\t", e->port, uartTypeNames[e->type]);
        if (e->type == UART_NONE) printf("N/A");
        else if (e->irqMask == 0) printf(" ?");
        else printIrqBits(e->irqMask);
        if (modemMode) printf(e->modem == 1 ? "\tY" : "\tN");
    }
}

void writeReport(FILE *f) {
    fprintf(f, "%s\n", "[KALOVREN]");
    if (vectorMode) fprintf(f, "VECTORS=%04X\n", vectorMask);
    fprintf(f, "COUNT=%d\n", portCount);
    if (digiBoardMode && portCount > 0) {
        fprintf(f, "DIGIBOARD=1\n");
        fprintf(f, "PORT=%04X\n", portTable[0].port);
        fprintf(f, "IRQ=%d\n", portTable[0].irqMask);
        fprintf(f, "ADDRESS=%04X\n", boardAddress);
    }
    for (int i = 0; i < portCount; ++i) {
        const PortEntry *e = &portTable[i];
        int n = i + 1;
        if (digiBoardMode) {
            fprintf(f, "MODEM%d=%d\n", n, e->modem);
            continue;
        }
        fprintf(f, "PORT%d=%04X\n", n, e->port);
        fprintf(f, "TYPE%d=%s\n", n, uartTypeNames[e->type]);
        fprintf(f, "IRQ%d=", n);
        if (e->irqMask == 0) {
            fprintf(f, "?\n");
        } else if ((e->irqMask & (e->irqMask - 1)) == 0) {
            int bit = 0;
            while (!(e->irqMask & (1u << bit))) ++bit;
            fprintf(f, "%d\n", bit);
        } else {
            fprintf(f, "255\n");
        }
        if (modemMode) fprintf(f, "MODEM%d=%d\n", n, e->modem);
    }
}
}  // namespace

uint16_t parseHexPort(const char *text) {
    uint16_t value = 0;
    for (const char *p = text; *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else return 0;
        value = static_cast<uint16_t>(value << 4 | digit);
    }
    return value;
}

int kalMain(int argc, char **argv) {
    resetRun();
    if (parseArgs(argc, argv)) return 1;

    FILE *report = nullptr;
    if (reportMode) {
        report = fopen(REPORT_NAME, "w");
        if (!report) {
            directOut("Report file open failed");
            return 1;
        }
    } else {
        printf("KALOVREN UART Detection Utility\n");
        printf("Version %-8s  ", VERSION_TEXT);
        directOut(BUILD_LINE);
        printf("%s", NOTICE_LINE);
    }

    if (usageMode) {
        for (int i = 0; i < 6; ++i) printf("%s", usageLines[i]);
        if (report) fclose(report);
        return 0;
    }

    if (windowsRunning() && !reportMode) directOut("Windows is running. Results may not be accurate!\r\n");

    if (digiBoardMode) {
        digiBoardFlow();
    } else {
        if (vectorMode) {
            vectorMask = takenIrqVectors();
            if (!reportMode) {
                printf("Possibly taken IRQ vectors: ");
                printIrqBits(vectorMask);
                printf("\n");
            }
        }
        if (givenCount > 0) checkGivenPorts();
        else scanPorts();
    }

    if (!reportMode) {
        printTable();
        return portCount;
    }
    writeReport(report);
    return fclose(report) == 0 ? 0 : 255;
}
