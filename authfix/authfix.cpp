// authfix: brings back a PASSWORD.KEY / PASSWORD.DTA pair that authmaint refuses (left
// marked dirty by a power cut or a full disk, or damaged), losing no committed user.
//
// Every committed user is still a whole 394-byte record of PASSWORD.DTA: the name at
// offset 0, a freed record starting with the free-record marker.  So the data file's
// records are the truth, and the index can always be made again from them.
//
// The whole run holds the pair the way authmaint's open does (write access, others
// denied writing): a pair another program has open is refused before anything is read,
// and no program opens it while it is being rebuilt.
//
// The repair, in an order that a failure or a power cut at any step cannot turn into a
// pair that authmaint would take while it is wrong:
//
//   1. The old files are copied to PASSWORD.KBK and PASSWORD.DBK (never over a copy
//      that exists: that is an earlier repair's, and the only copy of its old pair).
//      Each copy is made as PASSWORD.KTM / PASSWORD.DTM and renamed once it is whole
//      and on the disk, so a .KBK or .DBK that exists is always a whole copy.
//   2. A new pair is built as PASSNEW.KEY / PASSNEW.DTA in one pass over the data
//      file in its own record order (its users keep that order in the new data
//      file, each name at its first record), and committed once at the end: until it is
//      renamed into place nothing else opens it, and a stop before the commit leaves
//      it marked dirty, never taken for a sound pair.  A name met again is settled
//      after the pass (see afSettle).  The old pair is not touched.
//   3. PASSNEW.DTA becomes PASSWORD.DNW, then PASSNEW.KEY becomes PASSWORD.KNW: from
//      this rename on, the new pair is complete (PASSWORD.KNW exists only then).
//   4. PASSWORD.KEY is removed, PASSWORD.DNW replaces PASSWORD.DTA, PASSWORD.KNW
//      becomes PASSWORD.KEY.  While PASSWORD.KEY is missing authmaint refuses the
//      files; the next authfix run finds PASSWORD.KNW and finishes step 4, but only
//      when everything says that is what happened (afLeftovers).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "authfix/authfix.h"
#include "authmaint/database.h"
#include "authmaint/database_check.h"
#include "keyfile/keyfile.h"
#include "platform/platform.h"

static const char AF_KEY[] = "PASSWORD.KEY";
static const char AF_DATA[] = "PASSWORD.DTA";
static const char AF_KEY_COPY[] = "PASSWORD.KBK";
static const char AF_DATA_COPY[] = "PASSWORD.DBK";
static const char AF_KEY_PART[] = "PASSWORD.KTM";      // PASSWORD.KBK while it is made
static const char AF_DATA_PART[] = "PASSWORD.DTM";
static const char AF_KEY_DONE[] = "PASSWORD.KNW";
static const char AF_DATA_DONE[] = "PASSWORD.DNW";
static const char AF_NEW_KEY[] = "PASSNEW.KEY";
static const char AF_NEW_DATA[] = "PASSNEW.DTA";

enum {
    AF_MAX_RECS = 4,                    // record numbers kept per duplicate name (the last is the newest)
    AF_NODE_LEN = 14 * NAME_LEN + 89,   // a node record of PASSWORD.KEY
    AF_ENTRY_LEN = NAME_LEN + 6,        // key, child, data pointer
    AF_BLOCK_MAX = 64,                  // data records read per call, at most (25,216 bytes)
    AF_BLOCK_MIN = 4,
    AF_DUPS_MAX = 256,                  // duplicate names settled per pass, at most
    AF_DUPS_MIN = 16,
    AF_RESERVE = 6144,                  // heap left for the engine's node keys (19 blocks of 284 bytes)
    AF_REPORT_LINES = 10,               // lines per kind of finding; the rest are counted
    AF_MAX_EMPTY = 1000,                // all-zero records a user file may hold
    AF_PROGRESS_STEP = 1000,            // records between two progress lines
    AF_STATUS_OUTPUT = 3                // the report could not be written
};

// The most records a data file can address: record offsets are 32 bits.
static const uint32_t AF_MAX_RECORDS = (0xFFFFFFFFu - KF_HEADER_SIZE) / USER_REC_LEN;

static const uint8_t afFreeMarker[5] = {0x1B, 'd', 'e', 'l', 0x1B};

// ---------------------------------------------------------------- messages

// The progress line is on the screen: every other line wipes it first.
static int afProgressShown;

static void afClearProgress(void)
{
    if (!afProgressShown)
        return;
    printf("\r%40s\r", "");
    fflush(stdout);
    afProgressShown = 0;
}

static void afProgress(int32_t done, int32_t total)
{
    printf("\rRebuilding: %ld of %ld records", (long)done, (long)total);
    fflush(stdout);
    afProgressShown = 1;
}

static void afUsage(FILE *f)
{
    fputs("Usage: AUTHFIX\n"
          "Rebuilds PASSWORD.KEY and PASSWORD.DTA in the current directory from the user\n"
          "records in PASSWORD.DTA, when authmaint says \"Can't open password files\".\n"
          "The old files are kept as PASSWORD.KBK and PASSWORD.DBK.\n",
          f);
}

static int afFail(const char *what)
{
    afClearProgress();
    fflush(stdout);
    fprintf(stderr, "AUTHFIX: %s\n", what);
    return 1;
}

