// Runtime proof: the same source built for the host and for DOS must print the same
// bytes.  It exercises the C library subset the programs rely on: formatted output,
// text and binary streams, the DOS file services of the platform layer, the heap and
// the string functions.  It ends with status 7 so the exit path is checked too.
#include <ctype.h>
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
    printf("memmove [%s]\n", buf);
    strcpy(buf, "abc");
    strcat(buf, "DEF");
    printf("strcat [%s] len %u\n", buf, static_cast<unsigned>(strlen(buf)));
    printf("strcmp %d %d %d\n", strcmp("a", "b") < 0, strcmp("b", "a") > 0, strcmp("x", "x"));
    printf("memcmp %d\n", memcmp("\x80", "\x01", 1) > 0);
    printf("upper %c%c%c\n", toupper('q'), toupper('Q'), toupper('1'));
    printf("strchr %s\n", strchr("key=value", '='));
}
}  // namespace

int main(int argc, char **argv) {
    printf("argc %d", argc);
    for (int i = 1; i < argc; ++i) printf(" [%s]", argv[i]);
    printf("\n");
    formatting();
    streams();
    files();
    heap();
    strings();
    printf("failures %d\n", failures);
    return 7;
}
