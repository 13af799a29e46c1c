// The user-database workload on the keyed-file engine and on SQLite, in one process:
// 19-byte name keys and 394-byte records; insert every user with a commit after each
// change (recAlloc, btrInsert, recWrite, filFlush of both files, as the user store
// does), look every user up, step through all in name order, delete all.  SQLite gets
// one table keyed on the name, one transaction per change, journal_mode=DELETE and
// synchronous=OFF: neither side forces data to disk.
//
//   kfbench [N ...]      (default: 1000 10000; each N from 1 to KFBENCH_MAX_USERS)
//
// Prints operations per second per phase for both, their ratio, and the engine's file
// calls (plFile*) and the system calls they made, per operation.  Not a test.
#include "bench/support/bench_support.h"
#include "keyfile/keyfile.h"
#include "platform/host/host_faults.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Phase {
    const char *name;
    double kfSeconds = 0, sqlSeconds = 0;
    long kfCalls = 0, kfSys = 0;
};

std::vector<std::vector<uint8_t>> makeNames(int n) {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) order[size_t(i)] = i;
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::vector<uint8_t>> names;
    for (int i : order) {
        std::vector<uint8_t> k(19, 0);
        std::snprintf(reinterpret_cast<char *>(k.data()), 19, "USER%07d", i);
        names.push_back(k);
    }
    return names;
}

std::vector<uint8_t> makeRecord(const std::vector<uint8_t> &name) {
    std::vector<uint8_t> r(394, 0);
    std::memcpy(r.data(), name.data(), 19);
    for (size_t i = 19; i < r.size(); i++) r[i] = uint8_t(i * 7);
    return r;
}

void die(const char *what) {
    std::fprintf(stderr, "kfbench: %s failed\n", what);
    std::exit(1);
}

