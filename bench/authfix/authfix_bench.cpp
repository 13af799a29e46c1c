// authfix_bench [--linux-only] [USERS ...]: authfix on a pair of USERS users (default
// 10,000, 70,000, 100,000 and 200,000) whose index is marked dirty, the users in
// shuffled record order.  For each size: the Linux build's time with its commits
// synced and with PL_NO_SYNC=1, AUTHFIX.COM's emulated instructions under dosrun (in
// all and per user), whether both builds left the same bytes, and kfcheck's verdict.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "dosrun/dosrun.h"
#include "keyfile/keyfile.h"
#include "tools/kfcheck/kfcheck.h"

namespace fs = std::filesystem;

namespace {

// Bytes per record, so a data file is the header plus users * 394 bytes.
constexpr size_t REC = 394;

// A file that cannot be opened reads as an empty string.
std::string readAll(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeAll(const fs::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// A data file as the store writes one: users records, names in shuffled order.
std::string dataFile(long users) {
    std::vector<long> order(static_cast<size_t>(users));
    for (long i = 0; i < users; i++) order[size_t(i)] = i;
    // The fixed seed gives a size the same record order on each run, so timings of repeated runs
    // can be compared.
    std::mt19937 rng(17);
    std::shuffle(order.begin(), order.end(), rng);
    KfHeader h{};
    h.itemLen = h.recLen = REC;
    h.fileType = KF_TYPE_DATA;
    h.seven = 7;
    h.recsInUse = uint32_t(users);
    std::strcpy(h.fileName, "PASSWORD.DTA");
    std::string out(reinterpret_cast<const char *>(&h), sizeof h);
    out.reserve(sizeof h + size_t(users) * REC);
    for (long i : order) {
        std::string r(REC, '\0');
        char name[20];
        // Seven padded digits hold the largest index, 9999999 for 10,000,000 users, so names are
        // always 11 characters and sort as their numbers do: 42 becomes USER0000042.
        std::snprintf(name, sizeof name, "USER%07ld", i);
        r.replace(0, std::strlen(name), name);
        // Both replacements put in as many bytes as they take out, so the record stays REC long
        // and the next one starts where it should.
        r.replace(19, 4, "pass");
        r[40] = 1;
        out += r;
    }
    return out;
}

// Runs the Linux authfix in dir; its status and the seconds it took.
int runLinux(const fs::path &dir, bool sync, double *seconds) {
    // The child inherits a copy of any unwritten output, and its freopen would write that copy
    // out, repeating table rows.
    std::fflush(stdout);
    // The time covers fork, exec and the wait as well as the repair itself.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        if (!freopen("/dev/null", "w", stdout)) _exit(99);
        // Set in the child, after the fork, so neither choice leaks into the bench's own
        // environment or a later run.
        if (sync) unsetenv("PL_NO_SYNC");
        else setenv("PL_NO_SYNC", "1", 1);
        execl(AUTHFIX_HOST, AUTHFIX_HOST, static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips the parent's cleanup, such as destructors and
        // exit handlers, which the child must not run.
        _exit(98);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Death by a signal gives -1, so callers can treat any nonzero value as failure.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Empties dir before writing the pair, so nothing a previous run left there can affect the next.
// dir must hold no filled subdirectories, as fs::remove does not recurse.
void reset(const fs::path &dir, const std::string &key, const std::string &data) {
    for (const auto &e : fs::directory_iterator(dir)) fs::remove(e.path());
    writeAll(dir / "PASSWORD.KEY", key);
    writeAll(dir / "PASSWORD.DTA", data);
}

}  // namespace

// A failed repair shows in the table, not in the exit status; a bad argument gives 2.
int main(int argc, char **argv) {
    bool dos = true;
    std::vector<long> sizes;
    for (int i = 1; i < argc; i++) {
        long n;
        if (std::strcmp(argv[i], "--linux-only") == 0) dos = false;
        else if (benchsupport::parseCount(argv[i], 1, 10000000, &n)) sizes.push_back(n);
        else {
            std::fprintf(stderr, "usage: authfix_bench [--linux-only] [USERS ...]  (1 to 10,000,000 each)\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {10000, 70000, 100000, 200000};
    benchsupport::ScratchDir scratch("authfix-bench");
    fs::path host = scratch.path() / "linux", com = scratch.path() / "dos";
    fs::create_directory(host);
    fs::create_directory(com);
    std::printf("%9s %11s %11s %15s %9s %6s %s\n", "users", "synced s", "unsynced s", "COM instr", "per user",
                "alike", "kfcheck");
    for (long users : sizes) {
        // The pair to repair: authfix's own rebuild of the data file, then the index
        // marked dirty as a power cut leaves it.
        for (const auto &e : fs::directory_iterator(host)) fs::remove(e.path());
        writeAll(host / "PASSWORD.DTA", dataFile(users));
        double s;
        // This run only builds the index, so its time is dropped.
        if (runLinux(host, false, &s) != 0) {
            std::printf("%9ld  the pair could not be made\n", users);
            continue;
        }
        std::string key = readAll(host / "PASSWORD.KEY"), data = readAll(host / "PASSWORD.DTA");
        // Changed in memory after the read; each reset then writes the same dirty pair for every
        // timed run.
        key[10] = 1;

        double synced = 0, unsynced = 0;
        reset(host, key, data);
        int st = runLinux(host, false, &unsynced);
        // The first run has already repaired the files, so the second needs the dirty pair put
        // back.
        reset(host, key, data);
        // OR keeps a failure of either run. This run's files stay in host for kfCheck and the
        // comparison below.
        st |= runLinux(host, true, &synced);
        KfCheckReport k = kfCheck((host / "PASSWORD.KEY").string(), (host / "PASSWORD.DTA").string());
        // A clean index alone is not enough: with 10,000 users, one holding 9,999 keys is still
        // reported NOT SOUND.
        std::string verdict = st != 0 ? "authfix failed"
                              : k.status == KFC_CLEAN && k.keys == uint32_t(users) ? "clean, all users"
                                                                                  : "NOT SOUND";
        std::string instr = "-", per = "-", alike = "-";
        if (dos) {
            reset(com, key, data);
            dosrun::Options opt;
            opt.directory = com.string();
            opt.instructionLimit = 0;
            dosrun::Session session(opt);
            dosrun::RunResult r = session.run(AUTHFIX_COM, {});
            bool ok = r.end == dosrun::End::Exit && r.exitStatus == 0;
            instr = std::to_string(r.instructions);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f", double(r.instructions) / double(users));
            per = ok ? buf : "failed";
            // ok comes first, so a failed run reads NO without the files being compared.
            alike = ok && readAll(com / "PASSWORD.KEY") == readAll(host / "PASSWORD.KEY") &&
                            readAll(com / "PASSWORD.DTA") == readAll(host / "PASSWORD.DTA")
                        ? "yes"
                        : "NO";
            if (!ok) {
                // The last 200 bytes at most, sent to stderr to keep the table on stdout whole.
                std::string out = r.output.size() > 200 ? r.output.substr(r.output.size() - 200) : r.output;
                std::fprintf(stderr, "AUTHFIX.COM on %ld users: status %d, %s\n%s\n", users, r.exitStatus,
                             r.message.c_str(), out.c_str());
            }
        }
        std::printf("%9ld %11.2f %11.2f %15s %9s %6s %s\n", users, synced, unsynced, instr.c_str(), per.c_str(),
                    alike.c_str(), verdict.c_str());
        // Shows each row as soon as its size is done, since large sizes can take long.
        std::fflush(stdout);
    }
    return 0;
}