// The error of the last failed file call, in DOS's words on both builds.
static const char *afCause(void)
{
    static char other[24];
    switch (plFileError()) {
    case PL_ERR_NOT_FOUND: return "file not found";
    case PL_ERR_PATH_NOT_FOUND: return "path not found";
    case PL_ERR_TOO_MANY_OPEN: return "too many open files";
    case PL_ERR_ACCESS_DENIED: return "access denied";
    case PL_ERR_WRITE_PROTECT: return "write-protected";
    case PL_ERR_SHARING: return "in use by another program";
    case PL_ERR_DISK_FULL: return "disk full";
    case PL_ERR_EXISTS: return "file exists";
    default:
        sprintf(other, "DOS error %d", plFileError());
        return other;
    }
}

// afFail of "what: cause".
static int afFailCause(const char *what)
{
    char msg[120];
    sprintf(msg, "%s: %s", what, afCause());
    return afFail(msg);
}

// ---------------------------------------------------------------- file helpers

// Opens for reading only, denying nothing: the run's own lock (afLock) allows it.
static int afOpenRead(const char *path)
{
    return plFileOpenShared(path, PL_ACCESS_READ | PL_SHARE_DENY_NONE);
}

// Removes path when it exists.  0, or -1 when it exists and stays.
static int afRemove(const char *path)
{
    if (!plFileExists(path))
        return 0;
    return plFileRemove(path) == 0 ? 0 : -1;
}

// The read buffer: up to AF_BLOCK_MAX records, fewer when memory is short, always
// leaving AF_RESERVE bytes of heap to the engine.  The result never depends on its
// size.
static uint8_t *afBlock;
static uint16_t afBlockRecs;

// A block of up to max records, fewer when memory is short; null when not even
// AF_BLOCK_MIN fit.
static uint8_t *afAllocRecords(uint16_t max, uint16_t *got)
{
    for (uint16_t n = max; n >= AF_BLOCK_MIN; n = (uint16_t)(n / 2)) {
        uint8_t *block = (uint8_t *)malloc((size_t)n * USER_REC_LEN);
        void *reserve = block != nullptr ? malloc(AF_RESERVE) : nullptr;
        if (reserve != nullptr) {
            free(reserve);
            *got = n;
            return block;
        }
        free(block);
    }
    return nullptr;
}

static int afAllocDups(void);

static void afFreeBuffers(void);

// The duplicate table, then the read block: it takes what the table leaves.
static int afAllocBuffers(void)
{
    if (afAllocDups() != 0)
        return -1;
    afBlock = afAllocRecords(AF_BLOCK_MAX, &afBlockRecs);
    return afBlock != nullptr ? 0 : -1;
}

// Copies from to a new file to, made as part and renamed when whole and synced, with
// from's owner, group and mode; an existing to is never replaced.  A part left by a
// stopped run is only ever a part: it is removed first.  0, or -1 (nothing left).
static int afCopy(const char *from, const char *part, const char *to)
{
    if (plFileExists(to) || afRemove(part) != 0)
        return -1;
    int in = afOpenRead(from);
    if (in < 0)
        return -1;
    int out = plFileCreateNew(part);
    if (out < 0) {
        plFileClose(in);
        return -1;
    }
    uint16_t size = (uint16_t)(afBlockRecs * USER_REC_LEN);
    int n;
    int ok = 1;
    while ((n = plFileRead(in, afBlock, size)) > 0)
        if (plFileWrite(out, afBlock, (uint16_t)n) != n) {
            ok = 0;
            break;
        }
    if (n < 0)
        ok = 0;
    plFileClose(in);
    // The close syncs what was written: after it the copy is on the disk.
    if (plFileClose(out) != 0)
        ok = 0;
    if (!ok || plFileCopyAccess(from, part) != 0 || plFileRename(part, to) != 0) {
        afRemove(part);
        return -1;
    }
    return 0;
}

// Reads len bytes at offset of path.  0 or -1.
static int afReadAt(const char *path, uint32_t offset, void *buf, uint16_t len)
{
    int h = afOpenRead(path);
    if (h < 0)
        return -1;
    int ok = plFileSeek(h, offset) == 0 && plFileRead(h, buf, len) == len;
    plFileClose(h);
    return ok ? 0 : -1;
}

// Users in a pair the store would open, or -1 (missing, damaged, marked dirty): the
// store's check before its open, with the files read here first, so that a missing
// one is never taken for a pair the check has nothing to say about.
static int32_t afSoundUsers(const char *key, const char *data)
{
    static KfHeader k, d;
    if (afReadAt(key, 0, &k, KF_HEADER_SIZE) != 0 || afReadAt(data, 0, &d, KF_HEADER_SIZE) != 0 ||
        k.dirty != 0 || d.dirty != 0 || dbCheckFormat(key, data) != 0)
        return -1;
    return (int32_t)k.keyCount;
}

// ---------------------------------------------------------------- the lock

static int afLockKey = -1, afLockData = -1;

static void afUnlock(void)
{
    if (afLockKey >= 0)
        plFileClose(afLockKey);
    if (afLockData >= 0)
        plFileClose(afLockData);
    afLockKey = afLockData = -1;
}

