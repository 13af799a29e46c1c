// A program whose image cannot fit the .COM's one 64 KB segment: the link must fail.
#include <stdio.h>

#ifdef OVERSIZE_IMAGE
// Initialised data is part of the image itself.
static char table[0x10000] = {1};
#else
// Zeroed data is not in the image, but it must still leave room for the stack.
static char table[0xF400];
#endif

int main(int argc, char **) {
    table[argc] = 2;
    printf("%d\n", table[argc + 1]);
    return 0;
}
