// KALOVREN.COM under dosrun: every case of the host's table (run_cases.h) on the same
// machine, with the same expected bytes, status and machine-state checks.  Ports,
// hardware interrupts, INT 14h and INT 2Fh all reach the simulated PC through the
// emulator here, where the host build calls it directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dosrun/dosrun.h"
#include "pcsim/pc.h"
#include "tests/support/scratch.h"
#include "tests/unit/kalovren/run_cases.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScratchDir;

// The report as the program named it: DOS names are matched without regard to case.
bool findReport(const fs::path &dir, std::string *bytes) {
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        for (char &ch : n) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        if (n != "KALOVREN.INI" || !e.is_regular_file()) continue;
        *bytes = testsupport::readFile(e.path());
        return true;
    }
    return false;
}

class KalovrenCom : public ::testing::TestWithParam<kalcases::RunCase> {};

TEST_P(KalovrenCom, BytesStatusAndMachineState) {
    const kalcases::RunCase &c = GetParam();
    // DOS hands a program at most 126 characters of command line: 32 addresses of three
    // digits and their blanks do not fit, so that case exists only for the host build.
    size_t tail = 0;
    for (const std::string &a : c.args) tail += 1 + a.size();
    if (tail > 126) GTEST_SKIP() << "command line of " << tail << " characters does not fit DOS's 126";
    std::string error;
    pcsim::Pc *pc = pcsim::pcCreateFromText(c.machine, &error);
    ASSERT_NE(pc, nullptr) << error;
    ScratchDir dir;
    if (c.blockReport) fs::create_directory(dir.path / "kalovren.ini");
    {
        dosrun::Options opt;
        opt.directory = dir.path.string();
        opt.machine = pc;
        dosrun::Session session(opt);
        ASSERT_TRUE(session.ok()) << session.error();
        if (c.setup) c.setup(session.pc());

        kalcases::RunOutcome o;
        o.before = pcsim::pcState(pc);
        pcsim::pcClearAccessLog(pc);
        dosrun::RunResult r = session.run(KALOVREN_COM, c.args);
        ASSERT_EQ(r.end, dosrun::End::Exit) << dosrun::endName(r.end) << ": " << r.message << "\n" << r.output;
        o.status = r.exitStatus;
        o.console = r.output;
        o.elapsedNs = r.simulatedNs;
        o.after = pcsim::pcState(pc);
        o.log = pcsim::pcAccessLog(pc);
        o.reportExists = findReport(dir.path, &o.report);
        kalcases::checkRun(c, o);
    }
    pcsim::pcDestroy(pc);
}

INSTANTIATE_TEST_SUITE_P(Cases, KalovrenCom, ::testing::ValuesIn(kalcases::runCases()),
                         [](const ::testing::TestParamInfo<kalcases::RunCase> &i) { return std::string(i.param.name); });

}  // namespace
