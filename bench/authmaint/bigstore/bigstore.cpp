// authmaint on big stores: for each USERS, a pair of that many users inserted in a
// shuffled order (tests/support/password_pair.h), then
//   - the pair check alone (dbCheckFormat), best of several runs, with the files in
//     the page cache: host time and the system calls it makes;
//   - the Linux start-up to the first full screen (process start and end included),
//     hot (best of several) and cold (both files dropped from the page cache first);
//   - AUTHMNT.COM's start-up to its first full screen under dosrun: emulated
//     instructions, INT 21h calls and bytes read (up to DOS_MAX users, default 200,000);
//     it must open the pair, so the run also proves that a pair that size opens on DOS.
//
//   authmaint_bigstore [USERS ...]    (default 10000 100000 1000000; 1 to 2,000,000)
//   DOS_MAX=N authmaint_bigstore ...  (no DOS run above N users; 0: none)
// Not a test.
#include "authmaint/database.h"
#include "authmaint/database_check.h"
#include "bench/support/bench_support.h"
#include "dosrun/dosrun.h"
#include "tests/support/password_pair.h"
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Drops both files' pages from the page cache (clean pages: no privilege needed).
void dropCache(const fs::path &dir) {
    for (const char *name : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        int fd = open((dir / name).c_str(), O_RDONLY);
        if (fd < 0) throw std::runtime_error("cannot open the pair");
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// One run of the Linux build in dir with no keys: start-up to the first screen, then
// the end of its input ends it.
double hostStart(const fs::path &dir) {
    std::string out;
    auto t0 = Clock::now();
    int rc = testsupport::runCommand("cd " + testsupport::shellQuote(dir.string()) + " && " +
                                         testsupport::shellQuote(AUTHMAINT_LINUX) + " < /dev/null > /dev/null",
                                     &out);
    double s = since(t0);
    if (rc != 0) throw std::runtime_error("authmaint ended with status " + std::to_string(rc));
    return s;
}

// System calls of the process so far, from /proc (read and pread of every kind).
struct Io {
    long long syscr = 0, rchar = 0;
};
Io ioNow() {
    Io io;
    FILE *f = fopen("/proc/self/io", "r");
    if (!f) return io;
    char key[64];
    long long v;
    while (fscanf(f, "%63[^:]: %lld\n", key, &v) == 2) {
        if (std::string(key) == "syscr") io.syscr = v;
        if (std::string(key) == "rchar") io.rchar = v;
    }
    fclose(f);
    return io;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; i++) {
        long n;
        if (!benchsupport::parseCount(argv[i], 1, 2000000, &n)) {
            fprintf(stderr, "usage: authmaint_bigstore [USERS ...]   (1..2000000; default 10000 100000 1000000)\n");
            return 64;
        }
        sizes.push_back(n);
    }
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    long dosMax = 200000;
    if (const char *e = getenv("DOS_MAX")) dosMax = atol(e);
    setenv("PL_NO_SYNC", "1", 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    for (long users : sizes) {
        benchsupport::ScratchDir dir("authmaint-bigstore");
        auto t0 = Clock::now();
        testsupport::makeBigPair(dir.path(), users);
        long keyBytes = long(fs::file_size(dir.path() / "PASSWORD.KEY"));
        long dataBytes = long(fs::file_size(dir.path() / "PASSWORD.DTA"));
        printf("%ld users (PASSWORD.KEY %ld bytes, PASSWORD.DTA %ld bytes), made in %.2f s\n", users, keyBytes,
               dataBytes, since(t0));

        {
            testsupport::InDir in(dir.path());
            double best = 1e9;
            Io before = ioNow();
            int16_t verdict = dbCheckFormat("PASSWORD.KEY", "PASSWORD.DTA");
            Io after = ioNow();
            if (verdict != 0) throw std::runtime_error("the check refuses the pair: " + std::to_string(verdict));
            for (int i = 0; i < 5; i++) {
                auto t1 = Clock::now();
                dbCheckFormat("PASSWORD.KEY", "PASSWORD.DTA");
                best = std::min(best, since(t1));
            }
            printf("  the pair check, hot: %.2f ms (best of 5), %lld read calls, %lld bytes read\n", best * 1e3,
                   after.syscr - before.syscr, after.rchar - before.rchar);
        }

        double hot = 1e9;
        for (int i = 0; i < 5; i++) hot = std::min(hot, hostStart(dir.path()));
        double cold = 1e9;
        for (int i = 0; i < 3; i++) {
            dropCache(dir.path());
            cold = std::min(cold, hostStart(dir.path()));
        }
        printf("  Linux start-up to the first full screen: %.1f ms hot (best of 5), %.1f ms cold (best of 3)\n",
               hot * 1e3, cold * 1e3);

        if (users <= dosMax) {
            dosrun::Options opt;
            opt.directory = dir.path().string();
            opt.instructionLimit = 0;
            dosrun::Session session(opt);
            auto t2 = Clock::now();
            dosrun::RunResult r = session.run(AUTHMNT_COM);
            double s = since(t2);
            std::vector<uint8_t> page = session.textPage();
            std::string chars;
            for (size_t i = 0; i + 1 < page.size(); i += 2) chars += char(page[i]);
            size_t box = chars.find("password files");
            if (box == std::string::npos) box = chars.find("memory");
            if (r.end != dosrun::End::KeysExhausted || box != std::string::npos)
                printf("  AUTHMNT.COM did not open the pair: %s; on its screen: \"%s\"\n", r.message.c_str(),
                       box == std::string::npos ? "" : chars.substr(box / 80 * 80, 80).c_str());
            else
                printf("  AUTHMNT.COM start-up to the first full screen: %llu instructions (%.1f per user), "
                       "%.2f s under dosrun\n",
                       (unsigned long long)r.instructions, double(r.instructions) / users, s);
        }
    }
    return 0;
}
