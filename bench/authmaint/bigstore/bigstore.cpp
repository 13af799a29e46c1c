// authmaint on big stores: for each USERS, a pair of that many users inserted in a
// shuffled order (tests/support/password_pair.h), then
//   - the pair check alone (dbCheckFormat), best of several runs, with the files in
//     the page cache: host time and the system calls it makes;
//   - the Linux start-up to the first full screen (process start and end included),
//     hot (best of several) and cold (both files dropped from the page cache first);
//   - AUTHMNT.COM's start-up to its first full screen under dosrun: emulated
//     instructions, INT 21h calls (reads among them) and bytes read (up to DOS_MAX
//     users, default 200,000); it must open the pair, so the run also proves that a
//     pair that size opens on DOS;
//   - the check alone on DOS: OPENCOST.COM's dbOpen of the same pair less its plain
//     open (a smaller program than AUTHMNT.COM, so its heap leaves the check's reads
//     more room);
//   - AUTHMNT.COM's start-up again once every hundredth user is deleted, as a store in
//     use has free records on both lists.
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

// INT 21h counted inside the emulated PC: a handler in the vector table's unused tail
// (vectors F1h to FFh, which nothing here calls) adds one to a double word for each
// call and one to another for each read (3Fh), then jumps on to DOS.  Its own
// instructions (four a call, one more a read) are taken off the run's count.
constexpr uint16_t COUNTER_CODE = 0x03C4;
struct Int21Count {
    uint64_t calls = 0, reads = 0;
};

void hookInt21(dosrun::Session &session) {
    uint16_t seg = 0, off = 0;
    session.vector(0x21, &seg, &off);
    const uint16_t calls = COUNTER_CODE + 22, reads = COUNTER_CODE + 26;
    const uint8_t code[30] = {
        0x2E, 0x66, 0xFF, 0x06, uint8_t(calls), uint8_t(calls >> 8),   // inc dword cs:[calls]
        0x80, 0xFC, 0x3F,                                              // cmp ah, 3Fh
        0x75, 0x06,                                                    // jne +6
        0x2E, 0x66, 0xFF, 0x06, uint8_t(reads), uint8_t(reads >> 8),   // inc dword cs:[reads]
        0xEA, uint8_t(off), uint8_t(off >> 8), uint8_t(seg), uint8_t(seg >> 8),   // jmp far DOS
    };
    session.write(COUNTER_CODE, code, sizeof code);
    const uint8_t vector[4] = {uint8_t(COUNTER_CODE), uint8_t(COUNTER_CODE >> 8), 0, 0};
    session.write(0x21 * 4, vector, sizeof vector);
}

Int21Count int21Count(dosrun::Session &session) {
    std::vector<uint8_t> v = session.read(COUNTER_CODE + 22, 8);
    Int21Count c;
    for (int i = 3; i >= 0; i--) c.calls = c.calls << 8 | v[i];
    for (int i = 7; i >= 4; i--) c.reads = c.reads << 8 | v[i];
    return c;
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
            {
                dosrun::Options opt;
                opt.directory = dir.path().string();
                opt.instructionLimit = 0;
                dosrun::Session session(opt);
                hookInt21(session);
                // dosrun runs in this process: what it reads for the program's INT 21h
                // reads is this process's reading (the .COM itself taken off).
                Io before = ioNow();
                auto t2 = Clock::now();
                dosrun::RunResult r = session.run(AUTHMNT_COM);
                double s = since(t2);
                Io after = ioNow();
                Int21Count calls = int21Count(session);
                uint64_t own = r.instructions - 4 * calls.calls - calls.reads;
                long long bytes = after.rchar - before.rchar - (long long)fs::file_size(AUTHMNT_COM);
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
                           "%llu INT 21h calls (%llu reads, %.2f a user), %lld bytes read, %.2f s under dosrun\n",
                           (unsigned long long)own, double(own) / users, (unsigned long long)calls.calls,
                           (unsigned long long)calls.reads, double(calls.calls) / users, bytes, s);

                // The check alone: OPENCOST.COM's dbOpen less its plain open, on copies of
                // the files under the names it opens (not links to them: AUTHMNT.COM's
                // session above still holds the pair, denying others the writing).
                fs::copy_file(dir.path() / "PASSWORD.KEY", dir.path() / "USERS.KEY");
                fs::copy_file(dir.path() / "PASSWORD.DTA", dir.path() / "USERS.DTA");
                uint64_t runs[2] = {};
                bool ran = true;
                for (int plain = 0; plain < 2; plain++) {
                    dosrun::Session cost(opt);
                    dosrun::RunResult c = cost.run(OPENCOST_COM, plain ? std::vector<std::string>{"plain"}
                                                                       : std::vector<std::string>{"open"});
                    ran = ran && c.end == dosrun::End::Exit && c.exitStatus == 0;
                    runs[plain] = c.instructions;
                }
                if (ran)
                    printf("  the pair check on DOS (OPENCOST.COM, dbOpen less the plain open): %llu instructions "
                           "(%.1f per user)\n",
                           (unsigned long long)(runs[0] - runs[1]), double(runs[0] - runs[1]) / users);
                else
                    printf("  OPENCOST.COM did not open the pair\n");
            }

            // Every hundredth user deleted through the engine, one commit at the end.
            {
                testsupport::InDir in(dir.path());
                int16_t k = filOpen("PASSWORD.KEY"), d = filOpen("PASSWORD.DTA");
                if (k < 0 || d < 0) throw std::runtime_error("cannot open the pair to delete users");
                for (long n = 1; n <= users; n += 100) {
                    char name[32] = {};   // the key: NAME_LEN bytes, zeros after the name
                    snprintf(name, sizeof name, "USER%07ld", n);
                    int32_t r = btrDelete(k, name);
                    if (r <= 0 || recFree(d, r) != 0) throw std::runtime_error("cannot delete a user");
                }
                if (filClose(k) != 0 || filClose(d) != 0) throw std::runtime_error("cannot commit the deletions");
            }
            dosrun::Options opt;
            opt.directory = dir.path().string();
            opt.instructionLimit = 0;
            dosrun::Session session(opt);
            dosrun::RunResult r = session.run(AUTHMNT_COM);
            long left = users - (users + 99) / 100;
            if (r.end != dosrun::End::KeysExhausted)
                printf("  AUTHMNT.COM did not open the pair with users deleted: %s\n", r.message.c_str());
            else
                printf("  the same with every hundredth user deleted (%ld left): %llu instructions (%.1f per user)\n",
                       left, (unsigned long long)r.instructions, double(r.instructions) / left);
        }
    }
    return 0;
}
