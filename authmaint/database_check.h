// The format check the store runs on its pair before it opens it, beyond the walk the
// store makes itself: every invariant of both files (keyfile/kfverify.h), read
// without the engine, on both builds.
#ifndef AUTHMAINT_DATABASE_CHECK_H
#define AUTHMAINT_DATABASE_CHECK_H

#include <stdint.h>

// 0: both files are sound and not marked dirty; KFV_NO_MEMORY (keyfile/kfverify.h)
// when the check could not run for lack of memory; -1 otherwise.  Reads only, through
// read-only handles that deny nothing, so it runs beside the store's own deny-write
// handles of the same files.  Files that do not exist are left to the open.
int16_t dbCheckFormat(const char *keyName, const char *dataName);

#endif
