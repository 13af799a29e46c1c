// Runtime proof: the same source built for the host and for DOS must print the same
// bytes.  It exercises the C library subset the programs rely on: the command line,
// formatted output, text and binary streams, redirected standard input (the caller
// supplies some), the DOS file services of the platform layer, the heap and the string
// functions.  It ends with status 7 so the exit path is checked too.  With the one
// argument "assert" it fails an assertion instead, after leaving text in stdout.
#include <assert.h>
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace {
int failures;

void check(bool ok, const char *what) {
    if (!ok) {
        ++failures;
        printf("FAIL %s\n", what);
    }
}

void formatting() {
    printf("-- format\n");
    printf("[%d] [%d] [%d] [%d]\n", 0, -1, 32767, -32768);
    printf("[%ld] [%ld] [%lu] [%lx] [%lX]\n", 2147483647L, -2147483647L - 1, 4294967295UL,
           0xDEADBEEFUL, 0xCAFEUL);
    printf("[%5d] [%-5d] [%05d] [%+d] [% d] [%.5d] [%.0d] [%i]\n", 42, 42, -42, 5, 5, 42, 0, -7);
    printf("[%x] [%X] [%04X] [%0X] [%#x] [%#o] [%o] [%u]\n", 0xBEEF, 0xbeef, 0x2F8, 0x3F8, 255, 8,
           8, 65535);
    printf("[%hd] [%hu] [%hhu] [%*d] [%-*d] [%.*d]\n", 70000, 70000, 300, 6, 9, 6, 9, 3, 7);
    printf("[%c] [%s] [%-8s] [%8s] [%.3s] [%-10.2s] [%%]\n", 'A', "text", " 2.02.00", "ab",
           "abcdef", "xyz");
    printf("Version %-8s  Built\n", " 2.02.00");
    char small[5];
    const char *volatile longText = "abcdefgh";   // volatile: the truncation is the point
    int n = snprintf(small, sizeof small, "%s", longText);
    printf("snprintf %d [%s]\n", n, small);
    char big[40];
    n = sprintf(big, "%04X  %d %s", 0x3F8, 10, "ok");
    printf("sprintf %d [%s]\n", n, big);
    n = snprintf(nullptr, 0, "%d", 12345);
    printf("snprintf measure %d\n", n);

    // Formats passed as data: the compiler would reject some of these flag mixes as
    // literals, and they are the corners a formatter gets wrong.
    struct IntCase {
        const char *format;
        int value;
    };
    static const IntCase intCases[] = {
        {"[%d]", INT_MIN},     {"[%i]", INT_MAX},      {"[%u]", INT_MIN},     {"[%x]", -1},
        {"[%hd]", -32768},     {"[%hhd]", -128},       {"[%hu]", -1},         {"[%08.3d]", 42},
        {"[%08.3d]", -42},     {"[%-08.3d]", -42},     {"[%08.3x]", 0xAB},    {"[%08.0d]", 0},
        {"[%.0d]", 0},         {"[%+.0d]", 0},         {"[% 05d]", 42},       {"[%+05d]", -42},
        {"[%+ d]", 7},         {"[%-+6d]", 7},         {"[%#08x]", 255},      {"[%#X]", 0},
        {"[%#.3o]", 8},        {"[%#o]", 0},           {"[%012d]", INT_MIN},  {"[%5c]", 'z'},
        {"[%-3c]", 'y'},       {"[%c]", 0},            {"[%2c]", 0},
    };
    for (const IntCase &c : intCases) printf(c.format, c.value);
    printf("\n");
    // snprintf keeps cap - 1 characters and a NUL, never touches a zero-size buffer, and
    // returns the length the whole output has.
    const char *volatile sFormat = "%s|%c";
    static const size_t caps[] = {0, 1, 4, 5, 6, 7};
    for (size_t cap : caps) {
        char out[8];
        memset(out, '#', sizeof out);
        out[7] = 0;
        n = snprintf(out, cap, sFormat, "abcd", 'e');
        printf("snprintf cap %u: %d [%s]\n", static_cast<unsigned>(cap), n, out);
    }
    char withNul[8];
    n = snprintf(withNul, sizeof withNul, "a%cb", 0);
    printf("snprintf nul %d %d %c\n", n, withNul[1], withNul[2]);
    char field[4] = {'W', 'X', 'Y', 'Z'};   // a full fixed-width field: no NUL
    printf("[%.4s] [%.2s]\n", field, field);
    n = printf("%s|%5d|%-3s|\n", "count", -12, "x");
    printf("printf returned %d\n", n);
    fputs("fputs line\n", stdout);
    puts("puts line");
    putchar('!');
    putchar('\n');
}

void streams() {
    printf("-- streams\n");
    FILE *f = fopen("RTPROOF.TXT", "w");
    check(f != nullptr, "fopen w");
    if (!f) return;
    fprintf(f, "[KALOVREN]\nCOUNT=%d\n", 2);
    fputs("PORT1=03F8\n", f);
    fputc('x', f);
    check(fclose(f) == 0, "fclose w");

    f = fopen("RTPROOF.TXT", "rb");
    check(f != nullptr, "fopen rb");
    if (!f) return;
    unsigned char raw[64];
    size_t got = fread(raw, 1, sizeof raw, f);
    printf("raw %u:", static_cast<unsigned>(got));
    for (size_t i = 0; i < got; ++i) printf(" %02X", raw[i]);
    printf("\n");
    check(feof(f) != 0, "feof after short read");
    check(fseek(f, 5, SEEK_SET) == 0, "fseek");
    long pos = ftell(f);
    int c = fgetc(f);
    printf("ftell %ld char %c then %ld\n", pos, c, ftell(f));
    fclose(f);

    f = fopen("RTPROOF.TXT", "r");
    char line[32];
    while (f && fgets(line, sizeof line, f)) printf("line [%s]", line);
    printf("\n");
    if (f) fclose(f);

    f = fopen("RTPROOF.TXT", "r+b");
    check(f != nullptr, "fopen r+b");
    if (f) {
        fseek(f, 1, SEEK_SET);
        fwrite("kal", 1, 3, f);
        fseek(f, 0, SEEK_SET);
        got = fread(raw, 1, 10, f);
        raw[got] = 0;
        printf("rewritten [%s]\n", reinterpret_cast<char *>(raw));
        fclose(f);
    }
    check(fopen("NOSUCH.TXT", "r") == nullptr, "fopen missing file");
    check(remove("RTPROOF.TXT") == 0, "remove");
}

void dump(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        printf("%s missing\n", path);
        return;
    }
    printf("%s [", path);
    for (int c; (c = fgetc(f)) != EOF;) putchar(c);
    printf("]\n");
    fclose(f);
}

