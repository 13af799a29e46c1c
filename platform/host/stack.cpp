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
    // Asynchronous signals wait until the caller's stack is back: a handler (the
    // terminal's restore on SIGINT, say) would otherwise run on the small block, and
    // its frame alone can be larger than the block.  They are held from here, on the
    // caller's stack, to the end: a context switch restores its signal mask before it
    // changes stacks, so a mask carried by the contexts would let a pending signal in
    // while the block is still the stack.  Faults (SIGSEGV and its kin) cannot be held
    // and still end the program.
    sigset_t all, saved;
    sigfillset(&all);
    if (sigprocmask(SIG_SETMASK, &all, &saved) != 0) contextFailed("sigprocmask");
    if (getcontext(&blockContext) != 0) contextFailed("getcontext");
    blockContext.uc_stack.ss_sp = base;
    blockContext.uc_stack.ss_size = size;
    blockContext.uc_link = &callerContext;
    blockFn = fn;
    blockArg = arg;
    makecontext(&blockContext, blockEntry, 0);
    if (swapcontext(&callerContext, &blockContext) != 0) contextFailed("swapcontext");
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}