template <class F> double timed(F f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One engine phase: its time, file calls and the system calls they made.
template <class F> void measured(Phase &p, F f) {
    long calls = plHostFileCalls(), sys = plHostSysCalls();
    p.kfSeconds = timed(f);
    p.kfCalls = plHostFileCalls() - calls;
    p.kfSys = plHostSysCalls() - sys;
}

void engine(const std::vector<std::vector<uint8_t>> &names, Phase *phases, bool durable) {
    if (durable) unsetenv("PL_NO_SYNC");
    else setenv("PL_NO_SYNC", "1", 1);
    if (filCreate("BENCH.KEY", 19, 1, 0) != 0 || filCreate("BENCH.DTA", 394, 6, 0) != 0) die("filCreate");
    int16_t idx = filOpen("BENCH.KEY"), dat = filOpen("BENCH.DTA");
    if (idx < 0 || dat < 0) die("filOpen");
    std::vector<uint8_t> rec(394), out(20);
    measured(phases[0], [&] {
        for (const auto &k : names) {
            int32_t d = recAlloc(dat);
            if (d < 1 || btrInsert(idx, k.data(), d) != d) die("insert");
            if (recWrite(dat, d, makeRecord(k).data()) != 394) die("recWrite");
            if (filFlush(idx) != 0 || filFlush(dat) != 0) die("filFlush");
        }
    });
    measured(phases[1], [&] {
        for (const auto &k : names) {
            int32_t d = btrFind(idx, k.data());
            if (d < 1 || recRead(dat, d, rec.data()) != 394) die("lookup");
        }
    });
    measured(phases[2], [&] {
        int32_t d = btrFirst(idx, out.data());
        for (size_t i = 0; i < names.size(); i++) {
            if (d < 1 || recRead(dat, d, rec.data()) != 394) die("step");
            if (i + 1 < names.size()) d = btrNext(idx, out.data());
        }
    });
    measured(phases[3], [&] {
        for (const auto &k : names) {
            int32_t d = btrDelete(idx, k.data());
            if (d < 1 || recFree(dat, d) != 0) die("delete");
            if (filFlush(idx) != 0 || filFlush(dat) != 0) die("filFlush");
            if (btrNearest(idx, k.data(), out.data()) < 0) die("btrNearest");
        }
    });
    if (filCloseAll() != 0) die("filCloseAll");
}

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

void sqlite(const std::vector<std::vector<uint8_t>> &names, Phase *phases, bool durable) {
    sqlite3 *db = nullptr;
    if (sqlite3_open("bench.db", &db) != SQLITE_OK) die("sqlite3_open");
    sql(db, "PRAGMA journal_mode=DELETE");
    sql(db, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    sql(db, "CREATE TABLE users(name BLOB PRIMARY KEY, rec BLOB NOT NULL)");
    sqlite3_stmt *ins = prepare(db, "INSERT INTO users(name, rec) VALUES(?, ?)");
    sqlite3_stmt *get = prepare(db, "SELECT rec FROM users WHERE name = ?");
    sqlite3_stmt *all = prepare(db, "SELECT name, rec FROM users ORDER BY name");
    sqlite3_stmt *del = prepare(db, "DELETE FROM users WHERE name = ?");
    // Each statement outside BEGIN ... COMMIT is a transaction of its own.
    phases[0].sqlSeconds = timed([&] {
        for (const auto &k : names) {
            std::vector<uint8_t> r = makeRecord(k);
            sqlite3_bind_blob(ins, 1, k.data(), 19, SQLITE_STATIC);
            sqlite3_bind_blob(ins, 2, r.data(), 394, SQLITE_TRANSIENT);
            if (sqlite3_step(ins) != SQLITE_DONE) die("INSERT");
            sqlite3_reset(ins);
        }
    });
    phases[1].sqlSeconds = timed([&] {
        for (const auto &k : names) {
            sqlite3_bind_blob(get, 1, k.data(), 19, SQLITE_STATIC);
            if (sqlite3_step(get) != SQLITE_ROW || sqlite3_column_bytes(get, 0) != 394) die("SELECT");
            sqlite3_reset(get);
        }
    });
    phases[2].sqlSeconds = timed([&] {
        size_t n = 0;
        while (sqlite3_step(all) == SQLITE_ROW) {
            if (sqlite3_column_bytes(all, 1) != 394) die("SELECT all");
            n++;
        }
        if (n != names.size()) die("SELECT all count");
        sqlite3_reset(all);
    });
    phases[3].sqlSeconds = timed([&] {
        for (const auto &k : names) {
            sqlite3_bind_blob(del, 1, k.data(), 19, SQLITE_STATIC);
            if (sqlite3_step(del) != SQLITE_DONE || sqlite3_changes(db) != 1) die("DELETE");
            sqlite3_reset(del);
        }
    });
    for (sqlite3_stmt *st : {ins, get, all, del}) sqlite3_finalize(st);
    sqlite3_close(db);
}

void bench(int n) {
    std::printf("N = %d users (19-byte keys, 394-byte records)\n", n);
    auto names = makeNames(n);
    for (bool durable : {true, false}) {
        benchsupport::ScratchDir dir("kfbench");
        auto old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        Phase phases[4] = {{"insert"}, {"lookup"}, {"step"}, {"delete"}};
        engine(names, phases, durable);
        sqlite(names, phases, durable);
        std::filesystem::current_path(old);

        std::printf("  %s\n", durable ? "durable: engine commits synced, SQLite synchronous=FULL"
                                       : "unsynced: PL_NO_SYNC=1, SQLite synchronous=OFF");
        std::printf("  %-7s %12s %12s %7s %11s %10s\n", "phase", "engine op/s", "sqlite op/s", "ratio", "file calls",
                    "sys calls");
        for (const Phase &p : phases) {
            double kf = n / p.kfSeconds, sq = n / p.sqlSeconds;
            std::printf("  %-7s %12.0f %12.0f %7.2f %11.1f %10.1f\n", p.name, kf, sq, kf / sq, double(p.kfCalls) / n,
                        double(p.kfSys) / n);
        }
    }
}

}  // namespace

// A million users is a hundred times the largest user file the programs expect.
constexpr long KFBENCH_MAX_USERS = 1000000;


int main(int argc, char **argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("usage: kfbench [N ...]\n"
                        "The user-database workload for N users on the keyed-file engine and on SQLite\n"
                        "(default: 1000 10000).  Each N is a plain decimal number from 1 to %ld.\n",
                        KFBENCH_MAX_USERS);
            return 0;
        }
        long n = 0;
        if (!benchsupport::parseCount(argv[i], 1, KFBENCH_MAX_USERS, &n)) {
            std::fprintf(stderr,
                         "kfbench: '%s' is not a number of users from 1 to %ld\n"
                         "Try 'kfbench --help' for more information.\n",
                         argv[i], KFBENCH_MAX_USERS);
            return 2;
        }
        sizes.push_back(int(n));
    }
    if (sizes.empty()) sizes = {1000, 10000};
    for (int n : sizes) bench(n);
    return 0;
}
