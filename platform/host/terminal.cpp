// The pure half of the terminal front end: code page 437 as Unicode, PC attributes as
// terminal colours, terminal keys as the bytes of DOS console input.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/host/terminal.h"

// The glyphs of the PC's character generator.  Codes 0 to 31 and 127 are drawn as
// pictures, not obeyed as controls: INT 10h function 09h writes them like any other code.
const uint32_t termCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

int termFromUnicode(uint32_t ch) {
    // From the top, so a blank is 32 rather than the blank-looking 0.
    for (int i = 255; i >= 0; --i)
        if (termCp437[i] == ch) return i;
    return -1;
}

char termAcsFallback(uint8_t code) {
    // B3h to DAh: every frame piece, single or double, as the single-line piece of its shape.
    static const char BOX[] = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";
    if (code >= 0xB3 && code <= 0xDA) return BOX[code - 0xB3];
    switch (code) {
    case 0xB0: case 0xB1: case 0xB2: return 'a';                          // shades
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return '0';    // blocks
    case 0xF8: return 'f';
    case 0xF1: return 'g';
    case 0xF3: return 'y';
    case 0xF2: return 'z';
    case 0xE3: return '{';
    case 0x9C: return '}';
    case 0x04: return '`';
    case 0x07: case 0xF9: case 0xFA: case 0xFE: return '~';
    case 0x18: case 0x1E: return '-';
    case 0x19: case 0x1F: return '.';
    case 0x1A: case 0x10: return '+';
    case 0x1B: case 0x11: return ',';
    default: return 0;
    }
}

char termAsciiFallback(uint8_t code) {
    static const char LOW[] = " oov+++*#o#mfdd*><|!PS_|^v><L-^v";
    static const char HIGH[] =
        "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--%%!<>"   // 80h-AFh
        "###||||++||++++++--+-+||++--|-+----++++++++##||#"   // B0h-DFh
        "aBGpSsutFTOd8pen=+><()/~o..vn2o ";                  // E0h-FFh
    if (code < 32) return LOW[code];
    if (code < 127) return static_cast<char>(code);
    if (code == 127) return '^';
    return HIGH[code - 128];
}

