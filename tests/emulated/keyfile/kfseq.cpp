// A fixed sequence of keyed-file operations, built for the host and as a .COM: both
// builds must leave the same bytes in every file and print the same lines.
//
// A user-database pair (19-byte name keys, 394-byte records, a commit after every
// change, as the user store works) and a duplicate-key index of signed 32-bit keys
// that is committed only now and then, so node records also reach the file through
// cache evictions.  Pseudo-random choices come from a 32-bit generator: no 64-bit
// arithmetic on DOS.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "keyfile/keyfile.h"

namespace {

uint32_t seed = 12345;
uint32_t checksum = 0;
int errors;

uint16_t rnd(uint16_t n) {
    seed = seed * 1103515245u + 12345u;
    return (uint16_t)((seed >> 16) % n);
}

void note(int32_t r) { checksum = checksum * 31u + (uint32_t)r; }

void expect(int ok, const char *what) {
    if (!ok) {
        errors++;
        printf("FAIL %s\n", what);
    }
}

uint8_t record[394];

void randomName(uint8_t *key) {
    memset(key, 0, 19);
    key[0] = 'N';
    for (int i = 1; i < 5; i++) key[i] = (uint8_t)('A' + rnd(6));
}

void users(int16_t idx, int16_t dat) {
    uint8_t key[19], out[20];
    for (int op = 0; op < 260; op++) {
        uint16_t what = rnd(10);
        randomName(key);
        if (what < 6) {
            int32_t d = recAlloc(dat);
            int32_t r = btrInsert(idx, key, d);
            note(r);
            if (r != d) {
                expect(recFree(dat, d) == 0, "recFree of an unused record");
                continue;
            }
            memset(record, (int)(d & 0xFF), sizeof record);
            memcpy(record, key, 19);
            expect(recWrite(dat, d, record) == 394, "recWrite");
        } else if (what < 8) {
            int32_t d = btrFind(idx, key);
            note(d);
            if (d <= 0) continue;
            expect(btrDelete(idx, key) == d, "btrDelete");
            expect(recFree(dat, d) == 0, "recFree");
        } else {
            memset(out, 0, sizeof out);
            note(btrNearest(idx, key, out));
            for (int i = 0; i < 3; i++) note(btrNext(idx, out));
            for (int i = 0; i < 5; i++) note(btrPrev(idx, out));
            continue;
        }
        expect(filFlush(idx) == 0, "filFlush index");
        expect(filFlush(dat) == 0, "filFlush data");
    }
    memset(out, 0, sizeof out);
    int32_t r = btrFirst(idx, out);
    long keys = 0;
    while (r > 0) {
        keys++;
        expect(recRead(dat, r, record) == 394 && memcmp(record, out, 19) == 0, "record of the key");
        int32_t next = btrNext(idx, out);
        if (next == r) break;
        r = next;
    }
    printf("users %ld of %ld, records %ld\n", keys, (long)filCount(idx), (long)filCount(dat));
}

void putInt(uint8_t *key, int32_t v) {
    key[0] = (uint8_t)v;
    key[1] = (uint8_t)(v >> 8);
    key[2] = (uint8_t)(v >> 16);
    key[3] = (uint8_t)(v >> 24);
}

void duplicates(int16_t h) {
    uint8_t key[4], out[4];
    for (int32_t n = 1; n <= 150; n++) {
        putInt(key, (int32_t)rnd(40) - 20);
        note(btrInsert(h, key, n));
        if (n % 50 == 0) expect(filFlush(h) == 0, "filFlush dup index");
    }
    for (int i = 0; i < 60; i++) {
        putInt(key, (int32_t)rnd(40) - 20);
        int32_t r = btrFind(h, key);
        note(r);
        if (r <= 0) continue;
        note(btrNext(h, out));
        note(btrDelete(h, 0));      // the entry the cursor stands on
        note(btrFindData(h, key, r));
    }
    int32_t r = btrFirst(h, out);
    long keys = 0;
    while (r > 0) {
        keys++;
        int32_t next = btrNext(h, out);
        if (next == r) break;
        r = next;
    }
    printf("duplicates %ld of %ld\n", keys, (long)filCount(h));
}

}  // namespace

int main() {
    expect(filCreate("KS.KEY", 19, 1, 0) == 0, "filCreate KS.KEY");
    expect(filCreate("KS.DTA", 394, 6, 0) == 0, "filCreate KS.DTA");
    int16_t idx = filOpen("KS.KEY");
    int16_t dat = filOpen("KS.DTA");
    expect(idx == 0 && dat == 1, "filOpen");
    users(idx, dat);
    expect(filClose(dat) == 0, "filClose KS.DTA");

    expect(filCreate("KD.KEY", 4, 0x84, 0) == 0, "filCreate KD.KEY");
    int16_t dup = filOpen("KD.KEY");
    expect(dup == 1, "filOpen KD.KEY");
    duplicates(dup);
    expect(filCloseAll() == 0, "filCloseAll");
    printf("checksum %lu, errors %d\n", (unsigned long)checksum, errors);
    return errors ? 1 : 0;
}
