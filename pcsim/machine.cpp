// Machine descriptions: what sits where in the simulated PC.
//
// A description is plain text, one thing per line; blank lines and everything from '#'
// to the end of a line are ignored.  A line is a keyword followed by words separated by
// blanks.  "key=value", "name(a,b)" and "a,b" stand for the words "key value", "name a b"
// and "a b", so "irq=4" and "irq 4" say the same.  Keywords and type names may be given
// in either case.
//
// Numbers: hexadecimal (without suffix) for addresses, ports, masks, vectors, AX values,
// segment:offset pairs and tick counts; decimal for IRQ numbers, channel counts and
// indexes, character counts.  Times: a decimal number and its unit, ns, us, ms or s
// ("20ms" or "20 ms").
//
//   uart BASE KIND [irq N|none] [DEVICE] [rx N] [error latched|stuck|none] [txstuck]
//        [msrnoise TIME]
//       A UART at BASE (a multiple of 8) on a PC serial adapter.  KIND: 8250 (no
//       scratch register), 16450, 16550 (FIFO bits read 10), 16550A, 16650, fifo01
//       (FIFO bits read 01), none (nothing at the address: the bus reads FFh).
//       irq: the controller input the adapter drives through OUT2 (0-15), or none (the
//       default: the interrupt output is not wired).
//       DEVICE, optionally after the word "device", is what sits at the line's far end:
//         modem [echo] [ok] [mute] [delay TIME]
//             answers command lines "AT...\r": with echo it sends back each character
//             it takes, with ok "\r\nOK\r\n" after the line, each answer starting TIME
//             after the character that caused it.  A plain "modem" does both; naming
//             echo or ok turns on only what is named; mute turns both off.
//         silent          a connected line on which nothing arrives
//         sender [first HH]
//             sends without pause at the UART's own settings: HH (default 41h, 'A'),
//             then counting up to 'Z' and on from 'A'
//         none            nothing attached (the default)
//       rx N: N characters waiting in the receiver at power on.  error latched: an
//       overrun latched at power on (cleared by the first LSR read); error stuck: a
//       framing error that every LSR read shows.  txstuck: the transmitter never
//       empties.  msrnoise TIME: the DCD input changes by itself every TIME.
//   board channels N first N port HHHH irq N address HHHH [modems I J ...]
//         [modem OPTIONS]
//       A multiport board and its INT 14h driver (defaults: 8 channels from 0, port
//       0140h, IRQ 5, address D000h).  modems: the channel indexes (0-based) with a
//       modem; modem: how those modems answer, as for a UART's modem (default echo
//       and ok, no delay).
//   windows [ax] HHHH
//       Windows is running and answers INT 2Fh AX=1600h with AX = HHHH.
//   vector VV SSSS:OOOO
//       Another program's handler on vector VV, written by the BIOS initialisation.
//   irqsource irq N period TIME [width TIME] [start TIME] [count N]
//       Something on line N that fires by itself: a pulse of TIME width (default half
//       the period) every period, the first at start (default 0), count pulses in all
//       (default without end).  A short period is an interrupt storm.
//   pic [master-mask HH] [slave-mask HH]
//       The interrupt masks the BIOS leaves (default B8h and 9Dh).
//   ticks [start] HHHHHHHH
//       The daily timer count at 0040:006Ch after the BIOS initialisation (default 0).
//
// A malformed line stops the parse with its number and the reason:
// "line 3: unknown UART type 16551".
//
// The built-in machine (pcDefaultMachine) in this form:
//   uart 3F8 16550A irq 4 modem delay 10ms
//   uart 2F8 16450 irq 3
//   uart 3E8 8250 irq 4
//   uart 2E8 16550 irq 3
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "pcsim/pc.h"

