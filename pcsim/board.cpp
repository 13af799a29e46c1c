// A multiport serial board and its driver on INT 14h (DX = channel number).
//
// Board-wide requests (AH = 06h):
//   AL=01h, DX=0004h  board count: AX = number of channels, DX = first channel
//   AL=02h, DX=first  board info: DX = I/O port, AH = IRQ, BX = address word
//   anything else     AH = FFh
// Channel requests, for DX = first .. first + channels - 1 (other DX values go on to
// the BIOS serial services, as the driver chains to the INT 14h it replaced):
//   00h  initialise, AL in the BIOS encoding        -> AX = status
//   01h  send AL                                    -> AH = line status
//   02h  receive                                    -> AL = character, AH = 0; or
//                                                      AH = 80h (time-out) when the
//                                                      buffer is empty (no waiting)
//   03h  status: AH = line status (bit 0 data ready, 5 THR empty, 6 transmitter empty),
//        AL = modem status (CTS, DSR from the device on the channel)
//   04h  extended initialise: AL break, BH parity (0 none, 1 odd, 2 even), BL stop bits
//        (0 one, 1 two), CH word length (0-3 = 5-8 bits), CL rate (0-8 = 110 to 19200
//        bit/s as in the PS/2 BIOS, 9 = 38400, 0Ah = 57600, 0Ch = 115200) -> AX = status
//   0Ch  line settings: AX = 0, BX and CX in the encoding of 04h
//   0Bh, 13h  driver housekeeping around a test: AX = 0
//   others AH = FFh
// Channels send and receive in simulated time at their line settings (9600 bit/s
// 8N1 after reset); a channel with a modem answers "AT\r" like the modem device.
// The driver holds DTR on for every channel.  The board raises no interrupts.
#include <cstdio>

#include "pcsim/internal.h"

namespace pcsim {

namespace {
const uint32_t rateDivisors[13] = {1047, 768, 384, 192, 96, 48, 24, 12, 6, 3, 2, 0, 1};
}

struct Channel : LineHost {
    uint8_t parity = 0, stop = 0, word = 3, rate = 7;   // the 04h/0Ch encoding
    std::deque<uint8_t> tx, rx;
    bool busy = false;
    uint8_t shifting = 0;
    LineFormat shiftFormat;
    uint64_t doneAt = PC_NEVER;
    std::unique_ptr<LineDevice> device;

