// Devices at the far end of a serial line.
//
//   Modem  - answers command lines that begin with "AT" and end in CR.  It autobauds:
//            it takes the rate and framing of the characters it receives, provided the
//            rate is one a modem of the time knows (300 to 115200 bit/s) and the
//            framing one of those its "AT" detection recognises (8 data bits without
//            parity, or 7 with parity); characters of any other format reach it as
//            noise and are ignored.  It listens only while the host holds DTR on (the
//            usual &D2 setting: without DTR a modem ignores its serial input).  With
//            echo it sends every character it accepted back; with ok it sends
//            "\r\nOK\r\n" after a command line.  Each answer starts `delay` after the
//            character that caused it and then goes out back to back at the autobauded
//            rate.  It holds CTS and DSR on (a powered modem), DCD and RI off.
//   Silent - a connected line on which nothing ever arrives (CTS and DSR on).
//   Sender - sends without pause at whatever format the host is set to, so the host
//            always receives the bytes cleanly: first, first+1, ... 'Z', 'A', ...
#include <cstdio>

#include "pcsim/line.h"

namespace pcsim {

uint64_t lineCharNs(const LineFormat &f) {
    uint64_t divisor = f.divisor ? f.divisor : 65536;   // a zero divisor counts as 65536
    int wordBits = 5 + (f.frame & 3);
    int halfBits = 2 * (1 + wordBits + ((f.frame & 0x08) ? 1 : 0));
    halfBits += (f.frame & 0x04) ? (wordBits == 5 ? 3 : 4) : 2;
    return uint64_t(halfBits) * divisor * 1000000000ull / (2ull * UART_CLOCK_RATE);
}

bool lineFormatsAgree(const LineFormat &rx, const LineFormat &tx) {
    uint32_t a = rx.divisor ? rx.divisor : 65536, b = tx.divisor ? tx.divisor : 65536;
    return a == b && (rx.frame & 0x3B) == (tx.frame & 0x3B);
}

namespace {

constexpr uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20;

// Back-to-back output of a device: each byte may not start before its ready time and
// not before the previous one has left.
struct OutQueue {
    struct Item { uint8_t ch; uint64_t ready; LineFormat fmt; };
    std::deque<Item> items;
    uint64_t lineFreeAt = 0;
    uint64_t nextAt() const {
        if (items.empty()) return PC_NEVER;
        const Item &i = items.front();
        uint64_t start = i.ready > lineFreeAt ? i.ready : lineFreeAt;
        return start + lineCharNs(i.fmt);
    }
    void take(uint8_t *ch, LineFormat *fmt) {
        lineFreeAt = nextAt();
        *ch = items.front().ch;
        *fmt = items.front().fmt;
        items.pop_front();
    }
};

bool modemKnowsFormat(const LineFormat &f) {
    static const uint32_t divisors[] = {384, 96, 48, 24, 12, 6, 3, 2, 1};
    bool rateOk = false;
    for (uint32_t d : divisors) rateOk = rateOk || f.divisor == d;
    int wordBits = 5 + (f.frame & 3);
    bool parity = (f.frame & 0x08) != 0;
    bool frameOk = (wordBits == 8 && !parity) || (wordBits == 7 && parity);
    return rateOk && frameOk;
}

struct Modem : LineDevice {
    DeviceSpec conf;
    OutQueue out;
    std::string line;   // the command line being received
    explicit Modem(const DeviceSpec &s) : conf(s) {}

    void receive(uint64_t now, uint8_t ch, const LineFormat &fmt) override {
        if (!host || !host->hostDtr() || !modemKnowsFormat(fmt)) return;
        uint8_t c = ch & 0x7F;
        if (conf.echo) out.items.push_back({ch, now + conf.delayNs, fmt});
        if (c == '\r') {
            bool command = line.size() >= 2 && (line.compare(0, 2, "AT") == 0 ||
                                                line.compare(0, 2, "at") == 0);
            if (command && conf.ok)
                for (char r : std::string("\r\nOK\r\n"))
                    out.items.push_back({uint8_t(r), now + conf.delayNs, fmt});
            line.clear();
        } else if (line.size() < 64) {
            line.push_back(char(c));
        }
    }
    uint64_t nextCharAt() const override { return out.nextAt(); }
    void takeChar(uint8_t *ch, LineFormat *fmt) override { out.take(ch, fmt); }
    uint8_t statusInputs() const override { return MSR_CTS | MSR_DSR; }
    std::string describe() const override {
        char b[96];
        snprintf(b, sizeof b, "modem line=%zu out=%zu free=%llu", line.size(),
                 out.items.size(), (unsigned long long)out.lineFreeAt);
        return b;
    }
};

struct Silent : LineDevice {
    void receive(uint64_t, uint8_t, const LineFormat &) override {}
    uint64_t nextCharAt() const override { return PC_NEVER; }
    void takeChar(uint8_t *, LineFormat *) override {}
    uint8_t statusInputs() const override { return MSR_CTS | MSR_DSR; }
    std::string describe() const override { return "silent"; }
};

struct Sender : LineDevice {
    uint8_t next;
    uint8_t first;
    uint64_t lastEnd = 0;
    explicit Sender(uint8_t f) : next(f), first(f) {}
    void receive(uint64_t, uint8_t, const LineFormat &) override {}
    uint64_t nextCharAt() const override {
        return host ? lastEnd + lineCharNs(host->hostFormat()) : PC_NEVER;
    }
    void takeChar(uint8_t *ch, LineFormat *fmt) override {
        lastEnd = nextCharAt();
        *fmt = host->hostFormat();
        *ch = next;
        next = next >= 'Z' ? (first <= 'Z' ? 'A' : first) : uint8_t(next + 1);
    }
    uint8_t statusInputs() const override { return MSR_CTS | MSR_DSR; }
    std::string describe() const override {
        char b[64];
        snprintf(b, sizeof b, "sender next=%02X last=%llu", next, (unsigned long long)lastEnd);
        return b;
    }
};

}  // namespace

std::unique_ptr<LineDevice> makeLineDevice(const DeviceSpec &conf) {
    switch (conf.kind) {
    case DeviceKind::Modem: return std::make_unique<Modem>(conf);
    case DeviceKind::Silent: return std::make_unique<Silent>();
    case DeviceKind::Sender: return std::make_unique<Sender>(conf.first);
    case DeviceKind::None: break;
    }
    return nullptr;
}

}  // namespace pcsim
