// Creates a keyed data file of 394-byte records under the name given (default
// MADE.DTA) and prints what came of it: "create R exists E", R the result of
// filCreate, E whether a file of that name is there afterwards.
#include <stdio.h>

#include "keyfile/keyfile.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "MADE.DTA";
    int result = filCreate(name, 394, 6, 0);
    printf("create %d exists %d\n", result, plFileExists(name));
    return result == 0 ? 0 : 1;
}
