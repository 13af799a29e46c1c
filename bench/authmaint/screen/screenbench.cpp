// authmaint on a full store: the Linux build's start-up to its first full screen, one
// Next step on both builds (Linux: host time; AUTHMNT.COM under dosrun: host time and
// emulated instructions), AUTHMNT.COM's emulated instructions for one typed character
// and for one Del answered with y, and AUTHMNT.COM's size and the bytes its 64 KB
// segment has left for heap and stack.
//
//   authmaint_bench [USERS [DOS_STEPS]]   (USERS default 10000, 1 to 20000; DOS_STEPS
//                                          default 1000, up to USERS)
//
// The store is made in a scratch directory through the user store itself.  A run with
// no keys is start-up alone: the program draws the form with the first user and ends
// when its (redirected, empty) input does.  Next runs with Alt-N once per user, so it
// steps across every user; the start-up run is subtracted.  AUTHMNT.COM steps in runs
// of at most 500 (a run of over about 1,200 steps crashes inside the emulator library),
// each started on its first user with Find; DOS_STEPS spreads them over the store.  A
// typed character is one of the ten that fill the first user's name to its 19 places;
// Del and y delete 50 users in a row from the middle of the store (each run on a copy).
// Not a test.
#include "authmaint/database.h"
#include "bench/support/bench_support.h"
#include "dosrun/dosrun.h"
#include "tests/support/scratch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A record field from a format: zero-padded, no terminator when full.
void put(char *field, size_t size, const char *format, long n) {
    char text[64];
    snprintf(text, sizeof text, format, n);
    memcpy(field, text, std::min(size, strlen(text)));
}

void makeUsers(const fs::path &dir, long users) {
    fs::path back = fs::current_path();
    fs::current_path(dir);
    char base[] = "password";
    if (dbOpen(base, 1) < 0) throw std::runtime_error("the store cannot be created");
    for (long i = 1; i <= users; ++i) {
        UserRecord r{};
        put(r.UserName, sizeof r.UserName, "USER%05ld", i);
        put(r.Password, sizeof r.Password, "pw%ld", i);
        put(r.Comment, sizeof r.Comment, "benchmark user %ld", i);
        r.CallbackMode = CB_NONE;
        if (dbPut(&r) != 1) throw std::runtime_error("a user cannot be stored");
    }
    dbClose();
    fs::current_path(back);
}

// Seconds for one run of the Linux build in dir with keys on standard input.
double hostRun(const fs::path &dir, const fs::path &keys) {
    std::string out;
    auto t0 = Clock::now();
    int rc = testsupport::runCommand("cd '" + dir.string() + "' && '" AUTHMAINT_LINUX "' < '" + keys.string() +
                                         "' > /dev/null",
                                     &out);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != 0) throw std::runtime_error("authmaint ended with status " + std::to_string(rc));
    return s;
}

double best(const fs::path &dir, const fs::path &keys, int times) {
    double b = 1e9;
    for (int i = 0; i < times; ++i) b = std::min(b, hostRun(dir, keys));
    return b;
}

struct DosFigures {
    uint64_t instructions;
    double seconds;
};

DosFigures dosRun(const fs::path &dir, const std::string &keys) {
    // A run that changes the files works on a copy of them.
    benchsupport::ScratchDir copy("authmaint-bench-run");
    for (const char *n : {"PASSWORD.KEY", "PASSWORD.DTA"}) fs::copy_file(dir / n, copy.path() / n);
    dosrun::Options opt;
    opt.directory = copy.path().string();
    opt.keys = keys;
    opt.instructionLimit = 0;
    dosrun::Session session(opt);
    auto t0 = Clock::now();
    dosrun::RunResult r = session.run(AUTHMNT_COM);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.end != dosrun::End::KeysExhausted) throw std::runtime_error("AUTHMNT.COM: " + r.message);
    return {r.instructions, s};
}

