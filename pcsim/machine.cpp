// Machine descriptions: what sits where in the simulated PC.
//
// A description is text, one statement per line; blank lines and everything after
// '#' are ignored.  Words are separated by blanks; a parenthesised list is one word.
// Numbers written as hexadecimal: addresses, ports, masks, vectors, AX, segment:offset,
// tick counts.  Decimal: IRQ numbers, channel counts and indexes, character counts.
// Times: a decimal number with the unit ns, us, ms or s.
//
//   uart BASE KIND [irq=N|irq=none] [device=DEV] [rx=N] [error=latched|stuck]
//        [txstuck] [msrnoise=TIME]
//       A UART at BASE (hexadecimal, a multiple of 8).  KIND: 8250, 16450, 16550,
//       16550A, 16650, fifo01 (FIFO bits read 01), none (nothing there: reads FFh).
//       irq: the controller input its adapter drives through OUT2 (0-15), default none.
//       DEV: none, silent, sender, sender(first=HH), modem, modem(OPTIONS) with OPTIONS
//       from echo, ok, delay=TIME (a plain "modem" echoes and answers OK at once; a
//       list turns on only what it names).
//       rx: characters waiting in the receiver.  error: a line error latched at power
//       on (cleared by the first LSR read) or stuck.  txstuck: the transmitter never
//       empties.  msrnoise: the DCD input changes by itself this often.
//   board channels=N first=N port=HHHH irq=N address=HHHH [modems=I,J,...]
//         [modem=(OPTIONS)]
//       A multiport board and its INT 14h driver; modems lists the channel indexes
//       (0-based) with a modem, answering as OPTIONS say (default: echo and ok).
//   windows ax=HHHH
//       Windows answers INT 2Fh AX=1600h with this AX.
//   vector VV SSSS:OOOO
//       Another program's handler on vector VV (written by the BIOS initialisation).
//   pic master-mask=HH slave-mask=HH
//       The interrupt masks the BIOS leaves (default B8h and 9Dh).
//   ticks start=HHHHHHHH
//       The daily timer count at 0040:006Ch after the BIOS initialisation (default 0).
//
// Errors name the line: "line 3: unknown UART type 16551".
//
// The built-in machine:
//   uart 3F8 16550A irq=4 device=modem(echo,ok,delay=10ms)
//   uart 2F8 16450 irq=3
//   uart 3E8 8250 irq=4
//   uart 2E8 16550 irq=3
#include <cctype>
#include <cstdlib>
#include <map>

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

bool parseTime(const std::string &s, uint64_t *out) {
    size_t i = 0;
    while (i < s.size() && isdigit((unsigned char)s[i])) i++;
    if (i == 0 || i > 12) return false;
    uint64_t v = std::strtoull(s.substr(0, i).c_str(), nullptr, 10);
    std::string unit = s.substr(i);
    uint64_t scale = unit == "ns" ? 1 : unit == "us" ? 1000 : unit == "ms" ? 1000000
                   : unit == "s" ? 1000000000 : 0;
    if (!scale) return false;
    *out = v * scale;
    return true;
}

// Splits at blanks, keeping "(...)" with the word it belongs to.
bool splitWords(const std::string &line, std::vector<std::string> *words) {
    std::string cur;
    int depth = 0;
    for (char c : line) {
        if (c == '(') depth++;
        if (c == ')' && --depth < 0) return false;
        if ((c == ' ' || c == '\t' || c == '\r') && depth == 0) {
            if (!cur.empty()) words->push_back(cur);
            cur.clear();
        } else if (!((c == ' ' || c == '\t') && depth > 0)) {
            cur.push_back(c);
        }
    }
    if (depth != 0) return false;
    if (!cur.empty()) words->push_back(cur);
    return true;
}

struct Parser {
    int lineNo = 0;
    std::string error;
    bool fail(const std::string &why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    }

