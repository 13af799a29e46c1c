// The user-database workload on the keyed-file engine and on SQLite, in one process:
// 19-byte name keys and 394-byte records; insert every user in shuffled order with a
// commit after each change (recAlloc, btrInsert, recWrite, filFlush of both files, as
// the user store does), look every user up and read the record, step through all in
// name order reading every record, delete all (each committed, then the nearest key,
// as the store shows the next user).  Lookups and deletions each go in an order of
// their own, neither the names' nor the insertions'.  A record read is its 394 bytes in the caller's
// buffer on both sides.
//
// SQLite twice, each with one transaction per change and journal_mode=DELETE:
//   - "without rowid": CREATE TABLE ... (name BLOB PRIMARY KEY, rec BLOB) WITHOUT ROWID,
//     the records in the B-tree on the name, the layout a user of SQLite picks for this;
//   - "rowid": the same table with a rowid, the name index beside the rows.
// The ratios (SQLite's time over the engine's) are against "without rowid".
//
// Every phase runs in slices that alternate between the three (engine, without rowid,
// rowid, then the other way round), so a change of the machine's load falls on all
// three alike; a phase's ratio is the median of its slices' ratios.  Durable: commits
// synced (the engine's file layer syncs, SQLite synchronous=FULL); unsynced:
// PL_NO_SYNC=1, synchronous=OFF.
//
// Per operation: the engine's file calls (plFile*) and the system calls they made (its
// file layer counts them); for all three the read and write system calls as the kernel
// counts them for the process (/proc/self/io syscr + syscw), and per committed insert
// the bytes handed to write calls (wchar).  After the lookups, the engine looks every
// user up once more, untimed, for the system calls of a lookup whose blocks the host's
// block cache may hold (all of them when both files fit its 512 MiB).
//
//   kfbench [--durable-max N] [N ...]
//
// Default sizes 1000 10000 100000 1000000; the durable run is made for the sizes up to
// --durable-max (default 10000: a synced commit costs about a millisecond on both
// sides, a million of them a quarter of an hour each).  Ends with the goals, each met
// or not.  Not a test.
#include "bench/support/bench_support.h"
#include "keyfile/keyfile.h"
#include "platform/host/host_faults.h"
#include "platform/platform.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Key = std::vector<uint8_t>;

constexpr int KEY_LEN = 19, REC_LEN = 394;
constexpr int SLICES = 21;

enum PhaseId { INSERT, LOOKUP, STEP, DELETE, PHASES };
const char *const phaseNames[PHASES] = {"insert", "lookup", "step", "delete"};
enum SideId { ENGINE, WITHOUT_ROWID, ROWID, SIDES };
const char *const sideNames[SIDES] = {"engine", "without rowid", "rowid"};

// The process's read and write system calls and bytes written, as the kernel counts them.
struct Io {
    long calls = 0, written = 0;
};

Io processIo() {
    std::ifstream in("/proc/self/io");
    std::string name;
    long value;
    Io io;
    while (in >> name >> value) {
        if (name == "syscr:" || name == "syscw:") io.calls += value;
        if (name == "wchar:") io.written = value;
    }
    return io;
}

// One side's figures for one phase.
struct Figures {
    std::vector<double> seconds;    // per slice
    long ioCalls = 0, written = 0;
    long fileCalls = 0, sysCalls = 0;   // the engine's own counts
    double total() const {
        double t = 0;
        for (double s : seconds) t += s;
        return t;
    }
};

std::vector<Key> makeNames(int n) {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) order[size_t(i)] = i;
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Key> names;
    for (int i : order) {
        Key k(KEY_LEN, 0);
        std::snprintf(reinterpret_cast<char *>(k.data()), KEY_LEN, "USER%07d", i);
        names.push_back(k);
    }
    return names;
}