// Opens each file of the pair that exists as authmaint does, write access with others
// denied writing, and keeps it open: on DOS SHARE and network redirectors, on Linux an
// open-file-description lock, refuse every other program's open of it meanwhile (and
// this one's of another's).  0, or 1 (reported).
static int afLockOne(const char *path, int *h)
{
    if (!plFileExists(path))
        return 0;
    *h = plFileOpenShared(path, PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE);
    if (*h >= 0)
        return 0;
    afUnlock();
    if (plFileError() == PL_ERR_SHARING)
        return afFail("PASSWORD files are in use by another program");
    char what[40];
    sprintf(what, "cannot open %s", path);
    return afFailCause(what);
}

static int afLock(void)
{
    if (afLockOne(AF_KEY, &afLockKey) != 0)
        return 1;
    return afLockOne(AF_DATA, &afLockData);
}

// ---------------------------------------------------------------- data records

// A name field as the store writes one: 1 to 19 characters of 32 to 126, no lower
// case, zero bytes after.
static int afNameValid(const char *n)
{
    int len = 0;
    while (len < NAME_LEN && n[len] != 0)
        len++;
    if (len == 0)
        return 0;
    for (int i = 0; i < len; i++) {
        uint8_t c = (uint8_t)n[i];
        if (c < 32 || c > 126 || (c >= 'a' && c <= 'z'))
            return 0;
    }
    for (int i = len; i < NAME_LEN; i++)
        if (n[i] != 0)
            return 0;
    return 1;
}

static int afEmpty(const uint8_t *rec)
{
    for (int i = 0; i < USER_REC_LEN; i++)
        if (rec[i] != 0)
            return 0;
    return 1;
}

// What a record is to the rebuild: a user's, or skipped for one of the reasons.
enum { AF_USER = -1, AF_FREE = 0, AF_INVALID = 1, AF_CUT = 2, AF_REASONS = 3 };

static int afKind(const uint8_t *rec)
{
    if (memcmp(rec, afFreeMarker, sizeof afFreeMarker) == 0)
        return AF_FREE;
    return afNameValid((const char *)rec) ? AF_USER : AF_INVALID;
}

// One pass over the data file's records, in record order, a block per read.
struct AfScan {
    int handle;
    int32_t next;               // record number of the next record to hand out
    int32_t inBuf, pos;         // records in the block, index of the next one
    int cutBytes;               // bytes of a last, partial record (-1 before the end)
};

static AfScan afScan;

static int afScanStart(void)
{
    afScan.handle = afOpenRead(AF_DATA);
    afScan.next = 1;
    afScan.inBuf = afScan.pos = 0;
    afScan.cutBytes = -1;
    if (afScan.handle < 0 || plFileSeek(afScan.handle, KF_HEADER_SIZE) != 0)
        return -1;
    return 0;
}

// The next whole record: its number, 0 at the end, -1 when the file cannot be read.
// At the end cutBytes holds the length of a partial last record (0 for none).
static int32_t afScanNext(const uint8_t **rec)
{
    if (afScan.pos == afScan.inBuf) {
        if (afScan.cutBytes >= 0)
            return 0;
        uint16_t size = (uint16_t)(afBlockRecs * USER_REC_LEN);
        int n = plFileRead(afScan.handle, afBlock, size);
        if (n < 0)
            return -1;
        afScan.inBuf = n / USER_REC_LEN;
        afScan.pos = 0;
        if (n < (int)size)
            afScan.cutBytes = n % USER_REC_LEN;
        if (afScan.inBuf == 0)
            return 0;
    }
    *rec = afBlock + afScan.pos * USER_REC_LEN;
    afScan.pos++;
    return afScan.next++;
}

static void afScanEnd(void)
{
    if (afScan.handle >= 0)
        plFileClose(afScan.handle);
    afScan.handle = -1;
}

// ---------------------------------------------------------------- the new data file
//
// Written here rather than record by record through the engine: its records go out
// in record order, each run of users that stand together in a block of the old file
// in one write, straight from that block.  Its header says dirty from before the
// first record to the end, when it gets its count and its final name: a stop in
// between leaves a file that no check takes for sound.

static struct {
    int handle;
    KfHeader hdr;
    int32_t first;              // record number of the run's first record
    const uint8_t *run;         // the run of records not yet written, in afBlock
    uint16_t used;              // records in the run
} afOut;

static int afOutHeader(void)
{
    return plFileSeek(afOut.handle, 0) == 0 && plFileWrite(afOut.handle, &afOut.hdr, KF_HEADER_SIZE) == KF_HEADER_SIZE
               ? 0
               : -1;
}

// Opens the data file filCreate made.  0 or -1.
static int afOutStart(void)
{
    afOut.handle = plFileOpen(AF_NEW_DATA);
    afOut.first = 1;
    afOut.used = 0;
    afOut.run = nullptr;
    if (afOut.handle < 0 || plFileSeek(afOut.handle, 0) != 0 ||
        plFileRead(afOut.handle, &afOut.hdr, KF_HEADER_SIZE) != KF_HEADER_SIZE)
        return -1;
    afOut.hdr.dirty = 1;
    return afOutHeader();
}