// Positions of binary streams whose buffer holds bytes: append streams write at the
// end whatever reads or seeks did before, seeks and ftell count the buffered bytes.
void positions() {
    printf("-- positions\n");
    FILE *f = fopen("RTPOS.BIN", "wb");
    check(f != nullptr, "fopen wb");
    if (!f) return;
    fputs("0123456789", f);
    fclose(f);

    f = fopen("RTPOS.BIN", "a+b");
    int c0 = fgetc(f);
    int c1 = fgetc(f);
    fputc('Z', f);   // after reads, with read-ahead in the buffer
    fclose(f);
    printf("a+ read %c%c\n", c0, c1);
    f = fopen("RTPOS.BIN", "ab");
    fputc('A', f);
    fseek(f, 0, SEEK_SET);
    fputc('B', f);   // the seek does not take writes away from the end
    fclose(f);
    dump("RTPOS.BIN");

    f = fopen("RTPOS.BIN", "rb");
    for (int i = 0; i < 3; ++i) fgetc(f);
    long before = ftell(f);
    fseek(f, 2, SEEK_CUR);
    int c = fgetc(f);
    long after = ftell(f);
    fflush(nullptr);   // output streams only: this one keeps its place
    int next = fgetc(f);
    fseek(f, -2, SEEK_END);
    int nearEnd = fgetc(f);
    printf("read ftell %ld, +2 gives %c, ftell %ld, then %c, end-2 %c\n", before, c, after, next,
           nearEnd);
    fclose(f);

    f = fopen("RTPOS.BIN", "w+b");
    fputs("abcdef", f);
    long written = ftell(f);
    fseek(f, -2, SEEK_CUR);
    fputc('X', f);
    long mid = ftell(f);
    fseek(f, 0, SEEK_SET);
    char back[16] = {};
    size_t got = fread(back, 1, sizeof back - 1, f);
    printf("write ftell %ld, after overwrite %ld, read %u [%s]\n", written, mid,
           static_cast<unsigned>(got), back);
    fclose(f);
    check(remove("RTPOS.BIN") == 0, "remove RTPOS.BIN");
}

