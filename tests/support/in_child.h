// Runs a piece of a program in a child process of the test, so a fault injected into
// the host platform, an exit or a crash ends the child and never the test.
#ifndef TESTS_SUPPORT_IN_CHILD_H
#define TESTS_SUPPORT_IN_CHILD_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace testsupport {

// Runs fn in a child process in dir; its exit status, or -1 when it did not exit.
// The child's report and messages are not the test's output: both go to /dev/null.
template <class Fn>
int inChild(const std::filesystem::path &dir, Fn fn) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(99);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport

#endif
