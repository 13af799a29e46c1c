// The printf family of the DOS runtime.
//
// Conversions: d i u o x X c s p %, flags - 0 + blank #, width and precision (numbers
// or *), length modifiers h, hh and l (int and long are both 32 bits here; ll is not
// supported).  One formatter writes into a sink that is either a stream or a bounded
// buffer; the result is always the length the full output has.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {
struct Sink {
    FILE *file;      // stream output, or
    char *buf;       // bounded buffer output: at most cap - 1 characters and a NUL
    size_t cap;
    size_t len;      // characters produced so far (also those that did not fit)
};

void emit(Sink &s, char c) {
    if (s.file) fputc(static_cast<unsigned char>(c), s.file);
    else if (s.len + 1 < s.cap) s.buf[s.len] = c;
    ++s.len;
}

void emitRepeat(Sink &s, char c, int n) {
    while (n-- > 0) emit(s, c);
}

enum : unsigned { F_LEFT = 1, F_ZERO = 2, F_PLUS = 4, F_SPACE = 8, F_ALT = 16 };

struct Spec {
    unsigned flags;
    int width;
    int precision;   // -1: none
    char conv;
};

// A number: sign or prefix, zeros up to the precision, the digits, padded to the width.
void emitNumber(Sink &s, const Spec &sp, uint32_t magnitude, bool negative) {
    char digits[12];
    int nd = 0;
    unsigned base = sp.conv == 'o' ? 8 : (sp.conv == 'x' || sp.conv == 'X' || sp.conv == 'p') ? 16 : 10;
    const char *set = sp.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    for (uint32_t v = magnitude; v; v /= base) digits[nd++] = set[v % base];
    int precision = sp.precision < 0 ? 1 : sp.precision;
    int zeros = precision > nd ? precision - nd : 0;
    const char *prefix = "";
    if (sp.conv == 'd' || sp.conv == 'i') {
        if (negative) prefix = "-";
        else if (sp.flags & F_PLUS) prefix = "+";
        else if (sp.flags & F_SPACE) prefix = " ";
    } else if ((sp.flags & F_ALT) && magnitude != 0 && base == 16) {
        prefix = sp.conv == 'X' ? "0X" : "0x";
    } else if ((sp.flags & F_ALT) && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) {
        zeros = 1;
    }
    int plen = static_cast<int>(strlen(prefix));
    int body = plen + zeros + nd;
    int pad = sp.width > body ? sp.width - body : 0;
    bool zeroPad = (sp.flags & F_ZERO) && !(sp.flags & F_LEFT) && sp.precision < 0;
    if (!(sp.flags & F_LEFT) && !zeroPad) emitRepeat(s, ' ', pad);
    for (int i = 0; i < plen; ++i) emit(s, prefix[i]);
    if (zeroPad) emitRepeat(s, '0', pad);
    emitRepeat(s, '0', zeros);
    while (nd > 0) emit(s, digits[--nd]);
    if (sp.flags & F_LEFT) emitRepeat(s, ' ', pad);
}

void emitText(Sink &s, const Spec &sp, const char *text, size_t len) {
    int pad = sp.width > static_cast<int>(len) ? sp.width - static_cast<int>(len) : 0;
    if (!(sp.flags & F_LEFT)) emitRepeat(s, ' ', pad);
    for (size_t i = 0; i < len; ++i) emit(s, text[i]);
    if (sp.flags & F_LEFT) emitRepeat(s, ' ', pad);
}

int readNumber(const char *&p) {
    int v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
}

int format(Sink &s, const char *fmt, va_list ap) {
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            emit(s, *p);
            continue;
        }
        const char *start = p++;
        Spec sp = {0, 0, -1, 0};
        for (;; ++p) {
            if (*p == '-') sp.flags |= F_LEFT;
            else if (*p == '0') sp.flags |= F_ZERO;
            else if (*p == '+') sp.flags |= F_PLUS;
            else if (*p == ' ') sp.flags |= F_SPACE;
            else if (*p == '#') sp.flags |= F_ALT;
            else break;
        }
        if (*p == '*') {
            sp.width = va_arg(ap, int);
            if (sp.width < 0) {
                sp.flags |= F_LEFT;
                sp.width = -sp.width;
            }
            ++p;
        } else {
            sp.width = readNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                sp.precision = va_arg(ap, int);
                if (sp.precision < 0) sp.precision = -1;
                ++p;
            } else {
                sp.precision = readNumber(p);
            }
        }
        int length = 0;   // -2 hh, -1 h, 0 none, 1 l
        if (*p == 'h') {
            length = -1;
            if (*++p == 'h') { length = -2; ++p; }
        } else if (*p == 'l') {
            length = 1;
            ++p;
        }
        sp.conv = *p;
        switch (sp.conv) {
        case 'd':
        case 'i': {
            int32_t v = length == 1 ? static_cast<int32_t>(va_arg(ap, long)) : va_arg(ap, int);
            if (length == -1) v = static_cast<int16_t>(v);
            if (length == -2) v = static_cast<signed char>(v);
            uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            emitNumber(s, sp, mag, v < 0);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            uint32_t v = length == 1 ? static_cast<uint32_t>(va_arg(ap, unsigned long)) : va_arg(ap, unsigned);
            if (length == -1) v = static_cast<uint16_t>(v);
            if (length == -2) v = static_cast<unsigned char>(v);
            emitNumber(s, sp, v, false);
            break;
        }
        case 'p': {
            // A near pointer of the .COM's one segment: four hex digits.
            Spec hex = sp;
            hex.precision = 4;
            emitNumber(s, hex, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(va_arg(ap, void *))), false);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            emitText(s, sp, &c, 1);
            break;
        }
        case 's': {
            const char *t = va_arg(ap, const char *);
            if (!t) t = "(null)";
            size_t len = 0;
            // The precision is checked first: an array needs no NUL when it is that long.
            while ((sp.precision < 0 || len < static_cast<size_t>(sp.precision)) && t[len]) ++len;
            emitText(s, sp, t, len);
            break;
        }
        case '%':
            emit(s, '%');
            break;
        default:
            // Not a conversion this runtime knows: print the directive as it stands.
            for (const char *q = start; q <= p && *q; ++q) emit(s, *q);
            if (!*p) --p;
            break;
        }
    }
    if (!s.file && s.cap) s.buf[s.len < s.cap ? s.len : s.cap - 1] = 0;
    return static_cast<int>(s.len);
}
}  // namespace

extern "C" int vsnprintf(char *buf, size_t n, const char *fmt, va_list ap) {
    Sink s = {nullptr, buf, n, 0};
    return format(s, fmt, ap);
}

extern "C" int vsprintf(char *buf, const char *fmt, va_list ap) {
    Sink s = {nullptr, buf, 0xFFFF, 0};
    return format(s, fmt, ap);
}

extern "C" int vfprintf(FILE *f, const char *fmt, va_list ap) {
    Sink s = {f, nullptr, 0, 0};
    int n = format(s, fmt, ap);
    return ferror(f) ? -1 : n;
}

extern "C" int vprintf(const char *fmt, va_list ap) { return vfprintf(stdout, fmt, ap); }

extern "C" int printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" int fprintf(FILE *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" int sprintf(char *buf, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" int snprintf(char *buf, size_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, n, fmt, ap);
    va_end(ap);
    return r;
}
