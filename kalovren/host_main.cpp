// Program entry of the Linux KALOVREN.  Its PC is the simulated one, built here before
// the program prints anything (plMachineStart: a machine description named by
// PCSIM_MACHINE that cannot be read or is malformed ends the run with a message naming
// the file and the line on standard error and status 2, and nothing on standard
// output).  --version is the Linux program's alone: on DOS "--version" is an option
// letter "-", which the DOS program refuses as it always has.
#include "kalovren/kalovren.h"
#include "platform/platform.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("kalovren (Velmo DOS tools) %s\n", VELMO_VERSION);
        return 0;
    }
    plMachineStart();
    return kalMain(argc, argv);
}
