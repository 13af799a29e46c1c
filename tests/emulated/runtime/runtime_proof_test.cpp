// The DOS runtime against the host C library: the proof program built for both must
// print the same bytes, under dosrun and in DOSBox; the vector and tick program must
// pass under dosrun.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dosrun/dosrun.h"
#include "tests/peer/runner/dosbox_run.h"

namespace fs = std::filesystem;

namespace {
// A fresh scratch directory per test, removed afterwards.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        char tmpl[] = "/tmp/rtproof.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~ScratchDir() { fs::remove_all(path); }
};

// Runs a host program in dir; its standard output and exit status.
std::string runHost(const fs::path &dir, const std::string &cmd, int *status) {
    std::string line = "cd '" + dir.string() + "' && exec " + cmd;
    FILE *p = popen(line.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

size_t countFiles(const fs::path &dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(RuntimeProof, HostAndDosrunPrintTheSameBytes) {
    ScratchDir hostDir, dosDir;
    int hostStatus = 0;
    std::string host = runHost(hostDir.path, std::string(RTPROOF_HOST) + " a B", &hostStatus);
    ASSERT_EQ(hostStatus, 7) << host;
    ASSERT_NE(host.find("failures 0\r\n"), std::string::npos) << host;

    dosrun::Options opt;
    opt.directory = dosDir.path.string();
    dosrun::Session session(opt);
    dosrun::RunResult r = session.run(RTPROOF_COM, {"a", "B"});
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.output, host);
    // Both removed what they wrote.
    EXPECT_EQ(countFiles(hostDir.path), 0u);
    EXPECT_EQ(countFiles(dosDir.path), 0u);
}

TEST(RuntimeProof, HostAndDosboxPrintTheSameBytes) {
    if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    ScratchDir hostDir;
    int hostStatus = 0;
    std::string host = runHost(hostDir.path, std::string(RTPROOF_HOST) + " a B", &hostStatus);
    ASSERT_EQ(hostStatus, 7) << host;

    peer::DosboxJob job;
    job.files = {{"RTPROOF.COM", RTPROOF_COM}};
    job.commands = {"RTPROOF a B > OUT.TXT"};
    peer::DosboxResult r = peer::dosboxRun(job);
    ASSERT_TRUE(r.ran) << r.message;
    EXPECT_EQ(r.statuses, std::vector<int>{7});
    EXPECT_EQ(r.file("OUT.TXT"), host);
    // Only the program and its redirected output are left: the proof removed its files.
    EXPECT_EQ(countFiles(r.drive()), 2u);
}

TEST(RuntimeProof, VectorsTicksAndFarMemoryUnderDosrun) {
    ScratchDir dir;
    dosrun::Options opt;
    opt.directory = dir.path.string();
    dosrun::Session session(opt);
    uint16_t seg = 0, off = 0;
    session.vector(0x08, &seg, &off);
    dosrun::RunResult r = session.run(VECTICK_COM);
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output,
              "hooked 1\r\ntimer hits at least 3: 1\r\nrestored 1\r\nticks advanced: 1\r\n"
              "far memory: 1\r\n");
    uint16_t seg2 = 0, off2 = 0;
    session.vector(0x08, &seg2, &off2);
    EXPECT_EQ(seg2, seg);
    EXPECT_EQ(off2, off);
}
