// The guard at the base of the lookup stack: a lookup that reached into it ends the
// program with a message.  This executable's plRunOnStack stands in for a lookup that
// went too deep: it touches the guard, then runs the lookup on the caller's stack.
#include "tests/unit/authmaint/store_test.h"

#include "platform/platform.h"

static uint16_t gTouchAt;   // offset from the block's base of the byte touched

extern "C" void plRunOnStack(void *base, uint16_t, void (*fn)(void *), void *arg) {
    static_cast<uint8_t *>(base)[gTouchAt] = 0;
    fn(arg);
}

namespace {

using Overrun = StoreTest;

TEST_F(Overrun, ALookupReachingTheGuardEndsTheProgramWithAMessage) {
    ASSERT_EQ(open(), 1);
    UserRecord u = makeUser("ALICE");
    ASSERT_EQ(dbPut(&u), 1);
    gTouchAt = LOOKUP_STACK_GUARD;                  // just above the guard: fine
    EXPECT_NE(dbFindOnStack("ALICE", 1), nullptr);
    EXPECT_EQ(dbStackUsed(), LOOKUP_STACK_SIZE - LOOKUP_STACK_GUARD);
    gTouchAt = LOOKUP_STACK_GUARD - 1;              // the guard's top byte
    EXPECT_EXIT(dbFindOnStack("ALICE", 1), ::testing::ExitedWithCode(255),
                "dbFindOnStack: lookup stack overrun \\(1793 of 1792 bytes used\\)");
}

}  // namespace
