// OPENCOST.COM: the DOS side of opencost.  In a directory holding USERS.KEY and
// USERS.DTA (made by the Linux opencost), "OPENCOST plain" opens the pair as the
// engine alone does, "OPENCOST open" through dbOpen with its walk over every key and
// record.  dosrun -v counts the instructions of each run; the difference is the walk.
#include <stdio.h>
#include <string.h>

#include "authmaint/database.h"
#include "keyfile/keyfile.h"

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "plain") == 0) {
        int16_t k = filOpen("USERS.KEY"), d = filOpen("USERS.DTA");
        char key[20];
        int32_t first = btrFirst(k, key);
        printf("plain open: %d %d, first record %ld\n", k, d, (long)first);
        return k >= 0 && d >= 0 ? 0 : 1;
    }
    int16_t r = dbOpen("users", 0);
    printf("dbOpen: %d\n", r);
    return r == 2 ? 0 : 1;
}
