// The user-record store over the keyed-file engine (see database.h).
#include "authmaint/database.h"

#include <assert.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "keyfile/keyfile.h"

// The password transform constant: one byte, the same in every writer and reader of
// PASSWORD.DTA.  It comes from the build (AUTHMAINT_PASS_SHIFT), never from here.
#ifndef DB_PASS_SHIFT
#error "DB_PASS_SHIFT is set by the build (CMake cache variable AUTHMAINT_PASS_SHIFT)"
#endif
static_assert(DB_PASS_SHIFT >= 0 && DB_PASS_SHIFT <= 255, "the transform constant is one byte");

enum { DB_NAME_BUF = 20, DB_KEY_BUF = NAME_LEN + 1 };

static int16_t dbKeyFile = -1;
static int16_t dbDataFile = -1;
static char dbKeyName[DB_NAME_BUF];
static char dbDataName[DB_NAME_BUF];
static int32_t dbCurRec;
static char dbCurKey[DB_KEY_BUF];
static UserRecord dbRecBuf;
static uint8_t *dbStack;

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

// "base" + ext, base upper-cased; the caller's text is left as it is.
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

int16_t dbOpen(const char *base, int16_t create)
{
    if (base == nullptr)
        base = "PASSWORD";
    assert(strlen(base) <= DB_BASE_MAX);
    dbMakeName(dbKeyName, base, ".KEY");
    dbMakeName(dbDataName, base, ".DTA");

    int16_t result = 2;
    dbKeyFile = filOpen(dbKeyName);
    dbDataFile = filOpen(dbDataName);
    if (dbKeyFile == -1 || dbDataFile == -1) {
        if (dbKeyFile != -1)
            filClose(dbKeyFile);
        if (dbDataFile != -1)
            filClose(dbDataFile);
        dbKeyFile = dbDataFile = -1;
        if (!create)
            return -1;
        if (filCreate(dbKeyName, NAME_LEN, 1, 0) != 0)
            return -2;
        if (filCreate(dbDataName, USER_REC_LEN, KF_TYPE_DATA, 0) != 0)
            return -2;
        dbKeyFile = filOpen(dbKeyName);
        dbDataFile = filOpen(dbDataName);
        if (dbKeyFile == -1 || dbDataFile == -1)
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

UserRecord *dbFindOnStack(const char *UserName, int16_t exact)
{
    if (dbStack == nullptr)
        return nullptr;
    return dbFind(UserName, exact);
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