namespace {

// PC colour numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 light grey) in the terminal's ANSI order.
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Light or dark, for a terminal without colours: the CGA palette's luminance, 0..255.
int pcLuminance(int pc) {
    static const uint8_t rgb[16][3] = {
        {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
        {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
        {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
        {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};
    const uint8_t *c = rgb[pc & 15];
    return (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000;
}

}  // namespace

TermStyle termStyle(uint8_t attr, int colours) {
    int fg = attr & 15, bg = (attr >> 4) & 7;
    TermStyle s{};
    s.blink = (attr & 0x80) != 0;   // the PC's default: bit 7 blinks, no bright backgrounds
    if (colours >= 16) {
        s.fg = ANSI_OF_PC[fg & 7] + (fg & 8);
        s.bg = ANSI_OF_PC[bg];
    } else if (colours >= 8) {
        // Bright text is its dark colour in bold, which most terminals show bright.  A
        // bright colour on its own dark form (yellow on brown, white on light grey) would
        // vanish where bold is not bright: it shows white instead, or dark grey on grey.
        s.bold = (fg & 8) != 0;
        int base = fg & 7;
        if (s.bold && base == bg) base = bg == 7 ? 0 : 7;
        s.fg = ANSI_OF_PC[base];
        s.bg = ANSI_OF_PC[bg];
    } else {
        s.fg = s.bg = -1;
        s.reverse = pcLuminance(bg) > pcLuminance(fg);
        s.bold = !s.reverse && (fg & 8) != 0;
    }
    if (fg == bg) {
        s.hidden = true;
        s.bold = s.reverse = false;
        if (colours >= 8) s.fg = bg == 7 ? ANSI_OF_PC[0] : ANSI_OF_PC[7];
    }
    return s;
}

int termCursorVisibility(uint16_t shape) {
    int first = (shape >> 8) & 0x3F, last = shape & 0x1F;
    if ((first & 0x20) || first > last) return 0;
    return last - first >= 4 ? 2 : 1;
}

namespace {

// Scan codes of the PC keyboard for the letters A to Z (Alt and the letter).
constexpr uint8_t SCAN_OF_LETTER[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

int extended(uint8_t scan, uint8_t out[2]) {
    out[0] = 0;
    out[1] = scan;
    return 2;
}

int plain(uint8_t byte, uint8_t out[2]) {
    out[0] = byte;
    return 1;
}

int letterIndex(uint32_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<int>(ch - 'a');
    if (ch >= 'A' && ch <= 'Z') return static_cast<int>(ch - 'A');
    return -1;
}

struct FunctionKey {
    int key;
    uint8_t scan;
};
// ncurses key codes with a PC scan code (the extended keys, 0 first).
const FunctionKey FUNCTION_KEYS[] = {
    {KEY_BTAB, 15}, {KEY_HOME, 71}, {KEY_UP, 72},   {KEY_PPAGE, 73}, {KEY_LEFT, 75},
    {KEY_RIGHT, 77}, {KEY_END, 79}, {KEY_DOWN, 80}, {KEY_NPAGE, 81}, {KEY_IC, 82},
    {KEY_DC, 83},   {KEY_F(1), 59}, {KEY_F(2), 60}, {KEY_F(3), 61},  {KEY_F(4), 62},
    {KEY_F(5), 63}, {KEY_F(6), 64}, {KEY_F(7), 65}, {KEY_F(8), 66},  {KEY_F(9), 67},
    {KEY_F(10), 68}, {KEY_F(11), 133}, {KEY_F(12), 134}};

}  // namespace

int termAltKey(TermKey key, uint8_t out[2]) {
    int letter = key.function ? -1 : letterIndex(key.code);
    return letter < 0 ? 0 : extended(SCAN_OF_LETTER[letter], out);
}

int termPcKey(TermKey key, bool metaBit, uint8_t out[2]) {
    if (key.function) {
        if (key.code == static_cast<uint32_t>(KEY_BACKSPACE)) return plain(8, out);
        if (key.code == static_cast<uint32_t>(KEY_ENTER)) return plain(13, out);
        for (const FunctionKey &f : FUNCTION_KEYS)
            if (key.code == static_cast<uint32_t>(f.key)) return extended(f.scan, out);
        return 0;
    }
    uint32_t ch = key.code;
    if (ch == 0) return extended(3, out);            // Ctrl-@, as the PC keyboard gives it
    if (ch == 127) return plain(8, out);             // the terminal's erase key is Backspace
    if (ch == '\n') return plain(13, out);
    if (ch < 127) return plain(static_cast<uint8_t>(ch), out);
    if (metaBit && ch <= 0xFF) return termAltKey(TermKey{false, ch & 0x7F}, out);
    int pc = termFromUnicode(ch);
    return pc >= 128 ? plain(static_cast<uint8_t>(pc), out) : 0;
}

int termUtf8Length(uint8_t p0) {
    if (p0 >= 0xC2 && p0 <= 0xDF) return 2;
    if (p0 >= 0xE0 && p0 <= 0xEF) return 3;
    if (p0 >= 0xF0 && p0 <= 0xF4) return 4;
    return 1;   // ASCII, a continuation byte, C0h/C1h (overlong only) or F5h and above
}

int termUtf8(const uint8_t *p, int n, uint32_t *ch) {
    *ch = TERM_NOT_UTF8;
    int len = termUtf8Length(p[0]);
    if (len == 1 || n < len) return 1;
    uint32_t c = p[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 1;
        c = c << 6 | (p[i] & 0x3F);
    }
    // The shortest form only; no surrogate halves, nothing past U+10FFFF.
    static const uint32_t LEAST[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < LEAST[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 1;
    *ch = c;
    return len;
}

// Text for the system: UTF-8.  Below 80h a byte is ASCII (a control stays a control,
// as in any text); above, the character the PC shows for it.
extern "C" int plTextFromPc(uint8_t c, char *out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    uint32_t u = termCp437[c];
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}
