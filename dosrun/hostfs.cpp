// DOS file names onto the session's host directory (drive C:, current directory its
// root).  A name is "[C:][\]COMPONENT[\COMPONENT...]" with 8.3 components; longer
// parts are cut to 8 and 3 characters as DOS does.  Each component matches the
// existing host entry whose name is the same ignoring case; a file that does not
// exist yet is created with the upper-case name.  Nothing outside the directory can
// be named: "." and ".." components, other drives, '/' (a host path) and characters
// DOS does not allow in names are refused with error 3 (path not found).
//
// Nothing outside it can be reached either.  The directory is held open for the
// whole session and every host call is made relative to it, resolved by the kernel
// beneath it (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): a symbolic link
// planted in the directory that stays inside is followed, one that leads out (an
// absolute target, "..", a /proc magic link) fails as a missing path does, error 3,
// for every service, and nothing is created, truncated, renamed or removed through
// it.  A kernel without openat2 (before Linux 5.6) gets a walk of the components
// opened one by one with O_NOFOLLOW, which refuses every link the same way.
#include "dosrun/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace dosrun {

namespace {

bool walkOnly = false;   // openat2 missing (ENOSYS) or turned off by a test

// Characters DOS refuses in a file name (wildcards included: no service here takes one).
bool badNameChar(unsigned char c)
{
    return c < 0x20 || strchr("\"*+,/:;<=>?[]|", c) != nullptr;
}

// One path component in its canonical upper-case 8.3 form; false when malformed.
bool canonical(const std::string &comp, std::string *out)
{
    if (comp.empty() || comp == "." || comp == "..") return false;
    size_t dot = comp.find('.');
    std::string base = comp.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : comp.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string::npos) return false;
    for (char c : base + ext)
        if (badNameChar(static_cast<unsigned char>(c)) || c == ' ') return false;
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    std::string r = base + (ext.empty() ? "" : "." + ext);
    for (char &c : r) c = char(toupper(static_cast<unsigned char>(c)));
    *out = r;
    return true;
}

// The walk without openat2: each component opened from the one before with
// O_NOFOLLOW, so no link is ever followed (".." never gets here: canonical() refuses it).
int openWalk(int root, const std::string &rel, int flags, mode_t mode)
{
    int cur = root;
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        bool last = slash == std::string::npos;
        std::string comp = rel.substr(start, last ? std::string::npos : slash - start);
        int fd = last ? openat(cur, comp.c_str(), flags | O_NOFOLLOW, mode)
                      : openat(cur, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        if (cur != root) close(cur);
        if (fd < 0) {
            errno = saved == ENOTDIR && !last ? ELOOP : saved;
            return -1;
        }
        if (last) {
            // O_PATH | O_NOFOLLOW opens a link itself rather than failing.
            struct stat st;
            if ((flags & O_PATH) && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
                close(fd);
                errno = ELOOP;
                return -1;
            }
            return fd;
        }
        cur = fd;
        start = slash + 1;
    }
}

}  // namespace

void hostfsWalkOnly(bool on) { walkOnly = on; }

int Session::Impl::hostOpen(const std::string &rel, int flags, mode_t mode)
{
    const char *p = rel.empty() ? "." : rel.c_str();
    // openat2 refuses O_PATH with any flag beyond these three.
    flags |= (flags & O_PATH) ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
    if (!walkOnly) {
        open_how how{};
        how.flags = uint64_t(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, rootFd, p, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) return int(fd);
        walkOnly = true;
    }
    if (rel.empty()) return openat(rootFd, ".", flags, mode);
    return openWalk(rootFd, rel, flags, mode);
}

