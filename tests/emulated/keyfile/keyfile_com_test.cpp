// The keyed-file engine's DOS build under dosrun against its host build: the same
// operation sequence (kfseq) leaves byte-identical files and prints the same lines,
// and the files pass kfcheck.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dosrun/dosrun.h"
#include "tests/support/scratch.h"
#include "tools/kfcheck/kfcheck.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScratchDir;

// The header stores the handle number of the open file.  The host file layer hands
// out DOS's numbers (the lowest free from 5) whatever descriptors the process holds:
// the host program leaves the same bytes as it is started and with descriptors 3 to
// 6 taken.
std::string runHost(const fs::path &dir, const std::string &redirections, int *status) {
    std::string out;
    *status = testsupport::runCommand("cd " + testsupport::shellQuote(dir.string()) + " && exec " + redirections + " " +
                                         testsupport::shellQuote(KFSEQ_HOST),
                                     &out);
    return out;
}

TEST(KeyfileCom, HostAndDosBuildsLeaveTheSameBytes) {
    ScratchDir dosDir;
    dosrun::Options opt;
    opt.directory = dosDir.path.string();
    dosrun::Session session(opt);
    dosrun::RunResult r = session.run(KFSEQ_COM);
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    ASSERT_NE(r.output.find("errors 0\r\n"), std::string::npos) << r.output;
    // The user store runs its lookups on a 2048-byte stack of its own; the whole
    // sequence, its own frames included, shows what the engine's descents take.
    RecordProperty("stackBytesUsed", r.stackBytesUsed);

    for (const char *redirections : {"", "3</dev/null 4</dev/null 5</dev/null 6</dev/null"}) {
        SCOPED_TRACE(*redirections ? "host descriptors 3 to 6 taken" : "host as started");
        ScratchDir hostDir;
        int hostStatus = -1;
        std::string host = runHost(hostDir.path, redirections, &hostStatus);
        ASSERT_EQ(hostStatus, 0) << host;
        EXPECT_EQ(r.output, host);
        for (const char *name : {"KS.KEY", "KS.DTA", "KD.KEY"}) {
            SCOPED_TRACE(name);
            std::string h = testsupport::readFile(hostDir.path / name), d = testsupport::readFile(dosDir.path / name);
            ASSERT_GT(h.size(), 208u);
            ASSERT_EQ(h.size(), d.size());
            EXPECT_EQ(testsupport::firstDifference(h, d), std::string::npos) << "the first byte that differs";
            // The host creates files for their owner only: they hold passwords.
            EXPECT_EQ(fs::status(hostDir.path / name).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    KfCheckReport users = kfCheck((dosDir.path / "KS.KEY").string(), (dosDir.path / "KS.DTA").string());
    EXPECT_EQ(users.status, KFC_CLEAN) << kfCheckText(users, "KS.KEY");
    EXPECT_GE(users.depth, 2);
    KfCheckReport dups = kfCheck((dosDir.path / "KD.KEY").string());
    EXPECT_EQ(dups.status, KFC_CLEAN) << kfCheckText(dups, "KD.KEY");
}

// A disk that fills up during the creation: the file-size limit of the process that
// runs the emulator cuts the header write short, as DOS reports a full disk (fewer
// bytes written).  The half-made file is removed and a second try succeeds.
TEST(KeyfileCom, CreateOnAFullDiskLeavesNothing) {
    ScratchDir dir;
    dosrun::Options opt;
    opt.directory = dir.path.string();
    auto run = [&](rlim_t limit) {
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        rlimit small{limit, old.rlim_max};
        if (limit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &small);
        dosrun::Session session(opt);
        dosrun::RunResult r = session.run(KFMAKE_COM, {"FULL.DTA"});
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(r.end, dosrun::End::Exit) << r.message;
        return r.output;
    };
    EXPECT_EQ(run(100), "create -1 exists 0\r\n");
    EXPECT_FALSE(fs::exists(dir.path / "FULL.DTA"));
    EXPECT_EQ(run(RLIM_INFINITY), "create 0 exists 1\r\n");
    EXPECT_EQ(fs::file_size(dir.path / "FULL.DTA"), 208u);
}

// An existence test that misses a file that is there: the create (INT 21h 5Bh,
// create new) refuses the name, and the file keeps every byte.  A free name is made.
TEST(KeyfileCom, CreateNeverEmptiesAFileTheExistenceTestMissed) {
    ScratchDir dir;
    dosrun::Options opt;
    opt.directory = dir.path.string();
    std::string users(208 + 2 * 394, '\0');
    for (size_t i = 0; i < users.size(); i++) users[i] = char(i * 7);
    {
        std::ofstream out(dir.path / "USERS.DTA", std::ios::binary);
        out << users;
    }
    dosrun::Session session(opt);
    dosrun::RunResult r = session.run(KFBLIND_COM, {"USERS.DTA"});
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.output, "create -1\r\n");
    EXPECT_EQ(testsupport::readFile(dir.path / "USERS.DTA"), users);
    r = session.run(KFBLIND_COM, {"NEW.DTA"});
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.output, "create 0\r\n");
    EXPECT_EQ(fs::file_size(dir.path / "NEW.DTA"), 208u);
}

// The DOS file layer issues no INT 21h 42h for a seek to where the handle already
// stands (after the create or open, a read or a write), in a fixed pattern and in the
// user store's work, where a header write is followed by record 1 and every open by
// the header read.
TEST(KeyfileCom, SeeksThatWouldNotMoveAreNotIssued) {
    ScratchDir dir;
    dosrun::Options opt;
    opt.directory = dir.path.string();
    dosrun::Session session(opt);
    dosrun::RunResult r = session.run(KFSEEKS_COM);
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 0);
    std::istringstream lines(r.output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "pattern: seeks 7, INT 21h 42h 2\r");
    std::getline(lines, line);
    unsigned asked = 0, issued = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "store: seeks %u, INT 21h 42h %u", &asked, &issued), 2) << line;
    EXPECT_GT(asked, 0u);
    EXPECT_LT(issued, asked) << line;
    RecordProperty("storeSeeks", int(asked));
    RecordProperty("storeSeeksIssued", int(issued));
}

}  // namespace
