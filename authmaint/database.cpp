// The user-record store over the keyed-file engine (see database.h).
#include "authmaint/database.h"

#include <assert.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "authmaint/database_check.h"
#include "keyfile/keyfile.h"
#include "keyfile/kfverify.h"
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
static uint16_t dbOpenMode;     // of the file last refused as open to others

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

void dbWipe(void *p, size_t n)
{
    volatile uint8_t *q = (volatile uint8_t *)p;
    while (n-- > 0)
        *q++ = 0;
}

void dbForget(void)
{
    dbWipe(&dbRecBuf, sizeof dbRecBuf);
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
    filAbandon(*h);
    *h = -1;
}

// The store's open mode: read/write, denying other writers.  Held from dbOpen to
// dbClose (or the end of the program, which closes every handle), it makes this
// program the pair's one writer: under DOS with SHARE or a network redirector, on
// Linux as an open-file-description lock, under dosrun as the same lock.  A reader that
// denies nothing (the check below, kfcheck) is still let in.
static const uint8_t DB_SHARE = PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE;

// Opens both files, the index first, each held deny-write by the open itself before
// anything of it is read; then checks them through handles that deny nothing.  0, or
// on refusal DB_IN_USE (another program holds a file), DB_NO_MEMORY (the check could
// not run) or -1, neither file changed and no handle kept.  The data file is not touched when the index is refused: the data
// file of a pair still being made (dbCreatePair) is its maker's.
static int16_t dbOpenPair(void)
{
    dbKeyFile = filOpenShared(dbKeyName, DB_SHARE);
    if (dbKeyFile < 0)
        return filInUse() ? DB_IN_USE : -1;
    dbDataFile = filOpenShared(dbDataName, DB_SHARE);
    int16_t result = 0;
    if (dbDataFile < 0)
        result = filInUse() ? DB_IN_USE : -1;
    else {
        int16_t check = dbCheckFormat(dbKeyName, dbDataName);
        if (check != 0)
            result = check == KFV_NO_MEMORY ? DB_NO_MEMORY : -1;
    }
    if (result != 0) {
        dbRelease(&dbKeyFile);
        dbRelease(&dbDataFile);
    }
    return result;
}

// Creates the empty pair.  Nothing is created when either file exists already (a
// lone file, or one refused above): a new file beside an old one would make a pair
// that does not belong together.  A pair half made is removed again.  The data file
// comes first and the index last, with "create new": of two programs creating at once
// only one makes the data file, and the index, which dbOpenPair opens first, appears
// only beside a whole data file, so the other program never holds a file the maker
// still needs.
static int16_t dbCreatePair(void)
{
    if (plFileExists(dbKeyName) || plFileExists(dbDataName))
        return -1;
    // A failed filCreate removes what it made itself.
    if (filCreate(dbDataName, USER_REC_LEN, KF_TYPE_DATA, 0) != 0)
        return -1;
    if (filCreate(dbKeyName, NAME_LEN, 1, 0) != 0) {
        plFileRemove(dbDataName);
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

    if (plFileOpenToOthers(dbKeyName, &dbOpenMode) || plFileOpenToOthers(dbDataName, &dbOpenMode))
        return DB_OPEN_EXPOSED;

    int16_t result = 2;
    int16_t opened = dbOpenPair();
    if (opened == DB_IN_USE || opened == DB_NO_MEMORY)
        return opened;
    if (opened != 0) {
        if (!create)
            return -1;
        if (dbCreatePair() != 0) {
            // Another program may have made the pair since the open above: "create
            // new" lets only one of two creators have the index.  The pair it made,
            // once whole, is opened like any other (or is held by it); one still
            // being made is refused, never written.
            opened = dbOpenPair();
            if (opened == DB_IN_USE)
                return DB_IN_USE;
            if (opened != 0)
                return -2;
        } else {
            opened = dbOpenPair();
            if (opened != 0)
                return opened == DB_IN_USE ? DB_IN_USE : -1;
            result = 1;
        }
    }
    dbCurRec = btrFirst(dbKeyFile, dbCurKey);
    return result;
}

uint16_t dbExposedMode(void)
{
    return dbOpenMode;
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
    if (UserName != nullptr)
        assert(strlen( UserName ) <= NAME_LEN);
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
    // Taken at the first lookup of an open pair, not at the open: a program that never
    // looks up on it leaves those bytes to the engine's heap.
    if (dbKeyFile < 0)
        return nullptr;
    if (dbStack == nullptr && (dbStack = (uint8_t *)malloc(LOOKUP_STACK_SIZE)) == nullptr)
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

// The data file's allocation counters, to give a record back that recAlloc handed
// out and nothing has written yet: the file is then exactly as before.
struct DbAlloc {
    uint32_t recsInUse, freeHead;
};

static DbAlloc dbSaveAlloc(void)
{
    const KfHeader *d = filHeader(dbDataFile);
    DbAlloc a = {0, 0};
    if (d != nullptr) {
        a.recsInUse = d->recsInUse;
        a.freeHead = d->freeHead;
    }
    return a;
}

static void dbUndoAlloc(const DbAlloc *a)
{
    KfHeader *d = filHeader(dbDataFile);
    d->recsInUse = a->recsInUse;
    d->freeHead = a->freeHead;
}

int16_t dbAdd(const UserRecord *rec)
{
    UserRecord copy;
    memcpy(&copy, rec, sizeof copy);
    dbEncode(copy.Password, PASS_LEN);
    int16_t rc = dbAddStored(&copy);
    dbWipe(&copy, sizeof copy);
    return rc;
}

int16_t dbAddStored(const UserRecord *rec)
{
    DbAlloc saved = dbSaveAlloc();
    int32_t n = recAlloc(dbDataFile);
    if (n == -1)
        return -1;
    if (btrInsert(dbKeyFile, rec->UserName, n) != n) {
        // The name is indexed already, or the index failed (the engine then restored
        // its counters or stopped the handle): record n was never written.
        dbUndoAlloc(&saved);
        return -2;
    }
    if (recWrite(dbDataFile, n, rec) == 0) {
        // The new key is only in the node cache: take it out again, or the next
        // commit would index a record that holds nothing.  (If that fails too, the
        // engine stops the index handle and nothing more of it is written.)  Record
        // n may hold part of the write: a fresh one at the file's end goes back, one
        // off the free list stays counted in use, so its free marker is never trusted.
        btrDelete(dbKeyFile, rec->UserName);
        if ((uint32_t)n == saved.recsInUse + 1 && saved.freeHead == 0)
            dbUndoAlloc(&saved);
        return -3;
    }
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
    if (recFree(dbDataFile, p) == -1) {
        // The record is still in use: put its key back, or the next commit would drop
        // the user from the index and leave the record behind.
        btrInsert(dbKeyFile, key, p);
        return -3;
    }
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

int32_t dbVerify(const char *base)
{
    if (base == nullptr)
        base = "PASSWORD";
    assert(strlen(base) <= DB_BASE_MAX);
    dbMakeName(dbKeyName, base, ".KEY");
    dbMakeName(dbDataName, base, ".DTA");
    if (!plFileExists(dbKeyName) || !plFileExists(dbDataName))
        return -1;
    int16_t opened = dbOpenPair();
    if (opened != 0)
        return opened;
    int32_t users = filCount(dbKeyFile);
    dbRelease(&dbKeyFile);
    dbRelease(&dbDataFile);
    return users;
}
