// kfcheck INDEX [DATAFILE]: checks a keyed file without changing it.
#include "tools/kfcheck/kfcheck.h"

#include "keyfile/kfint.h"
#include "platform/platform.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Statuses; the check itself gives the first four.  A bad command line counts as
// "unreadable": nothing could be checked.
enum { ST_SOUND = 0, ST_DAMAGED = 1, ST_UNREADABLE = 2, ST_DIRTY = 3, ST_IN_USE = 4, ST_NO_REPORT = 5 };

const char USAGE[] =
    "usage: kfcheck FILE [DATAFILE]\n"
    "Checks a keyed file against every invariant of its format, without changing it.\n"
    "FILE is an index (.KEY) or a data file (.DTA); with DATAFILE, FILE must be the\n"
    "index, and every data pointer in it is checked against DATAFILE too.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the version of the program\n"
    "\n"
    "Exit status:\n"
    "  0  sound\n"
    "  1  damaged (each fault is listed)\n"
    "  2  unreadable: missing, a directory, shorter than the 208-byte header, or a bad\n"
    "     command line\n"
    "  3  structurally sound but marked dirty (not cleanly closed): the engine refuses\n"
    "     to open it\n"
    "  4  in use: another program holds a file for writing (as authmaint and authfix\n"
    "     do), so it may be changing; nothing was checked\n"
    "  5  the report could not be written to standard output\n";

int usage(const std::string &why) {
    std::fprintf(stderr, "kfcheck: %s\nTry 'kfcheck --help' for more information.\n", why.c_str());
    return ST_UNREADABLE;
}

// What keeps path from being checked at all, or "" when it can be read as a keyed
// file.  A missing file and a short one are told apart: one is a wrong name, the
// other a damaged or foreign file.
std::string unreadable(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    FILE *f = std::fopen(path, "rb");
    if (!f) return std::strerror(errno);
    std::fclose(f);
    if (st.st_size < off_t(KF_HEADER_SIZE))
        return "too short for a keyed file (" + std::to_string(st.st_size) + " bytes, the header alone is " +
               std::to_string(KF_HEADER_SIZE) + ")";
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return ST_SOUND;
        }
        if (a == "--version") {
            std::printf("kfcheck (Velmo DOS tools) %s\n", VELMO_VERSION);
            return ST_SOUND;
        }
        if (a == "--") break;
        if (a.size() > 1 && a[0] == '-') return usage("unknown option " + a);
    }
    int first = argc > 1 && std::string(argv[1]) == "--" ? 2 : 1;
    int files = argc - first;
    if (files < 1) return usage("no file given");
    if (files > 2) return usage("at most two files: an index and its data file");
    const char *path = argv[first];
    const char *dataPath = files == 2 ? argv[first + 1] : nullptr;
    for (const char *p : {path, dataPath}) {
        if (!p) continue;
        std::string why = unreadable(p);
        if (!why.empty()) {
            std::fprintf(stderr, "kfcheck: %s: %s\n", p, why.c_str());
            return ST_UNREADABLE;
        }
    }
    // Each file is held for reading with writers denied, as long as the check runs: a
    // file another program is writing is not checked half old, half new.  The lock
    // is never waited for.
    int held[2] = {-1, -1};
    const char *names[2] = {path, dataPath};
    for (int i = 0; i < 2 && names[i]; i++) {
        held[i] = plFileOpenShared(names[i], PL_ACCESS_READ | PL_SHARE_DENY_WRITE);
        if (held[i] >= 0) continue;
        bool inUse = plFileError() == PL_ERR_SHARING;
        std::fprintf(stderr, inUse ? "kfcheck: %s: in use by another program that may be writing it; not checked\n"
                                   : "kfcheck: %s: cannot be opened\n",
                     names[i]);
        if (held[0] >= 0) plFileClose(held[0]);
        return inUse ? ST_IN_USE : ST_UNREADABLE;
    }
    KfCheckReport rep = kfCheck(path, dataPath ? dataPath : "");
    for (int h : held)
        if (h >= 0) plFileClose(h);
    if (dataPath && !rep.isIndex && rep.status != KFC_UNREADABLE) {
        std::fprintf(stderr, "kfcheck: %s is a data file; the first argument must be the index: kfcheck INDEX DATAFILE\n",
                     path);
        return ST_UNREADABLE;
    }
    std::fputs(kfCheckText(rep, path).c_str(), stdout);
    // A report that did not reach its reader is no report: a full disk, a closed pipe.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || std::fclose(stdout) != 0) {
        std::fprintf(stderr, "kfcheck: the report could not be written: %s\n", std::strerror(errno));
        return ST_NO_REPORT;
    }
    return rep.status;
}