std::vector<uint8_t> makeRecord(const Key &name) {
    std::vector<uint8_t> r(REC_LEN, 0);
    std::memcpy(r.data(), name.data(), KEY_LEN);
    for (size_t i = KEY_LEN; i < r.size(); i++) r[i] = uint8_t(i * 7);
    return r;
}

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "kfbench: %s failed\n", what);
    std::exit(1);
}

// ---------------------------------------------------------------- the engine

struct Engine {
    int16_t idx = -1, dat = -1;
    int32_t cursor = 0;     // the walk's data pointer
    std::vector<uint8_t> rec = std::vector<uint8_t>(REC_LEN), out = std::vector<uint8_t>(KEY_LEN + 1);

    void open() {
        if (filCreate("BENCH.KEY", KEY_LEN, 1, 0) != 0 || filCreate("BENCH.DTA", REC_LEN, 6, 0) != 0) die("filCreate");
        // As the store opens them: each file's one writer, which lets the host's file
        // layer keep its blocks.
        idx = filOpenShared("BENCH.KEY", PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE);
        dat = filOpenShared("BENCH.DTA", PL_ACCESS_READWRITE | PL_SHARE_DENY_WRITE);
        if (idx < 0 || dat < 0) die("filOpen");
    }
    void close() {
        if (filCloseAll() != 0) die("filCloseAll");
    }
    void run(PhaseId phase, const std::vector<Key> &names, size_t from, size_t to) {
        for (size_t i = from; i < to; i++) {
            const Key &k = names[i];
            switch (phase) {
            case INSERT: {
                int32_t d = recAlloc(dat);
                if (d < 1 || btrInsert(idx, k.data(), d) != d) die("insert");
                if (recWrite(dat, d, makeRecord(k).data()) != REC_LEN) die("recWrite");
                if (filFlush(idx) != 0 || filFlush(dat) != 0) die("filFlush");
                break;
            }
            case LOOKUP: {
                int32_t d = btrFind(idx, k.data());
                if (d < 1 || recRead(dat, d, rec.data()) != REC_LEN) die("lookup");
                break;
            }
            case STEP:
                cursor = i == 0 ? btrFirst(idx, out.data()) : btrNext(idx, out.data());
                if (cursor < 1 || recRead(dat, cursor, rec.data()) != REC_LEN) die("step");
                break;
            case DELETE: {
                int32_t d = btrDelete(idx, k.data());
                if (d < 1 || recFree(dat, d) != 0) die("delete");
                if (filFlush(idx) != 0 || filFlush(dat) != 0) die("filFlush");
                if (btrNearest(idx, k.data(), out.data()) < 0) die("btrNearest");
                break;
            }
            default:
                break;
            }
        }
    }
};

// ---------------------------------------------------------------- SQLite

void sql(sqlite3 *db, const char *text) {
    char *err = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "kfbench: %s: %s\n", text, err);
        std::exit(1);
    }
}

sqlite3_stmt *prepare(sqlite3 *db, const char *text) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) die(text);
    return st;
}

struct Sqlite {
    sqlite3 *db = nullptr;
    sqlite3_stmt *ins = nullptr, *get = nullptr, *all = nullptr, *del = nullptr;
    std::vector<uint8_t> rec = std::vector<uint8_t>(REC_LEN);

    // The record into the caller's buffer, as recRead gives it (a program keeps the
    // user it shows; SQLite's pointer lasts only to the next step).
    void take(sqlite3_stmt *st, int column) {
        const void *p = sqlite3_column_blob(st, column);
        if (!p || sqlite3_column_bytes(st, column) != REC_LEN) die("record");
        std::memcpy(rec.data(), p, REC_LEN);
    }

