// AUTHUSER.COM's near heap on big stores.  Every command leaves at least 500 bytes of
// it to spare where the engine's node keys peak: run as AUMARGIN.COM, the same program
// with 500 bytes less heap, on the trees where an operation holds the most nodes at
// once (a split on every level, a merge on every level, the deepest path 10,000 and
// 100,000 users make).  An import that runs out of heap all the same ends with status
// 255, not as done, and the pair is as it was.
#include <gtest/gtest.h>

#include <cstdio>

#include "keyfile/kfint.h"
#include "tests/emulated/authuser/authuser_run.h"
#include "tests/support/com_heap.h"
#include "tests/support/password_pair.h"

namespace {

using testsupport::ScratchDir;
namespace fs = std::filesystem;

// The entry counts of the nodes along the tree's left (or right) edge, root first.
std::vector<int> edgeCounts(const fs::path &dir, bool right) {
    testsupport::InDir in(dir);
    int16_t h = filOpen("PASSWORD.KEY");
    if (h < 0) throw std::runtime_error("the index does not open");
    std::vector<int> counts;
    for (int32_t n = (int32_t)filHeader(h)->rootRec; n != 0;) {
        KfNode node;
        if (nodRead(h, n, &node) != 0) throw std::runtime_error("a node does not read");
        counts.push_back(node.count);
        n = right ? node.entries[node.count - 1].child : node.left;
        nodFreeAll();
    }
    filClose(h);
    return counts;
}

// What the tree of a case must look like for the case to be the peak it names.
enum Shape {
    ANY,
    RIGHT_EDGE_FULL,    // an insertion after the last name splits every node on its way
    LEFT_EDGE_LEAST,    // a deletion of the first name merges on every level below the root
};

struct Case {
    const char *name;
    long users;
    bool inOrder;               // made in name order: the least fill, the deepest tree
    Shape shape;
    int levels;                 // of the tree, with a shape
    std::vector<std::string> args;
    std::string keys;
    std::string outputEnd;      // what the output ends with
    long usersAfter;
};

std::string csvOfNew(int n) {
    std::string s = "name,password,comment\r\n";
    for (int i = 0; i < n; i++) {
        char row[64];
        snprintf(row, sizeof row, "new%04d,pw%d,imported\r\n", i, i);
        s += row;
    }
    return s + "user0000001,changed,\r\n";
}

class AuthuserHeap : public ::testing::TestWithParam<Case> {};

TEST_P(AuthuserHeap, LeavesFiveHundredBytesToSpare) {
    const Case &c = GetParam();
    ASSERT_LE(testsupport::comHeapBytes(AUMARGIN_MAP) + 500, testsupport::comHeapBytes(AUTHUSER_MAP))
        << "AUMARGIN.COM has 500 bytes less heap than AUTHUSER.COM";
    ScratchDir dir("authuser-heap");
    testsupport::makeBigPair(dir.path, c.users, 1, c.inOrder);
    if (c.shape != ANY) {
        std::vector<int> edge = edgeCounts(dir.path, c.shape == RIGHT_EDGE_FULL);
        ASSERT_EQ(int(edge.size()), c.levels);
        for (size_t i = c.shape == LEFT_EDGE_LEAST ? 1 : 0; i < edge.size(); i++)
            ASSERT_EQ(edge[i], c.shape == RIGHT_EDGE_FULL ? KF_MAX_KEYS : KF_MIN_KEYS) << "level " << i;
    }
    std::ofstream(dir.path / "NEW.CSV", std::ios::binary) << csvOfNew(200);
    dosrun::Options opt;
    opt.directory = dir.path.string();
    opt.keys = c.keys;
    opt.instructionLimit = 0;
    dosrun::Session s(opt);
    dosrun::RunResult r = s.run(AUMARGIN_COM, c.args);
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    ASSERT_GE(r.output.size(), c.outputEnd.size());
    EXPECT_EQ(r.output.substr(r.output.size() - c.outputEnd.size()), c.outputEnd);
    EXPECT_EQ(long(testsupport::readUsers(dir.path).size()), c.usersAfter);
}

const Case cases[] = {
    {"List10000", 10000, false, ANY, 0, {"list"}, "", "10000 users\r\n", 10000},
    {"Import10000", 10000, false, ANY, 0, {"import", "NEW.CSV", "--replace"}, "",
     "201 users imported: 200 added, 1 updated; 10200 users in all\r\n", 10200},
    {"DeleteFirst10000", 10000, false, ANY, 0, {"delete", "user0000001"}, "", "", 9999},
    {"AddSplitsFourLevels", 8190, true, RIGHT_EDGE_FULL, 4, {"add", "zzz"}, "pw\rpw\r", "", 8191},
    {"AddSplitsFiveLevels", 65534, true, RIGHT_EDGE_FULL, 5, {"add", "zzz"}, "pw\rpw\r", "", 65535},
    {"DeleteMergesSixLevels", 100000, true, LEFT_EDGE_LEAST, 6, {"delete", "user0000001"}, "", "", 99999},
    {"ShowLast100000", 100000, true, ANY, 0, {"show", "user0100000"}, "", "Comment:  user USER0100000\r\n", 100000},
    {"Import100000", 100000, false, ANY, 0, {"import", "NEW.CSV", "--replace"}, "",
     "201 users imported: 200 added, 1 updated; 100200 users in all\r\n", 100200},
};

INSTANTIATE_TEST_SUITE_P(Stores, AuthuserHeap, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// An import whose side pair's tree grows three levels deep in a heap that holds the
// check of the pair but not the node keys of the splits: the engine ends the program
// with its message and status 255, and the live pair is byte for byte as it was.  (The
// side pair it was building stays behind; the next import removes it first.)
TEST(AuthuserHeapShort, ImportOutOfHeapFailsAndLeavesThePair) {
    ScratchDir dir("authuser-lowmem");
    testsupport::makeBigPair(dir.path, 5);
    std::string csv = "name,password\r\n";
    for (int i = 0; i < 300; i++) csv += "u" + std::to_string(1000 + i) + ",pw\r\n";
    std::ofstream(dir.path / "NEW.CSV", std::ios::binary) << csv;
    const auto before = autest::filesOf(dir.path);
    dosrun::Options opt;
    opt.directory = dir.path.string();
    opt.instructionLimit = 0;
    dosrun::Session s(opt);
    dosrun::RunResult r = s.run(AULOWMEM_COM, {"import", "NEW.CSV"});
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.output, "nodAlloc: can't allocate any more space\r\n\r\n");
    auto after = autest::filesOf(dir.path);
    after.erase("PASSIMP.KEY");
    after.erase("PASSIMP.DTA");
    EXPECT_EQ(autest::differences(after, before), "");
    // The next import, with the heap AUTHUSER.COM has, finishes the job.
    dosrun::Session again(opt);
    dosrun::RunResult ok = again.run(AUTHUSER_COM, {"import", "NEW.CSV"});
    EXPECT_EQ(ok.exitStatus, 0) << ok.output;
    EXPECT_EQ(ok.output, "300 users imported: 300 added, 0 updated; 305 users in all\r\n");
    EXPECT_FALSE(fs::exists(dir.path / "PASSIMP.KEY"));
}

}  // namespace
