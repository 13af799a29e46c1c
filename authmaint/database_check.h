// The format check the store runs on its pair before it opens it, beyond the walk the
// store makes itself.  On Linux it is the kfcheck library: every invariant of both
// files, read without the engine.  On DOS that library does not fit (it reads whole
// files into memory), and the store's own walk is the check.
#ifndef AUTHMAINT_DATABASE_CHECK_H
#define AUTHMAINT_DATABASE_CHECK_H

#include <stdint.h>

// 0: both files are sound and not marked dirty; -1 otherwise.  Reads only.  Files
// that do not exist are left to the open that follows.
int16_t dbCheckFormat(const char *keyName, const char *dataName);

#endif
