// authuser_bench [USERS [DOS_USERS]]: the import of USERS users (default 100,000)
// from a CSV file into an empty directory, then their list, with the Linux build (wall
// time, files synced as they are for real); then the same for DOS_USERS users (default
// 100,000, as many as the Linux run) with AUTHUSER.COM under dosrun (instructions; the
// 100,000-user import takes some 15 minutes of host time).  Prints its figures.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/support/bench_support.h"
#include "dosrun/dosrun.h"

namespace {

namespace fs = std::filesystem;

// USERS users: names in a shuffled order (the index gets no sorted input), each with a
// password, every third one a gateway callback with a phone, a comment with a comma.
void writeCsv(const fs::path &file, long users) {
    std::ofstream f(file, std::ios::binary);
    f << "name,password,callback,phone,comment\r\n";
    for (long i = 0; i < users; i++) {
        long k = (i * 7919) % users;
        f << "user" << k << ",pw" << k << "," << (k % 3 == 0 ? "gateway,555" + std::to_string(k) : "none,")
          << ",\"dial-in, office " << k % 50 << "\"\r\n";
    }
}

// Runs the Linux build in dir with args, standard output to /dev/null: seconds, or -1
// when it did not end with status 0.
double timeLinux(const fs::path &dir, const std::vector<std::string> &args) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        std::vector<char *> argv = {const_cast<char *>(AUTHUSER_LINUX)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(AUTHUSER_LINUX, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// AUTHUSER.COM in dir: instructions, or 0 when it did not end with status 0.
uint64_t countDos(const fs::path &dir, const std::vector<std::string> &args) {
    dosrun::Options opt;
    opt.directory = dir.string();
    opt.instructionLimit = 0;
    dosrun::Session s(opt);
    dosrun::RunResult r = s.run(AUTHUSER_COM, args);
    return r.end == dosrun::End::Exit && r.exitStatus == 0 ? r.instructions : 0;
}

}  // namespace

int main(int argc, char **argv) {
    long users = 100000, dosUsers = 100000;
    if (argc > 3 || (argc >= 2 && !benchsupport::parseCount(argv[1], 1, 1000000, &users)) ||
        (argc == 3 && !benchsupport::parseCount(argv[2], 0, 1000000, &dosUsers))) {
        fprintf(stderr, "usage: authuser_bench [USERS [DOS_USERS]]  (users 1 to 1,000,000; DOS_USERS 0 skips DOS)\n");
        return 2;
    }
    {
        benchsupport::ScratchDir dir("authuser-bench");
        writeCsv(dir.path() / "USERS.CSV", users);
        double import = timeLinux(dir.path(), {"import", "USERS.CSV"});
        double list = timeLinux(dir.path(), {"list"});
        double csv = timeLinux(dir.path(), {"export", "OUT.CSV"});
        if (import < 0 || list < 0 || csv < 0) {
            fprintf(stderr, "authuser_bench: a Linux run failed\n");
            return 1;
        }
        printf("Linux, %ld users: import %.2f s (%.1f us per user), list %.2f s, export %.2f s\n", users, import,
               import * 1e6 / users, list, csv);
    }
    if (dosUsers > 0) {
        benchsupport::ScratchDir dir("authuser-bench-dos");
        writeCsv(dir.path() / "USERS.CSV", dosUsers);
        uint64_t import = countDos(dir.path(), {"import", "USERS.CSV"});
        uint64_t list = countDos(dir.path(), {"list"});
        if (import == 0 || list == 0) {
            fprintf(stderr, "authuser_bench: a DOS run failed\n");
            return 1;
        }
        printf("AUTHUSER.COM, %ld users: import %.3f G instructions (%.0f per user), list %.3f G (%.0f per user)\n",
               dosUsers, import / 1e9, double(import) / dosUsers, list / 1e9, double(list) / dosUsers);
    }
    return 0;
}
