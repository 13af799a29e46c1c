// Program entry of the Linux KALOVREN.  Its PC is the simulated one, made here before
// the program prints anything: a machine description named by PCSIM_MACHINE that
// cannot be read or is malformed ends the run with a message naming the file and the
// line on standard error and status 2, and nothing on standard output.
#include "kalovren/kalovren.h"
#include "platform/host/host_pc.h"

int main(int argc, char **argv) {
    hostPc();
    return kalMain(argc, argv);
}