static int afOutFlush(void)
{
    if (afOut.used == 0)
        return 0;
    uint16_t bytes = (uint16_t)(afOut.used * USER_REC_LEN);
    if (plFileSeek(afOut.handle, KF_HEADER_SIZE + (uint32_t)(afOut.first - 1) * USER_REC_LEN) != 0 ||
        plFileWrite(afOut.handle, afOut.run, bytes) != bytes)
        return -1;
    afOut.first += afOut.used;
    afOut.used = 0;
    return 0;
}

// The next record, which stays where it is until the run is written: rec in afBlock,
// and afOutFlush before the block is read over.  0 or -1.
static int afOutAppend(const uint8_t *rec)
{
    if (afOut.used > 0 && rec != afOut.run + afOut.used * USER_REC_LEN && afOutFlush() != 0)
        return -1;
    if (afOut.used == 0)
        afOut.run = rec;
    afOut.used++;
    return 0;
}

// Record n, written already, replaced.  0 or -1.
static int afOutPut(int32_t n, const void *rec)
{
    if (afOutFlush() != 0 || plFileSeek(afOut.handle, KF_HEADER_SIZE + (uint32_t)(n - 1) * USER_REC_LEN) != 0)
        return -1;
    return plFileWrite(afOut.handle, rec, USER_REC_LEN) == USER_REC_LEN ? 0 : -1;
}

// The last records and the header as the engine's close of an open under the final
// name leaves it: users records in use, none free, clean.  0 or -1; closed either way.
static int afOutEnd(int32_t users)
{
    int ok = afOutFlush() == 0;
    afOut.hdr.dirty = 0;
    afOut.hdr.recsInUse = (uint32_t)users;
    afOut.hdr.dosHandle = (uint16_t)afOut.handle;
    afOut.hdr.openCount++;
    strcpy(afOut.hdr.fileName, AF_DATA);
    ok = ok && afOutHeader() == 0;
    if (plFileClose(afOut.handle) != 0)
        ok = 0;
    afOut.handle = -1;
    return ok ? 0 : -1;
}

static void afOutAbandon(void)
{
    if (afOut.handle >= 0)
        plFileClose(afOut.handle);
    afOut.handle = -1;
}

// ---------------------------------------------------------------- the report

static const char *const afReasonText[AF_REASONS] = {"free", "not a valid user name", "cut short"};

struct AfCounts {
    int32_t users, skipped, duplicates;
    int32_t byReason[AF_REASONS];
};

static AfCounts afCounts;

// A skipped record: its line while there are few of its kind, else only counted.
static void afSkipped(int reason, int32_t n, int cutBytes)
{
    afCounts.skipped++;
    if (++afCounts.byReason[reason] > AF_REPORT_LINES)
        return;
    afClearProgress();
    if (reason == AF_CUT)
        printf("Record %ld skipped: cut short (%d of %d bytes)\n", (long)n, cutBytes, USER_REC_LEN);
    else
        printf("Record %ld skipped: %s\n", (long)n, afReasonText[reason]);
}

static void afSkippedMore(void)
{
    for (int r = 0; r < AF_REASONS; r++)
        if (afCounts.byReason[r] > AF_REPORT_LINES)
            printf("%ld more records skipped: %s\n", (long)(afCounts.byReason[r] - AF_REPORT_LINES),
                   afReasonText[r]);
}

// ---------------------------------------------------------------- duplicate names
//
// The pass adds each name at its first record.  A name met again goes into a table
// (the AF_DUPS_MAX smallest such names above the last batch settled), and afSettle
// then decides each by the rule below in name order: the kept record is the old
// index's when it points to one of the name's records, else the highest-numbered.
// When the kept record is not the first, its bytes replace the first's in the new
// data file.  Only a file with more duplicate names than the table holds takes more
// than one settling round.

struct AfDup {
    char name[NAME_LEN];
    uint16_t count;             // records holding the name (may exceed AF_MAX_RECS)
    int32_t recs[AF_MAX_RECS];  // in record order; past AF_MAX_RECS the last is replaced
    int32_t indexed;            // the old index's record for the name: 0 none, -1 unclear
    int32_t newRec;             // the name's record in the new data file
};

static AfDup *afDups;
static uint16_t afDupsMax, afDupsUsed;
static int afDupsOver;          // a duplicate name did not fit the table

static uint16_t afDupFind(const char *name, int *found)
{
    uint16_t lo = 0, hi = afDupsUsed;
    while (lo < hi) {
        uint16_t mid = (uint16_t)((lo + hi) / 2);
        int c = memcmp(afDups[mid].name, name, NAME_LEN);
        if (c == 0) {
            *found = 1;
            return mid;
        }
        if (c < 0)
            lo = (uint16_t)(mid + 1);
        else
            hi = mid;
    }
    *found = 0;
    return lo;
}

// A name met again, held by record newRec of the new file.
static void afDupMet(const char *name, int32_t newRec)
{
    int found;
    uint16_t at = afDupFind(name, &found);
    if (found)
        return;
    if (afDupsUsed == afDupsMax) {
        afDupsOver = 1;
        if (at == afDupsUsed)
            return;             // above every name kept: a later round takes it
        afDupsUsed--;           // the largest makes room
    }
    memmove(&afDups[at + 1], &afDups[at], (afDupsUsed - at) * sizeof(AfDup));
    AfDup *e = &afDups[at];
    memset(e, 0, sizeof *e);
    memcpy(e->name, name, NAME_LEN);
    e->newRec = newRec;
    afDupsUsed++;
}

