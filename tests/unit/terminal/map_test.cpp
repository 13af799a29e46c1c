// The terminal front end's translations: code page 437 to Unicode, PC attributes to
// terminal colours, BIOS cursor shapes, terminal keys to DOS console bytes.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wchar.h>

#include <set>
#include <string>

#include "platform/host/terminal.h"

namespace {

// ---------------------------------------------------------------- characters

// Codes 32 to 126 and 128 to 255 as the C library's own CP437 converter has them (it
// reads 0 to 31 and 127 as controls, which the PC draws as pictures).
TEST(TerminalCp437, TextCodesMatchTheLibraryConverter) {
    iconv_t cd = iconv_open("UTF-32LE", "IBM437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int code = 32; code < 256; ++code) {
        if (code == 127) continue;
        char in = static_cast<char>(code);
        uint32_t out = 0;
        char *ip = &in, *op = reinterpret_cast<char *>(&out);
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << code;
        EXPECT_EQ(termCp437[code], out) << "code " << code;
    }
    iconv_close(cd);
}

struct Glyph {
    int code;
    uint32_t unicode;
};
// The pictures the character generator draws for the control codes.
const Glyph GLYPHS[] = {
    {0, 0x20},    {1, 0x263A},  {2, 0x263B},  {3, 0x2665},  {4, 0x2666},  {5, 0x2663},
    {6, 0x2660},  {7, 0x2022},  {8, 0x25D8},  {9, 0x25CB},  {10, 0x25D9}, {11, 0x2642},
    {12, 0x2640}, {13, 0x266A}, {14, 0x266B}, {15, 0x263C}, {16, 0x25BA}, {17, 0x25C4},
    {18, 0x2195}, {19, 0x203C}, {20, 0xB6},   {21, 0xA7},   {22, 0x25AC}, {23, 0x21A8},
    {24, 0x2191}, {25, 0x2193}, {26, 0x2192}, {27, 0x2190}, {28, 0x221F}, {29, 0x2194},
    {30, 0x25B2}, {31, 0x25BC}, {127, 0x2302}};

TEST(TerminalCp437, ControlCodesArePictures) {
    for (const Glyph &g : GLYPHS) EXPECT_EQ(termCp437[g.code], g.unicode) << "code " << g.code;
}

// Every code shows as one cell, and every code but the blank 0 has its own character,
// so a typed character comes back as the code that shows it.
TEST(TerminalCp437, OneCellEachAndReversible) {
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::set<uint32_t> seen;
    for (int code = 1; code < 256; ++code) {
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(termCp437[code])), 1) << "code " << code;
        EXPECT_TRUE(seen.insert(termCp437[code]).second) << "code " << code << " twice";
        EXPECT_EQ(termFromUnicode(termCp437[code]), code);
    }
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(termFromUnicode(' '), 32);
    EXPECT_EQ(termFromUnicode(0x20AC), -1);   // the euro sign is not in code page 437
}

// Without UTF-8: the form's frames (double lines, the title bars' corner marks and
// blocks) as line-drawing pieces of the same shape, everything else something printable.
TEST(TerminalCp437, NarrowStandIns) {
    const struct {
        uint8_t code;
        char acs;
    } pieces[] = {{205, 'q'}, {186, 'x'}, {201, 'l'}, {187, 'k'}, {200, 'm'}, {188, 'j'},
                  {214, 'l'}, {183, 'k'}, {219, '0'}, {196, 'q'}, {179, 'x'}, {197, 'n'},
                  {206, 'n'}, {195, 't'}, {185, 'u'}, {202, 'v'}, {194, 'w'}, {176, 'a'}};
    for (const auto &p : pieces) EXPECT_EQ(termAcsFallback(p.code), p.acs) << int(p.code);
    EXPECT_EQ(termAcsFallback('A'), 0);
    EXPECT_EQ(termAcsFallback(130), 0);   // é
    EXPECT_EQ(termAsciiFallback(130), 'e');
    EXPECT_EQ(termAsciiFallback(154), 'U');
    for (int code = 1; code < 256; ++code) {
        char c = termAsciiFallback(static_cast<uint8_t>(code));
        EXPECT_TRUE(c >= ' ' && c < 127) << "code " << code;
        if (code > ' ' && code < 127) {
            EXPECT_EQ(c, code);
        }
    }
}

