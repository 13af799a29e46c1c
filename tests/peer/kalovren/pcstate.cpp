// PCSTATE: prints what a polite serial-port probe must leave as it found it: both
// interrupt controllers' masks, the ten IRQ vectors a probe may hook, and IER, MCR,
// LCR, DLL and DLM of the UARTs at the addresses given in hexadecimal.  Run before and
// after another program, the two outputs must be equal.
#include <stdio.h>

#include "platform/platform.h"

static unsigned hexValue(const char *p) {
    unsigned v = 0;
    for (; *p; ++p) {
        int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
              : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
        if (d < 0) return 0;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

int main(int argc, char **argv) {
    static const uint8_t vectors[10] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x71, 0x72, 0x73, 0x74, 0x77};
    printf("IMR %02X %02X\n", plInb(0x21), plInb(0xA1));
    for (int i = 0; i < 10; ++i) {
        FarPtr v = plGetVect(vectors[i]);
        printf("INT %02X %04X:%04X\n", vectors[i], v.seg, v.off);
    }
    for (int i = 1; i < argc; ++i) {
        uint16_t base = static_cast<uint16_t>(hexValue(argv[i]));
        plIntsOff();
        uint8_t ier = plInb(static_cast<uint16_t>(base + 1));
        uint8_t mcr = plInb(static_cast<uint16_t>(base + 4));
        uint8_t lcr = plInb(static_cast<uint16_t>(base + 3));
        plOutb(static_cast<uint16_t>(base + 3), static_cast<uint8_t>(lcr | 0x80));
        uint8_t dll = plInb(base);
        uint8_t dlm = plInb(static_cast<uint16_t>(base + 1));
        plOutb(static_cast<uint16_t>(base + 3), lcr);
        plIntsOn();
        printf("UART %04X IER %02X MCR %02X LCR %02X DLL %02X DLM %02X\n", base, ier, mcr, lcr, dll, dlm);
    }
    return 0;
}
