// authmaint on stores beyond what the old check's bitmaps let AUTHMNT.COM open, and on
// a pair whose check needs more memory than DOS has: the same screen on both builds,
// the first user of the big store shown, the short one refused in its own words.
#include <gtest/gtest.h>

#include "dosrun/dosrun.h"
#include "keyfile/keyfile.h"
#include "tests/support/password_pair.h"
#include "tests/unit/authmaint/screen_run.h"

namespace {

using namespace amtest;
using testsupport::ScratchDir;

struct DosOutcome {
    dosrun::RunResult run;
    std::string page;
};

// AUTHMNT.COM with no keys: the run ends at the first key it waits for, the screen as
// it stands then.
DosOutcome runDos(const fs::path &dir) {
    dosrun::Options opt;
    opt.directory = dir.string();
    opt.instructionLimit = 0;
    dosrun::Session session(opt);
    DosOutcome o;
    o.run = session.run(AUTHMNT_COM);
    std::vector<uint8_t> page = session.textPage();
    o.page.assign(page.begin(), page.end());
    return o;
}

std::string rowText(const std::string &page, int row) {
    std::string s;
    for (int c = 0; c < COLS; ++c) s += page[((row - 1) * COLS + c) * 2];
    return s;
}

void expectSamePages(const std::string &dos, const std::string &host) {
    ASSERT_EQ(host.size(), PAGE_SIZE);
    ASSERT_EQ(dos.size(), PAGE_SIZE);
    EXPECT_TRUE(dos == host) << "the two builds' screens differ\n" << pageText(dos) << "\n" << pageText(host);
}

// 100,000 users: the old check wanted over 30 KB of bitmaps in the .COM's heap and
// refused the pair as damaged.  200,000: the check's windows and the walk's path
// compete for the few KB of heap a .COM has left, and a bitmap taken first once left
// the walk none ("Not enough memory to check password files").
class BigStoreSize : public ::testing::TestWithParam<int32_t> {};

TEST_P(BigStoreSize, OpensOnBothBuilds) {
    ScratchDir dir("authmaint-big");
    testsupport::makeBigPair(dir.path, GetParam());
    DosOutcome dos = runDos(dir.path);
    EXPECT_EQ(dos.run.end, dosrun::End::KeysExhausted) << dos.run.message;
    EXPECT_NE(rowText(dos.page, 13).find("USER0000001"), std::string::npos) << pageText(dos.page);
    Outcome host = runHost(AUTHMAINT_HEADLESS, dir.path, "");
    EXPECT_EQ(host.status, 0) << host.output;
    expectSamePages(dos.page, host.page);
}

INSTANTIATE_TEST_SUITE_P(Users, BigStoreSize, ::testing::Values(100000, 200000),
                         [](const ::testing::TestParamInfo<int32_t> &i) { return std::to_string(i.param); });

// 60,000 users: on DOS the records' first bytes are held in windows (two of about
// 30,000 records in the memory DOS leaves here), the first compared during the walk, each later one by a pass over the index
// that compares only the keys pointing into it.  One byte of one data record changed,
// in each window and at each kind of place in the name (its first byte, one inside a
// double word, the bytes beyond the last whole double word): the pair is refused as
// damaged on both builds, the same screen; the sound pair opens.
TEST(BigStore, ARecordThatDoesNotBeginWithItsKeyIsFoundInEveryWindow) {
    ScratchDir made("authmaint-windows");
    const long users = 60000;
    testsupport::makeBigPair(made.path, users);
    const std::string key = testsupport::readFile(made.path / "PASSWORD.KEY");
    const std::string data = testsupport::readFile(made.path / "PASSWORD.DTA");
    struct Case {
        const char *name;
        long record;   // 0: the pair as made
        int byte;      // within the record's name (NAME_LEN bytes)
    };
    const Case cases[] = {
        {"sound", 0, 0},
        {"first window, first byte", 10, 0},
        {"second window, a byte inside a double word", 35000, 6},
        {"second window, the name's last byte", 35001, NAME_LEN - 1},
        {"last window, the first byte beyond the double words", users - 1, NAME_LEN / 4 * 4},
        {"last record, its first byte", users, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("authmaint-windows-case");
        std::string d = data;
        if (c.record != 0) d[KF_HEADER_SIZE + (c.record - 1) * USER_REC_LEN + c.byte] ^= 0x01;
        testsupport::writeBytes(dir.path / "PASSWORD.KEY", key);
        testsupport::writeBytes(dir.path / "PASSWORD.DTA", d);
        fs::permissions(dir.path / "PASSWORD.KEY", fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(dir.path / "PASSWORD.DTA", fs::perms::owner_read | fs::perms::owner_write);
        DosOutcome dos = runDos(dir.path);
        EXPECT_EQ(dos.run.end, dosrun::End::KeysExhausted) << dos.run.message;
        bool refused = pageText(dos.page).find("Can't open password files") != std::string::npos;
        EXPECT_EQ(refused, c.record != 0) << pageText(dos.page);
        Outcome host = runHost(AUTHMAINT_HEADLESS, dir.path, "");
        expectSamePages(dos.page, host.page);
    }
}

// A data file of 5,000,000 records (sparse, 1.97 GB, within what DOS allows), the last
// one free: the check's bitmap of free records needs 625,001 bytes, more than DOS has
// beside the program (and than the Linux build is given here).  Nothing is known of
// the pair, so it is neither opened nor called damaged, and both files stay as they are.
TEST(BigStore, ACheckWithoutTheMemoryItNeedsSaysSoAndOpensNothing) {
    ScratchDir dir("authmaint-nomem");
    const uint32_t records = 5000000;
    {
        testsupport::InDir in(dir.path);
        ASSERT_EQ(filCreate("PASSWORD.KEY", NAME_LEN, 1, 0), 0);
        ASSERT_EQ(filCreate("PASSWORD.DTA", USER_REC_LEN, KF_TYPE_DATA, 0), 0);
    }
    fs::path data = dir.path / "PASSWORD.DTA";
    std::string header = testsupport::readFile(data);
    ASSERT_EQ(header.size(), size_t(KF_HEADER_SIZE));
    uint32_t inUse = records - 1, freeHead = records;
    memcpy(&header[12], &inUse, 4);
    memcpy(&header[20], &freeHead, 4);
    {
        std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
        f.write(header.data(), header.size());
        f.seekp(std::streamoff(KF_HEADER_SIZE) + std::streamoff(records - 1) * USER_REC_LEN);
        const char marker[9] = {0x1B, 'd', 'e', 'l', 0x1B, 0, 0, 0, 0};
        f.write(marker, sizeof marker);
    }
    fs::resize_file(data, uint64_t(KF_HEADER_SIZE) + uint64_t(records) * USER_REC_LEN);
    std::string key = testsupport::readFile(dir.path / "PASSWORD.KEY");
    auto dataHead = [&] {
        std::ifstream f(data, std::ios::binary);
        std::string h(KF_HEADER_SIZE, '\0');
        f.read(h.data(), h.size());
        return h;
    };
    std::string head = dataHead();

    DosOutcome dos = runDos(dir.path);
    EXPECT_EQ(dos.run.end, dosrun::End::KeysExhausted) << dos.run.message;
    EXPECT_NE(rowText(dos.page, 11).find("Not enough memory to check password files"), std::string::npos)
        << pageText(dos.page);
    Outcome host = runHost(AUTHMAINT_HEADLESS, dir.path, "", "PL_FAR_LIMIT=600000");
    expectSamePages(dos.page, host.page);
    // Dismissed, the box ends the program with status 1, as a pair that cannot be opened.
    Outcome dismissed = runHost(AUTHMAINT_HEADLESS, dir.path, "x", "PL_FAR_LIMIT=600000");
    EXPECT_EQ(dismissed.status, 1) << dismissed.output;

    EXPECT_EQ(testsupport::readFile(dir.path / "PASSWORD.KEY"), key);
    EXPECT_EQ(dataHead(), head);
    EXPECT_EQ(fs::file_size(data), uint64_t(KF_HEADER_SIZE) + uint64_t(records) * USER_REC_LEN);
}

}  // namespace
