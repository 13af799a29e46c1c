// The engine out of heap: nodAlloc's end of the program, with the heap made to fail at
// link time (--wrap: the engine's calls go through __wrap_malloc and __wrap_calloc; the
// compiler makes nodAlloc's malloc and memset one calloc).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "keyfile/kfint.h"
#include "tests/support/scratch.h"

extern "C" void *__real_malloc(size_t n);
extern "C" void *__real_calloc(size_t count, size_t n);

namespace {
bool mallocFails;
}

extern "C" void *__wrap_malloc(size_t n) { return mallocFails ? nullptr : __real_malloc(n); }
extern "C" void *__wrap_calloc(size_t count, size_t n) { return mallocFails ? nullptr : __real_calloc(count, n); }

namespace {

// Out of heap the operation is half done, as with a full page stack: both end with
// status 255 after the message, never with the 0 of a run that did its work.
TEST(KeyfileHeap, NoHeapForNodeKeysEndsWith255) {
    testsupport::ScratchDir dir("keyfile-heap");
    std::string out = (dir.path / "stdout.txt").string();
    EXPECT_EXIT(
        {
            if (!std::freopen(out.c_str(), "w", stdout)) std::_Exit(99);
            mallocFails = true;
            nodAlloc(14 * 20);
            std::_Exit(98);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(testsupport::readFile(out), "nodAlloc: can't allocate any more space\n\n");
}

}  // namespace
