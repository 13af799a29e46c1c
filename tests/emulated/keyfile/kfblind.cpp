// filCreate with an existence test that never finds a file (plFileExists wrapped at
// link time): what a failing 4300h call, or a file made after the test, leaves the
// create to decide.  Creates a keyed data file of 394-byte records under the name
// given and prints "create R", R the result of filCreate.
#include <stdio.h>

#include "keyfile/keyfile.h"

extern "C" int __wrap_plFileExists(const char *) { return 0; }

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "BLIND.DTA";
    int result = filCreate(name, 394, 6, 0);
    printf("create %d\n", result);
    return result == 0 ? 0 : 1;
}
