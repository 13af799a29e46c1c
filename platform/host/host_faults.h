// Fault injection for the host file backend (tests only).  Every plFile* call counts;
// the n-th call from the moment plHostFailAfter(n) is made fails as the DOS service
// would (result -1, nothing done).  Only that one call fails, so a test can walk n over
// a whole operation sequence and see every failure point once.
#ifndef PLATFORM_HOST_HOST_FAULTS_H
#define PLATFORM_HOST_HOST_FAULTS_H

void plHostFailAfter(long n);   // n >= 1: the n-th call from now fails; n <= 0: none
long plHostFileCalls();         // plFile* calls made since the process started
long plHostSysCalls();          // system calls the plFile* calls made, likewise

// The same for one kind of call only: the n-th call of that kind from now fails (an
// open that fails is also how a failed reopen is made; PL_CALL_CREATE counts both
// plFileCreate and plFileCreateNew; a failing plFileExists says "no such file").  Arming either function
// replaces the fault armed before.
enum PlHostFileCall {
    PL_CALL_CREATE, PL_CALL_OPEN, PL_CALL_SEEK, PL_CALL_READ, PL_CALL_WRITE, PL_CALL_CLOSE, PL_CALL_EXISTS,
    PL_CALL_REMOVE, PL_CALL_RENAME,
    PL_CALL_SYNC,       // plFileBarrier and plFileCommit
    PL_CALL_KINDS
};
void plHostFailCall(PlHostFileCall kind, long n);
long plHostFileCallsOf(PlHostFileCall kind);   // calls of that kind since the process started
// A lasting fault (a full disk, a removed one): the n-th call of that kind from now
// and every later one fail, until the next arming.
void plHostFailCallsFrom(PlHostFileCall kind, long n);

// Block cache for every handle opened for writing, as if each held the file's write
// lock: the engine's own tests run once more over the cache this way.
void plHostCacheEveryWriter(bool on);

// Write log: while a log is set, every successful plFileWrite is recorded (handle,
// file offset before the write, byte count) until capacity entries are taken.
struct PlHostWrite {
    int handle;
    unsigned long offset;
    unsigned count;
};
void plHostLogWrites(PlHostWrite *log, int capacity);   // null: stop recording
int plHostLoggedWrites();                                // entries recorded so far

// Memory beyond the program (plFarAlloc) running short, as DOS's does: at most bytes
// taken at once from now on (-1: no ceiling).  A program started with PL_FAR_LIMIT=BYTES
// in its environment has that ceiling from the start.
void plHostFarLimit(long bytes);

#endif
