// <stdlib.h> subset of the DOS runtime.
#ifndef DOS_STDLIB_H
#define DOS_STDLIB_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
void *malloc(size_t n);
void *calloc(size_t count, size_t size);
void *realloc(void *p, size_t n);
void free(void *p);
void exit(int status) __attribute__((noreturn));
void abort(void) __attribute__((noreturn));
int atexit(void (*fn)(void));
int atoi(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
int abs(int v);
long labs(long v);
// Not standard: bytes the heap could still hand out as one block (for tests and maps).
size_t dosHeapFree(void);
#ifdef __cplusplus
}
#endif
#endif
