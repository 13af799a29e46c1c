/*
 * Forwards the command line to auMain, whose result becomes the exit status.
 */
#include "authuser/authuser.h"

int main(int argc, char **argv) { return auMain(argc, argv); }
