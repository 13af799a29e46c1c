// Memory beyond the program for the host build: the blocks are the heap's, and the
// copies are plain ones.  Tests can make it run short as DOS's does: a ceiling on the
// bytes taken at once (plHostFarLimit, or PL_FAR_LIMIT=BYTES in the environment of a
// program, read at its first allocation).
#include "platform/platform.h"
#include "platform/host/host_faults.h"

#include <stdlib.h>
#include <string.h>

namespace {
// Each block carries its size in front of it, for the count of bytes taken.
constexpr size_t HEAD = 16;
long farLimit = -1;
long farTaken;
bool limitRead;
}  // namespace

void plHostFarLimit(long bytes) {
    limitRead = true;
    farLimit = bytes;
}

extern "C" PlFar plFarAlloc(uint32_t bytes) {
    if (!limitRead) {
        limitRead = true;
        const char *e = getenv("PL_FAR_LIMIT");
        if (e && *e) farLimit = atol(e);
    }
    if (bytes == 0 || (farLimit >= 0 && farTaken + long(bytes) > farLimit)) return 0;
    char *p = static_cast<char *>(malloc(bytes + HEAD));
    if (!p) return 0;
    memcpy(p, &bytes, sizeof bytes);
    farTaken += bytes;
    return reinterpret_cast<PlFar>(p + HEAD);
}

extern "C" void plFarFree(PlFar block) {
    if (block == 0) return;
    char *p = reinterpret_cast<char *>(block) - HEAD;
    uint32_t bytes;
    memcpy(&bytes, p, sizeof bytes);
    farTaken -= bytes;
    free(p);
}

extern "C" void plFarGet(PlFar block, uint32_t off, void *dst, uint16_t count) {
    memcpy(dst, reinterpret_cast<const char *>(block) + off, count);
}

extern "C" void plFarPut(PlFar block, uint32_t off, const void *src, uint16_t count) {
    memcpy(reinterpret_cast<char *>(block) + off, src, count);
}

extern "C" int plFarCompare(PlFar block, uint32_t off, const void *p, uint16_t count) {
    return memcmp(reinterpret_cast<const char *>(block) + off, p, count);
}

extern "C" void plFarGather(PlFar block, uint32_t off, const void *src, uint16_t count, uint16_t stride,
                            uint16_t pieces) {
    const char *s = static_cast<const char *>(src);
    for (char *d = reinterpret_cast<char *>(block) + off; pieces != 0; pieces--, d += count, s += stride)
        memcpy(d, s, count);
}

extern "C" int32_t plFarCompareRun(PlFar block, const uint8_t *recs, const uint8_t *marks, uint16_t count,
                                   const PlRunShape *shape) {
    const PlRunShape &s = *shape;
    const char *slots = reinterpret_cast<const char *>(block);
    int32_t compared = 0;
    for (uint16_t i = 0; i < count; i++, recs += s.recLen) {
        if ((marks[i] & s.bit) == 0) continue;
        if (recs[0] > s.most) return -1;
        const uint8_t *e = recs + s.first;
        for (uint16_t k = recs[0]; k != 0; k--, e += s.step) {
            const uint8_t *n = e + s.at;
            uint16_t high = static_cast<uint16_t>((n[0] << 8 | n[1]) - s.low);
            if (high >= s.span) continue;
            uint32_t slot = static_cast<uint32_t>(high) << 8 | n[2];
            if (memcmp(slots + slot * s.keyLen, e, s.keyLen) != 0) return -1;
            compared++;
        }
    }
    return compared;
}

extern "C" int plFileReadFar(int handle, PlFar block, uint32_t off, uint16_t count) {
    return plFileRead(handle, reinterpret_cast<char *>(block) + off, count);
}