    void open(const char *file, bool withoutRowid, bool durable) {
        if (sqlite3_open(file, &db) != SQLITE_OK) die("sqlite3_open");
        sql(db, "PRAGMA journal_mode=DELETE");
        sql(db, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        sql(db, withoutRowid ? "CREATE TABLE users(name BLOB PRIMARY KEY, rec BLOB NOT NULL) WITHOUT ROWID"
                             : "CREATE TABLE users(name BLOB PRIMARY KEY, rec BLOB NOT NULL)");
        ins = prepare(db, "INSERT INTO users(name, rec) VALUES(?, ?)");
        get = prepare(db, "SELECT rec FROM users WHERE name = ?");
        all = prepare(db, "SELECT name, rec FROM users ORDER BY name");
        del = prepare(db, "DELETE FROM users WHERE name = ?");
    }
    void close() {
        for (sqlite3_stmt *st : {ins, get, all, del}) sqlite3_finalize(st);
        sqlite3_close(db);
    }
    // Each statement outside BEGIN ... COMMIT is a transaction of its own.
    void run(PhaseId phase, const std::vector<Key> &names, size_t from, size_t to) {
        for (size_t i = from; i < to; i++) {
            const Key &k = names[i];
            switch (phase) {
            case INSERT: {
                std::vector<uint8_t> r = makeRecord(k);
                sqlite3_bind_blob(ins, 1, k.data(), KEY_LEN, SQLITE_STATIC);
                sqlite3_bind_blob(ins, 2, r.data(), REC_LEN, SQLITE_TRANSIENT);
                if (sqlite3_step(ins) != SQLITE_DONE) die("INSERT");
                sqlite3_reset(ins);
                break;
            }
            case LOOKUP:
                sqlite3_bind_blob(get, 1, k.data(), KEY_LEN, SQLITE_STATIC);
                if (sqlite3_step(get) != SQLITE_ROW) die("SELECT");
                take(get, 0);
                sqlite3_reset(get);
                break;
            case STEP:
                if (sqlite3_step(all) != SQLITE_ROW) die("SELECT all");
                take(all, 1);
                if (i + 1 == names.size()) {
                    if (sqlite3_step(all) != SQLITE_DONE) die("SELECT all count");
                    sqlite3_reset(all);
                }
                break;
            case DELETE:
                sqlite3_bind_blob(del, 1, k.data(), KEY_LEN, SQLITE_STATIC);
                if (sqlite3_step(del) != SQLITE_DONE || sqlite3_changes(db) != 1) die("DELETE");
                sqlite3_reset(del);
                break;
            default:
                break;
            }
        }
    }
};

// ---------------------------------------------------------------- the runs

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
    int n = 0;
    bool durable = false;
    Figures fig[PHASES][SIDES];
    long cachedLookupSys = 0;   // the engine's system calls for a second lookup of everyone
    long fileBytes = 0;         // both engine files after the insertions
    // SQLite's time over the engine's, the median of the slices.
    double ratio(PhaseId p, SideId against = WITHOUT_ROWID) const {
        std::vector<double> r;
        for (size_t s = 0; s < fig[p][ENGINE].seconds.size(); s++)
            r.push_back(fig[p][against].seconds[s] / fig[p][ENGINE].seconds[s]);
        return median(r);
    }
};

// The same users in another order, so that a phase's order is not the order the
// records were written in (which would make neighbouring lookups share data blocks).
std::vector<Key> reshuffled(std::vector<Key> names, unsigned seed) {
    std::mt19937 rng(seed);
    std::shuffle(names.begin(), names.end(), rng);
    return names;
}

