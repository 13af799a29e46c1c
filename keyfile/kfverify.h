// A yes-or-no check of an index and the data file it points into, against every
// invariant kfcheck checks, made to run inside a program on DOS: it reads the files
// record by record through the platform layer (never whole), keeps two bits per record
// and one node in memory, and stops at the first fault.  It writes nothing.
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

// 0 when the pair is sound and both files are marked clean; -1 otherwise, also when a
// file cannot be read or its record bitmap does not fit in memory.  flags: KFV_*.
int16_t kfVerifyPair(const char *indexPath, const char *dataPath, int16_t flags);

#endif