    LineFormat hostFormat() const override {
        static const uint8_t parityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
        uint8_t frame = uint8_t((word & 3) | (stop ? 0x04 : 0) | parityBits[parity < 5 ? parity : 0]);
        return LineFormat{rateDivisors[rate], frame};
    }
    bool hostDtr() const override { return true; }
};

struct Board {
    BoardSpec conf;
    std::vector<Channel> channels;
    uint64_t now = 0;
};

void BoardDeleter::operator()(Board *b) const { delete b; }

BoardPtr boardCreate(const BoardSpec &conf) {
    BoardPtr b(new Board);
    b->conf = conf;
    b->channels.resize(conf.channels);
    for (int m : conf.modems) {
        if (m < 0 || m >= int(conf.channels)) continue;
        Channel &c = b->channels[size_t(m)];
        c.device = makeLineDevice(conf.modem);
        c.device->attach(&c);
    }
    return b;
}

static void startSend(Board &b, Channel &c) {
    if (c.busy || c.tx.empty()) return;
    c.shifting = c.tx.front();
    c.tx.pop_front();
    c.busy = true;
    c.shiftFormat = c.hostFormat();
    c.doneAt = b.now + lineCharNs(c.shiftFormat);
}

uint64_t boardNextEvent(const Board &b) {
    uint64_t t = PC_NEVER;
    for (const Channel &c : b.channels) {
        if (c.busy) t = std::min(t, c.doneAt);
        if (c.device) t = std::min(t, c.device->nextCharAt());
    }
    return t;
}

void boardRunEvents(Board &b, uint64_t now) {
    for (Channel &c : b.channels) {
        for (;;) {
            uint64_t tx = c.busy ? c.doneAt : PC_NEVER;
            uint64_t rx = c.device ? c.device->nextCharAt() : PC_NEVER;
            uint64_t t = std::min(tx, rx);
            if (t > now) break;
            b.now = t;
            if (tx <= rx) {
                c.busy = false;
                if (c.device) c.device->receive(t, c.shifting, c.shiftFormat);
                startSend(b, c);
            } else {
                uint8_t ch;
                LineFormat fmt;
                c.device->takeChar(&ch, &fmt);
                if (lineFormatsAgree(c.hostFormat(), fmt) && c.rx.size() < 4096) c.rx.push_back(ch);
            }
        }
    }
    b.now = now;
}

std::string boardDescribe(const Board &b) {
    std::string s;
    char buf[160];
    for (size_t i = 0; i < b.channels.size(); i++) {
        const Channel &c = b.channels[i];
        snprintf(buf, sizeof buf, "board channel %zu: line %X,%X,%X,%X tx=%zu rx=%zu busy=%d %s\n",
                 i, c.parity, c.stop, c.word, c.rate, c.tx.size(), c.rx.size(), c.busy ? 1 : 0,
                 c.device ? c.device->describe().c_str() : "-");
        s += buf;
    }
    return s;
}

static uint16_t lineStatus(const Channel &c) {
    uint8_t ls = 0;
    if (!c.rx.empty()) ls |= 0x01;
    if (c.tx.size() < 256) ls |= 0x20;
    if (c.tx.empty() && !c.busy) ls |= 0x40;
    uint8_t ms = c.device ? c.device->statusInputs() : 0;
    return uint16_t(ls << 8 | ms);
}

bool boardInt14(Pc *pc, Board &b, PcRegs &r) {
    uint8_t ah = uint8_t(r.ax >> 8), al = uint8_t(r.ax);
    b.now = pc->now;
    if (ah == 0x06) {
        if (al == 0x01 && r.dx == 0x0004) {
            r.ax = b.conf.channels;
            r.dx = b.conf.first;
        } else if (al == 0x02 && r.dx == b.conf.first) {
            r.dx = b.conf.port;
            r.ax = uint16_t(b.conf.irq << 8 | al);
            r.bx = b.conf.address;
        } else {
            r.ax = uint16_t(0xFF00 | al);
        }
        return true;
    }
    if (r.dx < b.conf.first || r.dx >= uint32_t(b.conf.first) + b.conf.channels) return false;
    Channel &c = b.channels[r.dx - b.conf.first];
    switch (ah) {
    case 0x00:
        c.rate = uint8_t(al >> 5);
        c.parity = (al & 0x08) ? ((al & 0x10) ? 2 : 1) : 0;
        c.stop = (al >> 2) & 1;
        c.word = al & 3;
        r.ax = lineStatus(c);
        break;
    case 0x01:
        c.tx.push_back(al);
        startSend(b, c);
        r.ax = uint16_t((lineStatus(c) & 0x7F00) | al);
        break;
    case 0x02:
        if (c.rx.empty()) {
            r.ax = 0x8000;
        } else {
            r.ax = c.rx.front();
            c.rx.pop_front();
        }
        break;
    case 0x03:
        r.ax = lineStatus(c);
        break;
    case 0x04: {
        uint8_t bh = uint8_t(r.bx >> 8), bl = uint8_t(r.bx), ch = uint8_t(r.cx >> 8),
                cl = uint8_t(r.cx);
        if (bh <= 4) c.parity = bh;
        c.stop = bl ? 1 : 0;
        c.word = ch & 3;
        if (cl < 13 && rateDivisors[cl]) c.rate = cl;
        r.ax = lineStatus(c);
        break;
    }
    case 0x0C:
        r.ax = 0;
        r.bx = uint16_t(c.parity << 8 | c.stop);
        r.cx = uint16_t(c.word << 8 | c.rate);
        break;
    case 0x0B: case 0x13:
        r.ax = 0;
        break;
    default:
        r.ax = uint16_t(0xFF00 | al);
        break;
    }
    return true;
}

}  // namespace pcsim