Result run(const std::vector<Key> &names, bool durable) {
    Result res;
    res.n = int(names.size());
    res.durable = durable;
    if (durable) unsetenv("PL_NO_SYNC");
    else setenv("PL_NO_SYNC", "1", 1);
    benchsupport::ScratchDir dir("kfbench");
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Engine engine;
    Sqlite withoutRowid, rowid;
    engine.open();
    withoutRowid.open("without-rowid.db", true, durable);
    rowid.open("rowid.db", false, durable);

    size_t n = names.size();
    int slices = int(std::min<size_t>(SLICES, n));
    const std::vector<Key> lookups = reshuffled(names, 11), deletes = reshuffled(names, 13);
    for (int p = 0; p < PHASES; p++) {
        PhaseId phase = PhaseId(p);
        const std::vector<Key> &order = phase == LOOKUP ? lookups : phase == DELETE ? deletes : names;
        for (int s = 0; s < slices; s++) {
            size_t from = n * size_t(s) / size_t(slices), to = n * size_t(s + 1) / size_t(slices);
            for (int k = 0; k < SIDES; k++) {
                SideId side = SideId(s % 2 ? SIDES - 1 - k : k);
                Figures &f = res.fig[p][side];
                Io io = processIo();
                long calls = plHostFileCalls(), sys = plHostSysCalls();
                auto t0 = Clock::now();
                if (side == ENGINE) engine.run(phase, order, from, to);
                else (side == WITHOUT_ROWID ? withoutRowid : rowid).run(phase, order, from, to);
                f.seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                Io after = processIo();
                f.ioCalls += after.calls - io.calls - 1;    // the reading of /proc/self/io itself
                f.written += after.written - io.written;
                f.fileCalls += plHostFileCalls() - calls;
                f.sysCalls += plHostSysCalls() - sys;
            }
        }
        if (phase == INSERT)
            res.fileBytes = long(std::filesystem::file_size("BENCH.KEY") + std::filesystem::file_size("BENCH.DTA"));
        if (phase == LOOKUP) {
            long sys = plHostSysCalls();
            engine.run(LOOKUP, lookups, 0, n);
            res.cachedLookupSys = plHostSysCalls() - sys;
        }
    }
    engine.close();
    withoutRowid.close();
    rowid.close();
    std::filesystem::current_path(old);
    return res;
}

// The host file layer's block cache holds 512 MiB.
bool fitsCache(const Result &r) { return r.fileBytes <= (512l << 20); }

void print(const Result &r) {
    double n = r.n;
    std::printf("N = %d users, %s\n", r.n,
                r.durable ? "durable: engine commits synced, SQLite synchronous=FULL"
                          : "unsynced: PL_NO_SYNC=1, SQLite synchronous=OFF");
    std::printf("  %-7s %11s %11s %11s %7s %7s %9s %9s %8s %8s %8s\n", "phase", "engine op/s", "w/o rowid",
                "rowid", "ratio", "rowid", "kf files", "kf sys", "kf r+w", "wr r+w", "row r+w");
    for (int p = 0; p < PHASES; p++) {
        const Figures *f = r.fig[p];
        std::printf("  %-7s %11.0f %11.0f %11.0f %7.2f %7.2f %9.2f %9.2f %8.2f %8.2f %8.2f\n", phaseNames[p],
                    n / f[ENGINE].total(), n / f[WITHOUT_ROWID].total(), n / f[ROWID].total(), r.ratio(PhaseId(p)),
                    r.ratio(PhaseId(p), ROWID), f[ENGINE].fileCalls / n, f[ENGINE].sysCalls / n,
                    f[ENGINE].ioCalls / n, f[WITHOUT_ROWID].ioCalls / n, f[ROWID].ioCalls / n);
    }
    std::printf("  bytes written per committed insert: engine %.0f, without rowid %.0f, rowid %.0f\n",
                r.fig[INSERT][ENGINE].written / n, r.fig[INSERT][WITHOUT_ROWID].written / n,
                r.fig[INSERT][ROWID].written / n);
    std::printf("  engine files %.1f MB%s; system calls per lookup again: %.2f\n\n", r.fileBytes / 1e6,
                fitsCache(r) ? ", within the block cache" : ", more than the block cache holds", r.cachedLookupSys / n);
}

