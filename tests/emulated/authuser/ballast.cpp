// Near heap taken from AUTHUSER.COM in the images the tests build beside it.
//
// AUTHUSER_BALLAST: bytes of .bss its own code never uses: each is a byte less of heap,
// as a later version with more .bss would have, so a run of such an image shows how much
// heap the real one has to spare.
//
// AUTHUSER_HEAP_LEFT: before main, the heap is taken down to about that many bytes in
// one block, however large the program's code has grown: an image that is short of heap
// by a set amount, not by an amount that moves with every change of the code.
#include <stdint.h>
#include <stdlib.h>

#ifdef AUTHUSER_BALLAST
extern "C" {
char auBallast[AUTHUSER_BALLAST];
}
#endif

#ifdef AUTHUSER_HEAP_LEFT
extern "C" size_t dosHeapFree(void);

extern "C" {
void *auBallast;
}

__attribute__((constructor)) static void auTakeHeap() {
    size_t free = dosHeapFree();
    // A block costs its size and a 4-byte header, rounded to 4.
    if (free > AUTHUSER_HEAP_LEFT + 8) auBallast = malloc(free - AUTHUSER_HEAP_LEFT - 4);
}
#endif
