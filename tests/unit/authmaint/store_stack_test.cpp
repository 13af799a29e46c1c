// The private stack the store's lookups run on: plRunOnStack runs a function with its
// frames inside the block and comes back to the caller's stack, with signals held
// until then (on DOS the switch is one SS:SP pair the processor does not interrupt).
#include "tests/unit/authmaint/store_test.h"

#include "platform/platform.h"

#include <signal.h>

namespace {

alignas(16) uint8_t gBlock[LOOKUP_STACK_SIZE];
uintptr_t gLocalInFn;
volatile sig_atomic_t gHandled;
uintptr_t gLocalInHandler;
int gHandledWhileOnBlock = -1;

bool onBlock(uintptr_t p) {
    return p >= uintptr_t(gBlock) && p < uintptr_t(gBlock) + sizeof gBlock;
}

void onSignal(int) {
    volatile int local = 0;
    gLocalInHandler = uintptr_t(&local);
    gHandled = 1;
}

void lookupStandIn(void *arg) {
    volatile int local = *static_cast<int *>(arg);
    gLocalInFn = uintptr_t(&local);
    raise(SIGUSR1);
    gHandledWhileOnBlock = gHandled;
}

TEST(StoreStack, RunsOnTheBlockAndTakesSignalsOnlyBackOnTheCallersStack) {
    struct sigaction sa = {}, old = {};
    sa.sa_handler = onSignal;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    int arg = 42;
    volatile int callerLocal = 7;
    plRunOnStack(gBlock, sizeof gBlock, lookupStandIn, &arg);
    EXPECT_TRUE(onBlock(gLocalInFn)) << std::hex << gLocalInFn << " block " << uintptr_t(gBlock);
    EXPECT_EQ(gHandledWhileOnBlock, 0);
    EXPECT_EQ(gHandled, 1);
    EXPECT_FALSE(onBlock(gLocalInHandler));
    EXPECT_EQ(callerLocal, 7);
    sigaction(SIGUSR1, &old, nullptr);
}

using LookupStack = StoreTest;

TEST_F(LookupStack, WithoutAStackTheLookupFindsNothing) {
    EXPECT_EQ(dbFindOnStack("ALICE", 1), nullptr);  // not open: no stack yet
    ASSERT_EQ(open(), 1);
    UserRecord u = makeUser("ALICE");
    ASSERT_EQ(dbPut(&u), 1);
    ASSERT_NE(dbFindOnStack("ALICE", 1), nullptr);
    ASSERT_EQ(close(), 1);
    EXPECT_EQ(dbFindOnStack("ALICE", 1), nullptr);
}

}  // namespace
