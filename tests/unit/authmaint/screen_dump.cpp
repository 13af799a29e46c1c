// Linked only into the test build of authmaint:
//   - when the program ends, however it ends through exit, the 80 x 25 text page
//     (character, attribute for each cell, 4,000 bytes, as in video memory at
//     B800:0000) goes to the file named by AUTHMAINT_SCREEN, followed by the BIOS
//     cursor: row, column (0-based) and shape (low byte last scan line, high byte
//     first), 4 bytes;
//   - AUTHMAINT_CALLS names a file that receives the numbers of file writes and file
//     closes made, as "WRITES CLOSES";
//   - AUTHMAINT_FAIL="write N" or "close N": every file write (close) after the first N
//     fails, as on a full disk (a disk gone).
#include <stdio.h>
#include <stdlib.h>

#include "platform/host/host_faults.h"
#include "platform/platform.h"

void hostCursor(int *row, int *col, uint16_t *shape);   // platform/host/screen.cpp

namespace {
void dumpPage() {
    const char *path = getenv("AUTHMAINT_SCREEN");
    if (!path || !*path) return;
    unsigned char page[4000];
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            uint16_t cell = scrCell(r, c);
            page[(r * 80 + c) * 2] = static_cast<unsigned char>(cell);
            page[(r * 80 + c) * 2 + 1] = static_cast<unsigned char>(cell >> 8);
        }
    int row, col;
    uint16_t shape;
    hostCursor(&row, &col, &shape);
    unsigned char cursor[4] = {static_cast<unsigned char>(row), static_cast<unsigned char>(col),
                               static_cast<unsigned char>(shape), static_cast<unsigned char>(shape >> 8)};
    FILE *f = fopen(path, "wb");
    if (!f) return;
    fwrite(page, 1, sizeof page, f);
    fwrite(cursor, 1, sizeof cursor, f);
    fclose(f);
}

void countCalls() {
    const char *path = getenv("AUTHMAINT_CALLS");
    if (!path || !*path) return;
    FILE *f = fopen(path, "wb");
    if (!f) return;
    fprintf(f, "%ld %ld", plHostFileCallsOf(PL_CALL_WRITE), plHostFileCallsOf(PL_CALL_CLOSE));
    fclose(f);
}

__attribute__((constructor)) void testHooks() {
    atexit(dumpPage);
    atexit(countCalls);
    char kind[8];
    long n;
    if (const char *fault = getenv("AUTHMAINT_FAIL"); fault && sscanf(fault, "%7s %ld", kind, &n) == 2)
        plHostFailCallsFrom(kind[0] == 'c' ? PL_CALL_CLOSE : PL_CALL_WRITE, n + 1);
}
}  // namespace
