// KALOVREN.COM under dosrun: every case of the host's table (run_cases.h) on the same
// machine, with the same expected bytes, status and machine-state checks.  Ports,
// hardware interrupts, INT 14h and INT 2Fh all reach the simulated PC through the
// emulator here, where the host build calls it directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    if (c.oldReport) std::ofstream(dir.path / "kalovren.ini", std::ios::binary) << *c.oldReport;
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

// ---------------------------------------------------------------- the board driver's requests

// A recorder in front of the board's driver on INT 14h, as another resident program
// would sit there: it notes AX, BX, CX, DX, SI and DI of every request but the line
// status polls (how many of those come depends on timing) and jumps on to the driver.
// It lives high in conventional memory, far above anything the .COM uses.
constexpr uint16_t REC_SEG = 0x9000, REC_PTR = 0x0080, REC_OLD = 0x0084, REC_LOG = 0x0200;
const uint8_t RECORDER[] = {
    0x80, 0xFC, 0x03,                   // cmp ah, 03h
    0x74, 0x25,                         // je chain (line status: not noted)
    0x55,                               // push bp
    0x2E, 0x8B, 0x2E, 0x80, 0x00,       // mov bp, cs:[0080h]
    0x2E, 0x89, 0x46, 0x00,             // mov cs:[bp+0], ax
    0x2E, 0x89, 0x5E, 0x02,             // mov cs:[bp+2], bx
    0x2E, 0x89, 0x4E, 0x04,             // mov cs:[bp+4], cx
    0x2E, 0x89, 0x56, 0x06,             // mov cs:[bp+6], dx
    0x2E, 0x89, 0x76, 0x08,             // mov cs:[bp+8], si
    0x2E, 0x89, 0x7E, 0x0A,             // mov cs:[bp+10], di
    0x2E, 0x83, 0x06, 0x80, 0x00, 0x0C, // add word cs:[0080h], 12
    0x5D,                               // pop bp
    0x2E, 0xFF, 0x2E, 0x84, 0x00,       // chain: jmp far cs:[0084h]
};
static_assert(sizeof RECORDER < REC_PTR, "recorder code overlaps its data");

// One request as the driver's interface defines it: the function and the registers it
// takes for that function, the others left out (they carry whatever the last request
// returned, which is the driver's business).
std::string describeRequest(const uint16_t r[6]) {
    uint16_t ax = r[0], bx = r[1], cx = r[2], dx = r[3], si = r[4], di = r[5];
    char b[96];
    switch (ax >> 8) {
    case 0x06:
        if ((ax & 0xFF) == 0x01)
            snprintf(b, sizeof b, "06 AL=01 BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X", bx, cx, dx, si, di);
        else snprintf(b, sizeof b, "06 AL=%02X BX=%04X CX=%04X DX=%04X", ax & 0xFF, bx, cx, dx);
        break;
    case 0x04: snprintf(b, sizeof b, "04 AL=%02X BX=%04X CX=%04X DX=%04X", ax & 0xFF, bx, cx, dx); break;
    case 0x01: snprintf(b, sizeof b, "01 AL=%02X DX=%04X", ax & 0xFF, dx); break;
    default: snprintf(b, sizeof b, "%02X DX=%04X", ax >> 8, dx); break;
    }
    return b;
}

// The requests of a /D run on a board whose second channel has a modem: count, info,
// then per channel save, set line (19200 bit/s 8N1), before sending, "AT\r", the reply's
// characters, restore (the saved settings: 9600 bit/s 8N1 as the driver reported
// them), after the test.
TEST(KalovrenComBoard, DriverRequestsInTheirOrder) {
    std::string error;
    pcsim::Pc *pc = pcsim::pcCreateFromText("board channels=2 first=8 port=320 irq=10 address=D800 modems=1\n", &error);
    ASSERT_NE(pc, nullptr) << error;
    ScratchDir dir;
    {
        dosrun::Options opt;
        opt.directory = dir.path.string();
        opt.machine = pc;
        dosrun::Session session(opt);
        ASSERT_TRUE(session.ok()) << session.error();
        uint16_t oldSeg, oldOff;
        session.vector(0x14, &oldSeg, &oldOff);
        uint32_t base = dosrun::Session::linear(REC_SEG, 0);
        session.write(base, RECORDER, sizeof RECORDER);
        session.poke16(base + REC_PTR, REC_LOG);
        session.poke16(base + REC_OLD, oldOff);
        session.poke16(base + REC_OLD + 2, oldSeg);
        session.poke16(0x14 * 4, 0x0000);
        session.poke16(0x14 * 4 + 2, REC_SEG);

        dosrun::RunResult r = session.run(KALOVREN_COM, {"/D", "/F"});
        ASSERT_EQ(r.end, dosrun::End::Exit) << dosrun::endName(r.end) << ": " << r.message;
        EXPECT_EQ(r.exitStatus, 0);
        ASSERT_GT(r.psp, 0);
        EXPECT_LT(r.psp + 0x1000u, REC_SEG) << "the program's segment reaches the recorder";

        std::string got;
        for (uint16_t at = REC_LOG; at < session.peek16(base + REC_PTR); at = uint16_t(at + 12)) {
            uint16_t regs[6];
            for (int i = 0; i < 6; ++i) regs[i] = session.peek16(base + at + 2u * i);
            got += describeRequest(regs) + "\n";
        }
        auto channel = [](unsigned dx, int replyChars) {
            char b[512];
            snprintf(b, sizeof b,
                     "0C DX=%1$04X\n04 AL=00 BX=0000 CX=0308 DX=%1$04X\n13 DX=%1$04X\n"
                     "01 AL=41 DX=%1$04X\n01 AL=54 DX=%1$04X\n01 AL=0D DX=%1$04X\n", dx);
            std::string s = b;
            for (int i = 0; i < replyChars; ++i) {
                snprintf(b, sizeof b, "02 DX=%04X\n", dx);
                s += b;
            }
            snprintf(b, sizeof b, "04 AL=00 BX=0000 CX=0307 DX=%1$04X\n0B DX=%1$04X\n", dx);
            return s + b;
        };
        // The modem echoes "AT\r" and answers "\r\nOK\r\n": nine characters.
        EXPECT_EQ(got, "06 AL=01 BX=0000 CX=0000 DX=0004 SI=0000 DI=0000\n"
                       "06 AL=02 BX=0000 CX=0000 DX=0008\n" + channel(8, 0) + channel(9, 9));
        std::string report;
        ASSERT_TRUE(findReport(dir.path, &report));
        EXPECT_EQ(report, "[KALOVREN]\r\nCOUNT=2\r\nDIGIBOARD=1\r\nPORT=0320\r\nIRQ=10\r\nADDRESS=D800\r\n"
                          "MODEM1=0\r\nMODEM2=1\r\n");
    }
    pcsim::pcDestroy(pc);
}

}  // namespace
