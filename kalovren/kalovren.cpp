// Program entry of KALOVREN.
#include "kalovren/kalovren.h"

int main(int argc, char **argv) { return kalMain(argc, argv); }
