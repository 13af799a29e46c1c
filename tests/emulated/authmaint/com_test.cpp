// AUTHMNT.COM under dosrun against the Linux build: every key script of the table
// gives the same screen, byte for byte in characters and attributes, and the same
// PASSWORD.KEY / PASSWORD.DTA, and passes the same checks.
#include <gtest/gtest.h>

#include "dosrun/dosrun.h"
#include "tests/unit/authmaint/screen_cases.h"

namespace {

using namespace amtest;
using testsupport::ScratchDir;

struct DosOutcome {
    dosrun::RunResult run;
    std::string page;
    Cursor cursor;
};

DosOutcome runDos(const fs::path &dir, const std::string &keys) {
    dosrun::Options opt;
    opt.directory = dir.string();
    opt.keys = keys;
    dosrun::Session session(opt);
    DosOutcome o;
    o.run = session.run(AUTHMNT_COM);
    std::vector<uint8_t> page = session.textPage();
    o.page.assign(page.begin(), page.end());
    // The BIOS data area: the cursor of page 0 at 0040:0050h (column, row), its shape
    // at 0040:0060h (last scan line, first scan line).
    o.cursor = Cursor{session.peek8(0x451) + 1, session.peek8(0x450) + 1, session.peek16(0x460)};
    return o;
}

void copyFiles(const fs::path &from, const fs::path &to) {
    for (const auto &e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
}

class ComScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(ComScript, SameScreenAndFilesAsTheLinuxBuild) {
    const ScriptCase &c = GetParam();
    ScratchDir hostDir("authmaint-host"), dosDir("authmaint-dos");
    prepare(c, hostDir.path);
    copyFiles(hostDir.path, dosDir.path);
    Files before = filesIn(dosDir.path);

    DosOutcome dos = runDos(dosDir.path, c.keys);
    // dosrun ends the run itself when the program waits for a key past the script's end,
    // whatever status the program would end with then.
    if (c.end == KEYS_RUN_OUT || (c.end == CANNOT_OPEN && c.keys.empty())) {
        EXPECT_EQ(dos.run.end, dosrun::End::KeysExhausted) << dos.run.message;
    } else {
        ASSERT_EQ(dos.run.end, dosrun::End::Exit) << dos.run.message;
        EXPECT_EQ(dos.run.exitStatus, int(c.end));
    }
    EXPECT_EQ(dos.run.output, "");
    checkRun(c, dos.page, dos.cursor, dosDir.path, before);

    Outcome host = runHost(AUTHMAINT_HEADLESS, hostDir.path, c.keys);
    ASSERT_EQ(host.page.size(), PAGE_SIZE) << host.output;
    int firstRow = -1;
    for (int r = 0; r < ROWS && firstRow < 0; ++r)
        if (dos.page.compare(r * COLS * 2, COLS * 2, host.page, r * COLS * 2, COLS * 2) != 0) firstRow = r + 1;
    EXPECT_EQ(firstRow, -1) << "the two builds' screens differ from row " << firstRow << "\n"
                            << pageText(dos.page) << "\n" << pageText(host.page);
    EXPECT_EQ(dos.cursor, host.cursor) << "the two builds leave the cursor in different places";
    Files h = filesIn(hostDir.path), d = filesIn(dosDir.path);
    EXPECT_EQ(h.hasKey, d.hasKey);
    EXPECT_EQ(h.hasData, d.hasData);
    EXPECT_TRUE(h.key == d.key) << "PASSWORD.KEY differs";
    EXPECT_TRUE(h.data == d.data) << "PASSWORD.DTA differs";
}

INSTANTIATE_TEST_SUITE_P(Keys, ComScript, testing::ValuesIn(scriptCases()), caseName);

}  // namespace
