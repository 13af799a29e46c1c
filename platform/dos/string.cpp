// <string.h> and <ctype.h> of the DOS runtime.  The compiler itself may emit calls to
// memcpy, memmove, memset and memcmp, so these must not be built from themselves:
// -ffreestanding keeps it from turning the loops below back into calls.
#include <ctype.h>
#include <string.h>

extern "C" {

// The copies and the fill are the string instructions: REP MOVSD / STOSD move four
// bytes in the clocks a loop takes for a fraction of one, and REP MOVSB / STOSB the
// last one to three.  A .COM runs with ES = DS (the compiler's own code assumes it too)
// and the direction flag clear (crt0 and the interrupt entry clear it); the count is
// CX, as every object lies in the one 64 KB segment.
void *memcpy(void *dst, const void *src, size_t n) {
    void *d = dst;
    size_t dwords = n >> 2;
    asm volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
                 : "+D"(d), "+S"(src), "+c"(dwords) : "r"(n & 3) : "memory");
    return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
    if (dst <= src || static_cast<const unsigned char *>(src) + n <= static_cast<unsigned char *>(dst))
        return memcpy(dst, src, n);
    // Overlapping with the destination above: copy from the last byte down, then
    // clear the direction flag again at once.
    void *d = static_cast<unsigned char *>(dst) + n - 1;
    const void *s = static_cast<const unsigned char *>(src) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dst;
}

void *memset(void *dst, int c, size_t n) {
    void *d = dst;
    size_t dwords = n >> 2;
    asm volatile("rep stosl\n\tmovl %2, %%ecx\n\trep stosb"
                 : "+D"(d), "+c"(dwords) : "r"(n & 3), "a"((c & 0xFFu) * 0x01010101u) : "memory");
    return dst;
}

// REPE CMPSD passes the equal double words (little-endian, so the order of the bytes
// is not known from them); REPE CMPSB then finds the first byte that differs in what
// is left, stopping one past it, or ends after the last with the zero flag set.
int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(a);
    const unsigned char *q = static_cast<const unsigned char *>(b);
    size_t dwords = n >> 2;
    if (dwords != 0) {
        bool equal;
        asm volatile("repe cmpsl" : "+S"(p), "+D"(q), "+c"(dwords), "=@ccz"(equal) : : "memory");
        // On a difference, step back over the double word that holds it.
        if (!equal) { p -= 4; q -= 4; dwords++; }
        n = (dwords << 2) + (n & 3);
    } else {
        n &= 3;
    }
    if (n == 0) return 0;
    bool equal;
    asm volatile("repe cmpsb" : "+S"(p), "+D"(q), "+c"(n), "=@ccz"(equal) : : "memory");
    if (equal) return 0;
    return p[-1] < q[-1] ? -1 : 1;
}

// REPNE SCASB stops one past the byte found, with the zero flag set.
void *memchr(const void *s, int c, size_t n) {
    if (n == 0) return nullptr;
    const unsigned char *p = static_cast<const unsigned char *>(s);
    bool found;
    asm volatile("repne scasb" : "+D"(p), "+c"(n), "=@ccz"(found) : "a"(c) : "memory");
    return found ? const_cast<unsigned char *>(p - 1) : nullptr;
}

size_t strlen(const char *s) {
    const char *p = s;
    while (*p) ++p;
    return static_cast<size_t>(p - s);
}

char *strcpy(char *dst, const char *src) {
    char *d = dst;
    while ((*d++ = *src++) != 0) {}
    return dst;
}

char *strncpy(char *dst, const char *src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
    return dst;
}

char *strcat(char *dst, const char *src) {
    strcpy(dst + strlen(dst), src);
    return dst;
}

char *strncat(char *dst, const char *src, size_t n) {
    char *d = dst + strlen(dst);
    while (n-- && *src) *d++ = *src++;
    *d = 0;
    return dst;
}

int strcmp(const char *a, const char *b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    while (*p && *p == *q) ++p, ++q;
    return *p == *q ? 0 : (*p < *q ? -1 : 1);
}

int strncmp(const char *a, const char *b, size_t n) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (; n; --n, ++p, ++q) {
        if (*p != *q) return *p < *q ? -1 : 1;
        if (!*p) break;
    }
    return 0;
}

char *strchr(const char *s, int c) {
    for (;; ++s) {
        if (*s == static_cast<char>(c)) return const_cast<char *>(s);
        if (!*s) return nullptr;
    }
}

char *strrchr(const char *s, int c) {
    const char *found = nullptr;
    for (;; ++s) {
        if (*s == static_cast<char>(c)) found = s;
        if (!*s) return const_cast<char *>(found);
    }
}

int isdigit(int c) { return c >= '0' && c <= '9'; }
int isxdigit(int c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int isupper(int c) { return c >= 'A' && c <= 'Z'; }
int islower(int c) { return c >= 'a' && c <= 'z'; }
int isalpha(int c) { return isupper(c) || islower(c); }
int isalnum(int c) { return isalpha(c) || isdigit(c); }
int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int isprint(int c) { return c >= ' ' && c < 127; }
int toupper(int c) { return islower(c) ? c - 'a' + 'A' : c; }
int tolower(int c) { return isupper(c) ? c - 'A' + 'a' : c; }

}  // extern "C"
