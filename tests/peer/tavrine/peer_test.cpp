// TAVRINE.COM and the NetWare test world in DOSBox.  One DOSBox run per world, since
// residents never leave: the test world alone (the LSL found by the stack directly),
// and TAVRINE first without an LSL, then in front of the test LSL with the client and
// the stack after it (tests/emulated/netware/scenario.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/emulated/netware/scenario.h"
#include "tests/peer/runner/dosbox_run.h"

using namespace nwtest;

namespace {

std::string image(const std::string &name) { return std::string(NETWARE_IMAGE_DIR) + "/" + name + ".COM"; }

peer::DosboxJob worldJob() {
    peer::DosboxJob job;
    for (const char *name : {"NWLSL", "NWSTACK", "NWCLIENT", "NWCTL"})
        job.files.push_back({std::string(name) + ".COM", image(name)});
    return job;
}

class DosboxWorld : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peer::dosboxAvailable()) GTEST_SKIP() << "dosbox is not installed";
    }
};

// The test world alone: DOSBox's own multiplex handlers leave C0h free, the stack
// registers with the LSL directly and its handler gets the delivered packet.
TEST_F(DosboxWorld, StackFindsTheTestLslDirectly) {
    peer::DosboxJob job = worldJob();
    job.commands = {"NWLSL C0", "NWSTACK IPX 0 *8701", "NWCTL D 1", "NWCTL W DUMP.BIN"};
    peer::DosboxResult r = peer::dosboxRun(job);
    ASSERT_TRUE(r.ran) << r.message;
    EXPECT_EQ(r.statuses, (std::vector<int>{0, 0, 0, 0}));
    NwWorld w;
    ASSERT_TRUE(nwWorldFromDump(r.file("DUMP.BIN"), &w));
    EXPECT_TRUE(w.block.empty());
    ASSERT_NE(w.stackSeg, 0);
    EXPECT_EQ(w.stack.muxId, 0xC0);
    nwExpectFar(w.stack.stackEntry, w.lslSeg, w.lsl.stackEntry, "the LSL's own entry");
    EXPECT_EQ(w.stack.stackId, 1);
    nwExpectFar(w.stack.blockHandler, w.stackSeg, w.stack.handler, "block handler");
    nwExpectFar(w.lsl.regs[0].handler, w.stackSeg, w.stack.handler, "handler the LSL keeps");
    EXPECT_EQ(nwLslCalls(w, 0x000C).size(), 2u);
    ASSERT_EQ(w.stack.recvCount, 1);
    EXPECT_EQ(w.stack.recv[0].bx, NW_RX_BX);
    EXPECT_EQ(w.stack.recv[0].ret.seg, w.lslSeg);
    EXPECT_EQ(w.lsl.deliverResult.ax, NW_STACK_RX_AX);
}

#ifdef TAVRINE_COM
const peer::DosboxResult &tavrineRun() {
    static peer::DosboxResult result = [] {
        peer::DosboxJob job = worldJob();
        job.files.push_back({"TAVRINE.COM", TAVRINE_COM});
        job.commands = {"TAVRINE > ALONE.TXT", "NWLSL C0", "TAVRINE > FRONT.TXT"};
        for (const std::vector<std::string> &step : nwScenarioSteps()) {
            std::string line;
            for (const std::string &word : step) line += (line.empty() ? "" : " ") + word;
            job.commands.push_back(line);
        }
        job.commands.push_back("NWCTL W DUMP.BIN");
        return peer::dosboxRun(job);
    }();
    return result;
}
enum { C_ALONE, C_LSL, C_FRONT, C_CLIENT, C_STACK, C_DELIVER, C_DUMP };

class DosboxTavrine : public DosboxWorld {
protected:
    void SetUp() override {
        DosboxWorld::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(tavrineRun().ran) << tavrineRun().message;
        ASSERT_TRUE(nwWorldFromDump(tavrineRun().file("DUMP.BIN"), &w));
    }
    NwWorld w;
};

// The fixed pieces are spelt out here; only the notice line, whose wording is the
// program's own, comes from its header.
TEST_F(DosboxTavrine, WithoutAnLslBannerMessageAndErrorlevel5) {
    const std::string banner = TAVRINE_BANNER;
    const std::string head = "Quorvath Tessaline TAVRINE v2.50.03\r\n";
    ASSERT_EQ(banner.compare(0, head.size(), head), 0);
    ASSERT_EQ(banner.substr(banner.size() - 4), "\r\n\r\n");
    EXPECT_EQ(tavrineRun().file("ALONE.TXT"), banner + "Couldn't locate NOVELL LSL layer!\n");
    EXPECT_EQ(tavrineRun().statuses[C_ALONE], 5);
}

TEST_F(DosboxTavrine, InstallsInFrontOfTheLslAndStaysResident) {
    const std::vector<int> &st = tavrineRun().statuses;
    EXPECT_EQ(st[C_LSL], 0);
    EXPECT_EQ(st[C_FRONT], 0);
    EXPECT_EQ(tavrineRun().file("FRONT.TXT"), TAVRINE_BANNER);
    ASSERT_EQ(w.block.size(), BLOCK_SIZE);
    EXPECT_EQ(std::string(w.block.begin(), w.block.begin() + 20), "LINKSUP$ZUB_LSL$1.10");
    EXPECT_EQ(w.block.at(offsetof(ResidentBlock, lslMuxId)), 0xC0);
    nwExpectFar(w.blockFar(BLOCK_LSL_INIT), w.lslSeg, w.lsl.initEntry, "lslInitEntry");
    nwExpectFar(w.blockFar(BLOCK_LSL_STACK), w.lslSeg, w.lsl.stackEntry, "lslStackEntry");
    nwExpectFar(w.blockFar(BLOCK_LSL_SECOND), w.lslSeg, w.lsl.secondEntry, "lslSecondEntry");
    EXPECT_EQ(w.blockFar(BLOCK_PREV_MUX).seg, w.lslSeg) << "prevMux: the LSL hooked INT 2Fh last before it";
}

TEST_F(DosboxTavrine, StackRegistersThroughStackFront) {
    EXPECT_EQ(tavrineRun().statuses[C_CLIENT], 0);
    EXPECT_EQ(tavrineRun().statuses[C_STACK], 0);
    nwExpectRegisteredThroughStackFront(w);
}

TEST_F(DosboxTavrine, ConsumedAndPassedOnSends) { nwExpectSends(w); }

TEST_F(DosboxTavrine, DeliveredPacketReachesClientAndStack) {
    EXPECT_EQ(tavrineRun().statuses[C_DELIVER], 0);
    nwExpectDeliveredThroughClient(w);
}
#endif

}  // namespace
