// Checks a keyed file (and optionally the data file its index points into) against
// every invariant of the format, without changing either.  Host-only.
#ifndef TOOLS_KFCHECK_KFCHECK_H
#define TOOLS_KFCHECK_KFCHECK_H

#include <cstdint>
#include <string>
#include <vector>

// Damaged wins over dirty: a file that is both gets KFC_DAMAGED, and its text says both.
enum KfCheckStatus {
    KFC_CLEAN = 0,          // sound and cleanly closed
    KFC_DAMAGED = 1,        // a fault in either file
    KFC_UNREADABLE = 2,     // a file missing or shorter than a header
    KFC_DIRTY = 3           // sound, but marked dirty: filOpen refuses it
};

struct KfCheckReport {
    int status = KFC_CLEAN;
    bool isIndex = false;
    int fileType = 0;
    int keyLen = 0;         // index: key without duplicate suffix; data: record length
    bool dupKeys = false;
    int depth = 0;          // levels of the tree, 0 for an empty one
    uint32_t keys = 0;      // keys found by walking the tree
    uint32_t nodes = 0;     // node records reachable from the root
    uint32_t freeRecs = 0;  // records on the free list
    uint32_t recsInUse = 0;
    int dirty = 0;
    int dataDirty = 0;                 // the dirty flag of the data file given
    bool dataUnreadable = false;       // the data file given could not be read
    std::vector<std::string> faults;   // what and where, one line each (the first 10,000)
    uint64_t moreFaults = 0;           // faults past those, counted only
};

// Checks path; with dataPath, also that data file (header, free list, counts) and every
// data pointer of the index against it, so one call checks a whole pair: the status is
// that of both files.  Reads the files as they are on disk (an open pair: as of its
// last commit); never writes and never prints anything.
KfCheckReport kfCheck(const std::string &path, const std::string &dataPath = std::string());

// The short summary and the fault lines, as the kfcheck tool prints them.
std::string kfCheckText(const KfCheckReport &report, const std::string &path);

#endif
