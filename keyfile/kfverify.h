// A yes-or-no check of an index and the data file it points into, against every
// invariant kfcheck checks, made to run inside a program on DOS: it reads each file
// front to back in large blocks through the platform layer, keeps what it needs in
// memory beyond the program (bitmaps of the records, the index when it fits, the data
// records' first bytes, in windows when it does not), within a fixed ceiling
// whatever the files claim, and stops at the first fault.  It writes nothing, and it
// opens both files for reading only, denying nothing, so it can run while another
// handle holds them (a store's read/write deny-write handles included).
//
// Invariants: header constants and recLen; no partial record at the end; dirty 0;
// every node in range, reached once, not free, 1 (root) or 7 to 14 entries, no deeper
// than the cursor path, leaves all at one depth with no children and inner nodes with
// a child beside every entry; keys strictly ascending in key order across the tree;
// duplicate sequence numbers not above dupSeq; keyCount and recsInUse equal to what
// the walk finds; free lists in range, marked, without a cycle, no record above
// recsInUse + free; every data pointer non-zero, in the data file, not free; the data
// file's records in use and free records within its length.
#ifndef KEYFILE_KFVERIFY_H
#define KEYFILE_KFVERIFY_H

#include <stdint.h>

enum {
    KFV_KEY_LEADS = 1   // also: every data record begins with the key that points to it
};

enum {
    KFV_DAMAGED = -1,   // a fault in either file, or a file that cannot be opened or read
    KFV_NO_MEMORY = -2  // the check could not run: not enough memory for it (nothing is known)
};

// 0 when the pair is sound and both files are marked clean; else KFV_DAMAGED or
// KFV_NO_MEMORY.  flags: KFV_*.
int16_t kfVerifyPair(const char *indexPath, const char *dataPath, int16_t flags);

#endif
