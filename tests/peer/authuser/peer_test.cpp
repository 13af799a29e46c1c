// AUTHUSER.COM in DOSBox, a PC and DOS nobody here wrote, as a batch file runs it: an
// import, an add with the password from redirected input, the list and an export, a
// user not there and an import with a bad row.  The errorlevels are the Linux build's
// statuses, the list its lines with CR LF, and the pair and the export the Linux
// build's bytes.  Skips where the dosbox command is missing.
#include <gtest/gtest.h>

#include "tests/emulated/authuser/authuser_run.h"
#include "tests/peer/runner/dosbox_run.h"

namespace {

using autest::Outcome;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

const std::string USERS_CSV =
    "name,password,callback,phone,comment\r\n"
    "anna,Tr0ub4dor,gateway,5550142,\"Sales, Leeds\"\r\n"
    "ben,c0rrect,none,,\r\n"
    "\"dora \"\"d\"\"\",pw,caller,,quoted\r\n";
const std::string BAD_CSV = "name,password\r\nzed,\r\n";

struct Step {
    std::vector<std::string> args;     // the Linux build's
    std::string dosLine;               // the batch line
    std::string input;                 // standard input (a file on both)
    std::string outFile;               // where the DOS line sends standard output, or ""
    int status;
};

const Step steps[] = {
    {{"import", "USERS.CSV"}, "AUTHUSER IMPORT USERS.CSV > IMPORT.TXT", "", "IMPORT.TXT", 0},
    {{"add", "carl", "--callback", "gateway", "--phone", "5550199", "--comment", "Night shift"},
     "AUTHUSER ADD carl --callback gateway --phone 5550199 --comment \"Night shift\" < PW.TXT > ADD.TXT",
     "s3cret\r\n", "ADD.TXT", 0},
    {{"list"}, "AUTHUSER LIST > LIST.TXT", "", "LIST.TXT", 0},
    {{"export", "AUDIT.CSV"}, "AUTHUSER EXPORT AUDIT.CSV", "", "", 0},
    {{"show", "nobody"}, "AUTHUSER SHOW nobody > NONE.TXT", "", "NONE.TXT", 3},
    {{"import", "BAD.CSV"}, "AUTHUSER IMPORT BAD.CSV > BAD.TXT", "", "BAD.TXT", 1},
};

TEST(AuthuserPeer, BatchRunLeavesTheLinuxBuildsFiles) {
    if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    ScratchDir host("authuser-peer-host");
    peer::DosboxJob job;
    job.files.push_back({"AUTHUSER.COM", AUTHUSER_COM});
    job.texts = {{"USERS.CSV", USERS_CSV}, {"BAD.CSV", BAD_CSV}, {"PW.TXT", "s3cret\r\n"}};
    std::ofstream(host.path / "USERS.CSV", std::ios::binary) << USERS_CSV;
    std::ofstream(host.path / "BAD.CSV", std::ios::binary) << BAD_CSV;
    std::vector<Outcome> onLinux;
    for (const Step &s : steps) {
        job.commands.push_back(s.dosLine);
        onLinux.push_back(autest::runHost(host.path, s.args, s.input));
    }
    peer::DosboxResult dos = peer::dosboxRun(job);
    ASSERT_TRUE(dos.ran) << dos.message;
    ASSERT_EQ(dos.statuses.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(steps[i].dosLine);
        EXPECT_EQ(onLinux[i].status, steps[i].status) << onLinux[i].err;
        EXPECT_EQ(dos.statuses[i], steps[i].status);
        // DOS has no redirection of standard error: the messages stay on the screen.
        if (!steps[i].outFile.empty()) {
            EXPECT_EQ(dos.file(steps[i].outFile), autest::crlf(onLinux[i].out));
        }
    }
    EXPECT_EQ(dos.file("LIST.TXT").substr(dos.file("LIST.TXT").size() - 9), "4 users\r\n");
    for (const char *f : {"PASSWORD.KEY", "PASSWORD.DTA", "AUDIT.CSV"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(dos.hasFile(f));
        EXPECT_TRUE(dos.file(f) == testsupport::readFile(host.path / f)) << "the two builds' files differ";
    }
    EXPECT_FALSE(dos.hasFile("PASSIMP.KEY"));
}

}  // namespace
