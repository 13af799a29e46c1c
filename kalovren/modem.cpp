// Modem presence, the DigiBoard driver's board and channels, and the Windows check.
//
// In DigiBoard mode the modem test talks to the board's channels through the driver's
// INT 14h interface instead of the UART registers.  Driver requests share one register
// block: a request sends whatever the previous one returned, except what it sets.
#include "kalovren/kalovren.h"
#include "platform/platform.h"

#include <string.h>

char replyBuffer[KAL_REPLY_SIZE];

namespace {
constexpr uint8_t LSR_DATA_READY = 0x01, LSR_THR_EMPTY = 0x20;
constexpr uint16_t FIRST_CHAR_TICKS = 4;   // wait for the first character of the reply
constexpr uint16_t NEXT_CHAR_TICKS = 2;    // silence that ends the reply
// A character leaves the holding register in about half a millisecond at 19200 bit/s;
// a transmitter still full after this many ticks never empties.
constexpr uint16_t TX_EMPTY_TICKS = 3;

RegBlock digiRequest;

void digiCall(uint8_t function, uint16_t channel) {
    digiRequest.ax = static_cast<uint16_t>((digiRequest.ax & 0x00FF) | function << 8);
    digiRequest.dx = channel;
    plInt14(&digiRequest);
}

uint16_t elapsedSince(uint16_t start) { return static_cast<uint16_t>(plTicks() - start); }

// One character out; 1 once the holding register has emptied again.
int sendChar(uint16_t target, uint8_t ch) {
    if (digiBoardMode) {
        digiRequest.ax = static_cast<uint16_t>(0x0100 | ch);        // AH=01h send, AL = character
        digiRequest.dx = target;
        plInt14(&digiRequest);
        return 1;
    }
    uartOut(target, REG_DATA, ch);
    uint16_t start = plTicks();
    while (!(uartIn(target, REG_LSR) & LSR_THR_EMPTY)) {
        if (elapsedSince(start) >= TX_EMPTY_TICKS) return 0;
    }
    return 1;
}

uint8_t lineStatus(uint16_t target) {
    if (!digiBoardMode) return uartIn(target, REG_LSR);
    digiCall(0x03, target);                                           // AH=03h line status
    return static_cast<uint8_t>(digiRequest.ax >> 8);
}

uint8_t receiveChar(uint16_t target) {
    if (!digiBoardMode) return uartIn(target, REG_DATA);
    digiCall(0x02, target);                                           // AH=02h receive
    return static_cast<uint8_t>(digiRequest.ax);
}
}  // namespace

int windowsRunning(void) {
    RegBlock r;
    memset(&r, 0, sizeof r);
    r.ax = 0x1600;                                                    // enhanced-mode check
    plInt2F(&r);
    return r.ax != 0x1600 ? 1 : 0;
}

void waitTicks(uint16_t n) {
    uint16_t start = plTicks();
    while (elapsedSince(start) < n) {
    }
}

int serialExchange(uint16_t target, const char *text, int replyWanted, char *buffer) {
    if (!text) return 1;
    if (buffer) buffer[0] = 0;
    for (const char *p = text; *p; ++p) {
        if (!sendChar(target, static_cast<uint8_t>(*p))) return 0;
    }
    if (!replyWanted || !buffer) return 1;
    int count = 0;
    uint16_t start = plTicks();
    uint16_t limit = FIRST_CHAR_TICKS;
    while (elapsedSince(start) <= limit) {
        if (!(lineStatus(target) & LSR_DATA_READY)) continue;
        buffer[count] = static_cast<char>(receiveChar(target));
        start = plTicks();
        limit = NEXT_CHAR_TICKS;
        ++count;
        if (count == KAL_REPLY_SIZE) {
            buffer[KAL_REPLY_SIZE - 1] = 0;
            return 1;
        }
        buffer[count] = 0;
    }
    return 1;
}

int modemPresent(uint16_t target) {
    if (digiBoardMode) {
        digiCall(0x0C, target);                                       // AH=0Ch save line settings
        RegBlock saved = digiRequest;
        digiRequest.ax = 0x0400;                                      // AH=04h set line, AL=00h
        digiRequest.bx = 0x0000;
        digiRequest.cx = 0x0308;                                      // 8N1, 19200 bit/s
        digiRequest.dx = target;
        plInt14(&digiRequest);
        digiCall(0x13, target);                                       // AH=13h before sending
        serialExchange(target, "AT\r", 1, replyBuffer);
        saved.ax = 0x0400;                                            // AH=04h restore line
        saved.dx = target;
        plInt14(&saved);
        digiCall(0x0B, target);                                       // AH=0Bh after the test
        return replyBuffer[0] != 0 ? 1 : 0;
    }
    uint8_t lcr = uartIn(target, REG_LCR);
    uint8_t mcr = uartIn(target, REG_MCR);
    uartOut(target, REG_LCR, 0x83);                                    // DLAB on, 8N1
    uint8_t dll = uartIn(target, REG_DLL);
    uint8_t dlm = uartIn(target, REG_DLM);
    uartOut(target, REG_DLL, 0x06);                                    // 115200 / 6 = 19200 bit/s
    uartOut(target, REG_DLM, 0x00);
    uartOut(target, REG_LCR, 0x03);                                    // DLAB off, 8N1
    uartOut(target, REG_MCR, 0x03);                                    // DTR, RTS; OUT2 off
    waitTicks(2);
    serialExchange(target, "AT\r", 1, replyBuffer);
    uartOut(target, REG_LCR, 0x83);
    uartOut(target, REG_DLL, dll);
    uartOut(target, REG_DLM, dlm);
    uartOut(target, REG_LCR, lcr);
    uartOut(target, REG_MCR, mcr);
    return replyBuffer[0] != 0 ? 1 : 0;
}

int digiBoardCount(uint16_t *count, uint16_t *firstChannel) {
    digiRequest.ax = 0x0601;                                          // AH=06h AL=01h board count
    digiRequest.bx = digiRequest.cx = digiRequest.si = digiRequest.di = 0;
    digiRequest.dx = 0x0004;
    plInt14(&digiRequest);
    if ((digiRequest.ax >> 8) == 0xFF) return 0;
    *count = digiRequest.ax;
    *firstChannel = digiRequest.dx;
    return 1;
}

int digiBoardInfo(uint16_t firstChannel, uint16_t *port, uint8_t *irq, uint16_t *address) {
    digiRequest.ax = 0x0602;                                          // AH=06h AL=02h board info
    digiRequest.bx = 0x0000;
    digiRequest.dx = firstChannel;
    plInt14(&digiRequest);
    if ((digiRequest.ax >> 8) == 0xFF) return 0;
    *port = digiRequest.dx;
    *irq = static_cast<uint8_t>(digiRequest.ax >> 8);
    *address = digiRequest.bx;
    return 1;
}