// For the names of the table: the record the old index points to, read from its node
// records one by one, reachable or not.  A name found with two different pointers is
// left unclear.
static void afReadOldIndex(void)
{
    static uint8_t node[AF_NODE_LEN];
    int h = afOpenRead(AF_KEY);
    if (h < 0)
        return;
    for (uint32_t r = 0; plFileSeek(h, KF_HEADER_SIZE + r * AF_NODE_LEN) == 0; r++) {
        if (plFileRead(h, node, AF_NODE_LEN) != AF_NODE_LEN)
            break;
        int count = node[0];
        if (count < 1 || count > KF_MAX_KEYS)
            continue;           // free, or not a node
        for (int i = 0; i < count; i++) {
            const uint8_t *ent = node + 4 + i * AF_ENTRY_LEN;
            int found;
            uint16_t at = afDupFind((const char *)ent, &found);
            if (!found)
                continue;
            const uint8_t *p = ent + NAME_LEN + 3;
            int32_t data = (int32_t)((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
            AfDup *e = &afDups[at];
            if (e->indexed == 0)
                e->indexed = data;
            else if (e->indexed != data)
                e->indexed = -1;
        }
    }
    plFileClose(h);
}

// The record kept for a name held by several, by the rule above; reports the choice
// while there are few.
static int32_t afChoose(const AfDup *e)
{
    int kept = e->count < AF_MAX_RECS ? e->count : (int)AF_MAX_RECS;
    int32_t choice = e->recs[kept - 1];
    const char *why = "the higher record number";
    for (int i = 0; i < kept; i++)
        if (e->indexed > 0 && e->recs[i] == e->indexed) {
            choice = e->indexed;
            why = "the one the old index points to";
        }
    if (++afCounts.duplicates > AF_REPORT_LINES)
        return choice;
    printf("Duplicate name %.19s: records", e->name);
    for (int i = 0; i < kept; i++)
        printf("%s %ld", i == 0 ? "" : (i + 1 == kept ? " and" : ","), (long)e->recs[i]);
    if (e->count > kept)
        printf(" (and %u more)", (unsigned)(e->count - kept));
    printf("; kept record %ld, %s\n", (long)choice, why);
    return choice;
}

// One round over the table: every record of its names from the data file, the old
// index's pointers, then each name's choice written into the new data file.  0 or -1.
static int afSettleTable(void)
{
    if (afScanStart() != 0) {
        afScanEnd();
        return -1;
    }
    const uint8_t *rec;
    int32_t n;
    while ((n = afScanNext(&rec)) > 0) {
        if (afKind(rec) != AF_USER)
            continue;
        int found;
        AfDup *e = &afDups[afDupFind((const char *)rec, &found)];
        if (!found)
            continue;
        e->recs[e->count < AF_MAX_RECS ? e->count : (int)AF_MAX_RECS - 1] = n;
        if (e->count < 0xFFFF)
            e->count++;
    }
    afScanEnd();
    if (n < 0)
        return -1;
    afReadOldIndex();
    static UserRecord chosen;
    for (uint16_t i = 0; i < afDupsUsed; i++) {
        const AfDup *e = &afDups[i];
        if (e->count < 2)
            return -1;          // the file changed under the run
        int32_t c = afChoose(e);
        if (c == e->recs[0])
            continue;
        int ok = afReadAt(AF_DATA, KF_HEADER_SIZE + (uint32_t)(c - 1) * USER_REC_LEN, &chosen, USER_REC_LEN) == 0 &&
                 afOutPut(e->newRec, &chosen) == 0;
        memset(&chosen, 0, sizeof chosen);
        if (!ok)
            return -1;
    }
    return 0;
}

// The next table: the smallest duplicate names above after.  A record holds the first
// of its name exactly when its name's new record is the next one handed out, since the
// pass handed them out in record order.  0 or -1.
static int afFindDups(int16_t ix, const char *after)
{
    afDupsUsed = 0;
    afDupsOver = 0;
    if (afScanStart() != 0) {
        afScanEnd();
        return -1;
    }
    const uint8_t *rec;
    int32_t n, nextNew = 1;
    while ((n = afScanNext(&rec)) > 0) {
        if (afKind(rec) != AF_USER)
            continue;
        int32_t k = btrFind(ix, rec);
        if (k <= 0)
            break;
        if (k == nextNew)
            nextNew++;
        else if (memcmp(rec, after, NAME_LEN) > 0)
            afDupMet((const char *)rec, k);
    }
    afScanEnd();
    return n == 0 ? 0 : -1;
}

static int afSettle(int16_t ix)
{
    char last[NAME_LEN];
    while (afDupsUsed > 0) {
        if (afSettleTable() != 0)
            return -1;
        if (!afDupsOver)
            break;
        memcpy(last, afDups[afDupsUsed - 1].name, NAME_LEN);
        if (afFindDups(ix, last) != 0)
            return -1;
    }
    if (afCounts.duplicates > AF_REPORT_LINES)
        printf("%ld more duplicate names\n", (long)(afCounts.duplicates - AF_REPORT_LINES));
    return 0;
}

// The read block held users' records, passwords included: cleared before it goes.
static void afFreeBuffers(void)
{
    free(afDups);
    if (afBlock != nullptr)
        memset(afBlock, 0, (size_t)afBlockRecs * USER_REC_LEN);
    free(afBlock);
    afDups = nullptr;
    afBlock = nullptr;
    afDupsUsed = 0;
}

static int afAllocDups(void)
{
    for (uint16_t n = AF_DUPS_MAX; n >= AF_DUPS_MIN; n = (uint16_t)(n / 2)) {
        afDups = (AfDup *)malloc((size_t)n * sizeof(AfDup));
        // The table leaves the engine's reserve and the least read block: taken
        // greedily it left a DOS heap of 13 KB too little for the block.
        void *reserve = afDups != nullptr ? malloc((size_t)AF_RESERVE + (size_t)AF_BLOCK_MIN * USER_REC_LEN) : nullptr;
        if (reserve != nullptr) {
            free(reserve);
            afDupsMax = n;
            return 0;
        }
        free(afDups);
        afDups = nullptr;
    }
    return -1;
}

// ---------------------------------------------------------------- the steps

// Step 2's pass: every user record of the data file into the open new pair.  0, or 1
// (reported).
static int afFill(int16_t ix, int32_t records)
{
    if (afScanStart() != 0) {
        afScanEnd();
        return afFailCause("PASSWORD.DTA cannot be read");
    }
    int screen = plStdoutIsScreen();
    const uint8_t *rec;
    int32_t n;
    for (;;) {
        // The block is about to be read over: the run in it goes out first.
        if (afScan.pos == afScan.inBuf && afOutFlush() != 0) {
            afScanEnd();
            return afFailCause("cannot write PASSNEW.DTA");
        }
        if ((n = afScanNext(&rec)) <= 0)
            break;
        if (screen && n % AF_PROGRESS_STEP == 0)
            afProgress(n, records);
        int kind = afKind(rec);
        if (kind != AF_USER) {
            afSkipped(kind, n, 0);
            continue;
        }
        int32_t next = afCounts.users + 1;
        int32_t r = btrInsert(ix, rec, next);
        if (r > 0 && r != next) {
            afDupMet((const char *)rec, r);
            continue;
        }
        if (r != next || afOutAppend(rec) != 0) {
            afScanEnd();
            char what[64];
            sprintf(what, "cannot add user %.19s to the new files", (const char *)rec);
            return afFailCause(what);
        }
        afCounts.users++;
    }
    int cut = afScan.cutBytes;
    afScanEnd();
    afClearProgress();
    if (n < 0)
        return afFailCause("PASSWORD.DTA cannot be read");
    if (cut > 0)
        afSkipped(AF_CUT, afScan.next, cut);
    afSkippedMore();
    return 0;
}

// Writes name into the header's fileName, as an open under that name records it: the
// new files are built under other names and keep the name they will have.  0 or -1.
static int afNameHeader(const char *path, const char *name)
{
    int h = plFileOpen(path);
    if (h < 0)
        return -1;
    uint16_t len = (uint16_t)(strlen(name) + 1);
    int ok = plFileSeek(h, 107) == 0 && plFileWrite(h, name, len) == len;
    if (plFileClose(h) != 0)
        ok = 0;
    return ok ? 0 : -1;
}

// Step 2: the new pair, committed once.  0, or 1 (reported; the new files are left
// for the caller to remove).
static int afBuild(int32_t records)
{
    if (afRemove(AF_NEW_KEY) != 0 || afRemove(AF_NEW_DATA) != 0)
        return afFailCause("cannot remove PASSNEW.KEY and PASSNEW.DTA");
    if (filCreate(AF_NEW_KEY, NAME_LEN, 1, 0) != 0 || filCreate(AF_NEW_DATA, USER_REC_LEN, KF_TYPE_DATA, 0) != 0)
        return afFailCause("cannot create PASSNEW.KEY and PASSNEW.DTA");
    int16_t ix = filOpen(AF_NEW_KEY);
    if (ix < 0 || afOutStart() != 0) {
        filAbandon(ix);
        afOutAbandon();
        return afFailCause("cannot open PASSNEW.KEY and PASSNEW.DTA");
    }
    int failed = afFill(ix, records);
    if (!failed && afSettle(ix) != 0)
        failed = afFailCause("cannot settle the duplicate names");
    if (failed) {
        filAbandon(ix);
        afOutAbandon();
        return 1;
    }
    int16_t a = filClose(ix);
    int16_t b = (int16_t)afOutEnd(afCounts.users);
    if (a != 0 || b != 0)
        return afFailCause("cannot close the new files");
    if (afNameHeader(AF_NEW_KEY, AF_KEY) != 0)
        return afFailCause("cannot write the new files");
    afFreeBuffers();
    if (afSoundUsers(AF_NEW_KEY, AF_NEW_DATA) != afCounts.users)
        return afFail("the new files do not check out");
    return 0;
}

// The copies this run made: the only ones it may remove again.  A copy of the same
// name that an existence test missed is an earlier repair's.
static int afKeyCopied, afDataCopied;

static void afDropCopies(void)
{
    if (afKeyCopied)
        plFileRemove(AF_KEY_COPY);
    if (afDataCopied)
        plFileRemove(AF_DATA_COPY);
    afKeyCopied = afDataCopied = 0;
}

// Step 1: the copies.  0, or 1 (reported) when a copy exists or cannot be made.
static int afBackUp(int haveKey)
{
    afKeyCopied = afDataCopied = 0;
    if (plFileExists(AF_KEY_COPY) || plFileExists(AF_DATA_COPY)) {
        afFail("PASSWORD.KBK or PASSWORD.DBK exists (the copy an earlier repair made):\n"
               "move it somewhere safe first");
        return 1;
    }
    if (haveKey && afCopy(AF_KEY, AF_KEY_PART, AF_KEY_COPY) != 0)
        return afFailCause("cannot copy PASSWORD.KEY to PASSWORD.KBK");
    afKeyCopied = haveKey;
    if (afCopy(AF_DATA, AF_DATA_PART, AF_DATA_COPY) != 0) {
        int r = afFailCause("cannot copy PASSWORD.DTA to PASSWORD.DBK");
        afDropCopies();
        return r;
    }
    afDataCopied = 1;
    printf(haveKey ? "PASSWORD.KEY and PASSWORD.DTA copied to PASSWORD.KBK and PASSWORD.DBK\n"
                   : "PASSWORD.DTA copied to PASSWORD.DBK\n");
    return 0;
}

// Step 4 (see the top): puts a complete new pair in place.  DOS cannot remove or
// rename a file that a program holds open, so the lock is given up first; the pair it
// covered is one that authmaint refuses, and from the first removal on it refuses the
// files until the last rename.  0 or -1.
static int afSwitch(void)
{
    afUnlock();
    if (afRemove(AF_KEY) != 0)
        return -1;
    if (plFileExists(AF_DATA_DONE) && (afRemove(AF_DATA) != 0 || plFileRename(AF_DATA_DONE, AF_DATA) != 0))
        return -1;
    return plFileRename(AF_KEY_DONE, AF_KEY);
}

// Every file of the repair that exists belongs to the owner of the pair (or of the
// directory, when the pair is gone).
static int afOwnersAgree(void)
{
    const char *owner = plFileExists(AF_DATA) ? AF_DATA : plFileExists(AF_KEY) ? AF_KEY : ".";
    static const char *const files[] = {AF_KEY, AF_DATA, AF_KEY_DONE, AF_DATA_DONE, AF_KEY_COPY, AF_DATA_COPY};
    for (unsigned i = 0; i < sizeof files / sizeof files[0]; i++)
        if (plFileExists(files[i]) && !plFileSameOwner(owner, files[i]))
            return 0;
    return 1;
}

// PASSWORD.KNW or PASSWORD.DNW exists.  A switch is finished only when this is plainly
// a repair stopped in step 4: the pair not sound (or its index already removed), the
// copies step 1 made there, the new files sound, and one owner for everything.  Other
// files of those names (planted in a shared directory, or left by who knows what) are
// reported and left, and the pair with them.
static int afLeftovers(void)
{
    int haveKey = plFileExists(AF_KEY), haveNewData = plFileExists(AF_DATA_DONE);
    const char *why = nullptr;
    if (haveKey && afSoundUsers(AF_KEY, AF_DATA) >= 0)
        why = "the PASSWORD files are sound";
    else if (!plFileExists(AF_KEY_DONE))
        why = "PASSWORD.KNW is missing";
    else if (!haveNewData && haveKey)
        why = "PASSWORD.DNW is missing";
    else if (!plFileExists(AF_DATA_COPY) || (haveKey && !plFileExists(AF_KEY_COPY)))
        why = "the copies PASSWORD.KBK and PASSWORD.DBK are missing";
    else if (afSoundUsers(AF_KEY_DONE, haveNewData ? AF_DATA_DONE : AF_DATA) < 0)
        why = "they do not check out";
    else if (!afOwnersAgree())
        why = "another user owns some of the files";
    if (why != nullptr) {
        char msg[240];
        sprintf(msg, "PASSWORD.KNW or PASSWORD.DNW exists, but not as the rest of an interrupted repair\n"
                     "(%s): nothing was changed; look at them and move them away",
                why);
        return afFail(msg);
    }
    printf("Finishing a repair that was interrupted\n");
    if (afSwitch() != 0)
        return afFailCause("cannot put PASSWORD.KNW and PASSWORD.DNW in place");
    int32_t users = afSoundUsers(AF_KEY, AF_DATA);
    if (users < 0)
        return afFail("the new files do not check out");
    printf("PASSWORD files are sound, %ld users\n", (long)users);
    return 0;
}

// Refuses a data file the rebuild must not copy or read through: one too short for a
// header, longer than record offsets reach, or mostly empty (a sparse or foreign
// file).  Its records, or -1 (reported).
static int32_t afDataRecords(void)
{
    if (!plFileExists(AF_DATA)) {
        afFail("PASSWORD.DTA not found: there is nothing to rebuild from");
        return -1;
    }
    int h = afOpenRead(AF_DATA);
    long len = h >= 0 ? plFileLength(h) : -1;
    if (h >= 0)
        plFileClose(h);
    if (len < 0) {
        afFailCause("PASSWORD.DTA cannot be read");
        return -1;
    }
    if (len < KF_HEADER_SIZE) {
        afFail("PASSWORD.DTA holds no user records: there is nothing to rebuild from");
        return -1;
    }
    uint32_t body = (uint32_t)(len - KF_HEADER_SIZE);
    if ((unsigned long)len - KF_HEADER_SIZE > (unsigned long)AF_MAX_RECORDS * USER_REC_LEN) {
        char msg[140];
        sprintf(msg, "PASSWORD.DTA is longer than a user file can be (%lu records): nothing was changed",
                (unsigned long)AF_MAX_RECORDS);
        afFail(msg);
        return -1;
    }
    int32_t empty = 0;
    if (afScanStart() != 0) {
        afScanEnd();
        afFailCause("PASSWORD.DTA cannot be read");
        return -1;
    }
    const uint8_t *rec;
    int32_t n;
    while (empty <= AF_MAX_EMPTY && (n = afScanNext(&rec)) > 0)
        if (rec[0] == 0 && afEmpty(rec))
            empty++;
    afScanEnd();
    if (empty > AF_MAX_EMPTY) {
        char msg[140];
        sprintf(msg, "PASSWORD.DTA holds more than %d empty records: not a user file; nothing was changed",
                (int)AF_MAX_EMPTY);
        afFail(msg);
        return -1;
    }
    if (n < 0) {
        afFailCause("PASSWORD.DTA cannot be read");
        return -1;
    }
    return (int32_t)(body / USER_REC_LEN);
}

static int afRepair(void)
{
    if (afLock() != 0)
        return 1;
    if (plFileExists(AF_KEY_DONE) || plFileExists(AF_DATA_DONE))
        return afLeftovers();

    int32_t users = afSoundUsers(AF_KEY, AF_DATA);
    if (users >= 0) {
        printf("PASSWORD files are sound, %ld users\n", (long)users);
        return 0;
    }
    // The buffers only now: the store's check above takes the heap as it needs it
    // (a bit per record on DOS), and so does the check of the new pair, which gets it
    // back (afBuild).
    if (afAllocBuffers() != 0)
        return afFail("not enough memory");
    int32_t records = afDataRecords();
    if (records < 0)
        return 1;
    int haveKey = plFileExists(AF_KEY);
    if (afBackUp(haveKey) != 0)
        return 1;
    // The repaired pair keeps the old one's owner, group and mode, so the product's
    // other software keeps its access (a missing index: the data file's).  Step 3
    // follows; until its second rename the old pair is all there is.
    int failed = afBuild(records);
    if (!failed && (plFileCopyAccess(haveKey ? AF_KEY : AF_DATA, AF_NEW_KEY) != 0 ||
                    plFileCopyAccess(AF_DATA, AF_NEW_DATA) != 0))
        failed = afFailCause("cannot give the new files the owner, group and mode of the old ones");
    if (!failed && plFileRename(AF_NEW_DATA, AF_DATA_DONE) != 0)
        failed = afFailCause("cannot rename PASSNEW.DTA to PASSWORD.DNW");
    if (!failed && plFileRename(AF_NEW_KEY, AF_KEY_DONE) != 0) {
        failed = afFailCause("cannot rename PASSNEW.KEY to PASSWORD.KNW");
        afRemove(AF_DATA_DONE);
    }
    if (failed) {
        // The old pair is as it was, so the copies are not needed: without them a run
        // after the disk has room again starts afresh.
        afRemove(AF_NEW_KEY);
        afRemove(AF_NEW_DATA);
        afDropCopies();
        printf("PASSWORD.KEY and PASSWORD.DTA are unchanged\n");
        return 1;
    }
    if (afSwitch() != 0) {
        char msg[120];
        sprintf(msg, "cannot put the new files in place (%s): run AUTHFIX again to finish", afCause());
        return afFail(msg);
    }
    printf("Rebuilt PASSWORD.KEY and PASSWORD.DTA: %ld users recovered, %ld records skipped, "
           "%ld duplicate names\n",
           (long)afCounts.users, (long)afCounts.skipped, (long)afCounts.duplicates);
    return 0;
}

int afMain(int argc, char **argv)
{
    // The records it moves hold every user's password: no core dump of the run.
    plKeepSecrets();
    plIgnoreBrokenPipe();
    if (argc > 1) {
        if (argc == 2 && (strcmp(argv[1], "/?") == 0 || strcmp(argv[1], "--help") == 0)) {
            afUsage(stdout);
            return 0;
        }
        if (argc == 2 && strcmp(argv[1], "--version") == 0) {
            printf("AUTHFIX (Velmo DOS tools) %s\n", VELMO_VERSION);
            return 0;
        }
        fprintf(stderr, "AUTHFIX: unknown argument: %s\n", argv[1]);
        afUsage(stderr);
        return 2;
    }
    memset(&afCounts, 0, sizeof afCounts);
    afOut.handle = afScan.handle = -1;
    int status = afRepair();
    afUnlock();
    afFreeBuffers();
    dbForget();
    return status;
}

int afEnd(int status)
{
    // The report is the administrator's only account of what was done: when it could
    // not be written, the status says so.
    if (fflush(stdout) != 0 || ferror(stdout) || fclose(stdout) != 0) {
        fputs("AUTHFIX: the report could not be written to standard output\n", stderr);
        if (status == 0)
            status = AF_STATUS_OUTPUT;
    }
    return status;
}