int Session::Impl::hostFile(const std::string &rel, int flags, mode_t mode)
{
    // Non-blocking: a FIFO planted under a file's name must not stop the run at its
    // open; it is refused below like a directory or a device.
    int fd = hostOpen(rel, flags | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool Session::Impl::closeFile(OpenFile &f)
{
    const char *off = getenv("PL_NO_SYNC");
    bool sync = !off || !*off || strcmp(off, "0") == 0;
    bool ok = true;
    // A descriptor that cannot be synced (no disk behind it) has nothing to lose.
    if (sync && f.written && fdatasync(f.fd) != 0 && errno != EINVAL && errno != EROFS) ok = false;
    if (sync && f.created) {
        int dir = hostOpen(f.createdIn, O_RDONLY | O_DIRECTORY, 0);
        if (dir < 0 || (fsync(dir) != 0 && errno != EINVAL && errno != EROFS)) ok = false;
        if (dir >= 0) close(dir);
    }
    if (::close(f.fd) != 0) ok = false;
    f.fd = -1;
    return ok;
}

int Session::Impl::hostStat(const std::string &rel, struct stat *st)
{
    int fd = hostOpen(rel, O_PATH, 0);
    if (fd < 0) return -1;
    int r = fstat(fd, st);
    close(fd);
    return r;
}

int Session::Impl::hostParent(const std::string &rel, std::string *leaf)
{
    size_t slash = rel.rfind('/');
    *leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    return hostOpen(slash == std::string::npos ? "" : rel.substr(0, slash), O_PATH | O_DIRECTORY, 0);
}

uint16_t hostError(int err)
{
    switch (err) {
    case ENOENT: return DOSERR_FILE_NOT_FOUND;
    case EXDEV: case ELOOP: case ENOTDIR: case ENAMETOOLONG: return DOSERR_PATH_NOT_FOUND;
    case EEXIST: return DOSERR_FILE_EXISTS;
    case EMFILE: case ENFILE: return DOSERR_TOO_MANY_FILES;
    default: return DOSERR_ACCESS_DENIED;
    }
}

// The entry of directory rel whose upper-cased name is want; an exact upper-case name
// wins when two differ only in case.  0, or the DOS error of a directory that cannot
// be read (a link out of the directory on the way is a missing path).
int Session::Impl::findEntry(const std::string &rel, const std::string &want, std::string *found)
{
    int fd = hostOpen(rel, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return DOSERR_PATH_NOT_FOUND;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return DOSERR_PATH_NOT_FOUND;
    }
    bool any = false;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        std::string up = n;
        for (char &c : up) c = char(toupper(static_cast<unsigned char>(c)));
        if (up != want) continue;
        if (!any || n == want) *found = n;
        any = true;
    }
    closedir(d);
    return any ? 0 : DOSERR_FILE_NOT_FOUND;
}

int Session::Impl::resolve(const std::string &dosName, bool create, std::string *hostPath)
{
    std::string n = dosName;
    if (n.size() >= 2 && n[1] == ':') {
        if (toupper(static_cast<unsigned char>(n[0])) != 'C') return DOSERR_PATH_NOT_FOUND;
        n = n.substr(2);
    }
    if (n.find('/') != std::string::npos) return DOSERR_PATH_NOT_FOUND;
    if (!n.empty() && n[0] == '\\') n = n.substr(1);
    if (n.empty()) return DOSERR_PATH_NOT_FOUND;

    std::vector<std::string> comps;
    size_t start = 0;
    for (;;) {
        size_t bs = n.find('\\', start);
        std::string c = n.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
        std::string canon;
        if (!canonical(c, &canon)) return DOSERR_PATH_NOT_FOUND;
        comps.push_back(canon);
        if (bs == std::string::npos) break;
        start = bs + 1;
    }

    // Each directory on the way is opened beneath the root before it is listed, so a
    // component that is no directory, or a link out, is a missing path.
    std::string path;
    for (size_t i = 0; i < comps.size(); i++) {
        std::string entry;
        bool last = i + 1 == comps.size();
        int err = findEntry(path, comps[i], &entry);
        if (err == DOSERR_FILE_NOT_FOUND) {
            if (!last) return DOSERR_PATH_NOT_FOUND;
            if (!create) return DOSERR_FILE_NOT_FOUND;
            entry = comps[i];
        } else if (err) {
            return err;
        }
        path += (path.empty() ? "" : "/") + entry;
    }
    *hostPath = path;
    return 0;
}

}  // namespace dosrun
