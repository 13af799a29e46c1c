// plRunOnStack for Linux: a ucontext whose stack is the caller's block.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <ucontext.h>

#include "platform/platform.h"

namespace {
ucontext_t callerContext;
ucontext_t blockContext;
void (*blockFn)(void *);
void *blockArg;

void blockEntry() { blockFn(blockArg); }   // returning resumes uc_link, the caller

[[noreturn]] void contextFailed(const char *what) {
    fprintf(stderr, "plRunOnStack: %s failed\n", what);
    abort();
}
}  // namespace

extern "C" void plRunOnStack(void *base, uint16_t size, void (*fn)(void *), void *arg) {
    if (getcontext(&blockContext) != 0) contextFailed("getcontext");
    blockContext.uc_stack.ss_sp = base;
    blockContext.uc_stack.ss_size = size;
    blockContext.uc_link = &callerContext;
    // Asynchronous signals wait until the caller's stack is back: a handler (the
    // terminal's restore on SIGINT, say) would otherwise run on the small block.
    // Faults (SIGSEGV and its kin) cannot be held and still end the program.
    sigfillset(&blockContext.uc_sigmask);
    blockFn = fn;
    blockArg = arg;
    makecontext(&blockContext, blockEntry, 0);
    if (swapcontext(&callerContext, &blockContext) != 0) contextFailed("swapcontext");
}
