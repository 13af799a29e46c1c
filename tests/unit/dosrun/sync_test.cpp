// A DOS program's close hands its file to the disk: under dosrun a written file is
// synced before its descriptor is closed, and a created file's directory with it, as
// the Linux programs' own files are; PL_NO_SYNC=1 turns both off.  Seen through
// fdatasync and fsync wrapped at link time.
#include "dosrun/dosrun.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

static int dataSyncs, dirSyncs;

extern "C" int __real_fdatasync(int fd);
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fdatasync(int fd)
{
    ++dataSyncs;
    return __real_fdatasync(fd);
}
extern "C" int __wrap_fsync(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ++dirSyncs;
    return __real_fsync(fd);
}

namespace {

struct SyncCase {
    const char *name;
    const char *noSync;     // PL_NO_SYNC, or null for unset
    bool syncs;
};

class DosrunSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(DosrunSync, WrittenFilesAndNewNamesReachTheDisk)
{
    const SyncCase &c = GetParam();
    std::string tmpl = (fs::temp_directory_path() / "dosrun-sync-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    if (c.noSync) setenv("PL_NO_SYNC", c.noSync, 1);
    else unsetenv("PL_NO_SYNC");
    dataSyncs = dirSyncs = 0;
    dosrun::Options opt;
    opt.directory = tmpl;
    dosrun::RunResult r;
    {
        dosrun::Session s(opt);
        r = s.run(std::string(DOSRUN_FIXTURE_DIR) + "/files.COM", {});
    }
    unsetenv("PL_NO_SYNC");
    fs::remove_all(tmpl);
    ASSERT_EQ(r.end, dosrun::End::Exit) << r.message;
    ASSERT_EQ(r.exitStatus, 0) << "first failing step of files.s";
    // files.s creates and writes TEST.DAT, OUT.TXT and NEW.DAT among others.
    if (c.syncs) {
        EXPECT_GE(dataSyncs, 2);
        EXPECT_GE(dirSyncs, 2);
    } else {
        EXPECT_EQ(dataSyncs, 0);
        EXPECT_EQ(dirSyncs, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Env, DosrunSync,
                         ::testing::Values(SyncCase{"Unset", nullptr, true}, SyncCase{"Empty", "", true},
                                           SyncCase{"Zero", "0", true}, SyncCase{"Off", "1", false}),
                         [](const ::testing::TestParamInfo<SyncCase> &i) { return std::string(i.param.name); });

}  // namespace
