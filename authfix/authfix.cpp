// authfix: brings back a PASSWORD.KEY / PASSWORD.DTA pair that authmaint refuses (left
// marked dirty by a power cut or a full disk, or damaged), losing no committed user.
//
// Every committed user is still a whole 394-byte record of PASSWORD.DTA: the name at
// offset 0, a freed record starting with the free-record marker.  So the data file's
// records are the truth, and the index can always be made again from them.
//
// The repair, in an order that a failure or a power cut at any step cannot turn into a
// pair that authmaint would take while it is wrong:
//
//   1. The old files are copied to PASSWORD.KBK and PASSWORD.DBK (never over a copy
//      that exists: that is an earlier repair's, and the only copy of its old pair).
//   2. A new pair is built as PASSNEW.KEY / PASSNEW.DTA through the user store, one
//      user at a time in name order, each add committed as authmaint commits it.  The
//      old pair is not touched.
//   3. PASSNEW.DTA becomes PASSWORD.DNW, then PASSNEW.KEY becomes PASSWORD.KNW: from
//      this rename on, the new pair is complete (PASSWORD.KNW exists only then).
//   4. PASSWORD.KEY is removed, PASSWORD.DNW replaces PASSWORD.DTA, PASSWORD.KNW
//      becomes PASSWORD.KEY.  While PASSWORD.KEY is missing authmaint refuses the
//      files; the next authfix run finds PASSWORD.KNW and finishes step 4.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "authfix/authfix.h"
#include "authmaint/database.h"
#include "keyfile/keyfile.h"
#include "platform/platform.h"

static const char AF_KEY[] = "PASSWORD.KEY";
static const char AF_DATA[] = "PASSWORD.DTA";
static const char AF_KEY_COPY[] = "PASSWORD.KBK";
static const char AF_DATA_COPY[] = "PASSWORD.DBK";
static const char AF_KEY_DONE[] = "PASSWORD.KNW";
static const char AF_DATA_DONE[] = "PASSWORD.DNW";
static const char AF_NEW_BASE[] = "PASSNEW";
static const char AF_NEW_KEY[] = "PASSNEW.KEY";
static const char AF_NEW_DATA[] = "PASSNEW.DTA";

static const int AF_BATCH = 8;          // data records read per call
static const int AF_MAX_RECS = 4;       // record numbers kept per name (the last is the newest)
static const int AF_NODE_LEN = 14 * NAME_LEN + 89;      // a node record of PASSWORD.KEY
static const int AF_ENTRY_LEN = NAME_LEN + 6;           // key, child, data pointer
static const int AF_COPY_BUF = 1024;
static const uint16_t AF_BATCH_NAMES = 512;     // names gathered per pass over the data file
static const unsigned AF_RESERVE = 8192;        // heap left for the engine's node keys

static const uint8_t afFreeMarker[5] = {0x1B, 'd', 'e', 'l', 0x1B};

// One user name of the batch being rebuilt, with every record that holds it.
struct AfName {
    char name[NAME_LEN];
    uint16_t count;             // records holding the name (may exceed AF_MAX_RECS)
    int32_t recs[AF_MAX_RECS];  // in record order; past AF_MAX_RECS the last is replaced
    int32_t indexed;            // the old index's record for the name: 0 none, -1 unclear
};

static AfName *afNames;         // the batch, in name order
static uint16_t afNamesMax;
static uint16_t afNamesUsed;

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
    fprintf(stderr, "AUTHFIX: %s\n", what);
    return 1;
}

// ---------------------------------------------------------------- file helpers

// Copies from to a new file to; an existing to is never replaced.  On failure the
// partial copy is removed.  0 or -1.
static int afCopy(const char *from, const char *to)
{
    static uint8_t buf[AF_COPY_BUF];
    if (plFileExists(to))
        return -1;
    int in = plFileOpen(from);
    if (in < 0)
        return -1;
    int out = plFileCreateNew(to);      // and never over one made since the test
    if (out < 0) {
        plFileClose(in);
        return -1;
    }
    int n;
    int ok = 1;
    while ((n = plFileRead(in, buf, sizeof buf)) > 0)
        if (plFileWrite(out, buf, (uint16_t)n) != n) {
            ok = 0;
            break;
        }
    if (n < 0)
        ok = 0;
    plFileClose(in);
    if (plFileClose(out) != 0)
        ok = 0;
    if (!ok) {
        remove(to);
        return -1;
    }
    return 0;
}

