// authfix as a function: the program's whole run in the current directory, with the
// command line it would get.  Returns the exit status: 0 sound or rebuilt, 1 not
// rebuilt (the reason printed), 2 a bad argument.
#ifndef AUTHFIX_AUTHFIX_H
#define AUTHFIX_AUTHFIX_H

int afMain(int argc, char **argv);

// The end of the program: standard output flushed and closed.  Returns status, or 3
// when it was 0 and the report could not be written (a full disk, a closed pipe).
int afEnd(int status);

#endif