// The end of .bss from the image's link map: the heap and the stack share the rest.
long segmentEnd() {
    std::ifstream map(AUTHMNT_MAP);
    std::string line;
    std::regex end(R"(^\s+0x([0-9a-fA-F]+)\s+__end = \.)");
    std::smatch m;
    while (std::getline(map, line))
        if (std::regex_search(line, m, end)) return std::stol(m[1], nullptr, 16);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    long users = 10000;
    long dosSteps = 1000;
    if (argc > 3 || (argc >= 2 && !benchsupport::parseCount(argv[1], 1, 20000, &users)) ||
        (argc == 3 && !benchsupport::parseCount(argv[2], 1, users, &dosSteps))) {
        fprintf(stderr, "usage: authmaint_bench [USERS [DOS_STEPS]]   (USERS 1..20000, default 10000; "
                        "DOS_STEPS 1..USERS, default 1000)\n");
        return 64;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    dosSteps = std::min(dosSteps, users);
    benchsupport::ScratchDir dir("authmaint-bench");
    auto t0 = Clock::now();
    makeUsers(dir.path(), users);
    printf("store of %ld users made in %.2f s\n", users, std::chrono::duration<double>(Clock::now() - t0).count());

    fs::path none = dir.path() / "none.keys", next = dir.path() / "next.keys";
    std::string nextKeys;
    for (long i = 0; i < users; ++i) nextKeys += std::string(1, '\0') + char(49);   // Alt-N
    std::ofstream(none, std::ios::binary).close();
    std::ofstream(next, std::ios::binary) << nextKeys;

    double startup = best(dir.path(), none, 20);
    printf("Linux start-up to the first full screen: %.4f s (best of 20, process start and end included)\n",
           startup);
    double all = best(dir.path(), next, 3);
    printf("Linux Next: %.2f us per step (%ld steps in %.3f s less start-up)\n", (all - startup) / users * 1e6, users,
           all - startup);

    DosFigures dosStart = dosRun(dir.path(), "");
    printf("AUTHMNT.COM start-up under dosrun: %llu instructions, %.4f s host time\n",
           (unsigned long long)dosStart.instructions, dosStart.seconds);
    const long CHUNK = 500;
    long chunks = (dosSteps + CHUNK - 1) / CHUNK, stepped = 0;
    uint64_t insns = 0;
    double seconds = 0;
    for (long k = 0; k < chunks; ++k) {
        long steps = std::min(CHUNK, dosSteps - stepped);
        long first = 1 + (users - steps) * k / std::max(1L, chunks - 1);   // spread over the store
        char name[32];
        snprintf(name, sizeof name, "USER%05ld", first);
        std::string found = std::string(name) + '\0' + char(33);   // typed over the first user's name, Alt-F
        DosFigures base = dosRun(dir.path(), found), run = dosRun(dir.path(), found + nextKeys.substr(0, 2 * steps));
        insns += run.instructions - base.instructions;
        seconds += run.seconds - base.seconds;
        stepped += steps;
    }
    printf("AUTHMNT.COM Next under dosrun: %llu instructions and %.2f us host time per step (%ld steps)\n",
           (unsigned long long)(insns / stepped), seconds / stepped * 1e6, stepped);

    // The focus starts on User Name with the cursor at 0: nine characters over USER00001,
    // then ten that lengthen it to 19.
    const int TYPED = 10;
    std::string typed = "USER00001" + std::string(TYPED, 'x');
    DosFigures before = dosRun(dir.path(), "USER00001"), after = dosRun(dir.path(), typed);
    printf("AUTHMNT.COM typed character under dosrun: %llu instructions (%d characters)\n",
           (unsigned long long)((after.instructions - before.instructions) / TYPED), TYPED);

    const long DELETES = std::min(50L, users - 1);
    if (DELETES > 0) {
        char name[32];
        snprintf(name, sizeof name, "USER%05ld", std::max(1L, users / 2 - DELETES / 2));
        std::string found = std::string(name) + '\0' + char(33), del;
        for (long i = 0; i < DELETES; ++i) del += std::string(1, '\0') + char(32) + "y";   // Alt-D, y
        DosFigures base = dosRun(dir.path(), found), run = dosRun(dir.path(), found + del);
        printf("AUTHMNT.COM Del and y under dosrun: %llu instructions (%ld users deleted)\n",
               (unsigned long long)((run.instructions - base.instructions) / DELETES), DELETES);
    }

    long image = long(fs::file_size(AUTHMNT_COM)), end = segmentEnd();
    printf("AUTHMNT.COM: %ld bytes; code, data and .bss end at %04lXh: %ld bytes left in the segment for heap "
           "and stack\n",
           image, end, 0x10000 - end);
    return 0;
}
