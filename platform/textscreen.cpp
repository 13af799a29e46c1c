// The text-screen service of platform.h over the primitives of the platform
// (textscreen.h): rows and columns 1-based, the window clips positions, output advances
// the position and wraps inside the window without scrolling (the programs never write
// past the bottom row).
#include "platform/platform.h"
#include "platform/textscreen.h"

namespace {
constexpr int ROWS = 25, COLS = 80;
struct {
    int left = 1, top = 1, right = COLS, bottom = ROWS;
    int text = 7, back = 0;
    int row = 1, col = 1;   // 1-based screen position of the next character
} st;

uint8_t attr() {
    return static_cast<uint8_t>((st.text & 15) | ((st.text & 16) << 3) | ((st.back & 7) << 4));
}

void syncCursor() { scrMoveCursor(st.row - 1, st.col - 1); }
}  // namespace

extern "C" void scrWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > COLS || bottom > ROWS || left > right || top > bottom) return;
    st.left = left; st.top = top; st.right = right; st.bottom = bottom;
    st.row = top; st.col = left;
}
extern "C" void scrTextColor(int colour) { st.text = colour; }
extern "C" int scrGetTextColor(void) { return st.text; }
extern "C" void scrBackColor(int colour) { st.back = colour; }
extern "C" int scrGetBackColor(void) { return st.back; }

extern "C" void scrClear(void) {
    uint16_t blank = static_cast<uint16_t>(' ' | (attr() << 8));
    for (int r = st.top; r <= st.bottom; ++r) scrFillCells(r - 1, st.left - 1, blank, st.right - st.left + 1);
    st.row = st.top; st.col = st.left;
    syncCursor();
}

extern "C" void scrGoto(int row, int col) {
    if (row < 1 || row > st.bottom - st.top + 1 || col < 1 || col > st.right - st.left + 1) return;
    st.row = st.top + row - 1;
    st.col = st.left + col - 1;
    syncCursor();
}

// Runs of ordinary characters go out whole, each up to the window's right edge.
extern "C" void scrPutsN(const char *text, int n) {
    uint8_t a = attr();
    while (n > 0 && *text) {
        unsigned char ch = static_cast<unsigned char>(*text);
        if (ch == '\n') {
            st.row++;
            ++text;
            --n;
        } else if (ch == '\r') {
            st.col = st.left;
            ++text;
            --n;
        } else {
            int room = st.right - st.col + 1;
            if (room > n) room = n;
            int k = scrPutRun(st.row - 1, st.col - 1, text, room, a);
            text += k;
            n -= k;
            st.col += k;
            if (st.col > st.right) { st.col = st.left; st.row++; }
        }
        if (st.row > st.bottom) st.row = st.bottom;
    }
    syncCursor();
}

// Up to the text's terminator.
extern "C" void scrPuts(const char *text) { scrPutsN(text, 0x7FFF); }

extern "C" void scrSaveRect(int top, int left, int bottom, int right, uint16_t *cells) {
    int n = right - left + 1;
    for (int r = top; r <= bottom; ++r, cells += n) scrReadCells(r - 1, left - 1, cells, n);
}

extern "C" void scrRestoreRect(int top, int left, int bottom, int right, const uint16_t *cells) {
    int n = right - left + 1;
    for (int r = top; r <= bottom; ++r, cells += n) scrWriteCells(r - 1, left - 1, cells, n);
}
