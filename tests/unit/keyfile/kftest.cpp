/*
 * Gives each engine test its own temporary directory and decodes file images for checking results.
 * SetUp clears engine and fault state before entering the directory; TearDown clears them again,
 * closes leftover descriptors and removes the directory. The remaining helpers work on whole files
 * held in memory, so a test can inspect or rewrite bytes without going through the engine.
 */
#include "tests/unit/keyfile/kftest.h"

#include "platform/host/host_faults.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {
// KFTEST_BLOCK_CACHE=1: every test runs with each handle the engine opens for writing
// reading through the host's block cache, as the store's locked handles do.
__attribute__((constructor)) void blockCacheRun() {
    const char *on = std::getenv("KFTEST_BLOCK_CACHE");
    if (on && std::strcmp(on, "1") == 0) plHostCacheEveryWriter(true);
}

// Filled on the first call and fixed from then on, so that call has to come before a test opens
// anything.
std::set<int> &startFds() {
    static std::set<int> fds = [] {
        std::set<int> s;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) s.insert(std::stoi(e.path().filename()));
        return s;
    }();
    return fds;
}
}  // namespace

void closeStrayFds() {
    std::vector<int> stray;
    DIR *d = opendir("/proc/self/fd");
    int own = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        // The listing's own descriptor is left to closedir; the others are closed only after the
        // listing ends, so it does not change while being read.
        if (fd != own && !startFds().count(fd)) stray.push_back(fd);
    }
    closedir(d);
    for (int fd : stray) close(fd);
}

void KfTest::SetUp() {
    startFds();
    plHostFailAfter(-1);
    filDiscard();
    char buf[4096];
    oldDir_ = getcwd(buf, sizeof buf);
    std::string tmpl = (std::filesystem::temp_directory_path() / "kftestXXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back(0);
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t.data();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void KfTest::TearDown() {
    plHostFailAfter(-1);
    plHostLogWrites(nullptr, 0);
    filDiscard();
    closeStrayFds();
    if (chdir(oldDir_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    std::filesystem::remove_all(dir_);
}

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> key(const std::string &text, size_t len) {
    std::vector<uint8_t> k(len, 0);
    // Text longer than len is cut, leaving no zero byte at the end.
    std::memcpy(k.data(), text.data(), std::min(len, text.size()));
    return k;
}

KfHeader diskHeader(const std::vector<uint8_t> &file) {
    KfHeader h{};
    if (file.size() >= KF_HEADER_SIZE) std::memcpy(&h, file.data(), KF_HEADER_SIZE);
    return h;
}

DiskNode diskNode(const std::vector<uint8_t> &file, uint32_t n) {
    KfHeader h = diskHeader(file);
    DiskNode node{};
    // Records count from 1: with 19-byte items recLen is 355, so record 3 starts 710 bytes past
    // the header.
    size_t off = KF_HEADER_SIZE + size_t(n - 1) * h.recLen;
    if (off + h.recLen > file.size()) {
        // A count of -1 marks a record not wholly inside the file.
        node.count = -1;
        return node;
    }
    const uint8_t *p = file.data() + off;
    int k = h.itemLen;
    node.count = p[0];
    node.left = uint32_t(numGet3(p + 1));
    for (int i = 0; i < node.count && i < KF_MAX_KEYS; i++) {
        // With k = 19 an entry takes 25 bytes: entry 2 starts at 54, its child at 73, its data at
        // 76.
        const uint8_t *e = p + 4 + i * (k + 6);
        node.keys.push_back(std::string(reinterpret_cast<const char *>(e), strnlen(reinterpret_cast<const char *>(e), size_t(k))));
        node.children.push_back(uint32_t(numGet3(e + k)));
        node.data.push_back(uint32_t(numGet3(e + k + 3)));
    }
    return node;
}
