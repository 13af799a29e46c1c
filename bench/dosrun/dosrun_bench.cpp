// dosrun_bench [INSTRUCTIONS]: the dosrun command on two programs of its own, each run
// as a child process so its peak resident memory is its own (getrusage of the child):
//   - a busy loop (JMP $) of INSTRUCTIONS instructions (default 200,000,000): peak
//     memory, host time, instructions per host second; the run passes several
//     renewals of the emulator's engine;
//   - an idle loop (STI; HLT; JMP) of 100,000 instructions: host time and the
//     simulated time it covered, which goes from one timer tick to the next;
//   - a real program that writes into the pages of its code as it works: STKDEPTH.COM
//     building a user store of 10,000 users (about 20 M instructions): peak memory
//     and host time.
#include "bench/support/bench_support.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Child {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;
    std::string err;   // its standard error
};

// Runs dosrun with args, standard output to /dev/null and standard error to a file.
Child runDosrun(const std::filesystem::path &dir, const std::vector<std::string> &args) {
    Child c;
    std::string errPath = (dir / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {DOSRUN_COMMAND};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, DOSRUN_COMMAND, &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return c;
    }
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    c.peakKb = ru.ru_maxrss;
    std::ifstream f(errPath);
    std::getline(f, c.err);
    return c;
}

void writeCom(const std::filesystem::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

}  // namespace

int main(int argc, char **argv) {
    long insns = 200000000;
    if (argc > 2 || (argc == 2 && !benchsupport::parseCount(argv[1], 1, 1L << 40, &insns))) {
        fprintf(stderr, "usage: dosrun_bench [INSTRUCTIONS]  (a number from 1 up, default 200000000)\n");
        return 2;
    }
    benchsupport::ScratchDir dir("dosrun-bench");
    writeCom(dir.path() / "BUSY.COM", "\xEB\xFE");            // jmp $
    writeCom(dir.path() / "IDLE.COM", "\xFB\xF4\xEB\xFC");    // sti; hlt; jmp back to sti

    Child busy = runDosrun(dir.path(), {"-d", dir.path().string(), "-n", std::to_string(insns),
                                        (dir.path() / "BUSY.COM").string()});
    if (busy.status != 70) {
        fprintf(stderr, "dosrun_bench: busy loop ended with status %d: %s\n", busy.status, busy.err.c_str());
        return 1;
    }
    printf("busy loop, %ld instructions: peak resident %.1f MB, %.2f s host, %.1f M instructions/s\n", insns,
           busy.peakKb / 1024.0, busy.seconds, insns / busy.seconds / 1e6);

    Child idle = runDosrun(dir.path(), {"-d", dir.path().string(), "-v", "-n", "100000",
                                        (dir.path() / "IDLE.COM").string()});
    if (idle.status != 70) {
        fprintf(stderr, "dosrun_bench: idle loop ended with status %d: %s\n", idle.status, idle.err.c_str());
        return 1;
    }
    // -v's summary line: "dosrun: instruction limit, N instructions, S s simulated, ..."
    double simulated = 0;
    size_t at = idle.err.find(" instructions, ");
    if (at != std::string::npos) simulated = atof(idle.err.c_str() + at + 15);
    printf("idle loop (STI; HLT; JMP), 100000 instructions: %.3f s host, %.1f s simulated, "
           "peak resident %.1f MB\n", idle.seconds, simulated, idle.peakKb / 1024.0);

    Child store = runDosrun(dir.path(), {"-d", dir.path().string(), "-v", "-n", "0", STKDEPTH_COM});
    if (store.status != 0) {
        fprintf(stderr, "dosrun_bench: STKDEPTH.COM ended with status %d: %s\n", store.status, store.err.c_str());
        return 1;
    }
    long long storeInsns = 0;
    size_t comma = store.err.find(", ");
    if (comma != std::string::npos) storeInsns = atoll(store.err.c_str() + comma + 2);
    printf("STKDEPTH.COM, 10000 users, %lld instructions: peak resident %.1f MB, %.2f s host\n", storeInsns,
           store.peakKb / 1024.0, store.seconds);
    return 0;
}
