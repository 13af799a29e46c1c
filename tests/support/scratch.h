// Small helpers the tests share: a scratch directory that goes away with the test, and
// a host command run with its standard output captured.
#ifndef TESTS_SUPPORT_SCRATCH_H
#define TESTS_SUPPORT_SCRATCH_H

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with everything
// in it when the object goes.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string &tag = "scratch") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (tag + ".XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch directory");
        path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
};

inline std::string readFile(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// s as one shell word: single-quoted, so blanks and quotes in paths survive.
inline std::string shellQuote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Where two byte strings first differ: the offset of the first unequal byte, or the
// shorter one's length when it is the start of the other; npos when they are equal.
inline size_t firstDifference(const std::string &a, const std::string &b) {
    size_t n = std::min(a.size(), b.size()), i = 0;
    while (i < n && a[i] == b[i]) i++;
    return i == n && a.size() == b.size() ? std::string::npos : i;
}

// Runs a shell command line; returns its exit status (-1 when it did not exit) and
// leaves its standard output in *out.
inline int runCommand(const std::string &line, std::string *out) {
    out->clear();
    FILE *p = popen(line.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int rc = pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace testsupport

#endif
