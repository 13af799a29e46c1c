// What the benchmarks share: a scratch directory that is removed however the process
// ends, and a strict reading of count arguments.
#ifndef BENCH_SUPPORT_BENCH_SUPPORT_H
#define BENCH_SUPPORT_BENCH_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace benchsupport {

namespace detail {

// The one live scratch directory's path, for the signal handler and for exit().
inline char livePath[PATH_MAX];

// Removes the files of livePath and then the directory, with system calls only: it
// runs from a signal handler, which may have interrupted malloc or a stream, so
// neither the heap nor std::filesystem may be used.  Benchmark folders are flat.
inline void removeLive() {
    if (!livePath[0]) return;
    int fd = open(livePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[4096];
        // Passes over the directory until one removes nothing: removing entries while
        // reading it may make a pass skip some.
        for (bool removed = true; removed;) {
            removed = false;
            lseek(fd, 0, SEEK_SET);
            long n;
            while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
                for (long off = 0; off < n;) {
                    struct Entry { uint64_t ino; int64_t next; unsigned short len; unsigned char type; char name[1]; };
                    const Entry *e = reinterpret_cast<const Entry *>(buf + off);
                    bool dots = e->name[0] == '.' && (!e->name[1] || (e->name[1] == '.' && !e->name[2]));
                    if (!dots && (unlinkat(fd, e->name, 0) == 0 || unlinkat(fd, e->name, AT_REMOVEDIR) == 0))
                        removed = true;
                    off += e->len;
                }
            }
        }
        close(fd);
    }
    rmdir(livePath);
    livePath[0] = 0;
}

inline void onSignal(int sig) {
    removeLive();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace detail

// A fresh directory under the temporary directory ($TMPDIR), gone when the object is,
// when the program calls exit(), and when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends it.
// One at a time.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &tag) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (tag + ".XXXXXX")).string();
        if (tmpl.size() >= sizeof detail::livePath || !mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot make a scratch directory for " + tag);
        path_ = tmpl;
        std::memcpy(detail::livePath, tmpl.c_str(), tmpl.size() + 1);
        static bool installed = false;
        if (!installed) {
            installed = true;
            std::atexit(detail::removeLive);
            struct sigaction sa {};
            sa.sa_handler = detail::onSignal;
            sigemptyset(&sa.sa_mask);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
        }
    }
    ~ScratchDir() {
        sigset_t all, old;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);   // not also from a handler halfway through
        detail::removeLive();
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A count argument: decimal digits only (no sign, blank, exponent or suffix), from
// low to high.  False for anything else.
inline bool parseCount(const char *text, long low, long high, long *value) {
    if (!*text) return false;
    long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > high) return false;
    }
    if (v < low) return false;
    *value = v;
    return true;
}

}  // namespace benchsupport

#endif
