// The text service's state machine (window, colours, position) is the same on both
// platforms; each platform supplies the primitives it draws with.  Rows and columns
// here are 0-based; a run of cells stays on one row (the caller clips it).
#ifndef PLATFORM_TEXTSCREEN_H
#define PLATFORM_TEXTSCREEN_H

#include <stdint.h>

// Text from (row, col) in one attribute, at most max characters (max >= 1), up to the
// first terminator, CR or LF; returns how many it wrote.  A cell that already holds
// that character and attribute is not written.
int scrPutRun(int row, int col, const char *text, int max, uint8_t attr);
// n cells of one character and attribute (cell: character | attribute << 8), likewise.
void scrFillCells(int row, int col, uint16_t cell, int n);
// n cells of one row into cells[] (character | attribute << 8), and back onto the screen
// from cells[] (a cell that already holds its value is not written).
void scrReadCells(int row, int col, uint16_t *cells, int n);
void scrWriteCells(int row, int col, const uint16_t *cells, int n);
// The hardware cursor follows the text position, as the video BIOS cursor does; the
// platform may move it once, before the program next waits for a key.
void scrMoveCursor(int row, int col);

#endif
