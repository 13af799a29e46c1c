// KALOVREN, the serial-port finder: the port table, the run's option flags and the
// probes, shared by the command-line module and the probe modules.
//
// Results are small integers: 0/1 flags, type indexes into uartTypeNames and 16-bit
// masks with bit n standing for IRQ n.  Every probe leaves the UART registers, the
// interrupt controllers' masks and the interrupt vectors it changed as it found them.
#ifndef KALOVREN_KALOVREN_H
#define KALOVREN_KALOVREN_H

#include <stdint.h>

// One detected or given port.  Four 16-bit words, in this order.
struct PortEntry {
    uint16_t port;      // UART base address, a multiple of 8 (DigiBoard mode: entry 0 holds the board's port)
    uint16_t type;      // index into uartTypeNames
    uint16_t irqMask;   // bit n = IRQ n answered; 0 = none seen (DigiBoard mode: entry 0 holds the IRQ number)
    uint16_t modem;     // 1 = a modem answered "AT\r"
};
static_assert(sizeof(PortEntry) == 8, "PortEntry is four words");
static_assert(__builtin_offsetof(PortEntry, type) == 2 && __builtin_offsetof(PortEntry, irqMask) == 4 &&
              __builtin_offsetof(PortEntry, modem) == 6, "PortEntry word order");

constexpr int KAL_MAX_PORTS = 32;

// UART type indexes.
constexpr int UART_NONE = 0, UART_8250 = 1, UART_16450 = 2, UART_16550 = 3, UART_16550A = 4,
              UART_16650 = 5;
extern const char *const uartTypeNames[6];

// ---------------------------------------------------------------- run state (main.cpp)
extern PortEntry portTable[KAL_MAX_PORTS];
extern int portCount;
extern uint16_t boardAddress;
extern int modemMode, usageMode, reportMode, vectorMode, digiBoardMode;

uint16_t parseHexPort(const char *text);
// The whole program: command line to exit status.  Starts from a clean state, so it may
// be called more than once in one process.
int kalMain(int argc, char **argv);

// ---------------------------------------------------------------- presence and type (uart.cpp)
// UART registers by offset from the base address (8250/16550 names); the divisor latch
// takes offsets 0 and 1 while LCR bit 7 (DLAB) is set.
constexpr uint16_t REG_DATA = 0, REG_IER = 1, REG_IIR = 2, REG_LCR = 3, REG_MCR = 4, REG_LSR = 5,
                   REG_MSR = 6, REG_SCR = 7, REG_DLL = 0, REG_DLM = 1;
// One UART register, base + reg, after the I/O recovery pause that keeps back-to-back
// accesses to the same chip apart.
uint8_t uartIn(uint16_t base, uint16_t reg);
void uartOut(uint16_t base, uint16_t reg, uint8_t value);
int uartPresent(uint16_t base);    // 1 = a quiet 8250-family UART answers; reads only
int uartType(uint16_t base);       // UART_NONE .. UART_16650; call only after uartPresent gave 1

// ---------------------------------------------------------------- interrupt line (irq.cpp)
uint16_t uartIrq(uint16_t base);   // IRQ lines seen while the UART was made to interrupt
uint16_t takenIrqVectors(void);    // candidate lines whose vector is neither DOS's nor the BIOS's
void hookIrqVectors(void);
void unhookIrqVectors(void);
void irqCatch(void);               // the interrupt handler, entered through plIsrEntry

// ---------------------------------------------------------------- modem, board, Windows (modem.cpp)
int windowsRunning(void);
void waitTicks(uint16_t n);
// Sends text on a UART base address (or, in DigiBoard mode, a driver channel) and with
// replyWanted collects the answer into buffer (KAL_REPLY_SIZE bytes, 00h-ended).
// 1 = sent; 0 = the transmitter never emptied (buffer left empty).
int serialExchange(uint16_t target, const char *text, int replyWanted, char *buffer);
int modemPresent(uint16_t target);
// 1 = a board answered, with its channel count and first channel's number; 0 = none.
int digiBoardCount(uint16_t *count, uint16_t *firstChannel);
// 1 = the board's I/O port, IRQ number and address word; 0 = failure.
int digiBoardInfo(uint16_t firstChannel, uint16_t *port, uint8_t *irq, uint16_t *address);

constexpr int KAL_REPLY_SIZE = 256;
extern char replyBuffer[KAL_REPLY_SIZE];

#endif
