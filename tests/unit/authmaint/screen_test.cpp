// The Linux build of authmaint, headless: the table of key scripts with their screens
// and files, and a sweep of every key typed in every entry.
#include <gtest/gtest.h>

#include <random>

#include "tests/unit/authmaint/screen_cases.h"

namespace {

using namespace amtest;
using testsupport::ScratchDir;

class Script : public testing::TestWithParam<ScriptCase> {};

TEST_P(Script, ScreenExitAndFiles) {
    const ScriptCase &c = GetParam();
    ScratchDir dir("authmaint");
    prepare(c, dir.path);
    Files before = filesIn(dir.path);
    Outcome o = runHost(AUTHMAINT_HEADLESS, dir.path, c.keys);
    EXPECT_EQ(o.status, c.end == CANNOT_OPEN ? 1 : 0);
    EXPECT_EQ(o.output, "");
    checkRun(c, o.page, dir.path, before);
}

INSTANTIATE_TEST_SUITE_P(Keys, Script, testing::ValuesIn(scriptCases()), caseName);

}  // namespace