// Standard input (redirected by the caller): what stdin has read ahead survives a
// flush of all streams.
void standardInput() {
    printf("-- stdin\n");
    char first[4] = {};
    for (int i = 0; i < 3; ++i) first[i] = static_cast<char>(getchar());
    fflush(nullptr);
    char rest[40] = {};
    if (!fgets(rest, sizeof rest, stdin)) strcpy(rest, "(nothing)");
    printf("stdin [%s] [%s] then %d\n", first, rest, getchar());
}

void files() {
    printf("-- files\n");
    check(plFileExists("RTFILE.BIN") == 0, "exists before create");
    int h = plFileCreate("RTFILE.BIN");
    check(h > 0, "create");
    unsigned char block[300];
    for (int i = 0; i < 300; ++i) block[i] = static_cast<unsigned char>(i * 7);
    check(plFileWrite(h, block, 300) == 300, "write 300");
    check(plFileSeek(h, 100) == 0, "seek 100");
    check(plFileWrite(h, "ABCD", 4) == 4, "overwrite");
    check(plFileClose(h) == 0, "close");
    check(plFileExists("RTFILE.BIN") == 1, "exists after create");

    h = plFileOpen("RTFILE.BIN");
    check(h > 0, "open");
    unsigned char back[16];
    check(plFileSeek(h, 98) == 0, "seek 98");
    int n = plFileRead(h, back, 8);
    printf("read %d:", n);
    for (int i = 0; i < n; ++i) printf(" %02X", back[i]);
    printf("\n");
    check(plFileSeek(h, 296) == 0, "seek near end");
    n = plFileRead(h, back, 16);
    printf("short read %d\n", n);
    check(plFileSeek(h, 250) == 0, "seek 250");
    check(plFileWrite(h, back, 0) == 0, "truncating write");
    check(plFileSeek(h, 0) == 0, "seek 0");
    unsigned char all[400];
    n = plFileRead(h, all, sizeof all);
    printf("after truncate %d\n", n);
    check(plFileClose(h) == 0, "close 2");
    check(plFileOpen("MISSING.BIN") == -1, "open missing");
    remove("RTFILE.BIN");
}

void heap() {
    printf("-- heap\n");
    enum { N = 12 };
    unsigned char *blocks[N];
    for (int i = 0; i < N; ++i) {
        size_t size = static_cast<size_t>(16 + i * 97);
        blocks[i] = static_cast<unsigned char *>(malloc(size));
        check(blocks[i] != nullptr, "malloc");
        if (blocks[i]) memset(blocks[i], i + 1, size);
    }
    for (int i = 0; i < N; i += 2) free(blocks[i]);
    unsigned char *again = static_cast<unsigned char *>(calloc(50, 4));
    check(again != nullptr, "calloc");
    bool zero = true;
    for (int i = 0; again && i < 200; ++i) zero = zero && again[i] == 0;
    check(zero, "calloc zeroes");
    bool intact = true;
    for (int i = 1; i < N; i += 2)
        for (size_t j = 0; j < static_cast<size_t>(16 + i * 97); ++j) intact = intact && blocks[i][j] == i + 1;
    check(intact, "live blocks intact");
    unsigned char *grown = static_cast<unsigned char *>(realloc(blocks[1], 2000));
    check(grown != nullptr && grown[0] == 2 && grown[112] == 2, "realloc keeps contents");
    free(grown);
    for (int i = 3; i < N; i += 2) free(blocks[i]);
    free(again);
    free(nullptr);
    char *fresh = static_cast<char *>(realloc(nullptr, 10));
    check(fresh != nullptr, "realloc of nothing allocates");
    free(fresh);
    // Exhaustion: the DOS heap runs out below the stack and says so with NULL (the
    // host's is only bounded here); every block handed out is really there.
    enum { MAX_TAKEN = 80 };
    void *taken[MAX_TAKEN];
    int count = 0;
    while (count < MAX_TAKEN && (taken[count] = malloc(1024)) != nullptr) memset(taken[count++], 0x5A, 1024);
    check(count > 4, "heap hands out 1 KB blocks");
    while (count > 0) free(taken[--count]);
    void *whole = malloc(4096);
    check(whole != nullptr, "heap whole again after exhaustion");
    free(whole);
    printf("heap done\n");
}

