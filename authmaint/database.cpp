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

// The pair check: both files read directly, without the engine, so nothing of a bad
// pair is opened, cached or written.  One walk of the tree in key order with a node
// buffer per level: every key once, in strictly ascending order (a subtree reached
// twice repeats keys, so a cycle ends the walk), every node but the root 7 to 14
// entries full, leaves all at the same depth, every data pointer naming a record that
// begins with that key.  Bounded by the header's counts, so a damaged tree cannot
// make it run long.  The same code on both builds; memory from the heap for the walk.
enum {
    DB_INDEX_REC = 14 * 19 + 89,    // 355: an index node record, 14 entries of 19-byte keys
    DB_ENTRY = 19 + 6               // key, child, data pointer
};

static_assert((int)DB_INDEX_REC == (int)KF_MAX_KEYS * (int)NAME_LEN + 89, "node record of 19-byte keys");
static_assert((int)DB_ENTRY == (int)NAME_LEN + 6, "node entry of a 19-byte key");

struct DbWalk {
    int keyFd, dataFd;
    KfHeader key, data;
    uint8_t *nodes;                 // KF_MAX_DEPTH node records, one per level
    int32_t rec[KF_MAX_DEPTH];      // the record at each level of the path
    int16_t next[KF_MAX_DEPTH];     // entry to visit next at each level (-1: the left child)
    uint8_t prev[NAME_LEN];
    uint32_t keys, nodeCount;
    uint32_t keyRecs, dataRecs;     // whole records in each file
    int16_t leafDepth;
};

static int16_t dbReadAt(int fd, uint32_t offset, void *buf, uint16_t len)
{
    return plFileSeek(fd, offset) == 0 && plFileRead(fd, buf, len) == (int)len ? 0 : -1;
}

// Reads node n into level d of the path.
static int16_t dbWalkPush(DbWalk *w, int16_t d, int32_t n)
{
    if (d >= KF_MAX_DEPTH || n <= 0 || (uint32_t)n > w->keyRecs || ++w->nodeCount > w->key.recsInUse)
        return -1;
    uint8_t *node = w->nodes + d * DB_INDEX_REC;
    if (dbReadAt(w->keyFd, KF_HEADER_SIZE + (uint32_t)(n - 1) * DB_INDEX_REC, node, DB_INDEX_REC) != 0)
        return -1;
    int16_t count = node[0];
    if (count > KF_MAX_KEYS || count < (d == 0 ? 1 : KF_MIN_KEYS))
        return -1;
    int16_t leaf = numGet3(node + 1) == 0;
    for (int16_t i = 0; i < count; i++) {
        if ((numGet3(node + KF_NODE_HEAD + i * DB_ENTRY + NAME_LEN) == 0) != leaf)
            return -1;                          // half leaf, half inner node
    }
    if (leaf) {
        if (w->leafDepth >= 0 && w->leafDepth != d)
            return -1;
        w->leafDepth = d;
    }
    w->rec[d] = n;
    w->next[d] = -1;
    return 0;
}

// Entry i of the node at level d: in order after the last, and its record's name.
static int16_t dbWalkKey(DbWalk *w, const uint8_t *e)
{
    if (++w->keys > w->key.keyCount)
        return -1;
    if (w->keys > 1 && keyCompare(NAME_LEN, w->prev, e, 1) >= 0)
        return -1;
    memcpy(w->prev, e, NAME_LEN);
    int32_t p = numGet3(e + NAME_LEN + 3);
    uint8_t name[NAME_LEN];
    if (p <= 0 || (uint32_t)p > w->dataRecs ||
        dbReadAt(w->dataFd, KF_HEADER_SIZE + (uint32_t)(p - 1) * USER_REC_LEN, name, NAME_LEN) != 0 ||
        memcmp(name, e, NAME_LEN) != 0)
        return -1;
    return 0;
}

