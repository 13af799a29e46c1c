// The user-record store over the keyed-file engine (see database.h).
#include "authmaint/database.h"

#include <assert.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "authmaint/database_check.h"
#include "keyfile/keyfile.h"
#include "keyfile/kfint.h"
#include "platform/platform.h"

// The password transform constant: one byte, the same in every writer and reader of
// PASSWORD.DTA.  It comes from the build (AUTHMAINT_PASS_SHIFT), never from here.
#ifndef DB_PASS_SHIFT
#error "DB_PASS_SHIFT is set by the build (CMake cache variable AUTHMAINT_PASS_SHIFT)"
#endif
static_assert(DB_PASS_SHIFT >= 0 && DB_PASS_SHIFT <= 255, "the transform constant is one byte");

enum {
    DB_NAME_BUF = 20,               // base name, ".KEY", terminator
    DB_KEY_BUF = NAME_LEN + 1,      // a key and a terminator
    DB_STACK_FILL = 0xA5            // the lookup stack's untouched bytes
};
static_assert(DB_BASE_MAX + 4 < DB_NAME_BUF, "file names fit their buffers");

static int16_t dbKeyFile = -1;
static int16_t dbDataFile = -1;
static char dbKeyName[DB_NAME_BUF];
static char dbDataName[DB_NAME_BUF];
static int32_t dbCurRec;
static char dbCurKey[DB_KEY_BUF];
static UserRecord dbRecBuf;
static uint8_t *dbStack;
// dbFindOnStack's arguments and result: reachable from the lookup stack.
static const char *dbStackName;
static int16_t dbStackExact;
static UserRecord *dbStackResult;
static uint16_t dbStackDeepest;

void dbEncode(char *p, int16_t n)
{
    for (int16_t i = 0; i < n && p[i] != 0; i++)
        p[i] = (char)(uint8_t)((uint8_t)p[i] + DB_PASS_SHIFT);
}

void dbDecode(char *p, int16_t n)
{
    for (int16_t i = 0; i < n && p[i] != 0; i++)
        p[i] = (char)(uint8_t)((uint8_t)p[i] - DB_PASS_SHIFT);
}

// base + ext, the base upper-cased; the caller's text is not changed.
static void dbMakeName(char *out, const char *base, const char *ext)
{
    size_t i = 0;
    for (; base[i] != 0; i++)
        out[i] = (char)toupper((unsigned char)base[i]);
    strcpy(out + i, ext);
}

// The 20-byte search key: at most NAME_LEN characters of name, zero-padded.
static void dbMakeKey(char *key, const char *name)
{
    memset(key, 0, DB_KEY_BUF);
    if (name != nullptr)
        strncpy(key, name, NAME_LEN);
}

// Gives up an open handle without writing anything to its file: the header, the
// open count and the cached nodes stay as they were read.  A refused pair must stay
// byte for byte as it is, and filClose would commit the header.
static void dbRelease(int16_t *h)
{
    if (*h < 0)
        return;
    kfBroken[*h] = 1;   // filClose writes nothing of a broken handle
    filClose(*h);
    *h = -1;
}

// The pair as the store writes it: the index of 19-byte unique string keys, the data
// file of 394-byte records, every key once in order with a data record that carries
// that name.  The walk is bounded by the index's key count, so a damaged tree that
// walks in a circle ends it too.  0 sound, -1 refused.
static int16_t dbWalkPair(void)
{
    const KfHeader *k = filHeader(dbKeyFile);
    const KfHeader *d = filHeader(dbDataFile);
    if (k->fileType != 1 || k->itemLen != NAME_LEN || k->dupKeys != 0 || d->fileType != KF_TYPE_DATA ||
        d->recLen != USER_REC_LEN || d->recsInUse < k->keyCount)
        return -1;
    char key[DB_KEY_BUF];
    char prev[DB_KEY_BUF];
    memset(key, 0, sizeof key);
    int32_t n = btrFirst(dbKeyFile, key);
    uint32_t seen = 0;
    while (n > 0) {
        if (seen > 0 && memcmp(key, prev, NAME_LEN) == 0)
            break;                              // the last key again: the end
        if (seen > 0 && strncmp(key, prev, NAME_LEN) < 0)
            return -1;                          // out of order
        if (++seen > k->keyCount)
            return -1;                          // more keys than counted
        if (recRead(dbDataFile, n, &dbRecBuf) != USER_REC_LEN ||
            memcmp(dbRecBuf.UserName, key, NAME_LEN) != 0)
            return -1;                          // no record of that name behind it
        memcpy(prev, key, sizeof prev);
        n = btrNext(dbKeyFile, key);
    }
    memset(&dbRecBuf, 0, sizeof dbRecBuf);
    return n < 0 || seen != k->keyCount ? -1 : 0;
}

// Opens both files, checked; on refusal neither file is changed and no handle is kept.
static int16_t dbOpenPair(void)
{
    if (dbCheckFormat(dbKeyName, dbDataName) != 0)
        return -1;
    dbKeyFile = filOpen(dbKeyName);
    dbDataFile = filOpen(dbDataName);
    if (dbKeyFile >= 0 && dbDataFile >= 0 && dbWalkPair() == 0)
        return 0;
    dbRelease(&dbKeyFile);
    dbRelease(&dbDataFile);
    return -1;
}

// Creates the empty pair.  Nothing is created when either file exists already (a
// lone file, or one refused above): a new file beside an old one would make a pair
// that does not belong together.  A pair half made is removed again.
static int16_t dbCreatePair(void)
{
    if (plFileExists(dbKeyName) || plFileExists(dbDataName))
        return -1;
    if (filCreate(dbKeyName, NAME_LEN, 1, 0) != 0) {
        remove(dbKeyName);
        return -1;
    }
    if (filCreate(dbDataName, USER_REC_LEN, KF_TYPE_DATA, 0) != 0) {
        remove(dbDataName);
        remove(dbKeyName);
        return -1;
    }
    return 0;
}