void strings() {
    printf("-- strings\n");
    char buf[16];
    strncpy(buf, "ab", sizeof buf);
    bool padded = true;
    for (size_t i = 2; i < sizeof buf; ++i) padded = padded && buf[i] == 0;
    check(padded, "strncpy pads with zeros");
    strcpy(buf, "0123456789");
    memmove(buf + 2, buf, 6);
    printf("memmove [%s]", buf);
    strcpy(buf, "0123456789");
    memmove(buf, buf + 3, 6);   // the other way: the copy must run forwards
    printf(" [%s]\n", buf);
    strcpy(buf, "abc");
    strcat(buf, "DEF");
    printf("strcat [%s] len %u\n", buf, static_cast<unsigned>(strlen(buf)));
    printf("strcmp %d %d %d\n", strcmp("a", "b") < 0, strcmp("b", "a") > 0, strcmp("x", "x"));
    printf("memcmp %d\n", memcmp("\x80", "\x01", 1) > 0);
    printf("upper %c%c%c\n", toupper('q'), toupper('Q'), toupper('1'));
    printf("strchr %s\n", strchr("key=value", '='));
}
// Cells of the screen, rows top to bottom, columns left to right, kept to be printed
// once the drawing is done: console output goes to the screen too (and scrolls it).
struct Cells {
    uint16_t cell[64];
    int count, width;
};

void take(Cells &c, int top, int left, int bottom, int right) {
    c.count = 0;
    c.width = right - left + 1;
    for (int r = top; r <= bottom; ++r)
        for (int col = left; col <= right; ++col) c.cell[c.count++] = scrCell(r - 1, col - 1);
}

void print(const Cells &c) {
    for (int i = 0; i < c.count; ++i) printf(" %04X%s", c.cell[i], (i + 1) % c.width ? "" : "\n");
}

// The text service over video memory: counted output stops at its count and at the
// text's end, wraps at the window's edge, leaves alone what it does not reach; a
// rectangle saved, drawn over and given back is byte for byte what it was, its
// neighbours untouched.
void textScreen() {
    printf("-- text screen\n");
    fflush(stdout);
    static Cells row3, rows45, around;
    scrWindow(1, 1, 80, 25);
    scrTextColor(7);
    scrBackColor(0);
    scrClear();
    scrTextColor(14);
    scrBackColor(1);
    scrGoto(3, 75);
    scrPutsN("abcdefghijkl", 8);      // wraps after column 80 onto row 4
    scrTextColor(16 + 2);               // blink bit
    scrGoto(5, 1);
    scrPutsN("xy", 5);                  // the text ends first
    scrPutsN("zzz", 0);                 // nothing
    take(row3, 3, 75, 3, 80);
    take(rows45, 4, 1, 5, 3);
    static uint16_t saved[3 * 4];
    scrSaveRect(3, 76, 5, 79, saved);
    scrBackColor(4);
    for (int r = 2; r <= 6; ++r) {
        scrGoto(r, 74);
        scrPuts("#######");
    }
    scrRestoreRect(3, 76, 5, 79, saved);
    take(around, 2, 74, 6, 80);
    print(row3);
    print(rows45);
    print(around);
}
}  // namespace

int main(int argc, char **argv) {
    printf("argc %d", argc);
    for (int i = 1; i < argc; ++i) printf(" [%s]", argv[i]);
    printf("\n");
    if (argc == 2 && strcmp(argv[1], "assert") == 0) {
        // Left in stdout's buffer: it must reach the console before the message.
        printf("pending ");
        assert(argc == 1);
    }
    formatting();
    streams();
    positions();
    standardInput();
    files();
    heap();
    strings();
    textScreen();
    printf("failures %d\n", failures);
    return 7;
}