// Whole records of recLen behind the header: the file's length found by reading
// single bytes, since the file calls have no length query (25 probes at most).
static uint32_t dbRecordsIn(int fd, uint16_t recLen)
{
    uint32_t lo = 0, hi = KF_MAX_REC3 + 1;      // record lo is whole, record hi is not
    uint8_t b;
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (dbReadAt(fd, KF_HEADER_SIZE + mid * (uint32_t)recLen - 1, &b, 1) == 0)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The free list: each record on it within the file and marked free, and no more of
// them than the file holds beside the records in use (so a cycle ends it too).
static int16_t dbCheckFree(int fd, const KfHeader *h, uint32_t records)
{
    if (h->recsInUse > records)
        return -1;
    uint32_t n = h->freeHead, count = 0;
    while (n != 0) {
        uint8_t rec[KF_MARKER_LEN + 4];
        if (n > records || ++count > records - h->recsInUse ||
            dbReadAt(fd, KF_HEADER_SIZE + (n - 1) * (uint32_t)h->recLen, rec, sizeof rec) != 0 ||
            memcmp(rec, kfFreeMarker, KF_MARKER_LEN) != 0)
            return -1;
        n = numGet4(rec + KF_MARKER_LEN);
    }
    return 0;
}

static int16_t dbWalkTree(DbWalk *w)
{
    if (w->key.rootRec == 0)
        return w->key.keyCount == 0 ? 0 : -1;
    if (dbWalkPush(w, 0, (int32_t)w->key.rootRec) != 0)
        return -1;
    int16_t d = 0;
    while (d >= 0) {
        const uint8_t *node = w->nodes + d * DB_INDEX_REC;
        int16_t i = w->next[d]++;
        int32_t child;
        if (i < 0) {
            child = numGet3(node + 1);
        } else if (i < node[0]) {
            const uint8_t *e = node + KF_NODE_HEAD + i * DB_ENTRY;
            if (dbWalkKey(w, e) != 0)
                return -1;
            child = numGet3(e + NAME_LEN);
        } else {
            d--;
            continue;
        }
        if (child != 0) {
            if (dbWalkPush(w, (int16_t)(d + 1), child) != 0)
                return -1;
            d++;
        }
    }
    return w->keys == w->key.keyCount && w->nodeCount == w->key.recsInUse ? 0 : -1;
}

static int16_t dbCheckPair(void)
{
    DbWalk w;
    memset(&w, 0, sizeof w);
    w.leafDepth = -1;
    w.keyFd = plFileOpen(dbKeyName);
    w.dataFd = plFileOpen(dbDataName);
    w.nodes = (uint8_t *)malloc((size_t)KF_MAX_DEPTH * DB_INDEX_REC);
    int16_t r = -1;
    if (w.keyFd >= 0 && w.dataFd >= 0 && w.nodes != nullptr &&
        dbReadAt(w.keyFd, 0, &w.key, KF_HEADER_SIZE) == 0 && dbReadAt(w.dataFd, 0, &w.data, KF_HEADER_SIZE) == 0 &&
        w.key.fileType == 1 && w.key.itemLen == NAME_LEN && w.key.recLen == DB_INDEX_REC && w.key.dupKeys == 0 &&
        w.key.dirty == 0 && w.data.fileType == KF_TYPE_DATA && w.data.itemLen == USER_REC_LEN &&
        w.data.recLen == USER_REC_LEN && w.data.dirty == 0 && w.data.recsInUse >= w.key.keyCount) {
        w.keyRecs = dbRecordsIn(w.keyFd, DB_INDEX_REC);
        w.dataRecs = dbRecordsIn(w.dataFd, USER_REC_LEN);
        if (dbCheckFree(w.keyFd, &w.key, w.keyRecs) == 0 && dbCheckFree(w.dataFd, &w.data, w.dataRecs) == 0)
            r = dbWalkTree(&w);
    }
    free(w.nodes);
    if (w.keyFd >= 0)
        plFileClose(w.keyFd);
    if (w.dataFd >= 0)
        plFileClose(w.dataFd);
    return r;
}

// Opens both files, checked; on refusal neither file is changed and no handle is kept.
static int16_t dbOpenPair(void)
{
    if (dbCheckFormat(dbKeyName, dbDataName) != 0 || dbCheckPair() != 0)
        return -1;
    dbKeyFile = filOpen(dbKeyName);
    dbDataFile = filOpen(dbDataName);
    if (dbKeyFile >= 0 && dbDataFile >= 0)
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
    // A failed filCreate removes what it made itself.
    if (filCreate(dbKeyName, NAME_LEN, 1, 0) != 0)
        return -1;
    if (filCreate(dbDataName, USER_REC_LEN, KF_TYPE_DATA, 0) != 0) {
        plFileRemove(dbKeyName);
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
    DbAlloc saved = dbSaveAlloc();
    int32_t n = recAlloc(dbDataFile);
    if (n == -1)
        return -1;
    if (btrInsert(dbKeyFile, copy.UserName, n) != n) {
        // The name is indexed already, or the index failed (the engine then restored
        // its counters or stopped the handle): record n was never written.
        dbUndoAlloc(&saved);
        return -2;
    }
    if (recWrite(dbDataFile, n, &copy) == 0) {
        // The new key is only in the node cache: take it out again, or the next
        // commit would index a record that holds nothing.  (If that fails too, the
        // engine stops the index handle and nothing more of it is written.)  Record
        // n may hold part of the write: a fresh one at the file's end goes back, one
        // off the free list stays counted in use, so its free marker is never trusted.
        btrDelete(dbKeyFile, copy.UserName);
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
