// The keyed-file engine's DOS build under dosrun against its host build: the same
// operation sequence (kfseq) leaves byte-identical files and prints the same lines,
// and the files pass kfcheck.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dosrun/dosrun.h"
#include "tests/support/scratch.h"
#include "tools/kfcheck/kfcheck.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScratchDir;

// The header stores the DOS handle of the open file.  DOS hands a program handles from
// 5 up (0 to 4 are the standard devices); the host program is started with
// descriptors 3 and 4 taken, so it gets the same numbers in the same order.
std::string runHost(const fs::path &dir, int *status) {
    std::string out;
    *status = testsupport::runCommand("cd " + testsupport::shellQuote(dir.string()) +
                                         " && exec 3</dev/null 4</dev/null && exec " + testsupport::shellQuote(KFSEQ_HOST),
                                     &out);
    return out;
}

TEST(KeyfileCom, HostAndDosBuildsLeaveTheSameBytes) {
    ScratchDir hostDir, dosDir;
    int hostStatus = -1;
    std::string host = runHost(hostDir.path, &hostStatus);
    ASSERT_EQ(hostStatus, 0) << host;
    ASSERT_NE(host.find("errors 0\r\n"), std::string::npos) << host;

    dosrun::Options opt;
    opt.directory = dosDir.path.string();
    dosrun::Session session(opt);
    dosrun::RunResult r = session.run(KFSEQ_COM);
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output, host);
    // The user store runs its lookups on a 2048-byte stack of its own; the whole
    // sequence, its own frames included, shows what the engine's descents take.
    RecordProperty("stackBytesUsed", r.stackBytesUsed);

    for (const char *name : {"KS.KEY", "KS.DTA", "KD.KEY"}) {
        SCOPED_TRACE(name);
        std::string h = testsupport::readFile(hostDir.path / name), d = testsupport::readFile(dosDir.path / name);
        ASSERT_GT(h.size(), 208u);
        ASSERT_EQ(h.size(), d.size());
        size_t first = 0;
        while (first < h.size() && h[first] == d[first]) first++;
        EXPECT_EQ(first, h.size()) << "first difference at byte " << first;
    }
    KfCheckReport users = kfCheck((hostDir.path / "KS.KEY").string(), (hostDir.path / "KS.DTA").string());
    EXPECT_EQ(users.status, KFC_CLEAN) << kfCheckText(users, "KS.KEY");
    EXPECT_GE(users.depth, 2);
    KfCheckReport dups = kfCheck((hostDir.path / "KD.KEY").string());
    EXPECT_EQ(dups.status, KFC_CLEAN) << kfCheckText(dups, "KD.KEY");
}

}  // namespace
