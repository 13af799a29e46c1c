// Heap and number conversion of the DOS runtime.
//
// The heap is the part of the program's 64 KB segment between the end of .bss and the
// stack.  Blocks are laid end to end, each behind a 4-byte header (size including the
// header, a used flag); allocation is first fit, splitting the block found, and a
// release merges the freed block with free neighbours.  Sizes are multiples of 4.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/dos/dos.h"

namespace {
struct Block {
    uint16_t size;   // bytes, header included; the next block starts size bytes on
    uint16_t used;
};
static_assert(sizeof(Block) == 4, "heap header");

uint16_t heapStart, heapEnd;

Block *at(uint16_t off) { return reinterpret_cast<Block *>(static_cast<uintptr_t>(off)); }

void mergeFree() {
    for (uint16_t off = heapStart; off < heapEnd;) {
        Block *b = at(off);
        if (!b->used) {
            uint16_t next = static_cast<uint16_t>(off + b->size);
            while (next < heapEnd && !at(next)->used) {
                b->size = static_cast<uint16_t>(b->size + at(next)->size);
                next = static_cast<uint16_t>(off + b->size);
            }
        }
        off = static_cast<uint16_t>(off + b->size);
    }
}
}  // namespace

void dosHeapInit(uint16_t start, uint16_t end) {
    heapStart = start;
    heapEnd = static_cast<uint16_t>(end & ~3u);
    if (heapEnd < heapStart + 8) {
        heapEnd = heapStart;
        return;
    }
    Block *b = at(heapStart);
    b->size = static_cast<uint16_t>(heapEnd - heapStart);
    b->used = 0;
}

extern "C" void *malloc(size_t n) {
    if (n == 0 || n > 0xFFF0u) return nullptr;
    uint32_t need = (static_cast<uint32_t>(n) + sizeof(Block) + 3) & ~3u;
    for (uint16_t off = heapStart; off < heapEnd; off = static_cast<uint16_t>(off + at(off)->size)) {
        Block *b = at(off);
        if (b->used || b->size < need) continue;
        if (b->size - need >= 8) {
            Block *rest = at(static_cast<uint16_t>(off + need));
            rest->size = static_cast<uint16_t>(b->size - need);
            rest->used = 0;
            b->size = static_cast<uint16_t>(need);
        }
        b->used = 1;
        return b + 1;
    }
    return nullptr;
}

extern "C" void free(void *p) {
    if (!p) return;
    Block *b = static_cast<Block *>(p) - 1;
    b->used = 0;
    mergeFree();
}

extern "C" void *calloc(size_t count, size_t size) {
    if (size && count > 0xFFF0u / size) return nullptr;
    void *p = malloc(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

extern "C" void *realloc(void *p, size_t n) {
    if (!p) return malloc(n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    Block *b = static_cast<Block *>(p) - 1;
    size_t have = b->size - sizeof(Block);
    if (have >= n) return p;
    void *q = malloc(n);
    if (!q) return nullptr;
    memcpy(q, p, have);
    free(p);
    return q;
}

extern "C" size_t dosHeapFree(void) {
    mergeFree();
    size_t best = 0;
    for (uint16_t off = heapStart; off < heapEnd; off = static_cast<uint16_t>(off + at(off)->size))
        if (!at(off)->used && at(off)->size - sizeof(Block) > best) best = at(off)->size - sizeof(Block);
    return best;
}

extern "C" unsigned long strtoul(const char *s, char **end, int base) {
    const char *p = s;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }
    unsigned long v = 0;
    const char *digits = p;
    for (;; ++p) {
        int c = static_cast<unsigned char>(*p), d;
        if (isdigit(c)) d = c - '0';
        else if (isalpha(c)) d = tolower(c) - 'a' + 10;
        else break;
        if (d >= base) break;
        v = v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    }
    if (end) *end = const_cast<char *>(p == digits ? s : p);
    return neg ? 0ul - v : v;
}

extern "C" long strtol(const char *s, char **end, int base) {
    return static_cast<long>(strtoul(s, end, base));
}

extern "C" int atoi(const char *s) { return static_cast<int>(strtol(s, nullptr, 10)); }
extern "C" int abs(int v) { return v < 0 ? -v : v; }
extern "C" long labs(long v) { return v < 0 ? -v : v; }
