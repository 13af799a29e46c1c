// A small program on the terminal front end, for the tests that drive it through tmux:
// draws a known screen (every character, every attribute) and echoes the PC bytes of each
// key.  Alt-Q ends it with status 0.  An argument picks another way out after the first
// key: "fail" (status 1, as a program that can't open its files), "assert" (a failed
// assertion) or "stackabort" (abort on a 2 KB stack of the program's own, as the user
// store's lookups run); or another cursor shape: "block", "hidden".  "print" writes a line to
// standard output and one to standard error before the screen's first key.
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

void put(int row, int col, uint8_t ch, uint8_t attr) {
    biosSetCursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
    biosWriteCharAttr(ch, attr, 1);
}

void drawScreen() {
    scrBackColor(0);
    scrTextColor(7);
    scrClear();
    // Rows 0-7: codes 0 to 255, 32 to a row, light grey on black.
    for (int code = 0; code < 256; ++code) put(code / 32, code % 32, static_cast<uint8_t>(code), 0x07);
    // Rows 9-16: background 0-7 down, text colour 0-15 across (an X each, two columns
    // apart); column 40 the same with the blink bit.
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) put(9 + bg, 2 * fg, 'X', static_cast<uint8_t>(bg << 4 | fg));
        put(9 + bg, 40, 'B', static_cast<uint8_t>(0x80 | bg << 4 | 15));
    }
    scrGoto(19, 1);
    scrPuts("Keys:");
    put(24, 79, '#', 0x4E);
}

char echo[81];

alignas(16) uint8_t smallStack[2048];
void failOnSmallStack(void *) {
    static const char text[] = "aborted on the small stack\n";
    write(2, text, sizeof text - 1);
    abort();
}

void showKey(const char *text) {
    size_t len = strlen(echo), add = strlen(text);
    if (len + add > 74) len = 0, echo[0] = 0;   // start the line afresh when full
    memcpy(echo + len, text, add + 1);
    scrBackColor(0);
    scrTextColor(7);
    scrGoto(19, 7);
    scrPuts(echo);
    for (size_t i = strlen(echo); i < 74; ++i) scrPuts(" ");
    scrGoto(19, 7 + static_cast<int>(strlen(echo)));
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    scrBegin();
    drawScreen();
    scrCursorShape(strcmp(mode, "block") == 0 ? 0x0007 : strcmp(mode, "hidden") == 0 ? 0x2000 : 0x0607);
    showKey("");
    if (strcmp(mode, "print") == 0) {
        printf("a line on standard output\n");
        fprintf(stderr, "a line on standard error\n");
    }
    for (int keys = 0;; ++keys) {
        if (keys == 1) {
            if (strcmp(mode, "fail") == 0) exit(1);
            assert(strcmp(mode, "assert") != 0);
            if (strcmp(mode, "stackabort") == 0) plRunOnStack(smallStack, sizeof smallStack, failOnSmallStack, nullptr);
        }
        int b = plConGetKey();
        if (b < 0) return 2;
        char text[16];
        if (b == 0 || b == 224) {
            int scan = plConGetKey();
            if (b == 0 && scan == 16) return 0;   // Alt-Q
            snprintf(text, sizeof text, "%d+%d ", b, scan);
        } else {
            snprintf(text, sizeof text, "%d ", b);
        }
        showKey(text);
    }
}
