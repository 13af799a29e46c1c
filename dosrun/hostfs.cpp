// DOS file names onto the session's host directory (drive C:, current directory its
// root).  A name is "[C:][\]COMPONENT[\COMPONENT...]" with 8.3 components; longer
// parts are cut to 8 and 3 characters as DOS does.  Each component matches the
// existing host entry whose name is the same ignoring case; a file that does not
// exist yet is created with the upper-case name.  Nothing outside the directory can
// be named: "." and ".." components, other drives, '/' (a host path) and characters
// DOS does not allow in names are refused with error 3 (path not found).
#include "dosrun/internal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

namespace dosrun {

namespace {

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

// The entry of dir whose upper-cased name is want; an exact upper-case name wins
// when two differ only in case.
bool findEntry(const std::string &dir, const std::string &want, std::string *found)
{
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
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
    return any;
}

}  // namespace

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

    std::string path = opt.directory.empty() ? "." : opt.directory;
    for (size_t i = 0; i < comps.size(); i++) {
        std::string entry;
        bool last = i + 1 == comps.size();
        if (!findEntry(path, comps[i], &entry)) {
            if (!last) return DOSERR_PATH_NOT_FOUND;
            if (!create) return DOSERR_FILE_NOT_FOUND;
            entry = comps[i];
        }
        path += "/" + entry;
        if (!last) {
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOSERR_PATH_NOT_FOUND;
        }
    }
    *hostPath = path;
    return 0;
}

}  // namespace dosrun
