/*
 * Passes the run's status through afEnd to the system.
 */
#include "authfix/authfix.h"

// afEnd comes last, as it closes standard output.
int main(int argc, char **argv) { return afEnd(afMain(argc, argv)); }