// ---------------------------------------------------------------- attributes

struct StyleCase {
    const char *name;
    uint8_t attr;
    int colours;
    TermStyle want;
};

// The form's attributes among them: 0x3F frames, 0x0F title bars, 0x70 titles, 0x3C hot
// letters, 0x3E values, 0x30 button brackets, 0x31 buttons, 0x38 disabled buttons, 0x3A
// help line.  ANSI: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan 7 white.
const StyleCase STYLE_CASES[] = {
    {"WhiteOnCyan16", 0x3F, 256, {15, 6, false, false, false, false}},
    {"WhiteOnBlack16", 0x0F, 16, {15, 0, false, false, false, false}},
    {"BlackOnGrey16", 0x70, 256, {0, 7, false, false, false, false}},
    {"LightRedOnCyan16", 0x3C, 256, {9, 6, false, false, false, false}},
    {"YellowOnCyan16", 0x3E, 256, {11, 6, false, false, false, false}},
    {"BlueOnCyan16", 0x31, 256, {4, 6, false, false, false, false}},
    {"DarkGreyOnCyan16", 0x38, 256, {8, 6, false, false, false, false}},
    {"BrownOnBlack16", 0x06, 16, {3, 0, false, false, false, false}},
    {"BackgroundIsThreeBits16", 0x7F, 256, {15, 7, false, false, false, false}},
    {"BlinkBit16", 0xCE, 256, {11, 1, false, false, true, false}},
    {"WhiteOnCyan8", 0x3F, 8, {7, 6, true, false, false, false}},
    {"LightGreenOnCyan8", 0x3A, 8, {2, 6, true, false, false, false}},
    {"BlackOnCyan8", 0x30, 8, {0, 6, false, false, false, false}},
    {"LightCyanOnCyanShowsWhite8", 0x3B, 8, {7, 6, true, false, false, false}},
    {"DarkGreyOnBlackShowsWhite8", 0x08, 8, {7, 0, true, false, false, false}},
    {"WhiteOnGreyShowsDarkGrey8", 0x7F, 8, {0, 7, true, false, false, false}},
    {"SameColourHidden8", 0x33, 8, {7, 6, false, false, false, true}},
    {"SameColourHiddenOnGrey16", 0x77, 16, {0, 7, false, false, false, true}},
    {"BlackOnBlackHidden16", 0x00, 256, {7, 0, false, false, false, true}},
    {"SameColourHiddenMono", 0x44, 0, {-1, -1, false, false, false, true}},
    {"BlinkBit8", 0x9F, 8, {7, 4, true, false, true, false}},
    {"WhiteOnCyanMono", 0x3F, 0, {-1, -1, true, false, false, false}},
    {"BlackOnCyanMono", 0x30, 0, {-1, -1, false, true, false, false}},
    {"BlackOnGreyMono", 0x70, 0, {-1, -1, false, true, false, false}},
    {"GreyOnBlackMono", 0x07, 0, {-1, -1, false, false, false, false}},
    {"BlinkMono", 0x87, 0, {-1, -1, false, false, true, false}},
};

void PrintTo(const StyleCase &c, std::ostream *os) { *os << c.name; }

class TerminalStyle : public ::testing::TestWithParam<StyleCase> {};

TEST_P(TerminalStyle, ShowsAsTheTerminalCan) {
    const StyleCase &c = GetParam();
    TermStyle s = termStyle(c.attr, c.colours);
    EXPECT_EQ(s.fg, c.want.fg);
    EXPECT_EQ(s.bg, c.want.bg);
    EXPECT_EQ(s.bold, c.want.bold);
    EXPECT_EQ(s.reverse, c.want.reverse);
    EXPECT_EQ(s.blink, c.want.blink);
    EXPECT_EQ(s.hidden, c.want.hidden);
}