namespace pcsim {

namespace {

struct KindName { UartKind kind; const char *name; };
const KindName kindNames[] = {
    {UartKind::U8250, "8250"},   {UartKind::U16450, "16450"},   {UartKind::U16550, "16550"},
    {UartKind::U16550A, "16550A"}, {UartKind::U16650, "16650"}, {UartKind::Fifo01, "fifo01"},
    {UartKind::None, "none"},
};

bool equalNoCase(const std::string &a, const char *b) {
    size_t n = 0;
    for (; b[n]; n++)
        if (n >= a.size() || tolower((unsigned char)a[n]) != tolower((unsigned char)b[n]))
            return false;
    return n == a.size();
}

bool parseHex(const std::string &s, uint32_t max, uint32_t *out) {
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (!isxdigit((unsigned char)c)) return false;
        v = v * 16 + uint32_t(isdigit((unsigned char)c) ? c - '0' : tolower(c) - 'a' + 10);
    }
    if (v > max) return false;
    *out = v;
    return true;
}

bool parseDec(const std::string &s, uint32_t max, uint32_t *out) {
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (!isdigit((unsigned char)c)) return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

uint64_t unitScale(const std::string &unit) {
    if (equalNoCase(unit, "ns")) return 1;
    if (equalNoCase(unit, "us")) return 1000;
    if (equalNoCase(unit, "ms")) return 1000000;
    if (equalNoCase(unit, "s")) return 1000000000;
    return 0;
}

// Splits a line into words: blanks, '=', ',' and parentheses all separate.
bool splitWords(const std::string &line, std::vector<std::string> *words) {
    std::string cur;
    int depth = 0;
    for (char c : line) {
        if (c == '(') depth++;
        if (c == ')' && --depth < 0) return false;
        if (c == ' ' || c == '\t' || c == '\r' || c == '=' || c == ',' || c == '(' || c == ')') {
            if (!cur.empty()) words->push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) words->push_back(cur);
    return depth == 0;
}

struct Parser {
    int lineNo = 0;
    std::string error;
    std::vector<std::string> w;
    size_t at = 0;

    // why quotes the file's own words: shown escaped.
    bool fail(const std::string &why) {
        error = "line " + std::to_string(lineNo) + ": " + pcQuote(why);
        return false;
    }
    bool more() const { return at < w.size(); }
    bool next(const char *word) {
        if (more() && equalNoCase(w[at], word)) {
            at++;
            return true;
        }
        return false;
    }
    // The value word after a keyword.
    bool value(const std::string &key, std::string *out) {
        if (!more()) return fail(key + " needs a value");
        *out = w[at++];
        return true;
    }
    bool hex(const std::string &key, uint32_t max, uint32_t *out) {
        std::string v;
        if (!value(key, &v)) return false;
        if (!parseHex(v, max, out)) return fail("bad " + key + " '" + v + "' (hexadecimal, up to " +
                                                hexText(max) + ")");
        return true;
    }
    bool dec(const std::string &key, uint32_t max, uint32_t *out) {
        std::string v;
        if (!value(key, &v)) return false;
        if (!parseDec(v, max, out))
            return fail("bad " + key + " '" + v + "' (0 to " + std::to_string(max) + ")");
        return true;
    }
    // A time: "20ms" in one word or "20 ms" in two.
    bool time(const std::string &key, uint64_t *out) {
        std::string v;
        if (!value(key, &v)) return false;
        size_t i = 0;
        while (i < v.size() && isdigit((unsigned char)v[i])) i++;
        std::string unit = v.substr(i);
        if (i > 0 && unit.empty() && more() && unitScale(w[at])) unit = w[at++];
        uint64_t scale = unitScale(unit);
        if (i == 0 || i > 12 || !scale) return fail("bad " + key + " time '" + v + "' (a number and ns, us, ms or s)");
        *out = std::strtoull(v.substr(0, i).c_str(), nullptr, 10) * scale;
        return true;
    }
    static std::string hexText(uint32_t v) {
        char b[16];
        snprintf(b, sizeof b, "%Xh", v);
        return b;
    }

    // modem [echo] [ok] [mute] [delay TIME], the word "modem" already taken.
    bool modemOptions(DeviceSpec *d) {
        d->kind = DeviceKind::Modem;
        bool echo = false, ok = false, mute = false;
        d->delayNs = 0;
        for (;;) {
            if (next("echo")) echo = true;
            else if (next("ok")) ok = true;
            else if (next("mute")) mute = true;
            else if (next("delay")) {
                if (!time("modem delay", &d->delayNs)) return false;
            } else break;
        }
        if (mute && (echo || ok)) return fail("a mute modem neither echoes nor answers ok");
        d->echo = mute ? false : (echo || !ok);
        d->ok = mute ? false : (ok || !echo);
        return true;
    }

    // A device at the line's end; false without an error when the word is none of them.
    bool device(DeviceSpec *out, bool *found) {
        DeviceSpec d;
        *found = true;
        if (next("modem")) {
            if (!modemOptions(&d)) return false;
        } else if (next("silent")) {
            d.kind = DeviceKind::Silent;
        } else if (next("sender")) {
            d.kind = DeviceKind::Sender;
            uint32_t f;
            if (next("first")) {
                if (!hex("sender first", 0xFF, &f)) return false;
                d.first = uint8_t(f);
            }
        } else if (!next("none")) {
            *found = false;
            return true;
        }
        *out = d;
        return true;
    }

    bool uart(MachineSpec *m) {
        if (w.size() < 3) return fail("uart needs a base address and a type");
        UartSpec u;
        uint32_t base;
        if (!parseHex(w[1], 0xFFF8, &base) || (base & 7))
            return fail("bad UART base address '" + w[1] + "' (hexadecimal, a multiple of 8)");
        if ((base >= 0x20 && base < 0x28) || (base >= 0xA0 && base < 0xA8))
            return fail("UART base " + w[1] + " collides with an interrupt controller");
        for (const UartSpec &o : m->uarts)
            if (o.base == base) return fail("a second UART at " + w[1]);
        u.base = uint16_t(base);
        bool known = false;
        for (const KindName &k : kindNames)
            if (equalNoCase(w[2], k.name)) { u.kind = k.kind; known = true; }
        if (!known) return fail("unknown UART type " + w[2]);
        at = 3;
        bool haveDevice = false;
        while (more()) {
            uint32_t n;
            bool isDevice = false;
            bool named = next("device");
            if (!device(&u.device, &isDevice)) return false;
            if (named && !isDevice)
                return fail(more() ? "unknown device '" + w[at] + "'" : "device needs a name");
            if (isDevice) {
                if (haveDevice) return fail("a second device on one line");
                haveDevice = true;
            } else if (next("irq")) {
                if (next("none")) u.irq = -1;
                else if (!dec("irq", 15, &n)) return false;
                else u.irq = int(n);
            } else if (next("rx")) {
                if (!dec("rx count", 100000, &n)) return false;
                u.rxWaiting = int(n);
            } else if (next("error")) {
                if (next("latched")) u.error = LineError::Latched;
                else if (next("stuck")) u.error = LineError::Stuck;
                else if (next("none")) u.error = LineError::None;
                else return fail("error needs latched, stuck or none");
            } else if (next("txstuck")) {
                u.txStuck = true;
            } else if (next("msrnoise")) {
                if (!time("msrnoise", &u.msrNoiseNs)) return false;
                if (!u.msrNoiseNs) return fail("msrnoise needs a time above 0");
            } else {
                return fail("unknown uart option '" + w[at] + "'");
            }
        }
        m->uarts.push_back(u);
        return true;
    }

    bool board(MachineSpec *m) {
        if (m->board.present) return fail("a second board");
        BoardSpec b;
        b.present = true;
        at = 1;
        while (more()) {
            uint32_t n;
            if (next("channels")) {
                if (!dec("channel count", 0xFFFF, &n)) return false;
                b.channels = uint16_t(n);
            } else if (next("first")) {
                if (!dec("first channel", 0xFFFF, &n)) return false;
                b.first = uint16_t(n);
            } else if (next("port")) {
                if (!hex("board port", 0xFFFF, &n)) return false;
                b.port = uint16_t(n);
            } else if (next("irq")) {
                if (!dec("board irq", 255, &n)) return false;
                b.irq = uint8_t(n);
            } else if (next("address")) {
                if (!hex("board address", 0xFFFF, &n)) return false;
                b.address = uint16_t(n);
            } else if (next("modems")) {
                if (!dec("modem channel", 0xFFFF, &n)) return false;
                b.modems.push_back(int(n));
                while (more() && parseDec(w[at], 0xFFFF, &n)) {
                    b.modems.push_back(int(n));
                    at++;
                }
            } else if (next("modem")) {
                if (!modemOptions(&b.modem)) return false;
            } else {
                return fail("unknown board option '" + w[at] + "'");
            }
        }
        if (uint32_t(b.first) + b.channels > 0x10000) return fail("board channels beyond FFFFh");
        for (int c : b.modems)
            if (c >= int(b.channels))
                return fail("modem channel " + std::to_string(c) + " is not on the board");
        m->board = b;
        return true;
    }

    bool irqSource(MachineSpec *m) {
        IrqSourceSpec s;
        bool haveIrq = false;
        at = 1;
        while (more()) {
            uint32_t n;
            if (next("irq")) {
                if (!dec("irq", 15, &n)) return false;
                s.irq = int(n);
                haveIrq = true;
            } else if (next("period")) {
                if (!time("period", &s.periodNs)) return false;
            } else if (next("width")) {
                if (!time("width", &s.widthNs)) return false;
            } else if (next("start")) {
                if (!time("start", &s.startNs)) return false;
            } else if (next("count")) {
                if (!dec("count", 0xFFFFFFF, &n)) return false;
                s.count = n;
            } else {
                return fail("unknown irqsource option '" + w[at] + "'");
            }
        }
        if (!haveIrq) return fail("irqsource needs irq N");
        if (s.periodNs < 2) return fail("irqsource needs a period of 2ns or more");
        if (s.widthNs >= s.periodNs) return fail("irqsource width must be shorter than its period");
        m->irqSources.push_back(s);
        return true;
    }

    bool statement(MachineSpec *m) {
        const std::string &k = w[0];
        uint32_t n;
        at = 1;
        if (equalNoCase(k, "uart")) return uart(m);
        if (equalNoCase(k, "board")) return board(m);
        if (equalNoCase(k, "irqsource")) return irqSource(m);
        if (equalNoCase(k, "windows")) {
            next("ax");
            if (!hex("windows ax", 0xFFFF, &n)) return false;
            if (more()) return fail("windows takes only ax HHHH");
            m->windows = true;
            m->windowsAx = uint16_t(n);
            return true;
        }
        if (equalNoCase(k, "vector")) {
            uint32_t seg, off;
            size_t colon = w.size() == 3 ? w[2].find(':') : std::string::npos;
            if (w.size() != 3 || !parseHex(w[1], 0xFF, &n) || colon == std::string::npos ||
                !parseHex(w[2].substr(0, colon), 0xFFFF, &seg) ||
                !parseHex(w[2].substr(colon + 1), 0xFFFF, &off))
                return fail("vector needs a vector number and SSSS:OOOO");
            m->vectors.push_back({uint8_t(n), PcFarPtr{uint16_t(off), uint16_t(seg)}});
            return true;
        }
        if (equalNoCase(k, "pic")) {
            while (more()) {
                if (next("master-mask")) {
                    if (!hex("master-mask", 0xFF, &n)) return false;
                    m->masterMask = uint8_t(n);
                } else if (next("slave-mask")) {
                    if (!hex("slave-mask", 0xFF, &n)) return false;
                    m->slaveMask = uint8_t(n);
                } else {
                    return fail("unknown pic option '" + w[at] + "'");
                }
            }
            return true;
        }
        if (equalNoCase(k, "ticks")) {
            next("start");
            if (!hex("ticks start", 0xFFFFFFFF, &n)) return false;
            if (more()) return fail("ticks takes only start HHHHHHHH");
            m->tickStart = n;
            return true;
        }
        return fail("unknown statement '" + k + "'");
    }
};

}  // namespace

const char *pcUartKindName(UartKind kind) {
    for (const KindName &k : kindNames)
        if (k.kind == kind) return k.name;
    return "?";
}

MachineSpec pcDefaultMachine() {
    MachineSpec m;
    UartSpec com1;
    com1.base = 0x3F8;
    com1.kind = UartKind::U16550A;
    com1.irq = 4;
    com1.device = DeviceSpec{DeviceKind::Modem, true, true, 10000000, 'A'};
    UartSpec com2;
    com2.base = 0x2F8;
    com2.kind = UartKind::U16450;
    com2.irq = 3;
    UartSpec com3;
    com3.base = 0x3E8;
    com3.kind = UartKind::U8250;
    com3.irq = 4;
    UartSpec com4;
    com4.base = 0x2E8;
    com4.kind = UartKind::U16550;
    com4.irq = 3;
    m.uarts = {com1, com2, com3, com4};
    return m;
}

bool pcParseMachine(const std::string &text, MachineSpec *conf, std::string *error) {
    MachineSpec m;
    Parser p;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        p.lineNo++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        p.w.clear();
        if (!splitWords(line, &p.w)) {
            p.fail("unbalanced parentheses");
            if (error) *error = p.error;
            return false;
        }
        if (!p.w.empty() && !p.statement(&m)) {
            if (error) *error = p.error;
            return false;
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    *conf = m;
    return true;
}

}  // namespace pcsim