    // "name=value" into the map; a word without '=' maps to "".
    bool options(const std::vector<std::string> &w, size_t from,
                 std::map<std::string, std::string> *out) {
        for (size_t i = from; i < w.size(); i++) {
            size_t eq = w[i].find('=');
            std::string k = eq == std::string::npos ? w[i] : w[i].substr(0, eq);
            std::string v = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            if (out->count(k)) return fail("'" + k + "' given twice");
            (*out)[k] = v;
        }
        return true;
    }

    bool modemOptions(const std::string &list, DeviceSpec *d) {
        d->kind = DeviceKind::Modem;
        d->echo = d->ok = false;
        d->delayNs = 0;
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            std::string item = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                             : comma - start);
            if (item == "echo") d->echo = true;
            else if (item == "ok") d->ok = true;
            else if (item.compare(0, 6, "delay=") == 0) {
                if (!parseTime(item.substr(6), &d->delayNs))
                    return fail("bad modem delay '" + item.substr(6) + "'");
            } else if (!item.empty()) return fail("unknown modem option '" + item + "'");
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return true;
    }

    bool device(const std::string &v, DeviceSpec *d) {
        *d = DeviceSpec{};
        if (v == "none") return true;
        if (v == "silent") { d->kind = DeviceKind::Silent; return true; }
        if (v == "modem") { d->kind = DeviceKind::Modem; return true; }
        if (v == "sender") { d->kind = DeviceKind::Sender; return true; }
        size_t open = v.find('(');
        if (open != std::string::npos && v.back() == ')') {
            std::string name = v.substr(0, open), inner = v.substr(open + 1, v.size() - open - 2);
            if (name == "modem") return modemOptions(inner, d);
            if (name == "sender") {
                d->kind = DeviceKind::Sender;
                uint32_t f;
                if (inner.compare(0, 6, "first=") != 0 || !parseHex(inner.substr(6), 0xFF, &f))
                    return fail("bad sender option '" + inner + "'");
                d->first = uint8_t(f);
                return true;
            }
        }
        return fail("unknown device '" + v + "'");
    }

    bool uart(const std::vector<std::string> &w, MachineSpec *m) {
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
        std::map<std::string, std::string> o;
        if (!options(w, 3, &o)) return false;
        for (auto &[k, v] : o) {
            uint32_t n;
            if (k == "irq") {
                if (v == "none") u.irq = -1;
                else if (parseDec(v, 15, &n)) u.irq = int(n);
                else return fail("bad irq '" + v + "' (0 to 15 or none)");
            } else if (k == "device") {
                if (!device(v, &u.device)) return false;
            } else if (k == "rx") {
                if (!parseDec(v, 100000, &n)) return fail("bad rx count '" + v + "'");
                u.rxWaiting = int(n);
            } else if (k == "error") {
                if (v == "latched") u.error = LineError::Latched;
                else if (v == "stuck") u.error = LineError::Stuck;
                else if (v == "none") u.error = LineError::None;
                else return fail("bad error '" + v + "' (latched, stuck or none)");
            } else if (k == "txstuck" && v.empty()) {
                u.txStuck = true;
            } else if (k == "msrnoise") {
                if (!parseTime(v, &u.msrNoiseNs) || u.msrNoiseNs == 0)
                    return fail("bad msrnoise time '" + v + "'");
            } else {
                return fail("unknown uart option '" + k + "'");
            }
        }
        m->uarts.push_back(u);
        return true;
    }

    bool board(const std::vector<std::string> &w, MachineSpec *m) {
        if (m->board.present) return fail("a second board");
        BoardSpec b;
        b.present = true;
        std::map<std::string, std::string> o;
        if (!options(w, 1, &o)) return false;
        for (auto &[k, v] : o) {
            uint32_t n;
            if (k == "channels") {
                if (!parseDec(v, 0xFFFF, &n)) return fail("bad channel count '" + v + "'");
                b.channels = uint16_t(n);
            } else if (k == "first") {
                if (!parseDec(v, 0xFFFF, &n)) return fail("bad first channel '" + v + "'");
                b.first = uint16_t(n);
            } else if (k == "port") {
                if (!parseHex(v, 0xFFFF, &n)) return fail("bad board port '" + v + "'");
                b.port = uint16_t(n);
            } else if (k == "irq") {
                if (!parseDec(v, 255, &n)) return fail("bad board irq '" + v + "'");
                b.irq = uint8_t(n);
            } else if (k == "address") {
                if (!parseHex(v, 0xFFFF, &n)) return fail("bad board address '" + v + "'");
                b.address = uint16_t(n);
            } else if (k == "modems") {
                size_t start = 0;
                for (;;) {
                    size_t comma = v.find(',', start);
                    std::string item = v.substr(start, comma == std::string::npos
                                                           ? std::string::npos : comma - start);
                    if (!parseDec(item, 0xFFFF, &n)) return fail("bad modem channel '" + item + "'");
                    b.modems.push_back(int(n));
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
            } else if (k == "modem") {
                if (v.size() < 2 || v.front() != '(' || v.back() != ')')
                    return fail("board modem options go in parentheses");
                if (!modemOptions(v.substr(1, v.size() - 2), &b.modem)) return false;
            } else {
                return fail("unknown board option '" + k + "'");
            }
        }
        if (uint32_t(b.first) + b.channels > 0x10000) return fail("board channels beyond FFFFh");
        for (int c : b.modems)
            if (c >= int(b.channels)) return fail("modem channel " + std::to_string(c) +
                                                  " is not on the board");
        m->board = b;
        return true;
    }

    bool statement(const std::vector<std::string> &w, MachineSpec *m) {
        const std::string &k = w[0];
        if (k == "uart") return uart(w, m);
        if (k == "board") return board(w, m);
        std::map<std::string, std::string> o;
        uint32_t n;
        if (k == "windows") {
            if (!options(w, 1, &o)) return false;
            if (o.size() != 1 || !o.count("ax") || !parseHex(o["ax"], 0xFFFF, &n))
                return fail("windows needs ax=HHHH");
            m->windows = true;
            m->windowsAx = uint16_t(n);
            return true;
        }
        if (k == "vector") {
            uint32_t seg, off;
            size_t colon = w.size() == 3 ? w[2].find(':') : std::string::npos;
            if (w.size() != 3 || !parseHex(w[1], 0xFF, &n) || colon == std::string::npos ||
                !parseHex(w[2].substr(0, colon), 0xFFFF, &seg) ||
                !parseHex(w[2].substr(colon + 1), 0xFFFF, &off))
                return fail("vector needs a number and SSSS:OOOO");
            m->vectors.push_back({uint8_t(n), PcFarPtr{uint16_t(off), uint16_t(seg)}});
            return true;
        }
        if (k == "pic") {
            if (!options(w, 1, &o)) return false;
            for (auto &[key, v] : o) {
                if (!parseHex(v, 0xFF, &n)) return fail("bad mask '" + v + "'");
                if (key == "master-mask") m->masterMask = uint8_t(n);
                else if (key == "slave-mask") m->slaveMask = uint8_t(n);
                else return fail("unknown pic option '" + key + "'");
            }
            return true;
        }
        if (k == "ticks") {
            if (!options(w, 1, &o)) return false;
            if (o.size() != 1 || !o.count("start") || !parseHex(o["start"], 0xFFFFFFFF, &n))
                return fail("ticks needs start=HHHHHHHH");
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

bool pcParseMachine(const std::string &text, MachineSpec *spec, std::string *error) {
    MachineSpec m;
    Parser p;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        p.lineNo++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::vector<std::string> words;
        if (!splitWords(line, &words)) {
            p.fail("unbalanced parentheses");
            if (error) *error = p.error;
            return false;
        }
        if (!words.empty() && !p.statement(words, &m)) {
            if (error) *error = p.error;
            return false;
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    *spec = m;
    return true;
}

}  // namespace pcsim
