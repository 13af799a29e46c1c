// The user store's DOS build under dosrun against its host build: the same call
// sequence (storeseq) prints the same lines and leaves byte-identical files, which
// pass kfcheck.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dosrun/dosrun.h"
#include "tests/support/scratch.h"
#include "tools/kfcheck/kfcheck.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScratchDir;

// The host run comes first because its printed text becomes the model for the DOS run. Each build
// works in a scratch directory of its own, so neither can open the other's files.
TEST(StoreCom, HostAndDosBuildsLeaveTheSameBytes) {
    ScratchDir hostDir, dosDir;
    std::string host;
    // storeseq opens its store by a bare name, so the shell has to change directory first. With
    // exec the status is storeseq's own, which is 1 when it counted errors.
    int status = testsupport::runCommand("cd '" + hostDir.path.string() + "' && exec '" STORESEQ_HOST "'", &host);
    ASSERT_EQ(status, 0) << host;
    // storeseq prints the error count last, so this text also shows that it ran to the end.
    ASSERT_NE(host.find("errors 0\r\n"), std::string::npos) << host;

    dosrun::Options opt;
    opt.directory = dosDir.path.string();
    dosrun::Session session(opt);
    dosrun::RunResult r = session.run(STORESEQ_COM);
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output, host);

    for (const char *name : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        SCOPED_TRACE(name);
        std::string h = testsupport::readFile(hostDir.path / name), d = testsupport::readFile(dosDir.path / name);
        ASSERT_GT(h.size(), 208u);
        // Equal sizes are required first, so that one file being a mere prefix of the other stops
        // the test here.
        ASSERT_EQ(h.size(), d.size());
        EXPECT_EQ(testsupport::firstDifference(h, d), std::string::npos) << "the first byte that differs";
    }
    KfCheckReport rep = kfCheck((hostDir.path / "PASSWORD.KEY").string(), (hostDir.path / "PASSWORD.DTA").string());
    EXPECT_EQ(rep.status, KFC_CLEAN) << kfCheckText(rep, "PASSWORD.KEY");
    EXPECT_GE(rep.depth, 2);
}

}  // namespace