// Removes path when it exists.  0, or -1 when it exists and stays.
static int afRemove(const char *path)
{
    if (!plFileExists(path))
        return 0;
    return remove(path) == 0 ? 0 : -1;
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

// The state of one pass over the data file's records.
struct AfScan {
    int handle;
    int32_t next;               // record number of the next record to hand out
    int32_t inBuf, pos;         // records in buf, index of the next one
    int cutBytes;               // bytes of a last, partial record (-1 before the end)
    uint8_t buf[AF_BATCH * USER_REC_LEN];
};

static AfScan afScan;

static int afScanStart(void)
{
    afScan.handle = plFileOpen(AF_DATA);
    if (afScan.handle < 0 || plFileSeek(afScan.handle, KF_HEADER_SIZE) != 0)
        return -1;
    afScan.next = 1;
    afScan.inBuf = afScan.pos = 0;
    afScan.cutBytes = -1;
    return 0;
}

// The next whole record: its number, 0 at the end, -1 when the file cannot be read.
// At the end cutBytes holds the length of a partial last record (0 for none).
static int32_t afScanNext(const uint8_t **rec)
{
    if (afScan.pos == afScan.inBuf) {
        if (afScan.cutBytes >= 0)
            return 0;
        int n = plFileRead(afScan.handle, afScan.buf, sizeof afScan.buf);
        if (n < 0)
            return -1;
        afScan.inBuf = n / USER_REC_LEN;
        afScan.pos = 0;
        if (n < (int)sizeof afScan.buf)
            afScan.cutBytes = n % USER_REC_LEN;
        if (afScan.inBuf == 0)
            return 0;
    }
    *rec = afScan.buf + afScan.pos * USER_REC_LEN;
    afScan.pos++;
    return afScan.next++;
}

static void afScanEnd(void)
{
    if (afScan.handle >= 0)
        plFileClose(afScan.handle);
    afScan.handle = -1;
}

static int afReadRecord(int32_t n, UserRecord *rec)
{
    int h = plFileOpen(AF_DATA);
    if (h < 0)
        return -1;
    int ok = plFileSeek(h, KF_HEADER_SIZE + (uint32_t)(n - 1) * USER_REC_LEN) == 0 &&
             plFileRead(h, rec, USER_REC_LEN) == USER_REC_LEN;
    plFileClose(h);
    return ok ? 0 : -1;
}

// ---------------------------------------------------------------- the batch

// Index in the batch where name stands or would stand; *found when it is there.
static uint16_t afFind(const char *name, int *found)
{
    uint16_t lo = 0, hi = afNamesUsed;
    while (lo < hi) {
        uint16_t mid = (uint16_t)((lo + hi) / 2);
        int c = memcmp(afNames[mid].name, name, NAME_LEN);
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

// Takes record n holding name into the batch, which keeps the afNamesMax smallest
// names above the previous batch.  A name pushed out comes back in a later batch.
static void afTake(const char *name, int32_t n)
{
    int found;
    uint16_t at = afFind(name, &found);
    if (found) {
        AfName *e = &afNames[at];
        e->recs[e->count < AF_MAX_RECS ? e->count : AF_MAX_RECS - 1] = n;
        if (e->count < 0xFFFF)
            e->count++;
        return;
    }
    if (afNamesUsed == afNamesMax) {
        if (at == afNamesUsed)
            return;             // above every name kept: a later batch takes it
        afNamesUsed--;          // the largest makes room
    }
    memmove(&afNames[at + 1], &afNames[at], (afNamesUsed - at) * sizeof(AfName));
    AfName *e = &afNames[at];
    memcpy(e->name, name, NAME_LEN);
    e->count = 1;
    e->recs[0] = n;
    e->indexed = 0;
    afNamesUsed++;
}

// Fills the batch with the smallest names above after (null: from the first), each
// with its records.  The first pass reports every record it skips.  Counts the
// records skipped.  0 or -1 (the data file cannot be read).
static int afCollect(const char *after, int report, int32_t *skipped)
{
    afNamesUsed = 0;
    if (afScanStart() != 0) {
        afScanEnd();
        return -1;
    }
    const uint8_t *rec;
    int32_t n;
    while ((n = afScanNext(&rec)) > 0) {
        const char *name = (const char *)rec;
        const char *why = nullptr;
        if (memcmp(rec, afFreeMarker, sizeof afFreeMarker) == 0)
            why = "free";
        else if (!afNameValid(name))
            why = "not a valid user name";
        if (why != nullptr) {
            if (report) {
                printf("Record %ld skipped: %s\n", (long)n, why);
                (*skipped)++;
            }
            continue;
        }
        if (after == nullptr || memcmp(name, after, NAME_LEN) > 0)
            afTake(name, n);
    }
    if (n == 0 && report && afScan.cutBytes > 0) {
        printf("Record %ld skipped: cut short (%d of %d bytes)\n", (long)afScan.next, afScan.cutBytes,
               USER_REC_LEN);
        (*skipped)++;
    }
    afScanEnd();
    return n < 0 ? -1 : 0;
}

// For the names of the batch held by more than one record: the record the old index
// points to, read from its node records one by one, reachable or not.  A name found
// with two different pointers is left unclear.
static void afReadOldIndex(void)
{
    static uint8_t node[AF_NODE_LEN];
    int h = plFileOpen(AF_KEY);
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
            uint16_t at = afFind((const char *)ent, &found);
            if (!found || afNames[at].count < 2)
                continue;
            const uint8_t *p = ent + NAME_LEN + 3;
            int32_t data = (int32_t)((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
            AfName *e = &afNames[at];
            if (e->indexed == 0)
                e->indexed = data;
            else if (e->indexed != data)
                e->indexed = -1;
        }
    }
    plFileClose(h);
}

// The record kept for a name held by several: the old index's when it names one of
// them, else the highest-numbered one.  Reports the choice.
static int32_t afChoose(const AfName *e)
{
    int kept = e->count < AF_MAX_RECS ? e->count : AF_MAX_RECS;
    int32_t choice = e->recs[kept - 1];
    const char *why = "the higher record number";
    for (int i = 0; i < kept; i++)
        if (e->indexed > 0 && e->recs[i] == e->indexed) {
            choice = e->indexed;
            why = "the one the old index points to";
        }
    printf("Duplicate name %.19s: records", e->name);
    for (int i = 0; i < kept; i++)
        printf("%s %ld", i == 0 ? "" : (i + 1 == kept ? " and" : ","), (long)e->recs[i]);
    if (e->count > kept)
        printf(" (and %u more)", (unsigned)(e->count - kept));
    printf("; kept record %ld, %s\n", (long)choice, why);
    return choice;
}

// ---------------------------------------------------------------- the steps

// Step 4 (see the top): puts a complete new pair in place.  0 or -1.
static int afFinish(void)
{
    if (afRemove(AF_KEY) != 0)
        return -1;
    if (plFileExists(AF_DATA_DONE) && (afRemove(AF_DATA) != 0 || rename(AF_DATA_DONE, AF_DATA) != 0))
        return -1;
    if (rename(AF_KEY_DONE, AF_KEY) != 0)
        return -1;
    // A header holds the path it was last opened with: open and close the pair once
    // under its own names, as authmaint does.
    if (dbOpen(nullptr, 0) != 2 || dbClose() != 1)
        return -1;
    return 0;
}

// Step 2: the new pair, user by user in name order.  Users added, or -1 on a failure
// (reported; the new files are left for the caller to remove).
static int32_t afBuild(int32_t *skipped, int32_t *duplicates)
{
    if (afRemove(AF_NEW_KEY) != 0 || afRemove(AF_NEW_DATA) != 0 || dbOpen(AF_NEW_BASE, 1) != 1) {
        afFail("cannot create PASSNEW.KEY and PASSNEW.DTA (disk full?)");
        return -1;
    }
    int32_t users = 0;
    char last[NAME_LEN];
    int first = 1;
    for (;;) {
        if (afCollect(first ? nullptr : last, first, skipped) != 0) {
            dbClose();
            afFail("PASSWORD.DTA cannot be read");
            return -1;
        }
        if (afNamesUsed == 0)
            break;
        int dups = 0;
        for (uint16_t i = 0; i < afNamesUsed; i++)
            dups |= afNames[i].count > 1;
        if (dups)
            afReadOldIndex();
        for (uint16_t i = 0; i < afNamesUsed; i++) {
            const AfName *e = &afNames[i];
            int32_t n = e->recs[0];
            if (e->count > 1) {
                n = afChoose(e);
                (*duplicates)++;
            }
            static UserRecord rec;
            int16_t r = -5;
            if (afReadRecord(n, &rec) != 0 || (r = dbAddStored(&rec)) != 1) {
                dbClose();
                char msg[80];
                sprintf(msg, "cannot add user %.19s to the new files (code %d; disk full?)", e->name, r);
                afFail(msg);
                return -1;
            }
            users++;
        }
        memcpy(last, afNames[afNamesUsed - 1].name, NAME_LEN);
        first = 0;
    }
    if (dbClose() != 1) {
        afFail("cannot close the new files (disk full?)");
        return -1;
    }
    if (dbVerify(AF_NEW_BASE) != users) {
        afFail("the new files do not check out");
        return -1;
    }
    return users;
}

// The copies this run made: the only ones it may remove again.  A copy of the same
// name that an existence test missed is an earlier repair's.
static int afKeyCopied, afDataCopied;

static void afDropCopies(void)
{
    if (afKeyCopied)
        remove(AF_KEY_COPY);
    if (afDataCopied)
        remove(AF_DATA_COPY);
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
    if (haveKey && afCopy(AF_KEY, AF_KEY_COPY) != 0)
        return afFail("cannot copy PASSWORD.KEY to PASSWORD.KBK (disk full?)");
    afKeyCopied = haveKey;
    if (afCopy(AF_DATA, AF_DATA_COPY) != 0) {
        afDropCopies();
        return afFail("cannot copy PASSWORD.DTA to PASSWORD.DBK (disk full?)");
    }
    afDataCopied = 1;
    printf(haveKey ? "PASSWORD.KEY and PASSWORD.DTA copied to PASSWORD.KBK and PASSWORD.DBK\n"
                   : "PASSWORD.DTA copied to PASSWORD.DBK\n");
    return 0;
}

// The batch: up to AF_BATCH_NAMES names, fewer when memory is short, always leaving
// AF_RESERVE bytes of heap to the engine and the store.  The result does not depend
// on the batch size, only the number of passes over the data file does.
static int afAllocBatch(void)
{
    for (uint16_t n = AF_BATCH_NAMES; n >= 16; n = (uint16_t)(n / 2)) {
        afNames = (AfName *)malloc((size_t)n * sizeof(AfName));
        void *reserve = afNames != nullptr ? malloc(AF_RESERVE) : nullptr;
        if (reserve != nullptr) {
            free(reserve);
            afNamesMax = n;
            return 0;
        }
        free(afNames);
        afNames = nullptr;
    }
    return -1;
}

static int afRepair(void)
{
    if (plFileExists(AF_KEY_DONE)) {
        printf("Finishing a repair that was interrupted\n");
        if (afFinish() != 0)
            return afFail("cannot put PASSWORD.KNW and PASSWORD.DNW in place");
    }

    int32_t users = dbVerify(nullptr);
    if (users >= 0) {
        printf("PASSWORD files are sound, %ld users\n", (long)users);
        return 0;
    }

    if (!plFileExists(AF_DATA))
        return afFail("PASSWORD.DTA not found: there is nothing to rebuild from");
    const uint8_t *rec;
    int32_t first = afScanStart() == 0 ? afScanNext(&rec) : -1;
    afScanEnd();
    if (first < 0)
        return afFail("PASSWORD.DTA cannot be read");
    if (first == 0)
        return afFail("PASSWORD.DTA holds no user records: there is nothing to rebuild from");
    if (afAllocBatch() != 0)
        return afFail("not enough memory");

    if (afBackUp(plFileExists(AF_KEY)) != 0)
        return 1;
    int32_t skipped = 0, duplicates = 0;
    int32_t users2 = afBuild(&skipped, &duplicates);
    if (users2 < 0) {
        // The old pair is as it was, so the copies are not needed: without them a run
        // after the disk has room again starts afresh.
        remove(AF_NEW_KEY);
        remove(AF_NEW_DATA);
        afDropCopies();
        printf("PASSWORD.KEY and PASSWORD.DTA are unchanged\n");
        return 1;
    }
    if (rename(AF_NEW_DATA, AF_DATA_DONE) != 0 || rename(AF_NEW_KEY, AF_KEY_DONE) != 0 || afFinish() != 0)
        return afFail("cannot put the new files in place: run AUTHFIX again to finish");
    printf("Rebuilt PASSWORD.KEY and PASSWORD.DTA: %ld users recovered, %ld records skipped, "
           "%ld duplicate names\n",
           (long)users2, (long)skipped, (long)duplicates);
    return 0;
}

int afMain(int argc, char **argv)
{
    // The records it moves hold every user's password: no core dump of the run.
    plKeepSecrets();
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
    int status = afRepair();
    free(afNames);
    afNames = nullptr;
    dbForget();
    return status;
}