INSTANTIATE_TEST_SUITE_P(Attributes, TerminalStyle, ::testing::ValuesIn(STYLE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// With 8 colours no text may vanish that the PC shows: text and background differ
// whenever the PC's colours differ, and the text is hidden only when they are the same.
TEST(TerminalStyle, EightColoursKeepEveryTextReadable) {
    for (int attr = 0; attr < 128; ++attr) {
        int fg = attr & 15, bg = attr >> 4;
        TermStyle s = termStyle(static_cast<uint8_t>(attr), 8);
        EXPECT_NE(s.fg, s.bg) << "attribute " << attr;
        EXPECT_EQ(s.hidden, fg == bg) << "attribute " << attr;
    }
}

struct CursorCase {
    const char *name;
    uint16_t shape;
    int want;
};
const CursorCase CURSOR_CASES[] = {
    {"Underline", 0x0707, 1}, {"ColourDefault", 0x0607, 1}, {"Block", 0x0007, 2},
    {"LowerHalf", 0x0407, 1}, {"HiddenByBit5", 0x2000, 0}, {"HiddenBit5WithLines", 0x2607, 0},
    {"StartBelowEnd", 0x0700, 0},
};

void PrintTo(const CursorCase &c, std::ostream *os) { *os << c.name; }

class TerminalCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(TerminalCursor, ShapeToVisibility) {
    EXPECT_EQ(termCursorVisibility(GetParam().shape), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TerminalCursor, ::testing::ValuesIn(CURSOR_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- keys

struct KeyCase {
    const char *name;
    TermKey key;
    bool metaBit;
    std::basic_string<uint8_t> want;
};

using Bytes = std::basic_string<uint8_t>;
Bytes ext(uint8_t scan) { return Bytes{0, scan}; }
Bytes one(uint8_t b) { return Bytes{b}; }

TermKey ch(uint32_t c) { return TermKey{false, c}; }
TermKey fn(int k) { return TermKey{true, static_cast<uint32_t>(k)}; }

const KeyCase KEY_CASES[] = {
    {"Tab", ch('\t'), false, one(9)},
    {"ShiftTab", fn(KEY_BTAB), false, ext(15)},
    {"EnterAsCR", ch('\r'), false, one(13)},
    {"EnterAsLF", ch('\n'), false, one(13)},
    {"EnterKeypad", fn(KEY_ENTER), false, one(13)},
    {"BackspaceAs8", ch(8), false, one(8)},
    {"BackspaceAs127", ch(127), false, one(8)},
    {"BackspaceKey", fn(KEY_BACKSPACE), false, one(8)},
    {"Delete", fn(KEY_DC), false, ext(83)},
    {"Left", fn(KEY_LEFT), false, ext(75)},
    {"Right", fn(KEY_RIGHT), false, ext(77)},
    {"Up", fn(KEY_UP), false, ext(72)},
    {"Down", fn(KEY_DOWN), false, ext(80)},
    {"Home", fn(KEY_HOME), false, ext(71)},
    {"End", fn(KEY_END), false, ext(79)},
    {"Insert", fn(KEY_IC), false, ext(82)},
    {"PageUp", fn(KEY_PPAGE), false, ext(73)},
    {"PageDown", fn(KEY_NPAGE), false, ext(81)},
    {"F1", fn(KEY_F(1)), false, ext(59)},
    {"F10", fn(KEY_F(10)), false, ext(68)},
    {"F12", fn(KEY_F(12)), false, ext(134)},
    {"Space", ch(' '), false, one(32)},
    {"LowerZ", ch('z'), false, one(122)},
    {"Tilde", ch('~'), false, one(126)},
    {"CtrlA", ch(1), false, one(1)},
    {"Escape", ch(27), false, one(27)},
    {"CtrlAt", ch(0), false, ext(3)},
    {"AccentedLetterIsText", ch(0xE9), false, one(130)},
    {"BoxCharacterIsText", ch(0x2550), false, one(205)},
    {"PictureIsNotAControl", ch(0x263A), false, Bytes{}},
    {"NotInCodePage", ch(0x20AC), false, Bytes{}},
    {"UnknownFunctionKey", fn(KEY_F(20)), false, Bytes{}},
    {"MetaLowerU", ch(0x80 | 'u'), true, ext(22)},
    {"MetaUpperQ", ch(0x80 | 'Q'), true, ext(16)},
    {"MetaNonLetterIgnored", ch(0x80 | '1'), true, Bytes{}},
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class TerminalKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKey, ToConsoleBytes) {
    const KeyCase &c = GetParam();
    uint8_t out[2];
    int n = termPcKey(c.key, c.metaBit, out);
    EXPECT_EQ(Bytes(out, static_cast<size_t>(n)), c.want);
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalKey, ::testing::ValuesIn(KEY_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The bytes of one key in a UTF-8 locale: how many make a character, or the first byte
// alone when they make none (the rest are keys of their own).
struct Utf8Case {
    const char *name;
    Bytes bytes;
    int used;
    uint32_t ch;
};

const Utf8Case UTF8_CASES[] = {
    {"TwoBytes", {0xC3, 0xA9}, 2, 0xE9},
    {"ThreeBytes", {0xE2, 0x82, 0xAC}, 3, 0x20AC},
    {"FourBytes", {0xF0, 0x9F, 0x98, 0x80}, 4, 0x1F600},
    {"LargestCodePoint", {0xF4, 0x8F, 0xBF, 0xBF}, 4, 0x10FFFF},
    {"BytesAfterTheCharacterAreNotUsed", {0xC3, 0xA9, 0x61}, 2, 0xE9},
    {"Latin1Byte", {0xE9}, 1, TERM_NOT_UTF8},
    {"Latin1ByteThenLetter", {0xE9, 0x61}, 1, TERM_NOT_UTF8},
    {"LoneContinuation", {0xA9}, 1, TERM_NOT_UTF8},
    {"CutShort", {0xE2, 0x82}, 1, TERM_NOT_UTF8},
    {"OverlongC0", {0xC0, 0xAF}, 1, TERM_NOT_UTF8},
    {"OverlongThreeBytes", {0xE0, 0x80, 0xAF}, 1, TERM_NOT_UTF8},
    {"OverlongFourBytes", {0xF0, 0x8F, 0xBF, 0xBF}, 1, TERM_NOT_UTF8},
    {"Surrogate", {0xED, 0xA0, 0x80}, 1, TERM_NOT_UTF8},
    {"BeyondUnicode", {0xF4, 0x90, 0x80, 0x80}, 1, TERM_NOT_UTF8},
    {"F5IsNoLead", {0xF5, 0x80, 0x80, 0x80}, 1, TERM_NOT_UTF8},
    {"FFIsNoLead", {0xFF}, 1, TERM_NOT_UTF8},
};

void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

class TerminalUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(TerminalUtf8, OneCharacterOrTheFirstByteAlone) {
    const Utf8Case &c = GetParam();
    uint32_t ch = 0;
    EXPECT_EQ(termUtf8(c.bytes.data(), int(c.bytes.size()), &ch), c.used);
    EXPECT_EQ(ch, c.ch);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TerminalUtf8, ::testing::ValuesIn(UTF8_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ESC and a letter at once: Alt and the letter, upper or lower case, every letter with
// the PC keyboard's scan code.  Anything else after an ESC is a key of its own.
TEST(TerminalAltKey, EscapeThenLetter) {
    const char *letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const uint8_t scans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                               49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) {
        for (uint32_t c : {static_cast<uint32_t>(letters[i]), static_cast<uint32_t>(letters[i] + 32)}) {
            uint8_t out[2];
            ASSERT_EQ(termAltKey(ch(c), out), 2) << letters[i];
            EXPECT_EQ(out[0], 0);
            EXPECT_EQ(out[1], scans[i]) << "Alt-" << letters[i];
        }
    }
    uint8_t out[2];
    EXPECT_EQ(termAltKey(ch('1'), out), 0);
    EXPECT_EQ(termAltKey(ch(27), out), 0);
    EXPECT_EQ(termAltKey(fn(KEY_LEFT), out), 0);
}

}  // namespace