int16_t dbOpen(const char *base, int16_t create)
{
    if (base == nullptr)
        base = "PASSWORD";
    assert(strlen(base) <= DB_BASE_MAX);
    dbMakeName(dbKeyName, base, ".KEY");
    dbMakeName(dbDataName, base, ".DTA");

    int16_t result = 2;
    if (dbOpenPair() != 0) {
        if (!create)
            return -1;
        if (dbCreatePair() != 0)
            return -2;
        if (dbOpenPair() != 0)
            return -1;
        result = 1;
    }
    dbCurRec = btrFirst(dbKeyFile, dbCurKey);
    dbStack = (uint8_t *)malloc(LOOKUP_STACK_SIZE);
    return result;
}

int16_t dbClose(void)
{
    int16_t a = filClose(dbKeyFile);
    int16_t b = filClose(dbDataFile);
    if (a == -1 || b == -1)
        return -1;
    dbKeyFile = dbDataFile = -1;
    free(dbStack);
    dbStack = nullptr;
    return 1;
}

// Reads dbCurRec into dbRecBuf and decodes its password; null when that fails.
static UserRecord *dbLoadCurrent(void)
{
    if (dbCurRec <= 0 || recRead(dbDataFile, dbCurRec, &dbRecBuf) != USER_REC_LEN)
        return nullptr;
    dbDecode(dbRecBuf.Password, PASS_LEN);
    return &dbRecBuf;
}

UserRecord *dbFind(const char *UserName, int16_t exact)
{
    assert(UserName == nullptr || strlen(UserName) <= NAME_LEN);
    memset(&dbRecBuf, 0, sizeof dbRecBuf);
    if (UserName != nullptr || dbCurRec == -1) {
        char key[DB_KEY_BUF];
        dbMakeKey(key, UserName);
        if (exact) {
            dbCurRec = btrFind(dbKeyFile, key);
        } else {
            char scratch[DB_KEY_BUF];
            dbCurRec = btrNearest(dbKeyFile, key, scratch);
        }
    }
    return dbLoadCurrent();
}

static void dbFindEntry(void *)
{
    dbStackResult = dbFind(dbStackName, dbStackExact);
}

uint16_t dbStackUsed(void)
{
    return dbStackDeepest;
}

UserRecord *dbFindOnStack(const char *UserName, int16_t exact)
{
    if (dbStack == nullptr)
        return nullptr;
    dbStackName = UserName;
    dbStackExact = exact;
    // The whole block gets the pattern, so the bytes the lookup never touched can be
    // counted from the base; the guard's are checked after every lookup.
    memset(dbStack, DB_STACK_FILL, LOOKUP_STACK_SIZE);
    plRunOnStack(dbStack, LOOKUP_STACK_SIZE, dbFindEntry, nullptr);
    uint16_t untouched = 0;
    while (untouched < LOOKUP_STACK_SIZE && dbStack[untouched] == DB_STACK_FILL)
        untouched++;
    dbStackDeepest = (uint16_t)(LOOKUP_STACK_SIZE - untouched);
    if (untouched < LOOKUP_STACK_GUARD) {
        fprintf(stderr, "dbFindOnStack: lookup stack overrun (%u of %u bytes used)\n",
                (unsigned)dbStackDeepest, (unsigned)(LOOKUP_STACK_SIZE - LOOKUP_STACK_GUARD));
        exit(255);
    }
    return dbStackResult;
}

int16_t dbAdd(const UserRecord *rec)
{
    UserRecord copy;
    memcpy(&copy, rec, sizeof copy);
    dbEncode(copy.Password, PASS_LEN);
    int32_t n = recAlloc(dbDataFile);
    if (n == -1)
        return -1;
    if (btrInsert(dbKeyFile, copy.UserName, n) != n)
        return -2;
    if (recWrite(dbDataFile, n, &copy) == 0)
        return -3;
    if (filFlush(dbKeyFile) != 0)
        return -4;
    if (filFlush(dbDataFile) != 0)
        return -4;
    return 1;
}

int16_t dbPut(const UserRecord *rec)
{
    char key[DB_KEY_BUF];
    dbMakeKey(key, rec->UserName);
    if (dbFind(key, 1) == nullptr)
        return dbAdd(rec);
    memcpy(&dbRecBuf, rec, sizeof dbRecBuf);
    dbEncode(dbRecBuf.Password, PASS_LEN);
    if (recWrite(dbDataFile, dbCurRec, &dbRecBuf) == 0)
        return -3;
    if (filFlush(dbDataFile) != 0)
        return -4;
    return 1;
}

int16_t dbDelete(const char *name)
{
    char key[DB_KEY_BUF];
    dbMakeKey(key, name);
    int32_t p = btrDelete(dbKeyFile, key);
    if (p == 0)
        return -1;
    if (p == -1)
        return -2;
    if (recFree(dbDataFile, p) == -1)
        return -3;
    if (filFlush(dbKeyFile) != 0 || filFlush(dbDataFile) != 0)
        return -4;
    return 1;
}

UserRecord *dbNext(void)
{
    dbCurRec = btrNext(dbKeyFile, dbCurKey);
    memset(&dbRecBuf, 0, sizeof dbRecBuf);
    return dbLoadCurrent();
}

UserRecord *dbPrev(void)
{
    dbCurRec = btrPrev(dbKeyFile, dbCurKey);
    memset(&dbRecBuf, 0, sizeof dbRecBuf);
    return dbLoadCurrent();
}