// The goals, against SQLite without rowid: each line met or not at every size.
bool goals(const std::vector<Result> &results) {
    bool all = true;
    auto line = [&](const char *what, bool (*met)(const Result &), double (*value)(const Result &), bool durable) {
        std::string sizes;
        bool ok = true, any = false;
        for (const Result &r : results) {
            if (r.durable != durable) continue;
            any = true;
            char buf[64];
            std::snprintf(buf, sizeof buf, " %d: %.2f%s", r.n, value(r), met(r) ? "" : " (no)");
            sizes += buf;
            ok = ok && met(r);
        }
        if (!any) return;
        all = all && ok;
        std::printf("  %-54s %s;%s\n", what, ok ? "met" : "NOT MET", sizes.c_str());
    };
    std::printf("Goals (ratios against SQLite without rowid, medians of the slices):\n");
    line("insert at least 6x", [](const Result &r) { return r.ratio(INSERT) >= 6; },
         [](const Result &r) { return r.ratio(INSERT); }, false);
    line("lookup at least 4x", [](const Result &r) { return r.ratio(LOOKUP) >= 4; },
         [](const Result &r) { return r.ratio(LOOKUP); }, false);
    line("step at least 1x", [](const Result &r) { return r.ratio(STEP) >= 1; },
         [](const Result &r) { return r.ratio(STEP); }, false);
    line("delete at least 5x", [](const Result &r) { return r.ratio(DELETE) >= 5; },
         [](const Result &r) { return r.ratio(DELETE); }, false);
    line("durable insert at least 2x SQLite FULL", [](const Result &r) { return r.ratio(INSERT) >= 2; },
         [](const Result &r) { return r.ratio(INSERT); }, true);
    auto perLookup = [](const Result &r) { return double(r.fig[LOOKUP][ENGINE].sysCalls) / r.n; };
    line("system calls per lookup at most 1",
         [](const Result &r) { return double(r.fig[LOOKUP][ENGINE].sysCalls) <= r.n; }, perLookup, false);
    line("system calls per lookup 0 when the files fit the cache",
         [](const Result &r) { return !fitsCache(r) || r.cachedLookupSys == 0; },
         [](const Result &r) { return double(r.cachedLookupSys) / r.n; }, false);
    return all;
}

}  // namespace

// A million users is a hundred times the largest user file the programs expect.
constexpr long KFBENCH_MAX_USERS = 1000000;

int main(int argc, char **argv) {
    std::vector<int> sizes;
    long durableMax = 10000;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("usage: kfbench [--durable-max N] [N ...]\n"
                        "The user-database workload for N users on the keyed-file engine and on SQLite\n"
                        "(default: 1000 10000 100000 1000000), unsynced, and durable for the sizes up to\n"
                        "--durable-max (default 10000; 0: none).  Each N is a plain decimal number from 1\n"
                        "to %ld.  Ends with the goals, each met or not (status 0 when all are).\n",
                        KFBENCH_MAX_USERS);
            return 0;
        }
        const char *count = argv[i];
        long low = 1;
        if (a == "--durable-max") {
            if (++i == argc) count = "";
            else count = argv[i];
            low = 0;
        }
        long n = 0;
        if (!benchsupport::parseCount(count, low, KFBENCH_MAX_USERS, &n)) {
            std::fprintf(stderr,
                         "kfbench: '%s' is not a number of users from %ld to %ld\n"
                         "Try 'kfbench --help' for more information.\n",
                         count, low, KFBENCH_MAX_USERS);
            return 2;
        }
        if (a == "--durable-max") durableMax = n;
        else sizes.push_back(int(n));
    }
    if (sizes.empty()) sizes = {1000, 10000, 100000, 1000000};
    std::printf("19-byte keys, 394-byte records; ratio: SQLite's time over the engine's (without rowid, then\n"
                "rowid); kf files / kf sys: the engine's file calls and system calls per operation; r+w: read\n"
                "and write system calls per operation (/proc/self/io) of the engine, without rowid, rowid\n\n");
    std::vector<Result> results;
    for (int n : sizes) {
        auto names = makeNames(n);
        for (bool durable : {false, true}) {
            if (durable && n > durableMax) continue;
            results.push_back(run(names, durable));
            print(results.back());
            std::fflush(stdout);
        }
    }
    return goals(results) ? 0 : 1;
}
