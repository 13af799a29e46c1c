// Counts the seeks the file layer is asked for (plFileSeek, wrapped at link time) and
// the INT 21h 42h calls that reach DOS (an INT 21h handler of the program's own, in
// front of DOS's), first for a fixed pattern of platform calls, then for the user
// store's work on the keyed-file engine.  Prints one line for each.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "keyfile/keyfile.h"
#include "platform/platform.h"

extern "C" {
uint16_t seekInts;      // INT 21h with AH = 42h, counted by int21Hook
FarPtr oldInt21;
void int21Hook();
int __real_plFileSeek(int handle, uint32_t offset);
}

// Entered by INT 21h: counts a seek and goes on to DOS with every register as it came.
asm(".globl int21Hook\n"
    "int21Hook:\n"
    "    cmpb $0x42, %ah\n"
    "    jne 1f\n"
    "    incw %cs:seekInts\n"
    "1:  ljmpw *%cs:oldInt21\n");

static uint16_t seekCalls;

extern "C" int __wrap_plFileSeek(int handle, uint32_t offset) {
    seekCalls++;
    return __real_plFileSeek(handle, offset);
}

static void report(const char *what) {
    printf("%s: seeks %u, INT 21h 42h %u\n", what, (unsigned)seekCalls, (unsigned)seekInts);
    seekCalls = 0;
    seekInts = 0;
}

// Seeks to where the handle stands (after create, open, a read or a write) are not
// made; the two that move it are.
static void pattern(void) {
    char buf[20];
    memset(buf, 'x', sizeof buf);
    int h = plFileCreate("P.BIN");
    plFileSeek(h, 0);
    plFileWrite(h, buf, 10);
    plFileSeek(h, 10);
    plFileWrite(h, buf, 10);
    plFileSeek(h, 5);           // moves
    plFileRead(h, buf, 5);
    plFileSeek(h, 10);
    plFileSeek(h, 0);           // moves
    plFileClose(h);
    h = plFileOpen("P.BIN");
    plFileSeek(h, 0);
    plFileRead(h, buf, 20);
    plFileSeek(h, 20);
    plFileClose(h);
    plFileRemove("P.BIN");
    report("pattern");
}

static uint8_t key[19], record[394];

static void name(int n) {
    memset(key, 0, sizeof key);
    sprintf((char *)key, "USER%03d", n);
    memcpy(record, key, sizeof key);
}

// Forty users added with a commit after each, looked up, twenty deleted.
static void store(void) {
    filCreate("S.KEY", 19, 1, 0);
    filCreate("S.DTA", 394, 6, 0);
    int16_t idx = filOpen("S.KEY"), dat = filOpen("S.DTA");
    for (int n = 0; n < 40; n++) {
        name((n * 17) % 40);
        int32_t d = recAlloc(dat);
        btrInsert(idx, key, d);
        recWrite(dat, d, record);
        filFlush(idx);
        filFlush(dat);
    }
    for (int n = 0; n < 40; n++) {
        name(n);
        recRead(dat, btrFind(idx, key), record);
    }
    for (int n = 0; n < 40; n += 2) {
        name(n);
        recFree(dat, btrDelete(idx, key));
        filFlush(idx);
        filFlush(dat);
    }
    filCloseAll();
    report("store");
}

int main(void) {
    uint16_t cs;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    FarPtr hook;
    hook.off = (uint16_t)(uintptr_t)&int21Hook;
    hook.seg = cs;
    oldInt21 = plGetVect(0x21);
    plSetVect(0x21, hook);
    pattern();
    store();
    plSetVect(0x21, oldInt21);
    return 0;
}
