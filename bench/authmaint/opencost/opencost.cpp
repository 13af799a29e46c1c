// What checking the pair costs dbOpen at 10,000 users.  Linux: builds a pair of N
// users (default 10,000) through dbAdd in a scratch directory, then times, best of a
// number of runs: the plain open (filOpen of both files, btrFirst), the kfcheck
// library on both files, and the whole dbOpen (kfcheck, the store's own walk over
// every key and record, the open).  DOS: OPENCOST.COM (opendos.cpp) in a directory
// holding that pair, under dosrun -v, gives the instructions of each part.  Not a test.
//
//   opencost [N]          (run in a scratch directory; writes USERS.KEY, USERS.DTA)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "authmaint/database.h"
#include "authmaint/database_check.h"
#include "keyfile/keyfile.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F> double bestOf(int runs, F f) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        auto t0 = Clock::now();
        f();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 10000;
    if (dbOpen("users", 1) != 1) {
        std::fprintf(stderr, "run it in an empty directory\n");
        return 1;
    }
    uint32_t seed = 1;
    for (long i = 0; i < n; i++) {
        UserRecord u;
        std::memset(&u, 0, sizeof u);
        seed = seed * 1103515245u + 12345u;     // names in no particular order
        char name[32];
        std::snprintf(name, sizeof name, "U%08X%05ld", seed, i % 100000);
        std::memcpy(u.UserName, name, std::strlen(name));
        std::strcpy(u.Password, "password");
        u.CallbackMode = CB_NONE;
        if (dbAdd(&u) != 1) {
            std::fprintf(stderr, "dbAdd failed at user %ld\n", i);
            return 1;
        }
    }
    dbClose();

    const int runs = 20;
    double plain = bestOf(runs, [] {
        int16_t k = filOpen("USERS.KEY"), d = filOpen("USERS.DTA");
        char key[20];
        btrFirst(k, key);
        filClose(k);
        filClose(d);
    });
    double check = bestOf(runs, [] { dbCheckFormat("USERS.KEY", "USERS.DTA"); });
    double open = 1e9;
    for (int i = 0; i < runs; i++) {
        auto t0 = Clock::now();
        int16_t r = dbOpen("users", 0);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (r != 2) {
            std::fprintf(stderr, "dbOpen refused the pair: %d\n", r);
            return 1;
        }
        dbClose();
        if (s < open) open = s;
    }
    std::printf("%ld users, best of %d\n", n, runs);
    std::printf("plain open (filOpen x2, btrFirst, filClose x2)  %8.2f ms\n", plain * 1e3);
    std::printf("kfcheck library on both files                   %8.2f ms\n", check * 1e3);
    std::printf("dbOpen (kfcheck, walk, open)                    %8.2f ms\n", open * 1e3);
    std::printf("the store's walk, about                         %8.2f ms\n", (open - check - plain) * 1e3);
    return 0;
}
