// The Linux terminal front end of the host build (library plat_host_term): the 80 x 25
// cell buffer shown through ncurses and the terminal's keys turned into the bytes DOS
// console input gives.  A program linked with it gets the terminal when standard input
// and output are both a terminal, from its call of scrBegin on; otherwise nothing changes
// (headless, keys from standard input as raw PC bytes).  Program code calls none of this.
//
// This header holds the pure translations (tested on their own) and the hook points the
// host console and screen offer a front end.
#ifndef PLATFORM_HOST_TERMINAL_H
#define PLATFORM_HOST_TERMINAL_H

#include <stdint.h>

// ---------------------------------------------------------------- hook points
// When set, plConGetKey returns what this gives (a byte 0..255, or -1 when the keyboard is
// gone) instead of reading standard input.  Set once, when the front end takes the
// terminal.
extern int (*hostKeySource)(void);
// Set before main by a front end linked into the program; scrBegin calls it.
extern void (*hostScreenBegin)(void);
// The video BIOS cursor: 0-based position and the shape last set.
void hostCursor(int *row, int *col, uint16_t *shape);

// ---------------------------------------------------------------- characters
// Code page 437 as Unicode, the glyphs the PC's character generator draws for all 256
// codes (0 and 255 show blank).
extern const uint32_t termCp437[256];
// The code page 437 byte that shows ch, or -1 when none does.
int termFromUnicode(uint32_t ch);
// For a terminal whose character set lacks the glyph (a locale other than UTF-8): the
// VT100 line-drawing letter of the nearest alternate-character-set glyph (ncurses'
// ACS_*, for the frames, blocks and a few symbols), or 0; else a printable ASCII
// character that stands for the glyph.
char termAcsFallback(uint8_t code);
char termAsciiFallback(uint8_t code);

// ---------------------------------------------------------------- attributes
// How one PC attribute byte (text colour in bits 0-3, background in bits 4-6, blink in
// bit 7) shows on a terminal with `colours` colours (0 for none).  fg and bg are terminal
// colour numbers (ANSI order: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta,
// 6 cyan, 7 white, 8-15 their bright forms), -1 on a terminal without colours.
struct TermStyle {
    int fg, bg;
    bool bold;      // bright text where the terminal has only 8 colours, or emphasis
    bool reverse;   // dark text on a light background without colours
    bool blink;
    // Text in its background's colour, which the PC shows as background alone: drawn as
    // a blank (fg then a colour the other cells use too, to spare the colour pairs).
    bool hidden;
};
TermStyle termStyle(uint8_t attr, int colours);

// How the cursor of a BIOS cursor shape (high byte first scan line, low byte last) shows,
// as curs_set takes it: 0 hidden (bit 5 of the first line set, or the first line below
// the last, as on a VGA), 1 a line, 2 a block (more than half the cell).
int termCursorVisibility(uint16_t shape);

// ---------------------------------------------------------------- keys
// One key from the terminal: a character (a Unicode code point) or an ncurses key code.
struct TermKey {
    bool function;   // code is a KEY_* value of ncurses
    uint32_t code;
};
// The PC bytes for one key, as DOS console input gives them (0 then the scan code for an
// extended key): 0 to 2 bytes into out, the count returned (0: no PC key).  metaBit: the
// code is a byte 80h to FFh from a terminal whose character set has nothing above 127
// (ASCII) and that was no UTF-8 character, so a meta key set the top bit of its letter:
// Alt and that letter.  Elsewhere such a code is a character, text (an accented letter
// typed must never press a button).
int termPcKey(TermKey key, bool metaBit, uint8_t out[2]);
// A key's bytes 80h to FFh as a terminal in a UTF-8 locale sends them: p[0] and the n - 1
// bytes that came with it.  Returns how many of them make one character, its code point in
// *ch; or 1 with *ch = TERM_NOT_UTF8 when p[0] starts no valid UTF-8 character (a byte of
// another character set, a meta key's byte, a stray continuation byte, a sequence cut
// short, overlong, a surrogate or beyond U+10FFFF).  The bytes after those counted are
// keys of their own.
constexpr uint32_t TERM_NOT_UTF8 = 0xFFFFFFFFu;
int termUtf8(const uint8_t *p, int n, uint32_t *ch);
// How many bytes in all the UTF-8 character that p0 starts has (2 to 4), or 1 when p0
// starts none.
int termUtf8Length(uint8_t p0);
// Alt and a letter: the PC bytes (0, the letter's scan code) for the key that came right
// after an ESC, or 0 when the pair is not an Alt key (ESC and the key are then separate).
int termAltKey(TermKey key, uint8_t out[2]);

#endif
