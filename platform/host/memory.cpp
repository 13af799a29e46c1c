// Memory beyond the program for the host build: the blocks are the heap's, and the
// copies are plain ones.
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

extern "C" PlFar plFarAlloc(uint32_t bytes) {
    return bytes == 0 ? 0 : reinterpret_cast<PlFar>(malloc(bytes));
}

extern "C" void plFarFree(PlFar block) { free(reinterpret_cast<void *>(block)); }

extern "C" void plFarGet(PlFar block, uint32_t off, void *dst, uint16_t count) {
    memcpy(dst, reinterpret_cast<const char *>(block) + off, count);
}

extern "C" void plFarPut(PlFar block, uint32_t off, const void *src, uint16_t count) {
    memcpy(reinterpret_cast<char *>(block) + off, src, count);
}

extern "C" int plFarCompare(PlFar block, uint32_t off, const void *p, uint16_t count) {
    return memcmp(reinterpret_cast<const char *>(block) + off, p, count);
}

extern "C" int plFileReadFar(int handle, PlFar block, uint32_t off, uint16_t count) {
    return plFileRead(handle, reinterpret_cast<char *>(block) + off, count);
}
