// The text screen for the host build: an 80 x 25 cell buffer and the video BIOS state
// (cursor position and shape).  Headless: tests read it back with scrCell; a terminal
// front end draws from the same cells.
#include "platform/platform.h"
#include "platform/host/terminal.h"
#include "platform/textscreen.h"

namespace {
constexpr int ROWS = 25, COLS = 80;
struct Screen {
    uint16_t cells[ROWS][COLS];
    uint8_t cursorRow = 0, cursorCol = 0;
    uint16_t shape = 0x0607;
    Screen() {
        for (auto &r : cells)
            for (auto &c : r) c = 0x0720;   // blank, light grey on black, as after mode 3
    }
} screen;
}  // namespace

int scrPutRun(int row, int col, const char *text, int max, uint8_t attr) {
    int n = 0;
    for (; n < max && text[n] && text[n] != '\r' && text[n] != '\n'; ++n)
        if (row >= 0 && row < ROWS && col + n >= 0 && col + n < COLS)
            screen.cells[row][col + n] = static_cast<uint16_t>(static_cast<uint8_t>(text[n]) | (attr << 8));
    return n;
}

void scrFillCells(int row, int col, uint16_t cell, int n) {
    for (int i = 0; i < n; ++i)
        if (row >= 0 && row < ROWS && col + i >= 0 && col + i < COLS) screen.cells[row][col + i] = cell;
}

void scrReadCells(int row, int col, uint16_t *cells, int n) {
    for (int i = 0; i < n; ++i) cells[i] = scrCell(row, col + i);
}

void scrWriteCells(int row, int col, const uint16_t *cells, int n) {
    for (int i = 0; i < n; ++i)
        if (row >= 0 && row < ROWS && col + i >= 0 && col + i < COLS) screen.cells[row][col + i] = cells[i];
}

void scrMoveCursor(int row, int col) {
    biosSetCursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
}

extern "C" void scrCursorShape(uint16_t shape) { screen.shape = shape; }

extern "C" void biosSetCursor(uint8_t row, uint8_t col) {
    screen.cursorRow = row;
    screen.cursorCol = col;
}

extern "C" void biosWriteCharAttr(uint8_t ch, uint8_t a, uint16_t count) {
    // As INT 10h AH=09h: from the cursor on, wrapping at the row's end; the cursor stays.
    int pos = screen.cursorRow * COLS + screen.cursorCol;
    for (uint16_t i = 0; i < count && pos < ROWS * COLS; ++i, ++pos)
        screen.cells[pos / COLS][pos % COLS] = static_cast<uint16_t>(ch | (a << 8));
}

extern "C" uint16_t scrCell(int row, int col) {
    if (row < 0 || row >= ROWS || col < 0 || col >= COLS) return 0;
    return screen.cells[row][col];
}

void hostCursor(int *row, int *col, uint16_t *shape) {
    *row = screen.cursorRow;
    *col = screen.cursorCol;
    *shape = screen.shape;
}
